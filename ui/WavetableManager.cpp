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
        std::weak_ptr<WavetableManager> instance;
    };

    static Holder holder;
    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto existing = holder.instance.lock())
        return existing;

    std::shared_ptr<WavetableManager> created (new WavetableManager());
    holder.instance = created;
    return created;
}

WavetableManager::WavetableManager()
    : juce::Thread ("WavetableRenderThread")
{
    for (auto& p : published)
        p.store (nullptr);
}

WavetableManager::~WavetableManager()
{
    // Never let the framework kill the thread: ask, wake, wait.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);

    for (auto& p : published)
        p.store (nullptr);
}

void WavetableManager::startWhenSafe()
{
    if (started.exchange (true))
        return;

    startThread (juce::Thread::Priority::low);
}

void WavetableManager::requestWaveform (int algorithm)
{
    if (! juce::isPositiveAndBelow (algorithm, numAlgorithms) || isRendered (algorithm))
        return;

    const auto bit = (juce::uint32) 1 << algorithm;

    if ((pending.fetch_or (bit) & bit) == 0)
        notify();
}

bool WavetableManager::isRendered (int algorithm) const
{
    return juce::isPositiveAndBelow (algorithm, numAlgorithms) && published[(size_t) algorithm].load() != nullptr;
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
    if (name.startsWith ("ALG_"))
    {
        const auto number = name.substring (4);

        if (number.isNotEmpty() && number.containsOnly ("0123456789"))
            return getTable (number.getIntValue());
    }

    return emptyGrid;
}

//==============================================================================
void WavetableManager::run()
{
    while (! threadShouldExit())
    {
        const auto mask = pending.exchange (0);

        for (int algorithm = 0; algorithm < numAlgorithms && ! threadShouldExit(); ++algorithm)
        {
            if ((mask & ((juce::uint32) 1 << algorithm)) == 0 || isRendered (algorithm))
                continue;

            auto grid = renderGrid (algorithm, [this] { return threadShouldExit(); });

            if (grid == nullptr)
                break;

            owned.add (grid);
            published[(size_t) algorithm].store (grid.get(), std::memory_order_release);
            sendChangeMessage();
        }

        if (pending.load() == 0)
            wait (-1);
    }
}

//==============================================================================
float WavetableManager::harmonicGain (int harmonic, int maxHarmonic)
{
    if (harmonic <= 0)
        return 1.0f;

    if (harmonic > maxHarmonic)
        return 0.0f;

    const int flatUpTo = (maxHarmonic + 1) / 2;

    if (harmonic <= flatUpTo)
        return 1.0f;

    const double x = (double) (harmonic - flatUpTo) / (double) (maxHarmonic + 1 - flatUpTo);
    return (float) (0.5 * (1.0 + std::cos (pi * x)));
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
            const auto i = juce::jlimit (0, (int) cycle.size() - 1, (int) (a / twoPi * (double) cycle.size()));
            return cycle[(size_t) i];
        }
        case sine:
        default:            return (float) std::sin (a);
    }
}

WavetableGrid::Ptr WavetableManager::renderGrid (int algorithm, std::function<bool()> shouldStop)
{
    if (! juce::isPositiveAndBelow (algorithm, numAlgorithms))
        return nullptr;

    constexpr int tableOrder = 11;
    static_assert ((1 << tableOrder) == samplesPerCycle, "table size");

    const int fineOrder = tableOrder + oversamplingOrder;
    const int fineSize = 1 << fineOrder;

    juce::dsp::FFT forward (fineOrder), inverse (tableOrder);
    std::vector<float> fine ((size_t) fineSize * 2), coarse ((size_t) samplesPerCycle * 2);

    WavetableGrid::Ptr grid (new WavetableGrid (samplesPerCycle, numColumns, numLevels));
    const float binScale = (float) samplesPerCycle / (float) fineSize;

    for (int column = 0; column < numColumns; ++column)
    {
        if (shouldStop && shouldStop())
            return nullptr;

        const double skew = -1.0 + column / 32.0;

        for (int i = 0; i < fineSize; ++i)
        {
            const double angle = twoPi * i / fineSize;
            fine[(size_t) i] = naiveShape (algorithm, angle + skew * std::cos (angle));
        }

        std::fill (fine.begin() + fineSize, fine.end(), 0.0f);
        forward.performRealOnlyForwardTransform (fine.data(), true);

        for (int level = 0; level < numLevels; ++level)
        {
            const int maxHarmonic = 1024 >> level;
            std::fill (coarse.begin(), coarse.end(), 0.0f);

            coarse[0] = fine[0] * binScale;   // the mean stays

            for (int h = 1; h < samplesPerCycle / 2 && h <= maxHarmonic; ++h)
            {
                const float g = harmonicGain (h, maxHarmonic) * binScale;
                coarse[(size_t) (2 * h)]     = fine[(size_t) (2 * h)] * g;
                coarse[(size_t) (2 * h + 1)] = fine[(size_t) (2 * h + 1)] * g;
            }

            inverse.performRealOnlyInverseTransform (coarse.data());
            std::copy (coarse.begin(), coarse.begin() + samplesPerCycle, grid->getRow (column, level));
        }
    }

    grid->markReady();
    return grid;
}
