/*
 * Presents a sample player through the interface of an effect chain. The constructor mirrors the
 * player's parameters as proxies, and the page builders then hand out new components bound to the
 * player or to this chain. Without a player the proxy list stays empty, and the builders return
 * null or an empty array.
 */
#include "effects/SamplePlayerEffectsHost.h"
#include "editor/AudioNodeUI.h"
#include "editor/CueControlUI.h"
#include "editor/SamplePlayerUI.h"
#include "editor/SyncControl.h"
#include "effects/DynamicControl.h"
#include "effects/EffectRowUI.h"
#include "engine/SamplePlayer.h"
#include "modulation/ADSR_GenGraph.h"
#include "ui/SimpleHolder.h"

SamplePlayerEffectsHost::SamplePlayerEffectsHost (SamplePlayer* owningPlayer)
    : EffectsHost (owningPlayer),
      player (owningPlayer)
{
    if (player == nullptr)
        return;

    for (int i = 0; i < player->getNumParams(); ++i)
    {
        auto* source = player->getParam (i);

        // A null parameter gets no proxy, so the proxies after it sit one index lower than their
        // sources.
        if (source == nullptr)
            continue;

        const auto sourceName = source->getName (1024);
        auto* proxy = addParam (new MidiParam (sourceName.isNotEmpty() ? sourceName : juce::String ("invalid"), source));

        // A learned button behaves as the player's own does (toggle or momentary).
        proxy->buttonMode = source->buttonMode;
    }
}

SamplePlayerEffectsHost::~SamplePlayerEffectsHost()
{
    // Going from the last index down keeps the remaining indices valid, and the entries are gone
    // before the base class destructor runs.
    for (int i = parameters.size(); --i >= 0;)
        parameters.remove (i);
}

juce::StringArray SamplePlayerEffectsHost::getTabNames()
{
    return { "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR" };
}

juce::Component* SamplePlayerEffectsHost::createTabComponent (int tab)
{
    if (player == nullptr)
        return nullptr;

    // The numbers 0 to 5 are positions in getTabNames, so a change of order there must be made
    // here too.
    switch (tab)
    {
        case 0:  return new AudioNodeUI (&player->outNode, getDisplayText());
        case 1:  return new SamplePlayerUI (player);
        case 2:  return new SyncControl (player);
        case 3:  return new CueControlUI (player);
        case 4:  return new EffectsRack (this);
        case 5:
        case 6:  return new ADSR_ControlUI (&player->getEnvelope());
        default: return nullptr;
    }
}

juce::Array<juce::Component*> SamplePlayerEffectsHost::createEditorComponents()
{
    // The array holds bare pointers and deletes nothing, so the caller has to take the components
    // over.
    juce::Array<juce::Component*> components;

    if (player == nullptr)
        return components;

    components.add (new SimpleHolder (new AudioNodeUI (&player->outNode, getDisplayText())));
    components.add (new SimpleHolder (new SamplePlayerUI (player)));
    components.add (new ControlsContainer (this));

    const int count = getNumSlots();

    // Empty slots add no row: with only slots 0 and 2 filled, their rows are components 3 and 4.
    for (int i = 0; i < count; ++i)
        if (auto slot = getSlot (i))
            components.add (createEffectRowUI (slot));

    return components;
}

void SamplePlayerEffectsHost::refreshEditor()
{
    if (player != nullptr)
        player->claimActiveProcessor();
}
