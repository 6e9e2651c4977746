#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <vector>

#include "engine/SpectralFrame.h"

/** What the matcher recorded at one 1/256 step of the bar for one slot. */
struct HitRecord
{
    juce::uint8 hitFlag = 0;
    int hitCount = 0;
    float meanScore = 0.0f;
    float correlation = 0.0f;   // always 0: no correlation is measured
    float lag = 0.0f;           // in samples; always 0
    float score = 0.0f;         // of the last match
    float level = 0.0f;         // 0..1, of the last match
};

/**
    One learned hit sound: its fingerprint frame, the band window it is compared over, its
    thresholds and the hits it had at each step of the current bar.

    Fields are written by the analysis thread (and by the editor through the matcher) and read
    by the audio thread (enabled) and the editor without further locks; the flags that cross
    threads are atomic.
*/
struct FingerprintSlot
{
    static constexpr int numSteps = 256;
    static constexpr int onsetBufferCapacity = 15008;

    /** The gates a slot starts with, which are the engine's shipped "Mag Threshold" and "Var
        Threshold": the softest hats of a drummer's off-beats reach the first (positive mel
        change, dB), where the frame-to-frame change of decaying and noisy sound does too (the
        onset tests tell those apart), and every onset's bands move unevenly enough (variance of
        the mel change, dB). */
    static constexpr float defaultMagnitudeThreshold = -32.0f;
    static constexpr float defaultVarianceThreshold = -48.0f;

    /** Slot i starts with the band range i/6 .. (i+1)/6. */
    explicit FingerprintSlot (int index = 0);

    /** Not ready, fingerprint reset. */
    void clear();

    /** Writes the slot into the child "FP" + index of the session tree (created when missing).
        The learned sound (the fingerprint's samples, mel change and body, and the hit's make-up
        and level) is written only when the fingerprint is not fresh. */
    void saveState (juce::ValueTree& session, int index) const;

    /** Reads the child "FP" + index of the session tree; a missing child or key, or a value of
        the wrong type, leaves the field as it is. A stored fingerprint replaces the slot's sound:
        the slot is cleared and holds the stored samples, at their own length, for the analysis
        to complete (not ready until then). */
    void loadState (const juce::ValueTree& session, int index);

    static juce::Identifier stateKey (int index)        { return "FP" + juce::String (index); }

    float getScanCentre() const noexcept                { return scanHi * 0.5f + scanLo * 0.5f; }

    juce::CriticalSection onsetLock;
    std::vector<float> onsetBuffer;             // guarded by onsetLock; the engine leaves it empty
    SpectralFrame fingerprint { 1024 };
    float usedScanLo = -1.0f, usedScanHi = -1.0f;   // the range `windowed` was built with; none yet
    SpectralFrame windowed { 1024 };
    juce::uint32 colour = 0xffffffff;
    float matchSensitivity = 0.8f;
    float scanLo = 0.0f, scanHi = 1.0f;
    std::vector<HitRecord> hits;                // numSteps records
    float magnitudeThreshold = defaultMagnitudeThreshold;
    float varianceThreshold = defaultVarianceThreshold;
    float correlationThreshold = 70.0f;         // stored and restored only
    std::atomic<bool> enabled { true };
    std::atomic<bool> ready { false };
    std::atomic<bool> sounding { false };
    bool muted = false;
    float level = 0.0f, peak = 0.0f;
    float hitLevel = 0.0f;                      // the loudest the sound was heard (0: not yet)
    std::array<float, SpectralFrame::hitBands> hitShape {};    // where its energy lies (see SpectralFrame)
    std::atomic<bool> triggered { false };
    juce::String name;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FingerprintSlot)
};
