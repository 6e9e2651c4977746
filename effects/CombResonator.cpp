/*
 * Rings at a pitch by feeding a delayed, darkened and DC-blocked signal back into its delay line.
 * setParameters turns the pitch into a delay in samples and the other values into feedback, input
 * gain and a brightness cutoff, then updateCoefficients derives the one-pole's weight and the
 * delay it adds. processSample subtracts that delay from the read, and getMagnitudeForFrequency
 * evaluates the loop as a transfer function from the same fields.
 */
#include "effects/CombResonator.h"

#include "effects/FilterParamTable.h"
#include "effects/LagrangeDelayResponse.h"

#include <cmath>
#include <complex>

CombResonator::CombResonator()
{
    setFilterParam (params[0], "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz",
                    "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator.");
    setFilterParam (params[1], "Res", 0.1f, 20.0f, 1.0f, 2.0f, "",
                    "Resonance\nControls the feedback amount of the comb filter. Higher values create longer, more pronounced ringing.");
    setFilterParam (params[2], "Drive", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                    "Drive\nAdds saturation to the comb feedback path. Higher values warm up the resonance.");
    setFilterParam (params[3], "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%",
                    "Brightness\nFilters the high-frequency content of the comb feedback. Lower values darken the resonance.");
    setFilterParam (params[4], "Cutoff", 20.0f, 20000.0f, 440.0f, 2000.0f, "Hz",
                    "Cutoff Frequency\nDetermines the fundamental pitch of the comb resonator.");
    setFilterParam (params[5], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency.");
    setFilterParam (params[6], "Shape", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                    "Shape\nAdjusts the contour of the shelving curve.");
    setFilterParam (params[7], "Brightness", 0.0f, 100.0f, 100.0f, -1.0f, "%",
                    "Brightness\nFilters the high-frequency content of the comb feedback.");
}

void CombResonator::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    CombLoop::prepare (delayLine, dcBlocker, spec);
    brightnessState = 0.0f;
    updateCoefficients();
}

void CombResonator::reset()
{
    delayLine.reset();
    dcBlocker.reset();
    brightnessState = 0.0f;
}

void CombResonator::setTargetPitch (float hz)
{
    const auto p = juce::jlimit (20.0f, 0.45f * (float) sampleRate, hz);
    // At 48 kHz, 440 Hz gives 109.1 samples. The limits below sit just beyond a semitone, a factor
    // of about 1.059, so a semitone step still glides.
    const auto d = (float) sampleRate / p;

    // A jump clears the loop; small changes glide through the interpolated read.
    if (delay > 0.0f && (d / delay > 1.06f || d / delay < 0.94f))
    {
        delayLine.reset();
        brightnessState = 0.0f;
    }

    delay = d;
}

void CombResonator::setParameters (float cutoff, float resonance, float drive, float order)
{
    setTargetPitch (cutoff);
    // Resonance 0.1 gives no feedback and 20 gives 0.999; staying below 1 makes the ringing die
    // away.
    feedback = 0.999f * (juce::jlimit (0.1f, 20.0f, resonance) - 0.1f) / 19.9f;
    inputGain = juce::jlimit (0.1f, 10.0f, drive);
    // An exponential scale: 0 gives 20 Hz, 5 about 632 Hz and 10 gives 20 kHz, unless the sample
    // rate sets a lower limit. The inner jmax keeps the upper limit from falling below the lower
    // one while the rate is still unset.
    brightnessCutoff = juce::jlimit (20.0f, juce::jmax (20.0f, 0.45f * (float) sampleRate),
                                     20.0f * std::pow (1000.0f, juce::jlimit (0.0f, 10.0f, order) / 10.0f));
    updateCoefficients();
}

void CombResonator::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto omega = juce::MathConstants<float>::twoPi * brightnessCutoff / (float) sampleRate;
    // At 48 kHz a 20 kHz cutoff gives omega 2.62, alpha 0.72 and 0.38 samples of compensation.
    alpha = omega / (omega + 1.0f);
    // The one-pole's delay at low frequencies, taken off the loop so it stays in tune.
    compensation = (1.0f - alpha) / alpha;
}

float CombResonator::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    // Read before the push, so the newest stored sample is one step old and one sample is the
    // shortest usable delay. The floor also catches a compensation longer than the loop itself.
    const auto a = delayLine.popSample (0, juce::jmax (delay - compensation, 1.0f), true);
    brightnessState += alpha * (a - brightnessState);
    brightnessState = dcBlocker.processSample (brightnessState);

    // The darkened loop signal is what circulates, so a lower brightness darkens the ringing.
    const auto driven = inputGain * x;
    delayLine.pushSample (0, brightnessState * feedback + driven);
    // The saturation shapes the output alone. The value pushed is unsaturated, so the loop stays
    // linear, which the drawn curve relies on.
    return saturate (feedback * brightnessState + driven);
}

float CombResonator::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    // What leaves is what enters the delay line: x'/(1 − feedback·L·DC·z^-D), L the brightness
    // one-pole, DC the blocker, D the compensated read delay.
    const auto w = juce::MathConstants<double>::twoPi * (double) frequency / (double) rate;
    const auto z1 = std::polar (1.0, -w);
    const auto a = (double) alpha;
    const auto L = a / (1.0 - (1.0 - a) * z1);

    const auto blocker = CombLoop::blockerResponse (dcBlocker, z1);

    const auto readDelay = (double) juce::jmax (delay - compensation, 1.0f);
    const auto loop = 1.0 - (double) feedback * L * blocker * lagrangeDelayResponse (w, readDelay);

    if (std::norm (loop) < 1.0e-20)
        return 1.0f;

    const auto result = (double) inputGain / std::abs (loop);
    return std::isfinite (result) ? (float) result : 0.0f;
}
