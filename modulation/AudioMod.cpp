/*
 * Turns an audio block into a modulation signal and adds it to the per-sample inputs of the linked
 * parameters. processAudio takes one channel through a fixed chain: clamp, log scale, rectify,
 * skew, step hold, smoothing. The hold and the smoother carry their state from block to block, so
 * blocks have to arrive in order. Choosing a source caches its channel number, which is what
 * processAudio reads instead of the source list. Meter values are cleared at the start of a block
 * and set at its end.
 */
#include "modulation/AudioMod.h"
#include "framework/MidiParam.h"

#include <cmath>
#include <limits>

namespace
{
    std::unique_ptr<MidiParam> makeParam (const juce::String& name, float min, float max, float initial, const juce::String& units)
    {
        auto p = std::make_unique<MidiParam> (name, juce::NormalisableRange<float> (min, max));
        p->setCurrentRange (min, max);
        p->setUnits (units);
        p->setDefaultValue (initial, false);
        p->setValueInUnits (initial);
        return p;
    }

    /** Whole numbers only: a text that is not one counts as absent. */
    bool readWholeNumber (const juce::var& v, int& result)
    {
        // Booleans count as 0 or 1, and numbers outside the int range are clamped to it. When
        // false is returned, result is left untouched.
        if (v.isInt() || v.isInt64() || v.isBool())
        {
            result = (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), (juce::int64) v);
            return true;
        }

        if (v.isDouble())
        {
            const double d = (double) v;

            // Converting NaN to int is undefined, so it is refused before the cast. Fractions are
            // cut towards zero: 2.7 gives 2.
            if (! std::isfinite (d))
                return false;

            result = (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), d);
            return true;
        }

        if (v.isString())
        {
            // A tree read from XML holds its properties as text. The digit test refuses "12a",
            // which getIntValue alone would read as 12.
            const auto text = v.toString().trim();

            if (text.isEmpty() || ! text.substring (text.startsWithChar ('-') ? 1 : 0).containsOnly ("0123456789"))
                return false;

            result = text.getIntValue();
            return true;
        }

        return false;
    }

    // Zero counts as positive.
    float signOf (float x) noexcept    { return x >= 0.0f ? 1.0f : -1.0f; }
}

//==============================================================================
AudioMod::AudioMod()
{
    depth = makeParam ("Depth", 0.0f, 100.0f, 50.0f, "%");
    skew  = makeParam ("Skew", -100.0f, 100.0f, 0.0f, {});
    shape = makeParam ("Shape", -100.0f, 100.0f, 0.0f, {});

    // Shown and stored as "Time"; the parameter keeps its name "Speed" towards the host.
    speed = makeParam ("Speed", 0.0f, 10.0f, 0.0f, "ms");
    speed->setIdentifierFromName ("Time");
    speed->setName ("Time");
    speed->setSkewForCentre (2.5);

    // Counts in beats, snapped to straight note values.
    step = makeParam ("Step", 0.0f, 0.25f, 0.0f, {});
    step->setRangeForMode (1, juce::NormalisableRange<float> (0.0f, 0.25f));
    step->setQuantization (3);
    step->setDefaultValue (0.0f, false);
    step->setValueNames ({ "Off", "1/128", "1/64", "1/32", "1/16", "1/8", "1/4" }, 1);

    logMode = makeParam ("Log Mode", 0.0f, 1.0f, 0.0f, {});
    logMode->setName ("LogMode");
    logMode->getValueObject()->isInteger = true;
    logMode->setDefaultValue (1.0f, true);
    logMode->setValueNames ({ "Lin", "Log" }, 0);

    // The editors always find a state to read; the processor attaches its own per position.
    createOwnState();

    setType (AUDIO);
}

AudioMod::~AudioMod()
{
    masterReference.clear();
    sources.clear();

    depth.reset();
    skew.reset();
    shape.reset();
    speed.reset();
    step.reset();
    logMode.reset();
}

//==============================================================================
void AudioMod::setAudioSources (juce::Array<AudioSource> newSources)
{
    if (&newSources != &sources)
        sources = std::move (newSources);

    // A shorter list pulls the index back: 5 with three sources becomes 2. The channel is then
    // looked up again, as the same index may now mean another one.
    sourceIndex = juce::jlimit (0, juce::jmax (0, sources.size() - 1), sourceIndex.load());
    updateSourceChannel();
}

void AudioMod::setSourceIndex (int newIndex)
{
    // Without sources there is no upper bound yet, so a restored index is kept until
    // setAudioSources clamps it.
    sourceIndex = sources.isEmpty() ? juce::jmax (0, newIndex) : juce::jlimit (0, sources.size() - 1, newIndex);
    updateSourceChannel();
}

void AudioMod::updateSourceChannel()
{
    // An empty list leads to channel 0, and a negative first channel is raised to 0.
    const int k = juce::jmax (0, juce::jmin (sourceIndex.load(), sources.size() - 1));
    sourceChannel = juce::isPositiveAndBelow (k, sources.size()) ? juce::jmax (0, sources.getReference (k).firstChannel) : 0;
}

void AudioMod::resetMeters() noexcept
{
    peak = 0.0f;
    rangeMin = 0.0f;
    rangeMax = 0.0f;
}

//==============================================================================
void AudioMod::loadState (juce::ValueTree tree)
{
    AutoMod::loadState (tree);

    // Sessions of old stored only the first three; a parameter without its node keeps the value
    // a new modulator starts with, so such a session sounds as it did when it was written.
    struct Entry { MidiParam* param; float initial; };
    // For the six parameters made in the constructor these values repeat the ones given there, so
    // both places have to change together.
    const Entry entries[] = {
        { depth.get(), 50.0f }, { range.get(), 1.0f }, { sync.get(), 0.0f },
        { skew.get(), 0.0f }, { shape.get(), 0.0f }, { speed.get(), 0.0f }, { step.get(), 0.0f }, { logMode.get(), 0.0f },
    };

    for (const auto& e : entries)
    {
        if (tree.getChildWithName (e.param->getNodeName()).isValid())
            e.param->loadState (tree);
        else
            e.param->setValueInUnits (e.initial);
    }

    int index = 0;

    // A missing or unreadable index leaves the present source selected.
    if (readWholeNumber (tree.getProperty ("sourceIndex"), index))
        setSourceIndex (index);
}

void AudioMod::saveState (juce::ValueTree tree)
{
    // All six are written: a project reopened without "Skew" to "Log Mode" would lose them.
    for (auto* p : { depth.get(), range.get(), sync.get(), skew.get(), shape.get(), speed.get(), step.get(), logMode.get() })
        p->saveState (tree);

    tree.setProperty ("sourceIndex", sourceIndex.load(), nullptr);
}

//==============================================================================
void AudioMod::processAudio (const juce::AudioBuffer<float>& buffer, double sr, double bpm)
{
    // Done before the early return, so a disabled modulator shows zero and not its last reading.
    resetMeters();

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (! enabled || type == MOD || n < 1 || numChannels < 1)
        return;

    // A source channel beyond the buffer falls back to the last one: channel 6 of a stereo buffer
    // reads channel 1.
    const int channel = juce::jmin (numChannels - 1, sourceChannel.load());
    const float* input = buffer.getReadPointer (channel);

    const float depthValue = depth->getCurrentValue() / 100.0f;
    const bool rectify = range->getCurrentValue() < 0.5f;
    const float skewValue = skew->getCurrentValue();
    const float time = speed->getCurrentValue();
    const float s = shape->getCurrentValue() / 100.0f;
    const bool logScale = logMode->getCurrentValue() > 0.5f;
    // Positive skew lifts quiet input and negative skew lowers it. A skew of 50 gives exponent
    // 0.5, which turns 0.25 into 0.5; a skew of 100 would give 0 and is held at 0.15.
    const float exponent = juce::jlimit (0.15f, 2.0f, 1.0f - skewValue / 100.0f);

    float rise = 1.0f, fall = 1.0f;

    if (time > 0.0f && sr > 0.0)
    {
        // One-pole coefficients that cover about 63 % of a jump in the given time. Shape splits
        // the time: 4 ms at 0.5 gives 6 ms up and 2 ms down. The floor of 0.001 ms covers the
        // ends, where one side becomes 0.
        rise = (float) (1.0 - std::exp (-1.0 / (juce::jmax ((double) ((1.0f + s) * time), 0.001) * 0.001 * sr)));
        fall = (float) (1.0 - std::exp (-1.0 / (juce::jmax ((double) ((1.0f - s) * time), 0.001) * 0.001 * sr)));
    }

    const float stepValue = step->getCurrentValue();
    double stepLength = 0.0;

    // Samples per beat times the step: 48000 Hz at 120 bpm with 0.25 gives 6000. Without a tempo
    // there is no stepping.
    if (stepValue > 0.0f && bpm > 0.0 && sr > 0.0)
        stepLength = juce::jmax (sr / (bpm / 60.0) * (double) stepValue, 1.0);

    if (stepLength > 0.0)
    {
        // While stepping the smoother is never slower than 0.5 ms, so every step is reached
        // well within its hold.
        const float edge = (float) (1.0 - std::exp (-1.0 / (sr * 0.0005)));
        // A larger coefficient is faster, so the maximum sets a lower bound on speed; with no time
        // set both are already 1 and stay so.
        rise = juce::jmax (rise, edge);
        fall = juce::jmax (fall, edge);
    }

    const bool smoothing = time > 0.0f || stepLength > 0.0;
    const int stored = juce::jmin (n, maxBlockSize);
    float blockPeak = 0.0f;
    float prev = previousOutput;

    // Longer blocks run the smoother over every sample so its timing holds; only the first
    // maxBlockSize samples reach the targets.
    for (int i = 0; i < n; ++i)
    {
        float x = input[i];

        // A NaN let through here would remain in the smoother's state for later samples and
        // blocks.
        if (! std::isfinite (x))
            x = 0.0f;

        x = juce::jlimit (-1.0f, 1.0f, x);

        if (logScale)
        {
            // Maps -80..0 dB to 0..1 and keeps the sign: 0.01 is -40 dB and gives 0.5. The tiny
            // offset keeps the logarithm finite at zero.
            const float g = 20.0f * std::log10 (std::abs (x) + 1.0e-10f);
            x = (juce::jmax (g, -80.0f) + 80.0f) / 80.0f * signOf (x);
        }

        // Taken before rectifying, skew, hold and smoothing, so the peak meter shows the input, on
        // the log scale if that is on.
        blockPeak = juce::jmax (blockPeak, std::abs (x));

        if (rectify)
            x = std::abs (x);

        // pow of a negative base with a fractional exponent is NaN, so it works on the magnitude
        // and the sign is put back.
        if (skewValue != 0.0f)
            x = std::pow (std::abs (x), exponent) * signOf (x);

        if (stepLength > 0.0)
        {
            // The counter and the held value are members, so a step of 6000 samples carries on
            // through many short blocks.
            if (holdCounter <= 0.0f)
            {
                holdCounter = (float) stepLength;
                heldValue = x;
            }

            x = heldValue;
            holdCounter -= 1.0f;
        }

        if (smoothing)
        {
            // Compares magnitudes, so a negative swing away from zero also uses rise: from -0.2 to
            // -0.6 is a rise.
            x = prev + (x - prev) * (std::abs (x) >= std::abs (prev) ? rise : fall);
            prev = x;
        }

        if (i < stored)
            signal[i] = x;
    }

    previousOutput = prev;

    // The early return ensures at least one sample, so signal[0] was written in this block.
    float mx = depthValue * signal[0], mn = mx;

    for (int i = 1; i < stored; ++i)
    {
        const float v = depthValue * signal[i];
        mx = juce::jmax (mx, v);
        mn = juce::jmin (mn, v);
    }

    for (const auto& link : links)
    {
        auto* target = link.target.get();

        if (link.scalar == 0.0f || target == nullptr)
            continue;

        auto* vo = target->getValueObject();

        if (vo == nullptr || ! vo->isPerSampleModulationEnabled() || vo->getPerSampleInput() == nullptr)
            continue;

        const int count = juce::jmin (stored, vo->getPerSampleInputCapacity());
        // Adds to what the input holds, so several links to one parameter sum up. signal is stored
        // without depth, which is applied here: scalar 0.5 at 50 % depth adds a quarter. The count
        // respects the target's capacity.
        juce::FloatVectorOperations::addWithMultiply (vo->getPerSampleInput(), signal, link.scalar * depthValue, count);
        vo->perSampleInputWritten = true;
    }

    // A bipolar range is shown centred on zero: extremes of 0.6 and -0.2 have their centre at 0.2
    // and become 0.4 and -0.4. A rectified range keeps its real position.
    const float c = (mx + mn) * 0.5f;
    peak = blockPeak;
    rangeMin = rectify ? mn : mn - c;
    rangeMax = rectify ? mx : mx - c;
    meterReady = true;
}
