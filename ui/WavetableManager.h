#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "ui/WavetableGrid.h"

/**
    Renders the band-limited wave grids "ALG_0" to "ALG_5" (sine, falling ramp, rising ramp,
    triangle, square, noise) on its "WavetableRenderThread" and hands them out.

    One instance per process, shared by every wave generator and preview. A grid is rendered once
    and never replaced, so a table taken on the audio thread stays valid for as long as it is held
    and the lookup takes no lock at all.
*/
class WavetableManager : public juce::ChangeBroadcaster,
                         private juce::Thread
{
public:
    static constexpr int samplesPerCycle = 2048;
    static constexpr int numColumns = 65;
    static constexpr int numLevels = 11;
    static constexpr int numAlgorithms = 6;

    enum Algorithm { sine = 0, fallingRamp, risingRamp, triangle, square, noise };

    /** The process's manager, created on first use; it lives while anybody holds it. */
    static std::shared_ptr<WavetableManager> getInstance();

    ~WavetableManager() override;

    /** Starts the render thread once; later calls do nothing. */
    void startWhenSafe();

    /** Queues the render of "ALG_" + algorithm unless it is rendered or queued already; numbers
        outside 0..5 are ignored. */
    void requestWaveform (int algorithm);

    /** The grid stored under a name such as "ALG_3"; the empty, never-ready grid for an unknown
        name or one not rendered yet. */
    WavetableGrid::Ptr getTable (const juce::String& name) const;

    /** The same by algorithm number; takes no lock and never allocates (audio thread). */
    WavetableGrid::Ptr getTable (int algorithm) const;

    bool isRendered (int algorithm) const;

    static juce::String getTableName (int algorithm)       { return "ALG_" + juce::String (algorithm); }

    /** Renders one algorithm's full grid; shouldStop is asked between columns and makes it return
        null. Column c carries skew -1 + c/32; level v keeps harmonics up to 1024 >> v. */
    static WavetableGrid::Ptr renderGrid (int algorithm, std::function<bool()> shouldStop = {});

    /** Gain of harmonic h at a level keeping harmonics up to maxHarmonic: flat over the lower
        half, then a raised-cosine fall that reaches 0 just past maxHarmonic. */
    static float harmonicGain (int harmonic, int maxHarmonic);

    /** The unfiltered wave of an algorithm at a phase in [0, 2pi), in the phase the tables use. */
    static float naiveShape (int algorithm, double phase);

private:
    WavetableManager();
    void run() override;

    std::array<std::atomic<WavetableGrid*>, numAlgorithms> published {};
    juce::ReferenceCountedArray<WavetableGrid> owned;   // render thread writes, destructor frees
    WavetableGrid::Ptr emptyGrid { new WavetableGrid() };
    std::atomic<juce::uint32> pending { 0 };
    std::atomic<bool> started { false };

    JUCE_DECLARE_NON_COPYABLE (WavetableManager)
};
