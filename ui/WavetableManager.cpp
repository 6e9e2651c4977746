/*
 * Renders band-limited wave tables on a background thread and hands them to readers. addJob queues
 * a named shape, run takes jobs in order, renderGrid builds the grid, and store files it by name
 * before listeners are told. Grids of the standard shapes are also published through atomic
 * pointers, so lookup by number takes no lock. The queue and the name map each have their own
 * lock, and neither is held during rendering.
 */
#include "ui/WavetableManager.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    constexpr double pi = juce::MathConstants<double>::pi;

    // The naive cycles are sampled this much finer than the tables before filtering, so what folds
    // back from above the oversampled Nyquist is far below the kept harmonics.
    constexpr int oversamplingOrder = 4;

    const std::vector<float>& noiseCycle()
    {
        // Built once, on the first call; C++ makes later or simultaneous callers wait for that one
        // initialisation.
        static const std::vector<float> cycle = []
        {
            // A fixed seed: the same noise in every process, so saved projects sound the same.
            juce::Random random (0x5eed1234);
            std::vector<float> values ((size_t) WavetableManager::samplesPerCycle);

            for (auto& v : values)
                v = random.nextFloat() * 2.0f - 1.0f;

            return values;
        }();

        return cycle;
    }

    double wrapPhase (double a)
    {
        // fmod keeps the sign of its argument, so -pi/2 needs a full turn added to become 3pi/2.
        a = std::fmod (a, twoPi);
        return a < 0.0 ? a + twoPi : a;
    }
}

//==============================================================================
std::shared_ptr<WavetableManager> WavetableManager::getInstance()
{
    struct Holder
    {
        juce::SpinLock lock;
        // Held weakly, so the manager lives only as long as its users; a call after the last one
        // lets go builds a new one.
        std::weak_ptr<WavetableManager> instance;
    };

    static Holder holder;
    std::shared_ptr<WavetableManager> manager;

    {
        // The lock spans both the look and the creation, so two simultaneous first callers share
        // one manager.
        const juce::SpinLock::ScopedLockType sl (holder.lock);
        manager = holder.instance.lock();

        if (manager == nullptr)
        {
            manager.reset (new WavetableManager());
            holder.instance = manager;
        }
    }

    manager->startWhenSafe();
    return manager;
}

WavetableManager::WavetableManager()
    : juce::Thread ("WavetableRenderThread")
{
    for (auto& p : published)
        p.store (nullptr);

    // Until a shape is rendered, readers of getGrid get one plain sine cycle at every level.
    defaultGrid = new WavetableGrid (samplesPerCycle, 1, numLevels);

    for (int level = 0; level < numLevels; ++level)
    {
        auto* row = defaultGrid->getRow (0, level);

        for (int s = 0; s < samplesPerCycle; ++s)
            row[s] = (float) std::sin (twoPi * s / samplesPerCycle);
    }

    defaultGrid->markReady();
}

WavetableManager::~WavetableManager()
{
    // A start still waiting on the message thread then finds a null weak reference and does
    // nothing.
    masterReference.clear();

    // Never let the framework kill the thread: ask, wake, wait.
    signalThreadShouldExit();
    // Ends the idle wait in run at once. A render in progress polls the exit flag between columns,
    // so the unlimited wait below lasts about one column at most.
    notify();
    waitForThreadToExit (-1);

    for (auto& p : published)
        p.store (nullptr);
}

void WavetableManager::startWhenSafe()
{
    // getInstance comes here on every call; only the first gets past the exchange.
    if (started.exchange (true))
        return;

    auto start = [weakThis = juce::WeakReference<WavetableManager> (this)]
    {
        if (auto* manager = weakThis.get())
            if (! manager->isThreadRunning())
                manager->startThread (juce::Thread::Priority::background);
    };

    // The thread is started from the message thread: directly if this is it, otherwise by a posted
    // call.
    if (juce::MessageManager::existsAndIsCurrentThread())
        start();
    else
        juce::MessageManager::callAsync (start);
}

void WavetableManager::requestWaveform (int algorithm)
{
    addJob ({ getTableName (algorithm), algorithm });
}

void WavetableManager::addJob (const RenderJob& job)
{
    // A job being rendered is neither finished nor queued, so a request made then queues a second
    // render, and store replaces the first grid.
    if (isRendered (job.name))
        return;

    {
        const juce::ScopedLock sl (queueLock);

        for (const auto& queued : jobs)
            if (queued.name == job.name)
                return;

        jobs.push_back (job);
    }

    notify();
}

juce::StringArray WavetableManager::getQueuedJobNames() const
{
    juce::StringArray names;
    const juce::ScopedLock sl (queueLock);

    for (const auto& job : jobs)
        names.add (job.name);

    return names;
}

bool WavetableManager::isRendered (int algorithm) const
{
    return juce::isPositiveAndBelow (algorithm, numAlgorithms) && published[(size_t) algorithm].load() != nullptr;
}

bool WavetableManager::isRendered (const juce::String& name) const
{
    const juce::ScopedReadLock srl (gridsLock);
    return grids.find (name) != grids.end();
}

WavetableGrid::Ptr WavetableManager::getTable (int algorithm) const
{
    if (juce::isPositiveAndBelow (algorithm, numAlgorithms))
        if (auto* grid = published[(size_t) algorithm].load (std::memory_order_acquire))
            return grid;

    return emptyGrid;
}

WavetableGrid::Ptr WavetableManager::getTable (const juce::String& name) const
{
    const juce::ScopedReadLock srl (gridsLock);
    const auto found = grids.find (name);
    return found != grids.end() ? found->second : emptyGrid;
}

WavetableGrid::Ptr WavetableManager::getGrid (const juce::String& name) const
{
    const juce::ScopedReadLock srl (gridsLock);
    const auto found = grids.find (name);
    // Differs from getTable in the fallback: an unknown name gives the sine grid instead of
    // emptyGrid.
    return found != grids.end() ? found->second : defaultGrid;
}

//==============================================================================
void WavetableManager::run()
{
    while (! threadShouldExit())
    {
        RenderJob job;
        bool haveJob = false;

        {
            // Held only while a job is taken, so addJob does not have to wait for a render.
            const juce::ScopedLock sl (queueLock);

            if (! jobs.empty())
            {
                job = jobs.front();
                jobs.erase (jobs.begin());
                haveJob = true;
            }
        }

        if (! haveJob)
        {
            // notify in addJob cuts this short; the timeout makes the loop look again in any case.
            wait (500);
            continue;
        }

        auto grid = renderGrid (job.shape, [this] { return threadShouldExit(); });

        // renderGrid returns null only when told to stop, so this ends the thread.
        if (grid == nullptr)
            break;

        // Stored before the message goes out, so a listener that looks the table up finds it.
        store (job, grid);
        sendChangeMessage();
    }
}

void WavetableManager::store (const RenderJob& job, WavetableGrid::Ptr grid)
{
    const juce::ScopedWriteLock swl (gridsLock);

    // A grid replaced by a later render of the same name stays owned here: a reader may still hold it.
    owned.add (grid);
    grids[job.name] = grid;

    // A job with a name of its own is reachable by name only; the numbered slot takes just the
    // shape's standard name.
    if (job.name == getTableName (job.shape) && juce::isPositiveAndBelow (job.shape, numAlgorithms))
        published[(size_t) job.shape].store (grid.get(), std::memory_order_release);
}

//==============================================================================
float WavetableManager::binGain (int bin, int level)
{
    if (bin <= 0 || bin >= samplesPerCycle / 2)
        return 0.0f;

    // Full gain up to bin 511, then a cosine fade: bin 768 gets 0.5, and the curve would reach 0
    // at 1024.
    float gain = bin < 512 ? 1.0f : (float) (0.5 * (std::cos (pi * (bin - 512) / 512.0) + 1.0));

    if (level > 0)
    {
        // Each level halves the kept bandwidth. Level 3 gives D = 128 and E = 64: bins to 128 are
        // untouched by this stage, bin 160 is halved, and 192 upwards are silent. The limit on the
        // shift keeps it defined for large levels.
        const int D = 1024 >> juce::jlimit (0, 30, level);
        const int E = juce::jlimit (4, 64, D / 2);

        if (bin >= D + E)
            return 0.0f;

        if (bin > D)
            gain *= (float) (0.5 * (std::cos (pi * (bin - D) / E) + 1.0));
    }

    return gain;
}

float WavetableManager::naiveShape (int algorithm, double phase)
{
    const double a = wrapPhase (phase);

    switch (algorithm)
    {
        case fallingRamp:   return (float) (-a / pi + (a < pi ? 0.0 : 2.0));       // 0 at 0, down to -1, jumps to +1 at pi
        case risingRamp:    return (float) ( a / pi - (a < pi ? 0.0 : 2.0));       // 0 at 0, up to +1, jumps to -1 at pi
        case triangle:
        {
            const double q = a / twoPi;                                             // 0 at 0, +1 at a quarter cycle
            return (float) (q < 0.25 ? 4.0 * q : (q < 0.75 ? 2.0 - 4.0 * q : 4.0 * q - 4.0));
        }
        case square:        return a < pi ? 1.0f : -1.0f;
        case noise:
        {
            const auto& cycle = noiseCycle();
            // Adding a full turn to a tiny negative phase can round to exactly twoPi, which would
            // index one past the end; the limit catches that.
            const auto i = juce::jlimit (0, (int) cycle.size() - 1, (int) (a / twoPi * (double) cycle.size()));
            return cycle[(size_t) i];
        }
        case sine:          return (float) std::sin (a);
        default:            return 0.0f;
    }
}

WavetableGrid::Ptr WavetableManager::renderGrid (int shape, std::function<bool()> shouldStop)
{
    constexpr int tableOrder = 11;
    static_assert ((1 << tableOrder) == samplesPerCycle, "table size");

    WavetableGrid::Ptr grid (new WavetableGrid (samplesPerCycle, numColumns, numLevels));

    // Any other shape number is a silent grid, stored and published like the others.
    if (! juce::isPositiveAndBelow (shape, numAlgorithms))
    {
        grid->markReady();
        return grid;
    }

    const int fineOrder = tableOrder + oversamplingOrder;
    // 11 + 4 = 15, so each naive cycle has 32768 samples, 16 for each table sample.
    const int fineSize = 1 << fineOrder;

    juce::dsp::FFT forward (fineOrder), inverse (tableOrder);
    // The real-only transforms work in place on interleaved complex bins and need room for twice
    // the transform size.
    std::vector<float> fine ((size_t) fineSize * 2), coarse ((size_t) samplesPerCycle * 2);

    // The forward transform sums 32768 samples but the inverse divides by 2048, so bins are scaled
    // by 1/16 to keep the amplitude.
    const float binScale = (float) samplesPerCycle / (float) fineSize;

    for (int column = 0; column < numColumns; ++column)
    {
        // Asked once per column; a partly filled grid is dropped and never marked ready.
        if (shouldStop && shouldStop())
            return nullptr;

        // Column 0 is skew -1, column 32 is no skew, and column 48 is 0.5.
        const double skew = -1.0 + column / 32.0;

        for (int i = 0; i < fineSize; ++i)
        {
            const double angle = twoPi * i / fineSize;
            // Skew bends the phase, not the level. Its slope is 1 - skew * sin(angle), so for
            // skews from -1 to 1 the phase never runs backwards.
            fine[(size_t) i] = naiveShape (shape, angle + skew * std::cos (angle));
        }

        // From the second column on, the upper half may still hold the previous spectrum.
        std::fill (fine.begin() + fineSize, fine.end(), 0.0f);
        forward.performRealOnlyForwardTransform (fine.data(), true);

        // One forward transform serves every level; only the bin gains differ.
        for (int level = 0; level < numLevels; ++level)
        {
            // Bin 0 (the mean) and bin 1024 stay empty at every level.
            std::fill (coarse.begin(), coarse.end(), 0.0f);

            for (int h = 1; h < samplesPerCycle / 2; ++h)
            {
                const float g = binGain (h, level) * binScale;

                if (g == 0.0f)
                    continue;

                // Both transforms span one cycle, so bin h is harmonic h in each and copies
                // straight across, real part first, then imaginary.
                coarse[(size_t) (2 * h)]     = fine[(size_t) (2 * h)] * g;
                coarse[(size_t) (2 * h + 1)] = fine[(size_t) (2 * h + 1)] * g;
            }

            inverse.performRealOnlyInverseTransform (coarse.data());
            std::copy (coarse.begin(), coarse.begin() + samplesPerCycle, grid->getRow (column, level));
        }
    }

    // Must follow the last write: a reader that sees the flag then also sees every sample.
    grid->markReady();
    return grid;
}
