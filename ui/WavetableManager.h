#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ui/WavetableGrid.h"

/**
    Renders the band-limited wave grids on its "WavetableRenderThread" and hands them out.

    A grid is named "ALG_" + a shape number: 0 sine, 1 falling ramp, 2 rising ramp, 3 triangle,
    4 square, 5 noise (any other number renders silence). It holds 65 single-cycle tables, each
    bent by another phase skew, at 11 band-limit levels. Jobs are rendered first in, first out.

    One instance per process, shared by every wave generator and preview. Grids are kept for the
    manager's life once rendered, so a grid taken on the audio thread stays valid for as long as it
    is held and is never freed there; the lookup by algorithm number takes no lock at all.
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

    struct RenderJob
    {
        juce::String name;
        int shape = 0;
    };

    /** The process's manager, created on first use; it lives while anybody holds it. Every call
        makes sure the render thread gets started. */
    static std::shared_ptr<WavetableManager> getInstance();

    ~WavetableManager() override;

    /** Starts the render thread once, from the message thread (posted there when called
        elsewhere); later calls do nothing. */
    void startWhenSafe();

    /** Queues the render of "ALG_" + algorithm. */
    void requestWaveform (int algorithm);

    /** Queues a job unless a grid of its name exists or a job of that name is queued already. */
    void addJob (const RenderJob& job);

    /** The grid stored under a name, or the ready one-table sine grid while there is none. */
    WavetableGrid::Ptr getGrid (const juce::String& name) const;

    /** The grid stored under a name such as "ALG_3"; the empty, never-ready grid for a name not
        rendered yet, so that wave generators fall back to their closed-form shapes. */
    WavetableGrid::Ptr getTable (const juce::String& name) const;

    /** The same by algorithm number 0..5; takes no lock and never allocates (audio thread). */
    WavetableGrid::Ptr getTable (int algorithm) const;

    bool isRendered (int algorithm) const;
    bool isRendered (const juce::String& name) const;

    /** The names of the queued jobs, in the order they will be rendered. */
    juce::StringArray getQueuedJobNames() const;

    const WavetableGrid::Ptr& getDefaultGrid() const noexcept   { return defaultGrid; }

    static juce::String getTableName (int algorithm)       { return "ALG_" + juce::String (algorithm); }

    /** Renders one shape's full grid; shouldStop is asked between columns and makes it return
        null. Column c carries skew -1 + c/32; see binGain for the levels. */
    static WavetableGrid::Ptr renderGrid (int shape, std::function<bool()> shouldStop = {});

    /** The gain of spectrum bin (harmonic) m at a level. Level 0 is the full band without DC:
        flat up to 511, then a raised-cosine fade to 0 at 1024. Level L keeps that up to
        D = 1024 >> L and fades over E = clamp(D/2, 4, 64) further bins. */
    static float binGain (int bin, int level);

    /** The unfiltered wave of a shape at a phase in [0, 2pi), in the phase the tables use;
        0 for a shape outside 0..5. */
    static float naiveShape (int shape, double phase);

private:
    WavetableManager();
    void run() override;
    void store (const RenderJob& job, WavetableGrid::Ptr grid);

    std::array<std::atomic<WavetableGrid*>, numAlgorithms> published {};

    juce::ReadWriteLock gridsLock;
    std::map<juce::String, WavetableGrid::Ptr> grids;

    juce::CriticalSection queueLock;
    std::vector<RenderJob> jobs;

    juce::ReferenceCountedArray<WavetableGrid> owned;   // every grid ever stored, freed with the manager
    WavetableGrid::Ptr emptyGrid { new WavetableGrid() };
    WavetableGrid::Ptr defaultGrid;
    std::atomic<bool> started { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (WavetableManager)
    JUCE_DECLARE_NON_COPYABLE (WavetableManager)
};
