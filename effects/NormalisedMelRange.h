#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** Frequencies 20 Hz - 20 kHz on a mel scale, bent by a power so that 800 Hz sits at the middle.
    The mirrored and morphing filters measure distances between frequencies on it. */
namespace NormalisedMel
{
    /** Position 0..1 of a frequency (clamped to the range). */
    float toNormalised (float hz) noexcept;

    /** Frequency of a position 0..1. */
    float fromNormalised (float position) noexcept;
}

extern const juce::NormalisableRange<float> convertSpectrumNormalized_Mel;
