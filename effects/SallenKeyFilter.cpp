#include "effects/SallenKeyFilter.h"

#include "effects/FilterParamTable.h"

#include <cmath>

SallenKeyFilter::SallenKeyFilter()
{
    setFilterParam (params[3], "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                    "Saturation\nControls the intensity of the input waveshaper. Higher values produce more aggressive harmonic content.");
    setFilterParam (params[6], "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                    "Shape\nAdjusts the contour of the shelving curve. Higher values create a steeper transition.");
    setFilterParam (params[7], "Saturation", 0.0f, 100.0f, 50.0f, -1.0f, "%",
                    "Saturation\nControls the intensity of the input waveshaper for the shelving filter.");
    setFilterParam (params[5], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency.");
}

void SallenKeyFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    setFilterMode (ownMode);
    reset();
}

void SallenKeyFilter::reset()
{
    // The level envelope is state too: kept, a reset filter would not repeat itself.
    s1 = s2 = envelope = 0.0;
}

void SallenKeyFilter::setFilterMode (int newMode)
{
    mode = newMode;
    ownMode = newMode;

    auto set = [this] (double dry, double lp, double bp, double hp, double ls, double pk, double hs)
    {
        dryWeight = dry; lowWeight = lp; bandWeight = bp; highWeight = hp;
        lowShelfWeight = ls; peakWeight = pk; highShelfWeight = hs;
    };

    switch (newMode)
    {
        case FilterModes::highPass:  set (0, 0, 0, 1, 0, 0, 0); break;
        case FilterModes::bandPass:  set (0, 0, 1, 0, 0, 0, 0); break;
        case FilterModes::notch:
        case FilterModes::notch10:   set (0, 1, 0, 1, 0, 0, 0); break;
        case FilterModes::lowShelf:  set (1, 0, 0, 0, 1, 0, 0); break;
        case FilterModes::highShelf: set (1, 0, 0, 0, 0, 0, 1); break;
        case FilterModes::peak:      set (1, 0, 0, 0, 0, 1, 0); break;
        case FilterModes::modeBlend: set (0, 0.5, 1, 0.5, 0, 0, 0); break;
        default:                     set (0, 1, 0, 0, 0, 0, 0); break;
    }

    // The shelving modes read the resonance as a boost and the drive as a shape.
    updateCoefficients();
}

bool SallenKeyFilter::isShelvingMode() const noexcept
{
    return ownMode == FilterModes::lowShelf || ownMode == FilterModes::highShelf || ownMode == FilterModes::peak;
}

void SallenKeyFilter::setParameters (float newCutoff, float newResonance, float drive, float order)
{
    cutoff = newCutoff;
    resonance = newResonance;
    driveFactor = juce::jlimit (0.1f, 20.0f, 1.0f + 0.09f * drive);
    shape = juce::jlimit (0.0f, 100.0f, drive);
    inputGain = 1.0f + 0.09f * order;
    updateCoefficients();
}

void SallenKeyFilter::updateCoefficients()
{
    if (sampleRate <= 0)
        return;

    const auto rate = (float) sampleRate;
    g = tanPi (juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate);

    if (isShelvingMode())
    {
        // The boost is taken in dB and held to the control's range; using the drive factor (up to
        // 10) as a linear boost of a resonant core lifted full-scale input past 60 dB. The shape
        // steepens the transition through the core's Q, from 0.5 to 1.5.
        shelfGain = std::pow (10.0, juce::jlimit (-24.0, 24.0, (double) resonance) / 20.0);
        K = 3.0 - 1.0 / (0.5 + 0.01 * (double) shape);
    }
    else
    {
        shelfGain = 1.0;
        K = juce::jlimit (0.0, 2.95, 3.0 - 1.0 / juce::jmax ((double) resonance, 0.5));
    }
}

float SallenKeyFilter::processSample (float x)
{
    // A non-finite input would stay in the state (or the delay line) for good.
    if (! std::isfinite (x))
        x = 0.0f;

    const auto f = (double) saturate (inputGain * x);

    if (! std::isfinite (s1) || ! std::isfinite (s2) || std::abs (s1) > 50.0 || std::abs (s2) > 50.0)
        s1 = s2 = 0.0;

    if (! std::isfinite (envelope))
        envelope = 0.0;

    const auto level = std::abs (f);
    envelope += (level - envelope) * (level > envelope ? 0.05 : 0.001);

    // Louder signals push the feedback up, through a saturator so it stays bounded.
    const auto gd = (double) g;
    // In the shelving modes the drive control is the shape, not a drive, and the resonance is the
    // boost: neither pushes nor leaks the core, whose Q the shape sets.
    const auto push = isShelvingMode() ? 1.0 : (double) driveFactor;
    auto k = juce::jmin (K, 2.98) + 0.5 * push * envelope * juce::jmin (5.0 * envelope, 1.0);
    const auto ks2 = k * s2;

    if (ks2 != 0.0)
        k *= (double) saturate ((float) ks2) / ks2;

    k = juce::jmin (k, (gd * gd + 0.9) / gd + 3.0);

    const auto leak = isShelvingMode() ? 1.0 : 1.0 - juce::jmax ((double) resonance - 2.0, 0.0) * 0.00015;
    const auto lp = (gd * gd * f + gd * s1 + (2.0 * gd + 1.0) * s2) / ((3.0 - k) * gd + 1.0 + gd * gd);
    s2 = leak * (2.0 * lp - s2);
    const auto v = ((k + gd) * lp + gd * f + s1) / (2.0 * gd + 1.0);
    s1 = leak * (2.0 * (v - k * lp) - s1);
    const auto bp = (3.0 - k) * (v - lp);
    const auto hp = f - bp - lp;

    const auto d = shelfGain - 1.0;
    const auto out = dryWeight * f + (lowWeight + d * lowShelfWeight) * lp + (bandWeight + d * peakWeight) * bp
                       + (highWeight + d * highShelfWeight) * hp;

    return std::isfinite (out) ? (float) out : 0.0f;
}

float SallenKeyFilter::getMagnitudeForFrequency (float frequency, float rate)
{
    if (rate <= 0.0f)
        return 1.0f;

    const auto pi = juce::MathConstants<double>::pi;
    const auto tc = std::tan (pi * (double) juce::jlimit (20.0f, 0.48f * rate, cutoff) / rate);

    if (tc < 0.001)
        return 1.0f;

    const auto W = std::tan (pi * (double) frequency / rate) / tc;
    const auto q = 3.0 - K, h = W * W, l = 1.0 - W * W;
    const auto radicand = q * q * h + l * l;

    if (radicand < 1.0e-10)
        return 1.0f;

    const auto t = std::sqrt (radicand);

    // The input waveshaper's small-signal gain scales everything the core sees.
    const auto gain = (double) inputGain;

    if (lowWeight > 0 && highWeight > 0 && dryWeight == 0)
        return (float) (gain * std::abs (l) / t);

    const auto d = shelfGain - 1.0;
    return (float) (gain * ((bandWeight + d * peakWeight) * W * q / t + (lowWeight + d * lowShelfWeight) / t
                            + dryWeight + (highWeight + d * highShelfWeight) * h / t));
}
