/*
 * Each sample is read from a fractional delay line, passed through a two-integrator filter and a
 * DC blocker, returned as the output, and written back with the new input added. setParameters
 * turns the controls into a delay length and a wanted feedback, then updateCoefficients derives
 * the filter coefficients and the feedback the loop can bear. processSample and
 * getMagnitudeForFrequency both read those results, so a change to the loop in one has to be
 * mirrored in the other.
 */
#include "effects/AdvancedComb.h"

#include "effects/FilterParamTable.h"
#include "effects/LagrangeDelayResponse.h"

#include <cmath>
#include <complex>

AdvancedComb::AdvancedComb()
{
    setFilterParam (params[1], "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%",
                    "Tone\nControls the tonal character of the comb filter. Higher values brighten the metallic resonance.");
    setFilterParam (params[2], "Shape", 0.01f, 10.0f, 1.0f, 2.0f, "",
                    "Shape\nAdjusts the feedback structure of the comb. Higher values create more complex, ring-modulated textures.");
    setFilterParam (params[3], "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "",
                    "Tuning\nFine-tunes the pitch of the comb resonators. Useful for dialing in specific harmonic relationships.");
    setFilterParam (params[5], "Tone", 0.0f, 100.0f, 66.0f, -1.0f, "%",
                    "Tone\nControls the tonal character of the comb filter in shelf mode.");
    setFilterParam (params[6], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency.");
    setFilterParam (params[7], "Tuning", 0.0f, 10.0f, 1.0f, -1.0f, "",
                    "Tuning\nFine-tunes the pitch of the comb resonators.");
}

void AdvancedComb::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    CombLoop::prepare (delayLine, dcBlocker, spec);
    s1 = s2 = 0.0;
    updateCoefficients();
}

void AdvancedComb::reset()
{
    delayLine.reset();
    dcBlocker.reset();
    s1 = s2 = 0.0;
}

// updateCoefficients reads the mode to decide whether shape means damping or decibels, so the
// coefficients only fit a new mode once it has run again.
void AdvancedComb::setFilterMode (int newMode)
{
    mode = newMode;
    applyStandardModeSet (mode);
}

void AdvancedComb::setTargetPitch (float hz)
{
    const auto p = juce::jlimit (20.0f, 0.45f * (float) sampleRate, hz);
    const auto d = (float) sampleRate / p;

    // A jump in period of more than 6% empties the line and the filter, so nothing rings on at the
    // old pitch; from 100 samples, 105 keeps the sound and 107 clears it.
    if (delay > 0.0f && (d / delay > 1.06f || d / delay < 0.94f))
    {
        delayLine.reset();
        s1 = s2 = 0.0;
    }

    delay = d;
}

void AdvancedComb::setParameters (float newCutoff, float tone, float newShape, float tuning)
{
    cutoff = newCutoff;
    const auto t = juce::jlimit (0.0f, 100.0f, tone) / 100.0f;
    // The cube spreads the low settings out: Tone 66 gives about 0.285, and Tone 100 gives 0.99,
    // still below one.
    baseFeedback = 0.99f * t * t * t;
    shape = newShape;
    // Tuning 1 is note 32.4, about 53 Hz, or a delay of some 903 samples at 48 kHz.
    setTargetPitch (440.0f * std::pow (2.0f, (24.0f + 84.0f * juce::jlimit (0.0f, 10.0f, tuning) / 10.0f - 69.0f) / 12.0f));
    updateCoefficients();
}

void AdvancedComb::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto rate = (float) sampleRate;
    const auto x = juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate;
    g = tanPi (x);
    const auto twoPiX = juce::MathConstants<float>::twoPi * x;
    float A = 1.0f;

    if (FilterModes::isShelving (mode))
    {
        // The boost doubles as the loop filter's damping; a cut damps as much as the same boost
        // (a negative damping would make the loop filter grow without bound).
        const auto boost = shape;
        A = boost <= -100.0f ? 0.0f : std::pow (10.0f, boost / 20.0f);
        R = std::abs (boost);
        compensation = 2.0f * R / twoPiX;
    }
    else
    {
        // Shape 0 would mean no damping at all: held to the control's range.
        R = 1.0f / juce::jlimit (0.01f, 10.0f, shape);
        // The read in processSample is shortened by this many samples: with R at 1 and a 1 kHz
        // cutoff at 48 kHz, about 15.
        compensation = (2.0f * R) / twoPiX;
    }

    stageGain[0] = A;

    // Keep the loop's peak gain below one.
    float r;

    if (FilterModes::isShelving (mode))
        r = A > 1.0f ? (A - 1.0f) / juce::jmax (R, 0.01f) + 1.0f : 1.0f;
    else
        r = juce::jmax (1.0f / R, 1.0f);

    // Shape 2 gives R 0.5 and a filter peak of 2, so feedback is capped at 0.495 however high Tone
    // is.
    effectiveFeedback = juce::jmin (0.99f / r, baseFeedback);
}

float AdvancedComb::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    const auto c = (double) delayLine.popSample (0, juce::jmax (delay - compensation, 3.0f), true);

    const auto gd = (double) g, Rd = (double) R;
    // The band and low outputs both depend on this value within the same sample; solving for it
    // directly avoids a one-sample lag inside the filter.
    const auto hp = (c - s2 - (gd + Rd) * s1) / ((gd + Rd) * gd + 1.0);
    const auto bp = gd * hp + s1;
    const auto lp = gd * bp + s2;
    s1 = 0.9999 * (2.0 * bp - s1);
    s2 = 0.9999 * (2.0 * lp - s2);

    if (! std::isfinite (s1) || std::abs (s1) > 10.0) s1 = 0.0;
    if (! std::isfinite (s2) || std::abs (s2) > 10.0) s2 = 0.0;

    // Unity stage gain makes this zero, so the shelf and peak mixes then add nothing.
    const auto boost = (double) stageGain[0] - 1.0;
    const auto y = mixDry * c + mixLowPass * lp + mixBandPass * bp + mixHighPass * hp
                     + boost * (mixLowShelf * lp + mixPeak * bp + mixHighShelf * hp);

    // Bounded before the blocker, which is recursive and would hold on to a non-finite value.
    auto b = dcBlocker.processSample ((float) juce::jlimit (-2.0, 2.0, std::isfinite (y) ? y : 0.0));

    if (! std::isfinite (b))
        b = 0.0f;

    // Input enters only here, so it is first heard one delay later.
    delayLine.pushSample (0, saturate (inputGain * x + effectiveFeedback * b));
    return b;
}

float AdvancedComb::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // The output is the loop signal: b = M·x·z^-D / (1 − feedback·M·z^-D), M the loop filter's mix
    // (band output as the integrator gives it) and the DC blocker.
    using Complex = std::complex<double>;
    const auto w = juce::MathConstants<double>::twoPi * (double) frequency / (double) rate;
    const auto z1 = std::polar (1.0, -w);
    Complex mixResponse (mixDry, 0.0);

    if (g > 0.0f)
    {
        // W is 1 at the cutoff. With R at 0, as for a 0 dB boost, the denominator vanishes there,
        // hence the check before dividing.
        const auto W = std::tan (0.5 * w) / (double) g;
        const Complex Dc (1.0 - W * W, W * (double) R);

        if (std::norm (Dc) > 1.0e-20)
        {
            const auto boost = (double) stageGain[0] - 1.0;
            mixResponse += ((mixLowPass + boost * mixLowShelf) + (mixBandPass + boost * mixPeak) * Complex (0.0, W)
                              + (mixHighPass + boost * mixHighShelf) * (-W * W)) / Dc;
        }
    }

    const auto blocker = CombLoop::blockerResponse (dcBlocker, z1);

    // The linear loop only: the saturation and the limits on level in processSample are left out.
    const auto forward = mixResponse * blocker * lagrangeDelayResponse (w, (double) juce::jmax (delay - compensation, 3.0f));
    const auto loop = 1.0 - (double) effectiveFeedback * forward;

    if (std::norm (loop) < 1.0e-20)
        return 1.0f;

    const auto result = (double) inputGain * std::abs (forward / loop);
    return std::isfinite (result) ? (float) result : 0.0f;
}
