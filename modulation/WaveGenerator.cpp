/*
 * Turns a phase angle into a wave value, from a rendered grid when one is ready and from a formula
 * until then. The modulator's path is getCurrentTable once, then valueAt for each angle;
 * valueAtAngle and renderAlgorithm fetch their own grid and leave the cached one alone. Settings
 * are separate atomics that each lookup reads afresh, so a change takes effect without a lock.
 * Changing the type alone does not request its grid: refresh or loadState does that and tells the
 * listeners.
 */
#include "modulation/WaveGenerator.h"
#include "modulation/MinBlepTable.h"
#include "modulation/StateValues.h"

#include <cmath>

namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr float pi = juce::MathConstants<float>::pi;

    // Brings an angle into one turn, with NaN and infinity becoming 0. A tiny negative angle can
    // round up to exactly two pi, so code that indexes with the result has to allow for that end.
    float wrapAngle (float a) noexcept
    {
        if (! std::isfinite (a))
            return 0.0f;

        a = std::fmod (a, twoPi);
        return a < 0.0f ? a + twoPi : a;
    }

    // Spreads skew -1..1 over the columns and truncates: with 5 columns, -1 gives 0, 0 gives 2,
    // 0.4 gives 2 (from 2.8) and 1 gives 4.
    int columnForSkew (float skew, int numColumns) noexcept
    {
        return juce::jlimit (0, numColumns - 1, (int) ((skew + 1.0f) * 0.5f * (float) (numColumns - 1)));
    }

    // A Catmull-Rom curve: it passes through y0 at t = 0 and y1 at t = 1, and the outer two points
    // set the slopes, so neighbouring segments join without a kink.
    float cubicInterpolate (float ym1, float y0, float y1, float y2, float t) noexcept
    {
        return (((1.5f * y0 - 0.5f * ym1 - 1.5f * y1 + 0.5f * y2) * t
                  + (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2)) * t
                  + (0.5f * y1 - 0.5f * ym1)) * t
                  + y0;
    }
}

//==============================================================================
WaveGenerator::WaveGenerator()
    : manager (WavetableManager::getInstance())
{
    manager->startWhenSafe();
    setSampleRate (44100.0f);
}

WaveGenerator::~WaveGenerator()
{
    // Weak references turn null here, before any member is destroyed.
    masterReference.clear();
}

void WaveGenerator::setSampleRate (float newRate)
{
    // Written as a negated test so that NaN is rejected along with zero and negative rates.
    if (! (newRate > 0.0f))
        return;

    sampleRate.store (newRate);
    // Both ramps last 50 ms, 2205 steps at 44100 Hz. A reset also ends a running ramp by jumping
    // to its target.
    outputGain.reset ((double) newRate, 0.05);
    phaseAngleTarget.reset ((double) newRate, 0.05);
}

void WaveGenerator::setFrequency (float radiansPerSample)
{
    phaseIncrement.store (radiansPerSample);
    displayIncrement.store (radiansPerSample * outputGain.getCurrentValue());
}

void WaveGenerator::setToneOffset (float semitones) noexcept
{
    if (! std::isfinite (semitones))
        semitones = 0.0f;

    toneOffset.store (semitones);
    // Twelve semitones double the ratio; an offset of 0 gives exactly 1.
    toneRatio.store (std::pow (2.0f, semitones / 12.0f));
}

void WaveGenerator::setPhaseAngleTarget (float radians) noexcept
{
    // The atomic copy lets getPhaseAngleTarget and saveState read the target without touching the
    // smoother, which is not atomic.
    phaseAngleTargetValue.store (radians);
    phaseAngleTarget.setTargetValue (radians);
}

void WaveGenerator::setWaveType (int newType)
{
    // An unknown type becomes 0, so the stored value is always a valid index.
    waveType.store (juce::isPositiveAndBelow (newType, numWaveTypes) ? newType : 0);
}

//==============================================================================
WavetableGrid::Ptr WaveGenerator::getCurrentTable()
{
    // The cached grid and its type are plain members, so calls have to stay on one thread. The
    // type starts at -1, which setWaveType never stores, so the first call always fetches.
    const int type = waveType.load();

    // A grid taken before it was rendered is the manager's empty one: look again until it is ready.
    if (type != fetchedAlgorithm || currentTable == nullptr || ! currentTable->isReady())
    {
        currentTable = manager->getTable (type);
        fetchedAlgorithm = type;
    }

    return currentTable;
}

float WaveGenerator::valueAt (const WavetableGrid* table, float angle, float rateRatio) const noexcept
{
    const float s = skew.load (std::memory_order_relaxed);

    if (! std::isfinite (angle))
        angle = 0.0f;

    float theta = angle;

    // Skew bends the phase: at 0.5, angle 0 reads from 0.5 and angle pi from pi - 0.5.
    if (rateRatio == 1.0f && s != 0.0f)
        theta = wrapAngle (angle + s * std::cos (angle));

    const float phi = wrapAngle (theta);

    if (table != nullptr && table->isReady() && table->samplesPerCycle > 0 && table->numColumns > 0 && table->numLevels > 0)
    {
        const int L = table->samplesPerCycle;
        const float depth = blepOvertoneDepth.load (std::memory_order_relaxed);
        const float octaves = rateRatio > 1.0f ? 2.0f * std::log2 (rateRatio) : 0.0f;
        // Depth 50 at ratio 1 selects level 5. At ratio 2, two levels are taken off, giving 3, and
        // the clamp stops the result at 0.
        const int level = juce::jlimit (0, table->numLevels - 1, (int) (depth * 10.0f / 100.0f - octaves));
        const int column = columnForSkew (s, table->numColumns);
        const float* row = table->getRow (column, level);

        const float p = phi / twoPi * (float) L;
        // The remainder covers a phase that rounded up to a full turn: p is then L, and the read
        // starts again at sample 0.
        const int i = ((int) p) % L;
        const float t = p - std::floor (p);

        // Neighbours wrap round the cycle, so the seam is as smooth as the rest. With L = 8 and p
        // = 0.5, samples 7, 0, 1 and 2 are blended at t = 0.5.
        return cubicInterpolate (row[(i - 1 + L) % L], row[i], row[(i + 1) % L], row[(i + 2) % L], t);
    }

    // Gets the original angle, not theta, because fallbackValue applies the skew itself and would
    // otherwise bend it twice.
    return fallbackValue (waveType.load (std::memory_order_relaxed), angle, s);
}

float WaveGenerator::valueAtAngle (float angle, float rateRatio) const
{
    // The local pointer keeps the grid alive for the lookup.
    auto table = manager->getTable (WavetableManager::getTableName (waveType.load()));
    return valueAt (table.get(), angle, rateRatio);
}

float WaveGenerator::fallbackValue (int type, float angle, float s) noexcept
{
    if (! std::isfinite (angle))
        angle = 0.0f;

    const float a = wrapAngle (s != 0.0f ? angle + s * std::cos (angle) : angle);
    // Rises from -1 to 1 over the turn; types 1 and 2 are this ramp, falling and rising.
    const float r = a / pi - 1.0f;

    switch (type)
    {
        case 1:  return -r;
        case 2:  return r;
        case 3:
        {
            const float q = a / twoPi;
            // A triangle starting at its lowest point: q = 0 gives -1, 0.25 gives 0, 0.5 gives 1
            // and 0.75 gives 0 again.
            return q < 0.5f ? (2.0f * q - 0.5f) * 2.0f : (1.0f - 2.0f * (q - 0.5f) - 0.5f) * 2.0f;
        }
        case 4:  return a >= pi ? -1.0f : 1.0f;
        default: return std::sin (a);
    }
}

void WaveGenerator::refresh()
{
    manager->requestWaveform (waveType.load());
    sendChangeMessage();
}

//==============================================================================
void WaveGenerator::renderAlgorithm (juce::AudioBuffer<float>& buffer, int numSamples, int algorithm) const
{
    numSamples = juce::jmax (0, numSamples);

    if (algorithm == -1)
        algorithm = waveType.load();

    buffer.setSize (1, numSamples, false, false, true);

    // setSize may reuse the old memory without wiping it.
    if (! buffer.hasBeenCleared())
        buffer.clear();

    if (numSamples == 0)
        return;

    auto* out = buffer.getWritePointer (0);
    const float s = skew.load();
    auto grid = manager->getTable (WavetableManager::getTableName (algorithm));

    if (grid == nullptr || ! grid->isReady() || grid->samplesPerCycle <= 0)
    {
        // Until the grid is ready, the preview is a single cycle from angle 0.
        for (int n = 0; n < numSamples; ++n)
            out[n] = fallbackValue (algorithm, (float) n / (float) numSamples * twoPi, s);

        return;
    }

    const int L = grid->samplesPerCycle;
    const float depth = blepOvertoneDepth.load();
    const int level = juce::jlimit (0, juce::jmin (10, grid->numLevels - 1), juce::roundToInt (6.0f - depth / 100.0f * 6.0f));
    const float* row = grid->getRow (columnForSkew (s, grid->numColumns), level);

    const float ratio = toneOffset.load() == 0.0f ? 1.0f : toneRatio.load();
    const auto& residual = MinBlepTable::get (juce::jlimit (0, 9, level));
    // Residual samples consumed per output sample. At ratio 1 this is 100, so the residual needs
    // at least 300 samples to span the three output samples demanded below.
    const float step = juce::jmax (ratio, 0.1f) * 100.0f;
    const int residualLength = residual.length;
    const bool useResidual = residualLength >= 2 && (float) residualLength / step >= 3.0f;
    const bool syncing = hardSync.load() && ratio > 1.0f;

    auto rowAt = [row, L] (int index) { return juce::isPositiveAndBelow (index, L) ? row[index] : 0.0f; };

    double previousE = -1.0;
    int previousIndex = 0;
    float position = -1.0f, jump = 0.0f;

    for (int n = 0; n < numSamples; ++n)
    {
        // The master phase, wrapped into 0..1 (the first quarter cycle shows the end of a cycle).
        const double x = (double) n / (double) numSamples * 1.5 - 0.25;
        const double e = x - std::floor (x);
        // The ratio sets how often the row repeats within one master cycle: twice at 2, while at
        // 1.5 the second pass is cut off halfway by the wrap.
        const int index = (int) (e * (double) ratio * (double) L) % L;

        if (syncing && previousE >= 0.0 && previousE > e)
        {
            // The height of the step the wrap causes, which scales the residual. previousE starts
            // negative so that the first sample never counts as a wrap.
            jump = rowAt (previousIndex) - row[0];
            position = 0.0f;
        }

        float correction = 0.0f;

        if (useResidual && position >= 0.0f && position < (float) residualLength)
        {
            // Stops one short of the last entry because r[k + 1] is read too.
            const int k = juce::jlimit (0, residualLength - 2, (int) position);
            const float* r = residual.residual.data();
            correction = (r[k] + (r[k + 1] - r[k]) * (position - (float) k)) * jump;
            position += step;

            if (position >= (float) residualLength)
                position = -1.0f;
        }

        out[n] = rowAt (index) + correction;
        previousIndex = index;
        previousE = e;
    }
}

//==============================================================================
void WaveGenerator::saveState (juce::ValueTree tree) const
{
    if (! tree.isValid())
        return;

    // A ValueTree is a handle to shared data, so these writes reach the caller's tree although it
    // was passed by value.
    tree.setProperty ("waveType", waveType.load(), nullptr);
    tree.setProperty ("volume", volume.load(), nullptr);
    tree.setProperty ("pan", pan.load(), nullptr);
    tree.setProperty ("skew", skew.load(), nullptr);
    tree.setProperty ("blepOvertoneDepth", blepOvertoneDepth.load(), nullptr);
    tree.setProperty ("phaseAngleTarget", phaseAngleTargetValue.load(), nullptr);
    tree.setProperty ("stereo", stereo.load(), nullptr);
    tree.setProperty ("hardSync", hardSync.load(), nullptr);
    tree.setProperty ("toneOffset", std::log2 (toneRatio.load()) * 12.0f, nullptr);
}

void WaveGenerator::loadState (juce::ValueTree tree)
{
    using namespace StateValues;

    // Values go through the setters, so an out-of-range volume, skew or depth is clamped and an
    // unknown wave type becomes 0.
    setWaveType (readInt (tree, "waveType", 0));
    setVolume (readFloat (tree, "volume", volume.load()));
    setPan (readFloat (tree, "pan", pan.load()));
    setSkew (readFloat (tree, "skew", 0.0f));
    setOvertoneDepth (readFloat (tree, "blepOvertoneDepth", 50.0f));
    setPhaseAngleTarget (readFloat (tree, "phaseAngleTarget", phaseAngleTargetValue.load()));
    setStereo (readBool (tree, "stereo", false));
    setToneOffset (readFloat (tree, "toneOffset", 0.0f));

    // Hard sync is always on after a load, whatever was stored.
    hardSync.store (true);

    // Comes after the settings, so the request names the loaded type and listeners find the loaded
    // state.
    manager->requestWaveform (waveType.load());
    sendChangeMessage();
}
