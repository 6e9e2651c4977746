#pragma once

/** The drawn response of one stage of the morphing cascades (MorphFilter, MetamorphFilter). */
namespace MorphResponse
{
    /** Magnitude of a stage at W = tan-ratio of frequency to the stage's cutoff, with damping R and
        boost A. bandScale multiplies the band output (2R where the audio path normalises it).
        Returns a negative value when the stage's denominator vanishes. */
    float stageMagnitude (int mode, float morph, float W, float R, float A, float bandScale) noexcept;
}
