#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <cmath>

/** Stereo test signals, and the level of one frequency in a signal. */
namespace testsignals
{
    /** A sine starting at zero phase, scaled by its own amplitude on each channel. */
    inline juce::AudioBuffer<float> stereoSine (int length, double cyclesPerSample, float leftAmplitude, float rightAmplitude)
    {
        juce::AudioBuffer<float> b (2, length);

        for (int i = 0; i < length; ++i)
        {
            const auto s = (float) std::sin (juce::MathConstants<double>::twoPi * cyclesPerSample * i);
            b.setSample (0, i, leftAmplitude * s);
            b.setSample (1, i, rightAmplitude * s);
        }

        return b;
    }

    /** Fills every channel of a buffer with a constant. */
    inline void fillConstant (juce::AudioBuffer<float>& buffer, float value)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), value, buffer.getNumSamples());
    }

    inline juce::AudioBuffer<float> constantStereo (int length, float left, float right)
    {
        juce::AudioBuffer<float> b (2, length);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), left, length);
        juce::FloatVectorOperations::fill (b.getWritePointer (1), right, length);
        return b;
    }

    /** Amplitude of the component at a frequency (cycles per sample), by correlation. */
    inline double amplitudeAt (const float* x, int n, double cyclesPerSample)
    {
        double re = 0, im = 0;

        for (int i = 0; i < n; ++i)
        {
            const auto w = juce::MathConstants<double>::twoPi * cyclesPerSample * i;
            re += x[i] * std::cos (w);
            im += x[i] * std::sin (w);
        }

        return 2.0 * std::sqrt (re * re + im * im) / n;
    }
}
