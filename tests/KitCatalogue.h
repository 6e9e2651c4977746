#pragma once

// A store catalogue of drum kits for the tests of what a purchase makes owned, online and
// offline: two priced clip packs, a free one whose "BassDrum" shares its name with a clip of a
// priced pack, and a priced preset pack. The packs are named as the store names the kits it sells
// (a kit's own name, which may hold "_" or run words together, then " One-Shots"). Seeded into the test service instead of its own test
// catalogue:
//
//     testhelpers::ContentService service { kitcatalogue::options() };
//
// The ids follow the order below: clip packs 1 to 3, preset pack 4; clips 1 to 8; presets 1, 2.

#include "ContentService.h"

namespace kitcatalogue
{
    struct ClipInfo { int id; const char* title; int price; double frequency; };

    constexpr const char* product = testhelpers::ContentService::TestCatalogue::product;
    constexpr const char* producer = "Kit Producer";

    // Clip pack 1: bought whole by the tests.
    constexpr int forzeeId = 1;
    constexpr const char* forzee = "Forzee Stereo Drumkit One-Shots";
    constexpr int forzeePrice = 24;
    constexpr ClipInfo forzeeClips[] { { 1, "Kick", 3, 55.0 }, { 2, "Snare", 3, 220.0 }, { 3, "Hat", 3, 900.0 } };

    // Clip pack 2: its clips bought one by one; "BassDrum" shares its name with pack 3's.
    constexpr int pacificId = 2;
    constexpr const char* pacific = "BJA_Pacific One-Shots";
    constexpr int pacificPrice = 18;
    constexpr ClipInfo pacificClips[] { { 4, "BassDrum", 3, 60.0 }, { 5, "Clap", 3, 1200.0 }, { 6, "Tom", 3, 140.0 } };

    // Clip pack 3: free, downloaded whole.
    constexpr int colomboId = 3;
    constexpr const char* colombo = "ColomboAcousticDrumkit One-Shots";
    constexpr ClipInfo colomboClips[] { { 7, "BassDrum", 0, 48.0 }, { 8, "Ride", 0, 1500.0 } };

    // Preset pack 4.
    constexpr int signaturesId = 4;
    constexpr const char* signatures = "Studio Signatures";
    constexpr int signaturesPrice = 25;
    constexpr int signaturePresetPrice = 6;
    constexpr const char* signaturePresets[] { "Signature One", "Signature Two" };

    /** Writes the catalogue (its manifest and files) into a folder of the test's own. */
    inline juce::File write (const juce::File& folder)
    {
        using testhelpers::ContentService;
        folder.createDirectory();

        auto writeFile = [&folder] (const juce::String& name, const std::string& bytes)
        {
            folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
            return name;
        };

        auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
        {
            juce::DynamicObject::Ptr o = new juce::DynamicObject();

            for (auto& p : properties)
                o->setProperty (p.first, p.second);

            return juce::var (o.get());
        };

        // Full files last 0.4 s, previews 0.1 s: a test tells them apart by their length.
        auto clips = [&] (const juce::String& pack, auto& list)
        {
            juce::Array<juce::var> result;

            for (const auto& c : list)
            {
                const auto stem = pack.replaceCharacter (' ', '_') + "_" + c.title;
                result.add (object ({ { "title", c.title }, { "price", c.price }, { "tags", "drum,kit" }, { "duration", 0.4 },
                                      { "file", writeFile (stem + ".wav", ContentService::makeWav (0.4, c.frequency)) },
                                      { "preview", writeFile (stem + "_preview.wav", ContentService::makeWav (0.1, c.frequency)) } }));
            }

            return result;
        };

        auto audioPack = [&] (const char* name, int price, auto& list)
        {
            return object ({ { "name", name }, { "producer", producer }, { "price", price }, { "genre", "Drums" },
                             { "description", "A test kit." }, { "clips", clips (name, list) } });
        };

        juce::Array<juce::var> presets;

        for (auto* name : signaturePresets)
            presets.add (object ({ { "name", name }, { "price", signaturePresetPrice }, { "tags", "kit,bus" },
                                   { "file", writeFile (juce::String (name) + ".fx", ContentService::makePresetFile (name, signatures)) } }));

        const auto catalogue = object ({
            { "producers", juce::Array<juce::var> { object ({ { "name", producer }, { "headline", "Records drum kits" } }) } },
            { "audio_packs", juce::Array<juce::var> { audioPack (forzee, forzeePrice, forzeeClips),
                                                      audioPack (pacific, pacificPrice, pacificClips),
                                                      audioPack (colombo, 0, colomboClips) } },
            { "preset_packs", juce::Array<juce::var> {
                object ({ { "name", signatures }, { "plugin", product }, { "author", "Quillmoor Software" },
                          { "price", signaturesPrice }, { "description", "Finished re-play settings." }, { "presets", presets } }) } },
            { "versions", juce::Array<juce::var> { object ({ { "product", product }, { "version", JucePlugin_VersionString },
                                                             { "download", "" } }) } },
        });

        folder.getChildFile ("catalogue.json").replaceWithText (juce::JSON::toString (catalogue));
        return folder;
    }

    /** The service's options for a catalogue written into a temporary folder of its own. */
    inline testhelpers::ContentService::Options options()
    {
        testhelpers::ContentService::Options o;
        o.catalogueFolder = write (juce::File::createTempFile ("kit-catalogue")).getFullPathName();
        return o;
    }
}
