#pragma once

#include "effects/EffectsHost.h"

class SamplePlayer;

/**
    The effect chain of one sample player. Besides the chain it offers the player's pages as the
    chain's tabs and exposes the player's parameters: its own list holds one proxy per player
    parameter, in the player's order, sharing that parameter's value, so that controls and MIDI
    learn of the chain reach the player.

    The chain belongs to the player and names the player as its owner (which only sizes its dry
    buffer for the player's channels and makes the player the parent of Native effects it builds).
*/
class SamplePlayerEffectsHost : public EffectsHost
{
public:
    explicit SamplePlayerEffectsHost (SamplePlayer* owningPlayer);
    ~SamplePlayerEffectsHost() override;

    /** "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR". */
    juce::StringArray getTabNames() override;

    /** A new page for tab i, owned by the caller: the player's mixing strip, transport, tempo and
        key, cues, this chain's effects rack and the player's envelope; null past the last tab.
        (The envelope also answers to 6, the number older callers ask it by.) */
    juce::Component* createTabComponent (int tab) override;

    /** Shows the player in the editor: it becomes the active processor. */
    void refreshEditor() override;

    /** The player's mixing strip and transport page (each in a holder), a controls container on
        this chain, and one row per slot. */
    juce::Array<juce::Component*> createEditorComponents() override;

    SamplePlayer* getPlayer() const noexcept                { return player; }

private:
    SamplePlayer* player;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SamplePlayerEffectsHost)
};
