/*
 * Runs two state-variable filters side by side in each stage, one at the cutoff and one at a
 * frequency mirrored around a centre on the mel scale, and mixes them into the next stage's input.
 * setFilterMode picks the output weights of both paths, and setParameters interprets its values by
 * that mode, so the mode comes first. updateCoefficients then needs the sample rate from prepare
 * to work out the mirror frequency, damping, gains and fades. processSample and
 * getMagnitudeForFrequency share those results, so a change to the mixing in one has to be made in
 * the other. The skewed variant crossfades the paths by cutoff position instead of adding them.
 */
#include "effects/MirrorFilterBase.h"

#include "effects/FilterParamTable.h"
#include "effects/NormalisedMelRange.h"

#include <cmath>
#include <complex>

namespace
{
    // Two mode numbers share one notch treatment here, in the weights, the wet amount and the
    // correction.
    bool isNotchMode (int m) noexcept { return m == FilterModes::notch || m == FilterModes::notch10; }

    /** Linear up to the knee, then bends towards knee + range. Applied to each path's band state
        and each stage's output, it keeps the resonance from ringing up without bound under fast
        sweeps at full resonance, where the two paths' peaks meet and add and eight stages
        compound them, while leaving the small-signal response (the drawn one) untouched. */
    inline double softLimit (double v) noexcept
    {
        constexpr double knee = 8.0, range = 24.0;
        const auto a = std::abs (v);

        // NaN fails this comparison and passes on as NaN, so the finite check at the end of
        // processSample still catches it.
        if (a <= knee)
            return v;

        // The excess is compressed smoothly from slope 1 at the knee: an input of 32 has an excess
        // of 24, which is halved to 12 and gives 20. The result approaches 32 without reaching it.
        const auto excess = a - knee;
        return std::copysign (knee + excess / (1.0 + excess / range), v);
    }
}

MirrorFilterBase::MirrorFilterBase (bool skewedPaths) : skewed (skewedPaths)
{
    setFilterParam (params[2], "Center", 25.0f, 75.0f, 50.0f, -1.0f, "%",
                    "Mirror Center\nShifts the spectral mirror point. Lower values move it toward the bass, higher values toward the treble.");
    // The 12 to 96 dB range becomes order 1 to 8 in setParameters.
    setFilterParam (params[3], "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                    "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation.");
    setFilterParam (params[5], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency.");
    setFilterParam (params[6], "Center", 25.0f, 75.0f, 50.0f, -1.0f, "%",
                    "Mirror Center\nShifts the spectral mirror point for the shelving filter.");
}

void MirrorFilterBase::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (mode);
    reset();
}

void MirrorFilterBase::reset()
{
    mainBandState.fill (0.0);
    mainLowState.fill (0.0);
    mirrorBandState.fill (0.0);
    mirrorLowState.fill (0.0);
}

// Changes the weights alone; wet, dry, gains and fades follow at the next updateCoefficients.
void MirrorFilterBase::setFilterMode (int newMode)
{
    mode = newMode;

    // The first four values are fixed output weights, while the last three are multiplied by the
    // stage's gain minus 1, so a shelf at 0 dB adds nothing.
    auto weights = [] (double dryW, double low, double band, double high,
                       double lowGain, double bandGain, double highGain)
    {
        Weights w;
        w.dry = dryW; w.low = low; w.band = band; w.high = high;
        w.lowGain = lowGain; w.bandGain = bandGain; w.highGain = highGain;
        return w;
    };

    // The mirrored path plays the same set with low and high exchanged.
    switch (newMode)
    {
        case FilterModes::highPass:
            mainWeights = weights (0, 0, 0, 1, 0, 0, 0);    mirrorWeights = weights (0, 1, 0, 0, 0, 0, 0); break;
        case FilterModes::bandPass:
            mainWeights = weights (0, 0, 1, 0, 0, 0, 0);    mirrorWeights = mainWeights; break;
        // Low plus high equals the input minus its normalised band output, which leaves a dip at
        // the path's frequency.
        case FilterModes::notch:
        case FilterModes::notch10:
            mainWeights = weights (0, 1, 0, 1, 0, 0, 0);    mirrorWeights = mainWeights; break;
        // The dry weight of 1 sits in both sets, but the mixing takes the larger of the two, so
        // the dry signal enters once.
        case FilterModes::lowShelf:
            mainWeights = weights (1, 0, 0, 0, 1, 0, 0);    mirrorWeights = weights (1, 0, 0, 0, 0, 0, 1); break;
        case FilterModes::highShelf:
            mainWeights = weights (1, 0, 0, 0, 0, 0, 1);    mirrorWeights = weights (1, 0, 0, 0, 1, 0, 0); break;
        case FilterModes::peak:
            mainWeights = weights (1, 0, 0, 0, 0, 1, 0);    mirrorWeights = mainWeights; break;
        case FilterModes::modeBlend:
            mainWeights = weights (0, 0.5, 1, 0.5, 0, 0, 0); mirrorWeights = mainWeights; break;
        case FilterModes::shelfBlend:
            mainWeights = weights (1, 0, 0, 0, 1, 1, 1);    mirrorWeights = mainWeights; break;
        default:
            mainWeights = weights (0, 1, 0, 0, 0, 0, 0);    mirrorWeights = weights (0, 0, 0, 1, 0, 0, 0); break;
    }
}

void MirrorFilterBase::setParameters (float newCutoff, float value2, float newCenter, float slope)
{
    center = newCenter / 100.0f;
    // One order for each 12 dB: 30 dB gives 2.5, two full stages and a partly faded third.
    auto o = slope / 12.0f;
    cutoff = newCutoff;

    if (FilterModes::isShelving (mode))
    {
        resonance = 0.707f;
        // SkewedMirror reads the resonance range 0.1..10 as -24..+24 dB.
        gainDb = skewed ? (value2 - 0.1f) * 48.0f / 9.9f - 24.0f : value2;

        if (mode == FilterModes::peak)
        {
            // In peak mode the slope sets the width instead: orders 1 to 8 become a Q of 0.707 to
            // 10, and 54 dB (order 4.5) gives about 5.35. The order is then fixed at 1.
            shelfQ = (o - 1.0f) / 7.0f * 9.293f + 0.707f;
            o = 1.0f;
        }
    }
    else
    {
        resonance = value2;
    }

    order = o;
    updateCoefficients();
}

void MirrorFilterBase::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto layout = SvfCascade::fractionalCascade (order);
    const auto a = layout.order;
    const auto whole = (int) a;
    const auto fraction = a - (float) whole;
    const auto rate = (float) sampleRate;
    const auto top = 0.49f * rate;
    // Stays below half the sample rate, where the tangent used for the coefficients would run off
    // to infinity.
    const auto fc = juce::jlimit (20.0f, top, cutoff);

    // The mirror frequency, as far from the centre on the mel scale as the cutoff on the other side.
    const auto u20 = NormalisedMel::toNormalised (20.0f);
    const auto uTop = NormalisedMel::toNormalised (top);
    // A centre of 0.5 is halfway between 20 Hz and the highest cutoff in mel terms, not in Hz.
    const auto u0 = u20 + (uTop - u20) * center;
    const auto uc = NormalisedMel::toNormalised (fc);
    // Reflection around u0: with a centre of 0.5 and a cutoff at 0.3 the mirror lands at 0.7. The
    // inner limit keeps the position on the scale, and the outer one keeps the frequency in the
    // cutoff's own range.
    const auto fm = juce::jlimit (20.0f, top, NormalisedMel::fromNormalised (juce::jlimit (0.0f, 1.0f, 2.0f * u0 - uc)));

    const auto gMain = tanPi (fc / rate);
    const auto gMirror = tanPi (fm / rate);
    // Each of the a stages takes an equal share of the decibels, so 24 dB at order 4 is 6 dB a
    // stage.
    const auto A = std::pow (10.0f, gainDb / (20.0f * a));
    const auto shelving = FilterModes::isShelving (mode);

    if (skewed)
    {
        wet = 1.0f;
        // The cutoff's distance from the top sets the share of the main path: all of it at 20 Hz,
        // half at the middle of the mel span, none at the top. The two shares add up to 1, and an
        // empty span falls back to the main path.
        skewMain = uTop > u20 ? (uTop - uc) / (uTop - u20) : 1.0f;
        skewMirror = 1.0f - skewMain;
    }
    else
    {
        const auto p = juce::jmax (1.0f - std::abs (uc - u0) / 400.0f, 0.0f);

        if (isNotchMode (mode))
        {
            // Resonance sets the notch depth here: the wet share is 0 at resonance 0 and about
            // 0.94 at 10.
            dry = 1.0;
            wet = 1.0f - std::pow (10.0f, -1.2f * resonance / 10.0f);
        }
        else
        {
            dry = juce::jmax (mainWeights.dry, mirrorWeights.dry);

            if (mode == FilterModes::peak)
                wet = 1.0f / (1.0f + p);
            else if (shelving && A > 1.0f)
                wet = (A / ((A - 1.0f) * juce::MathConstants<float>::sqrt2 + 1.0f) - 1.0f) * p + 1.0f;
            else
                wet = 1.0f;
        }
    }

    // The exponent is divided by the order so that the stages together carry the resonance. At
    // order 1 the factor runs from √2 at resonance 0 to about 22.4 at 10.
    const auto H = (skewed && shelving && mode != FilterModes::peak)
                       ? 1.0f
                       : std::pow (10.0f, ((resonance / 10.0f) * 24.0f / 20.0f + 0.150515f) / a);

    // Peak mode takes its Q from the width and the gain, so the resonance factor H is left out
    // below.
    const auto peakQ = mode == FilterModes::peak ? SvfCascade::peakStageQ (shelfQ, gainDb) : 0.0f;

    for (int i = 0; i < maxStages; ++i)
    {
        mainG[(size_t) i] = gMain;
        mirrorG[(size_t) i] = gMirror;
        stageGain[(size_t) i] = A;

        const auto Q = mode == FilterModes::peak ? peakQ : H * layout.q[(size_t) i];

        // Damping is 1/(2Q), and the floor of 0.05 caps Q at 10, which also keeps the divisions by
        // Q-dependent terms well away from zero.
        stageDamping[(size_t) i] = juce::jmax (1.0f / (2.0f * Q), 0.05f);

        // The per-sample division of both paths, done here once.
        const auto k = 2.0 * (double) stageDamping[(size_t) i];
        mainH[(size_t) i] = 1.0 / ((double) gMain * ((double) gMain + k) + 1.0);
        mirrorH[(size_t) i] = 1.0 / ((double) gMirror * ((double) gMirror + k) + 1.0);

        float fade;

        // Stages below the whole part of the order are fully in, those above are out, and the one
        // in between carries the fraction.
        if (i < whole)
            fade = 1.0f;
        else if (i > whole)
            fade = 0.0f;
        else
        {
            const auto K = shelving ? A : Q;
            // Chosen so that 1 + fade·(K − 1) equals K to the power of the fraction: with K = 4
            // and a fraction of 0.5 the fade is 1/3 and the blended gain is 2. Near K = 1 the
            // quotient becomes 0/0, so its limit, the fraction itself, is used. A whole order
            // gives a fade of 0.
            fade = std::abs (K - 1.0f) > 0.001f ? (std::pow (K, fraction) - 1.0f) / (K - 1.0f) : fraction;
        }

        stageFade[(size_t) i] = fade;
    }
}

// In a notch mode each path returns the input minus its own dip, so their sum holds the input
// twice. This returns 2 with the weights set above, and subtracting that many inputs leaves just
// the two dips to add to the dry signal.
double MirrorFilterBase::notchCorrection() const noexcept
{
    if (! isNotchMode (mode))
        return 0.0;

    const auto boost = (double) stageGain[0] - 1.0;
    return (mainWeights.low + boost * mainWeights.lowGain) + (mirrorWeights.low + boost * mirrorWeights.lowGain);
}

float MirrorFilterBase::processSample (float x)
{
    auto u = (double) x;
    const auto c = notchCorrection();
    const auto& w = mainWeights;
    const auto& v = mirrorWeights;
    // The skewed design takes the dry share straight from the weights, since updateCoefficients
    // sets dry for the other design alone.
    const auto dryWeight = skewed ? juce::jmax (w.dry, v.dry) : dry;

    // Stages with a fade of 0 still run, so their states follow the signal and a rising slope does
    // not bring in a stale one.
    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto k = 2.0 * (double) stageDamping[i];
        const auto boost = (double) stageGain[i] - 1.0;

        auto runPath = [u, k] (double g, double h, double& s1, double& s2, double& lp, double& bp)
        {
            // Solves the stage without a unit delay: h is the precomputed divisor and s1 and s2
            // are the band and low integrator states.
            const auto hp = (u - s2 - s1 * (g + k)) * h;
            // Limited before the low output and both states are formed, so the bound holds inside
            // the loop and not merely at the output.
            bp = softLimit (hp * g + s1);
            lp = bp * g + s2;
            s1 = 2.0 * bp - s1;
            s2 = (2.0 * lp - s2) * 0.999999;
            return hp;
        };

        double lpMain, bpMain, lpMirror, bpMirror;
        const auto hpMain = runPath ((double) mainG[i], mainH[i], mainBandState[i], mainLowState[i], lpMain, bpMain);
        const auto hpMirror = runPath ((double) mirrorG[i], mirrorH[i], mirrorBandState[i], mirrorLowState[i], lpMirror, bpMirror);

        // Multiplying the band output by k, twice the damping, gives it unity gain at the path's
        // frequency whatever the Q.
        const auto outMain = (w.low + boost * w.lowGain) * lpMain + (w.band + boost * w.bandGain) * k * bpMain
                               + (w.high + boost * w.highGain) * hpMain;
        const auto outMirror = (v.low + boost * v.lowGain) * lpMirror + (v.band + boost * v.bandGain) * k * bpMirror
                                 + (v.high + boost * v.highGain) * hpMirror;

        // The notch correction applies to the summed design alone; the skewed shares add up to 1,
        // so the input is not doubled there.
        const auto y = skewed ? (outMain * skewMain + outMirror * skewMirror) * wet + u * dryWeight
                              : (outMain + outMirror - c * u) * wet + u * dryWeight;

        const auto fade = (double) stageFade[i];
        u = softLimit (y * fade + (1.0 - fade) * u);
    }

    // Clearing the states costs one silent sample but stops a bad value from circulating in either
    // path.
    if (! std::isfinite (u))
    {
        reset();
        return 0.0f;
    }

    return (float) u;
}

float MirrorFilterBase::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    using Complex = std::complex<double>;
    // The same tangent mapping as the coefficients, so t / g is 1 at a path's own frequency. The
    // limit just under Nyquist keeps it finite.
    const auto t = (double) tanPi (juce::jlimit (20.0f, 0.499f * rate, frequency) / rate);
    const auto c = notchCorrection();
    const auto& w = mainWeights;
    const auto& v = mirrorWeights;
    const auto dryWeight = skewed ? juce::jmax (w.dry, v.dry) : dry;
    double result = 1.0;

    for (size_t i = 0; i < (size_t) maxStages; ++i)
    {
        const auto F = (double) stageFade[i];

        if (F < 0.001)
            continue;

        const auto R = (double) stageDamping[i];
        const auto boost = (double) stageGain[i] - 1.0;

        auto path = [R, boost, t] (double g, const Weights& wt)
        {
            if (g <= 0.0)
                return Complex();

            const auto W = t / g;
            // The denominator 1 − W² + 2jRW shared by the three outputs. At W = 1 it is 2jR, so
            // the low output has magnitude 1/(2R), which is Q, and the weighted band output is
            // exactly 1.
            const Complex Dc (1.0 - W * W, 2.0 * R * W);

            if (std::norm (Dc) <= 1.0e-10)
                return Complex();

            return ((wt.low + boost * wt.lowGain) * Complex (1.0, 0.0)
                    + (wt.band + boost * wt.bandGain) * Complex (0.0, 2.0 * R * W)
                    + (wt.high + boost * wt.highGain) * Complex (-W * W, 0.0)) / Dc;
        };

        const auto hMain = path ((double) mainG[i], w);
        const auto hMirror = path ((double) mirrorG[i], v);

        // The paths are added as complex values, since their phases differ and they can cancel as
        // well as reinforce each other.
        const auto H = skewed ? (hMain * (double) skewMain + hMirror * (double) skewMirror) * (double) wet + dryWeight
                              : (hMain + hMirror - c) * (double) wet + dryWeight;

        // The fade blends with the unfiltered 1 before the magnitude is taken, as the audio path
        // does, and the stages multiply because they run in series.
        result *= std::abs (F * H + (1.0 - F));
    }

    return std::isfinite (result) ? (float) result : 0.0f;
}
