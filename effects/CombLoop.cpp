/*
 * Sets up the delay line and the DC blocker of a comb loop, and evaluates the blocker for the
 * drawn curves.
 */
#include "effects/CombLoop.h"

namespace CombLoop
{
    void prepare (DelayLine& delayLine, juce::dsp::IIR::Filter<float>& dcBlocker, const juce::dsp::ProcessSpec& spec)
    {
        delayLine.prepare ({ spec.sampleRate, spec.maximumBlockSize, 1 });
        delayLine.setMaximumDelayInSamples (juce::jmax (1, (int) spec.sampleRate));
        delayLine.reset();
        dcBlocker.coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (spec.sampleRate, 20.0f, 1.0f / juce::MathConstants<float>::sqrt2);
        dcBlocker.reset();
    }

    std::complex<double> blockerResponse (const juce::dsp::IIR::Filter<float>& dcBlocker, std::complex<double> z1)
    {
        // A designed second-order filter holds five values, b0, b1, b2, a1 and a2, with a0 divided
        // out; another size counts as no design and passes unchanged.
        if (dcBlocker.coefficients == nullptr || dcBlocker.coefficients->coefficients.size() != 5)
            return 1.0;

        const auto* c = dcBlocker.coefficients->coefficients.begin();
        return ((double) c[0] + (double) c[1] * z1 + (double) c[2] * z1 * z1)
                 / (1.0 + (double) c[3] * z1 + (double) c[4] * z1 * z1);
    }
}
