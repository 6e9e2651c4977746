#pragma once

#include <juce_dsp/juce_dsp.h>

#include <complex>

/** The loop parts CombResonator and AdvancedComb share: a delay line read by third-order Lagrange
    interpolation and a 20 Hz DC blocker. */
namespace CombLoop
{
    using DelayLine = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Lagrange3rd>;

    /** Sizes the delay line for delays up to one second, designs the blocker and clears both. */
    void prepare (DelayLine& delayLine, juce::dsp::IIR::Filter<float>& dcBlocker, const juce::dsp::ProcessSpec& spec);

    /** The blocker's response at z⁻¹ = z1; 1 before it has been designed. */
    std::complex<double> blockerResponse (const juce::dsp::IIR::Filter<float>& dcBlocker, std::complex<double> z1);
}
