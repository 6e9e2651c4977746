#include <gtest/gtest.h>

#include "KitLoop.h"

namespace
{
    /** Where a sample file sits in a kit's own map: the instrument playing it and the lowest
        velocity it is played at. */
    struct MappedLayer
    {
        juce::String instrument;
        double lowestVelocity = 0.0;
    };

    std::map<juce::String, MappedLayer> layersOfMap (const juce::File& kitFolder)
    {
        std::map<juce::String, MappedLayer> layers;
        const auto map = juce::XmlDocument::parse (kitFolder.getChildFile ("drumkit.xml"));

        if (map == nullptr)
            return layers;

        for (auto* list : map->getChildIterator())
        {
            if (! list->hasTagNameIgnoringNamespace ("instrumentList"))
                continue;

            for (auto* instrument : list->getChildIterator())
            {
                const auto name = instrument->getChildElementAllSubText ("name", {});

                for (auto* layer : instrument->getChildIterator())
                    if (layer->hasTagNameIgnoringNamespace ("layer"))
                        layers[layer->getChildElementAllSubText ("filename", {})]
                            = { name, layer->getChildElementAllSubText ("min", "0").getDoubleValue() };
            }
        }

        return layers;
    }
}

TEST (KitLoop, EachVoicePlaysItsLayersSoftToHardAsTheKitsOwnMapDoes)
{
    // A kit's file names need not follow loudness (a kit may number its takes as they were
    // recorded); a voice whose layers were listed out of the map's order plays its hard strokes
    // quieter than its softer ones, and every velocity measured on it is measured against that.
    int kitsChecked = 0;

    for (const auto& kit : kitloop::kits())
    {
        SCOPED_TRACE (kit.folder);
        const auto folder = kitloop::kitRoot().getChildFile (kit.folder);

        if (! folder.getChildFile ("drumkit.xml").existsAsFile())
            continue;

        ++kitsChecked;

        const auto map = layersOfMap (folder);
        ASSERT_FALSE (map.empty());

        for (const auto& voice : kit.voices)
        {
            SCOPED_TRACE (voice.name);

            for (int i = 0; i < voice.layers.size(); ++i)
            {
                const auto here = map.find (voice.layers[i]);
                ASSERT_NE (here, map.end()) << voice.layers[i] << " is not in the kit's map";

                if (i == 0)
                    continue;

                // Layers of one instrument of the map rise in velocity; a voice may take its layers
                // from several of the kit's instruments (as two snares' plain strokes).
                const auto& before = map.at (voice.layers[i - 1]);
                if (before.instrument == here->second.instrument)
                {
                    EXPECT_GT (here->second.lowestVelocity, before.lowestVelocity)
                        << voice.layers[i] << " is played softer than " << voice.layers[i - 1] << " in " << before.instrument;
                }
            }
        }
    }

    if (kitsChecked == 0)
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";
}
