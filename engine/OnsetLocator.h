#pragma once

#include <juce_dsp/juce_dsp.h>
#include <vector>

/**
    Finds where a hit begins in a stretch of audio to within a millisecond, once the analysis has
    found that one lies there.

    The analysis frames are tens of milliseconds long; this runs short windows (about 3 ms) over
    the stretch and takes the window whose log band energies rise most above those of the window
    just before it. In the log domain a
    soft hi-hat over the loud tail of a kick rises as clearly as it would over silence, a falling
    tail never rises, and a sound that strikes twice (a hi-hat's stick, then its plates) rises
    most at its first strike.

    prepare allocates; locate does not, and is meant for the analysis thread.
*/
class OnsetLocator
{
public:
    void prepare (double sampleRate, int maximumLength);

    /** The index in x[0..n) where the strongest rise begins; 0 when nothing rises. */
    int locate (const float* x, int n) noexcept;

    /** How strong the rise that locate found was: the sum over its bands of how much each rose
        (log10 units, so 0.3 is a band rising by 6 dB). */
    float getLastRise() const noexcept          { return lastRise; }

    int getWindowLength() const noexcept        { return windowLength; }

private:
    static constexpr int numBands = 16;

    std::unique_ptr<juce::dsp::FFT> fft;
    std::vector<float> window, work;
    std::vector<int> bandEdges;                 // numBands + 1 bin indices
    std::vector<float> history;                 // band levels of the last window's worth of hops
    int windowLength = 0, hop = 0;
    float lastRise = 0.0f;
};
