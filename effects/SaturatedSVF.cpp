/*
 * Filters a signal sample by sample through a cascade of two-pole state variable stages, each with
 * a tanh in its band integrator. setParameters works in two steps: computeCoefficients prepares
 * the per-stage targets when a full update is due, and updateCoefficients turns them into running
 * values on every call. processSample solves each stage for its band output and feeds the result
 * to the next stage. The drawn curve reads the same running values, so it follows the sound except
 * for the saturation.
 */
#include "effects/SaturatedSVF.h"

#include "effects/FilterParamTable.h"
#include "effects/SvfCascade.h"

#include <cmath>

namespace
{
    /** tanh by its [7/6] Padé approximant, within 1e-6 below |x| = 3 and held to ±1 beyond. */
    inline double fastTanh (double x) noexcept
    {
        const auto x2 = x * x;
        const auto t = x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2)))
                       / (135135.0 + x2 * (62370.0 + x2 * (3150.0 + x2 * 28.0)));
        // The quotient grows like x/28 for large x, so without the limit it would pass 1.
        return juce::jlimit (-1.0, 1.0, t);
    }
}

SaturatedSVF::SaturatedSVF()
{
    stageQ[0] = 0.707f;
    nextStageGain[0] = 1.0f;

    setFilterParam (params[2], "Drive", 0.0f, 100.0f, 25.0f, 50.0f, "%",
                    "Drive\nAdds analog-style saturation with randomized component tolerances for a rich, organic character.");
    params[3].help = "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.";
    params[5].help = "Boost/Cut\nShelving boost or cut at the cutoff frequency.";
    // The copy takes the range set above, so it must come after setFilterParam and before the
    // changes below.
    params[6] = params[2];
    params[6].centre = -1.0f;
    params[6].help = "Drive\nAdds analog-style saturation to the shelving filter.";
}

void SaturatedSVF::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    // The qualified call runs this class's version even when the object is of a derived class.
    SaturatedSVF::setFilterMode (mode);
    reset();
}

void SaturatedSVF::reset()
{
    bandState.fill (0.0);
    lowState.fill (0.0);
}

void SaturatedSVF::setFilterMode (int newMode)
{
    mode = newMode;
    applyStandardModeSet (newMode);
}

void SaturatedSVF::setParameters (float newCutoff, float value2, float drive, float slope)
{
    cutoff = newCutoff;
    resonance = value2;
    // Drive 0 gives a gain of 1, 25 gives 3.5 and 100 gives 11.
    driveGain = juce::jlimit (1.0, 20.0, 10.0 * (double) drive / 100.0 + 1.0);
    // Dividing by the drive after the tanh keeps quiet signals at unit gain, since tanh (D·x)/D is
    // close to x.
    inverseDriveGain = 1.0 / driveGain;

    if (fullUpdateDue())
    {
        const auto reading = SvfCascade::readSlope (mode, value2, slope);
        gainDb = reading.gainDb;
        order = reading.order;

        if (reading.setsShelfQ)
            shelfQ = reading.shelfQ;

        computeCoefficients();
    }

    // Comes last, because it copies the targets computeCoefficients has just written.
    updateCoefficients();
}

void SaturatedSVF::computeCoefficients()
{
    const auto layout = SvfCascade::fractionalCascade (order);
    inverseOrder = layout.inverseOrder;
    activeStages = layout.activeStages;
    SvfCascade::decayIdleStages (bandState, lowState, activeStages);

    // Each whole stage gets an equal share of the dB: 12 dB at order 2 is 10^0.3, about 2 per
    // stage, and the two multiply to about 4.
    const auto boost = (float) std::pow (10.0, gainDb / (20.0 * layout.order));

    // The resonance as 3·res − 3 dB, spread evenly over the whole stages.
    const auto q = std::pow (10.0f, (resonance * 0.1f * 30.0f - 3.0f) * 0.05f);
    // Resonance 1 means 0 dB and q = 1; resonance 3 means 6 dB and q of about 2.
    const auto root = lookUpRoot (q, (int) layout.order);
    const auto shelving = FilterModes::isShelving (mode);

    // Idle stages are filled in as well, so one that becomes active already has valid values.
    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        nextStageFade[i] = layout.fade[i];
        nextStageGain[i] = boost;
        stageQ[i] = shelving ? layout.q[i] : layout.q[i] * root;
    }
}

void SaturatedSVF::drawTolerances()
{
    // One set of parts per channel position, the same in every object: the drawn curve (made by a
    // topology at position 0) then shows the left channel as it sounds, and the right channel
    // still differs from the left as two analog channels would.
    juce::Random random (0x5a7d + (juce::int64) std::lround (channelPosition * 1000.0f));

    // nextFloat lies in 0 to 1, so each factor stays within 1.5 % of 1.
    for (auto& t : tolerance)
        t = 1.0f + 0.015f * (2.0f * random.nextFloat() - 1.0f);

    tolerancePosition = channelPosition;
}

void SaturatedSVF::updateCoefficients()
{
    if (tolerancePosition != channelPosition)
        drawTolerances();

    // The upper limit keeps the tangent away from its pole at half the sample rate; at 48 kHz it
    // is 23520 Hz.
    const auto fc = juce::jlimit (20.0f, 0.49f * (float) sampleRate, cutoff);
    const auto g = tanPi (fc / (float) sampleRate);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        stageCutoff[i] = g * tolerance[i];
        stageGain[i] = nextStageGain[i];
        stageFade[i] = nextStageFade[i];

        const auto q = mode == FilterModes::peak ? SvfCascade::peakStageQ (shelfQ, (float) gainDb) : stageQ[i];
        // Damping is 1/(2Q), and the floor of 0.01 caps the effective Q at 50.
        stageDamping[i] = std::max (1.0f / (2.0f * q), 0.01f);
    }
}

float SaturatedSVF::processSample (float x)
{
    const auto d = driveGain;
    auto u = (double) x;

    for (size_t i = 0; i < (size_t) activeStages; ++i)
    {
        const auto g = (double) stageCutoff[i];
        const auto r = (double) stageDamping[i];
        // With lp = g·v + s2, the high-pass u − 2r·v − lp becomes e − k·v, which leaves v as the
        // only unknown.
        const auto k = 2.0 * r + g;
        const auto s1 = bandState[i];
        const auto s2 = lowState[i];
        const auto e = u - s2;

        // v = s1 + g·tanh (D·(e − k·v))/D, solved for the band output v.
        auto v = s1;
        const auto z = d * (e - k * s1);

        // Beyond 6 the tanh is within 0.00002 of ±1, so v follows directly without iterating.
        if (std::abs (z) > 6.0)
        {
            v = s1 + (z > 0.0 ? 1.0 : -1.0) * g * inverseDriveGain;
        }
        else
        {
            // At most 4 steps; near-linear input converges in one or two.
            for (int step = 0; step < 4; ++step)
            {
                const auto t = fastTanh (d * (e - k * v));
                // Newton's method: f is the error of the equation at the current v and j its
                // slope, in which the drive cancels out.
                const auto f = g * t * inverseDriveGain + s1 - v;
                auto j = -1.0 - k * g * std::max (1.0 - t * t, 0.001);

                if (std::abs (j) < 1.0e-6)
                    j = j < 0.0 ? -1.0e-6 : 1.0e-6;

                // The limited step keeps one poor slope estimate from throwing v far off.
                const auto change = juce::jlimit (-0.5, 0.5, f / j);
                v -= change;

                if (std::abs (change) < 1.0e-10)
                    break;
            }
        }

        if (! std::isfinite (v))
            v = s1;

        const auto lp = g * v + s2;
        const auto hp = e - k * v;

        // The trapezoidal update 2v − s1 is saturated at a third of its size and scaled back, and
        // the last factor lets the state leak away slowly.
        bandState[i] = 3.0 * (double) saturate ((float) (2.0 * v - s1) * 0.33333298563957214f) * 0.999999;
        lowState[i] = 3.0 * (double) saturate ((float) (2.0 * lp - s2) * 0.33333298563957214f) * 0.999999;

        // Only the excess over 1 is added, so a stage gain of 1 cancels the shelf and peak terms;
        // 2r·v has unit gain at the cutoff for small signals.
        const auto a = (double) stageGain[i] - 1.0;
        const auto y = mixDry * u + (mixLowPass + a * mixLowShelf) * lp
                     + (mixBandPass + a * mixPeak) * (2.0 * r * v) + (mixHighPass + a * mixHighShelf) * hp;

        // Fade 0 passes the input on unchanged and 1 takes the full stage, which makes orders
        // between whole stages possible.
        u += (y - u) * (double) stageFade[i];
    }

    const auto out = (float) u;
    return std::isfinite (out) ? out : 0.0f;
}

float SaturatedSVF::getMagnitudeForFrequency (float frequency, float rateToDraw)
{
    if (rateToDraw <= 0.0f)
        return 1.0f;

    // The small-signal response (drive and saturation left out), tolerances included.
    const auto t = SvfCascade::warpedFrequency (frequency, rateToDraw);
    // Kept complex until the end, because a partly faded stage mixes its input and output with
    // their phases.
    std::complex<double> response (1.0, 0.0);

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        // Skips stages that add next to nothing, and avoids dividing by a zero cutoff below.
        if (stageFade[i] < 0.001f || stageCutoff[i] <= 0.0f)
            continue;

        const auto r = (double) stageDamping[i];
        const auto a = (double) stageGain[i] - 1.0;
        response *= SvfCascade::stageResponse (t / stageCutoff[i], r, mixDry,
                                               mixLowPass + a * mixLowShelf,
                                               2.0 * r * (mixBandPass + a * mixPeak),
                                               mixHighPass + a * mixHighShelf, stageFade[i]);
    }

    const auto magnitude = std::abs (response);
    return std::isfinite (magnitude) ? (float) magnitude : 0.0f;
}
