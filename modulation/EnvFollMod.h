#pragma once

#include "modulation/AutoMod.h"

#include <atomic>

/**
    The envelope follower (type 2): follows the input level of each block in decibels, maps it
    into 0..1 between envRangeMin and envRangeMax and smooths it with attack, hold and release.
    The envelope value, the previous target and the hold count live in the state.

    The two slope parameters are shown by the panel and saved, but do not shape the output. Each
    is stored under a key of its own ("attackSlope", "releaseSlope"); sessions that kept one shared
    "slope" key are still read.
*/
class EnvFollMod : public AutoMod
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<EnvFollMod>;

    EnvFollMod();
    ~EnvFollMod() override;

    void process (ModState& state) override;

    void loadState (juce::ValueTree tree) override;
    void saveState (juce::ValueTree tree) override;
    juce::Component* createEditor() override;

    MidiParam* getAttackParam() const noexcept              { return attack.get(); }
    MidiParam* getReleaseParam() const noexcept             { return release.get(); }
    MidiParam* getAttackSlopeParam() const noexcept         { return attackSlope.get(); }
    MidiParam* getReleaseSlopeParam() const noexcept        { return releaseSlope.get(); }
    MidiParam* getHoldParam() const noexcept                { return hold.get(); }

    static constexpr const char* attackSlopeKey = "attackSlope";
    static constexpr const char* releaseSlopeKey = "releaseSlope";
    static constexpr const char* legacySlopeKey = "slope";

    /** Level range in dB mapped onto 0..1; the panel's range control writes them directly. */
    std::atomic<float> envRangeMin { -60.0f }, envRangeMax { 0.0f };

private:
    std::unique_ptr<MidiParam> attack, release, attackSlope, releaseSlope, hold;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EnvFollMod)
    JUCE_DECLARE_NON_COPYABLE (EnvFollMod)
};
