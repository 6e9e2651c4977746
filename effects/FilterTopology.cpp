/*
 * Supplies what the filter designs share: default control descriptions, rate and mode handling,
 * fast approximations for coefficients and waveshaping, and the weights that turn a mode into an
 * output mix. Control enters through prepare and setFilterMode, which pass on to the design's own
 * reset and updateCoefficients. The mode sets only write the mix members through setMix; a design
 * picks a set and applies the weights itself when it forms a sample.
 */
#include "effects/FilterTopology.h"

#include "effects/FilterParamTable.h"

#include <cmath>

FilterTopology::FilterTopology()
{
    stageDamping[0] = 0.707f;
    // A gain of 1 makes the factor A − 1 of the shelving terms 0. The other stages and all mix
    // weights are still 0 after construction.
    stageGain[0] = 1.0f;

    setFilterParam (params[0], "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                    "Cutoff Frequency\nDetermines the center frequency of the filter. Lower values sound darker, higher values brighter.");
    setFilterParam (params[1], "Res", 0.01f, 10.0f, 0.707f, 2.0f, "",
                    "Resonance\nEmphasizes frequencies around the cutoff. Higher values create a more pronounced peak that can self-oscillate.");
    setFilterParam (params[2], "Drive", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                    "Drive\nAdds saturation and harmonic distortion to the filter output. Higher values increase warmth and grit.");
    setFilterParam (params[3], "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                    "Slope\nControls the steepness of the filter roll-off. Higher values provide sharper attenuation beyond the cutoff frequency.");
    setFilterParam (params[4], "Cutoff", 20.0f, 20000.0f, 1000.0f, 2000.0f, "Hz",
                    "Cutoff Frequency\nDetermines the center frequency of the shelving filter.");
    setFilterParam (params[5], "Boost", -24.0f, 24.0f, 0.0f, 0.0f, "dB",
                    "Boost/Cut\nShelving boost or cut at the cutoff frequency. Positive values amplify, negative values attenuate.");
    setFilterParam (params[6], "Shape", 0.0f, 100.0f, 0.0f, -1.0f, "%",
                    "Shape\nAdjusts the contour of the shelving curve. Higher values create a steeper transition around the cutoff.");
    setFilterParam (params[7], "Slope", 12.0f, 96.0f, 12.0f, -1.0f, "dB",
                    "Slope\nControls the steepness of the shelving filter roll-off.");
}

void FilterTopology::prepare (const juce::dsp::ProcessSpec& spec)
{
    // The rate is stored first so that a design's reset can already use it. This form leaves
    // coefficients as they were, so they must be updated after a rate change.
    sampleRate = spec.sampleRate;
    reset();
}

void FilterTopology::setFilterMode (int newMode)
{
    mode = newMode;
    // The mix weights are not touched here; a design that uses them has to apply a mode set in
    // updateCoefficients or in its own override.
    updateCoefficients();
}

//==============================================================================
float FilterTopology::tanPi (float x) noexcept
{
    const auto pi = juce::MathConstants<float>::pi;
    // The denominator reaches 0 at x = 0.5 and the sign flips beyond it, so x must stay below
    // that. At x = 0.25 the result is 0.7854 · 0.9549 / 0.75 ≈ 1.000, matching tan (π/4).
    return pi * x * (1.0f - 0.721125f * x * x) / (1.0f - 4.0f * x * x);
}

float FilterTopology::saturate (float x) noexcept
{
    const auto x2 = x * x;
    // The denominator is at least 27, so no small input can divide by zero. x = 1 gives 28/37 ≈
    // 0.757, while x = 3 gives only 108/189 ≈ 0.571.
    return x * (x2 + 27.0f) / (x2 * x2 + 9.0f * x2 + 27.0f);
}

float FilterTopology::cosSeries (float x) noexcept
{
    const auto x2 = x * x;
    return 1.0f - x2 / 2.0f + x2 * x2 / 24.0f - x2 * x2 * x2 / 720.0f;
}

const FilterTopology::RootTable& FilterTopology::rootTable()
{
    // Function-local static: built once, thread-safe, read-only afterwards.
    static const RootTable table = []
    {
        RootTable t {};

        for (int i = 0; i < maxStages; ++i)
            for (int j = 0; j < 256; ++j)
                t[(size_t) i][(size_t) j] = (float) std::pow (0.1 + 19.9 * j / 255.0, 1.0 / (i + 1));

        return t;
    }();

    return table;
}

float FilterTopology::lookUpRoot (float gain, int numStages) noexcept
{
    const auto row = juce::jlimit (0, maxStages - 1, numStages - 1);
    // Picks the nearest column without interpolating; gains outside 0.1..20 use the end columns.
    // Gain 10 with 2 stages lands on 126.9, so column 127 (gain 10.01) of row 1 gives 3.164.
    const auto column = juce::jlimit (0, 255, juce::roundToInt ((gain - 0.1f) / 19.9f * 255.0f));
    return rootTable()[(size_t) row][(size_t) column];
}

//==============================================================================
void FilterTopology::setMix (double dry, double lp, double bp, double hp,
                             double lowShelf, double peakMix, double highShelf) noexcept
{
    mixDry = dry;
    mixLowPass = lp;
    mixBandPass = bp;
    mixHighPass = hp;
    mixLowShelf = lowShelf;
    mixPeak = peakMix;
    mixHighShelf = highShelf;
}

void FilterTopology::applyStandardModeSet (int m) noexcept
{
    switch (m)
    {
        case FilterModes::highPass:  setMix (0, 0, 0, 1, 0, 0, 0); break;
        case FilterModes::bandPass:  setMix (0, 0, 1, 0, 0, 0, 0); break;
        case FilterModes::notch:     setMix (0, 1, 0, 1, 0, 0, 0); break;
        // With these weights a low shelf is x + (A − 1)·LP: where LP passes fully the gain is A,
        // and where LP vanishes it is 1.
        case FilterModes::lowShelf:  setMix (1, 0, 0, 0, 1, 0, 0); break;
        case FilterModes::highShelf: setMix (1, 0, 0, 0, 0, 0, 1); break;
        case FilterModes::peak:      setMix (1, 0, 0, 0, 0, 1, 0); break;
        default:                     setMix (0, 1, 0, 0, 0, 0, 0); break;
    }
}

void FilterTopology::applyExtendedModeSet (int m) noexcept
{
    switch (m)
    {
        // The first two cases equal the morph set at 0.5; shelfBlend does not, as it adds all
        // three shelving terms at once.
        case FilterModes::modeBlend:  setMix (0, 0.5, 1, 0.5, 0, 0, 0); break;
        case FilterModes::notch10:    setMix (0, 1, 0, 1, 0, 0, 0); break;
        case FilterModes::shelfBlend: setMix (1, 0, 0, 0, 1, 1, 1); break;
        default:                      applyStandardModeSet (m); break;
    }
}

void FilterTopology::applyMorphModeSet (int m, float morph) noexcept
{
    const auto amount = (double) juce::jlimit (0.0f, 1.0f, morph);

    switch (m)
    {
        case FilterModes::modeBlend:
        {
            // At amount 1 the series gives about −0.0009 instead of 0; squaring removes the sign.
            // The sweep runs low-pass, band-pass, high-pass: amount 0.5 gives h = 0.5 and the
            // weights 0.5, 1, 0.5.
            const auto c = (double) cosSeries ((float) amount * juce::MathConstants<float>::halfPi);
            const auto h = c * c;
            setMix (0, h, 4.0 * h * (1.0 - h), 1.0 - h, 0, 0, 0);
            break;
        }

        case FilterModes::notch10:
            // Runs the other way, from high-pass at 0 to low-pass at 1. Both weights are 1 at 0.5,
            // which is the notch; at 0.25 they are 0.5 and 1.
            setMix (0, juce::jlimit (0.0, 1.0, 2.0 * amount), 0, juce::jlimit (0.0, 1.0, 2.0 * (1.0 - amount)), 0, 0, 0);
            break;

        case FilterModes::shelfBlend:
            // Low shelf fades into peak, then peak into high shelf. Both branches meet at peak
            // weight 1, so crossing 0.5 makes no jump.
            if (amount < 0.5)
                setMix (1, 0, 0, 0, 1.0 - 2.0 * amount, 2.0 * amount, 0);
            else
            {
                const auto h = 2.0 * (amount - 0.5);
                setMix (1, 0, 0, 0, 0, 1.0 - h, h);
            }
            break;

        default:
            applyStandardModeSet (m);
            break;
    }
}
