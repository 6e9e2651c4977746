#pragma once

#include "engine/SpectralFrame.h"

#include <juce_dsp/juce_dsp.h>
#include <array>
#include <vector>

/**
    How loud a hit is, from the audio around its onset: the energy it adds to the spectrum, bin
    by bin, between a window just before the attack and one from the attack on.

    Taken at the attack, to the sample, this does not depend on where the hit falls in the
    analysis frames, and a hit over the tail of another (a hi-hat over a kick's boom, a ghost
    note in a room) counts only what it adds. Hits of one drum played harder come out
    proportionally louder, which is what a velocity needs; the log bands the sounds are told
    apart by hardly change with how hard a drum is struck.

    prepare allocates; measure does not, and is meant for the analysis thread.
*/
class HitLevelMeter
{
public:
    void prepare (double sampleRate);

    /** Samples measure reads: a window before the attack and one from it. */
    int getNeededLength() const noexcept            { return 2 * windowLength; }

    /** Where the attack lies in those samples: the second window starts a little before it,
        so a late onset still has its first milliseconds inside. */
    int getAttackIndex() const noexcept             { return windowLength + windowLength / 8; }

    static constexpr int numBands = SpectralFrame::hitBands;

    /** What measure found. */
    struct Hit
    {
        /** The level (linear, full-scale sine = 1) the hit adds after the first window; 0 for
            nothing added. */
        float level = 0.0f;

        /** How much the hit raised the bands it rose in, over what they held before (energy, so
            1 is +3 dB): a hit lifts its bands well above the tail it falls on, while a reverb's
            build-up or noise under a fading tail lifts them by about what they fluctuate. */
        float growth = 0.0f;

        /** How far the hit raised its bands, each against its own level before (mean over the
            bands of the rise in dB, a band that fell counting 0): a hit lifts many bands clearly,
            even those a louder drum's tail still fills, while a reverb's build-up or noise under a
            tail lifts a few by about what they fluctuate. */
        float bandRise = 0.0f;

        /** The share of the added energy in each of numBands log-spaced bands from 40 Hz up (all
            0 for nothing added). */
        std::array<float, numBands> shape {};
    };

    /** The hit in x[0..getNeededLength()). */
    Hit measure (const float* x) noexcept;

private:
    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, before, after;
    std::array<int, numBands + 1> bandEdges {};     // bin indices
    std::vector<int> growthGroup;                   // per bin: the group its growth is judged in
    int numGroups = 0;
    double silentEnergy = 0.0;                      // a group's energy counted as silence
    std::vector<double> groupBefore, groupAfter;
    int windowLength = 0;
};
