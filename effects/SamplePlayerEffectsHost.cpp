#include "effects/SamplePlayerEffectsHost.h"
#include "engine/SamplePlayer.h"

SamplePlayerEffectsHost::SamplePlayerEffectsHost (SamplePlayer* owningPlayer)
    : EffectsHost (owningPlayer),
      player (owningPlayer)
{
    if (player == nullptr)
        return;

    for (int i = 0; i < player->getNumParams(); ++i)
    {
        auto* source = player->getParam (i);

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
    for (int i = parameters.size(); --i >= 0;)
        parameters.remove (i);
}

juce::StringArray SamplePlayerEffectsHost::getTabNames()
{
    return { "Mixing", "Transport", "Tempo & Key", "Cues", "Effects Rack", "ADSR" };
}

void SamplePlayerEffectsHost::refreshEditor()
{
    if (player != nullptr)
        player->claimActiveProcessor();
}
