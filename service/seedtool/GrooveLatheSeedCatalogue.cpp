// Makes the catalogue the web service is seeded with (service/README.md, "Seeding"):
// - one audio pack per kit of Debian's hydrogen-drumkits: one recorded one-shot per instrument
//   (its loudest layer), a short preview of each, the kit's author, copyright and licence in
//   the pack's description;
// - preset packs of the product, made by the product's own processor with varied settings and
//   written by its own preset writer (InternalPlugin::savePreset);
// - artwork, producer pictures and news pictures drawn with the product's graphics;
// - news and the product's current version.
//
// Usage: GrooveLatheSeedCatalogue <output folder> [--kits <drumkits folder>] [--max-kits <n>]

#include "GrooveLatheResources.h"
#include "engine/GrooveLatheProc.h"
#include "engine/SamplePlayer.h"
#include "framework/InternalPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <unistd.h>

namespace
{
    const juce::String product = "Groove Lathe";
    const juce::String makerName = "Quillmoor Software";
    // Searched for each kit's licence and also named in the pack descriptions as the place of the
    // full terms.
    const juce::File debianCopyright ("/usr/share/doc/hydrogen-drumkits/copyright");

    // The object is reference counted: the Ptr holds it while the properties are set, and the
    // returned var then keeps it alive.
    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::DynamicObject::Ptr o = new juce::DynamicObject();

        for (auto& p : properties)
            o->setProperty (p.first, p.second);

        return juce::var (o.get());
    }

    // Leaves lower-case letters and digits, so names that differ in case or punctuation compare
    // equal: "Gimme A Hand 1.0" becomes "gimmeahand10".
    juce::String normalised (const juce::String& s)
    {
        return s.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789");
    }

    // The same name gives the same hue in each run. The hash may be negative, so it is made
    // unsigned before the remainder: 1234567 leaves 567, a hue of 0.567. The result stays below 1.
    float hueOf (const juce::String& name)
    {
        return (float) ((juce::uint32) name.hashCode() % 1000u) / 1000.0f;
    }

    //==============================================================================
    /** The copyright and licence Debian records for a kit. */
    struct KitLicence
    {
        juce::String copyright, licence;
    };

    KitLicence findDebianLicence (const juce::String& kitFolderName)
    {
        KitLicence result;
        juce::StringArray lines;
        lines.addLines (debianCopyright.loadFileAsString());

        juce::StringArray files;
        juce::String copyright, licence, field;
        auto key = normalised (kitFolderName);

        // Compares the stanza's files with the folder, then clears the fields for the next stanza.
        auto finishStanza = [&]
        {
            for (auto& f : files)
            {
                // Drops the path and the archive's ending, so "kits/HardElectro1.h2drumkit"
                // becomes "hardelectro1".
                auto stem = normalised (f.fromLastOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".h2drumkit", false, false));

                // Either name may be the longer one, as one of them may carry a version. A pattern
                // such as "*" normalises to nothing and would be a prefix of any key, hence the
                // check for an empty stem.
                if (stem.isNotEmpty() && (key.startsWith (stem) || stem.startsWith (key)) && result.licence.isEmpty())
                    result = { copyright, licence };
            }

            files.clear();
            copyright = licence = field = {};
        };

        for (auto& line : lines)
        {
            if (line.trim().isEmpty())
            {
                finishStanza();
                continue;
            }

            if (line.startsWithChar (' '))
            {
                if (field == "Files")
                    files.addTokens (line.trim(), " ", {});

                continue;
            }

            field = line.upToFirstOccurrenceOf (":", false, false);
            auto value = line.fromFirstOccurrenceOf (":", false, false).trim();

            if (field == "Files")            files.addTokens (value, " ", {});
            else if (field == "Copyright")   copyright = value;
            else if (field == "License")     licence = value;
        }

        // The last stanza may end with the file instead of a blank line, so it is finished here.
        finishStanza();
        return result;
    }

    juce::String cleanAuthor (juce::String author)
    {
        author = author.upToFirstOccurrenceOf ("<", false, false).upToFirstOccurrenceOf ("[", false, false).trim();
        return author.isEmpty() ? juce::String ("Hydrogen community") : author;
    }

    //==============================================================================
    juce::Font semiBold (float height)
    {
        // Static, so the font data is parsed once however many pictures are drawn.
        static auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::PoppinsSemiBold_ttf, BinaryData::PoppinsSemiBold_ttfSize);
        return juce::Font (typeface).withHeight (height);
    }

    bool writePng (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        // A FileOutputStream writes on at the end of an existing file, so an old picture has to go
        // first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** Pack artwork: a lathe's grooves over a gradient, a 16-step pattern and a subtitle. The
        pack's name is left out: the program writes it over the artwork of its tile, and a second
        copy drawn into the picture showed beside it, a little offset. */
    juce::Image drawArtwork (const juce::String& name, const juce::String& subtitle)
    {
        const int size = 400;
        juce::Image image (juce::Image::RGB, size, size, true);
        juce::Graphics g (image);
        // The name is used for the colours and the pattern alone; the words drawn are the
        // subtitle.
        auto hue = hueOf (name);

        // Hues run from 0 to 1 in a circle and the remainder wraps them: a hue of 0.95 ends the
        // gradient at 0.07.
        g.setGradientFill (juce::ColourGradient (juce::Colour::fromHSV (hue, 0.55f, 0.22f, 1.0f), 0.0f, 0.0f,
                                                 juce::Colour::fromHSV (std::fmod (hue + 0.12f, 1.0f), 0.75f, 0.75f, 1.0f),
                                                 (float) size, (float) size, false));
        g.fillAll();

        const juce::Point<float> centre (size * 0.72f, size * 0.3f);

        // The radii grow from 20 to 273 around the point (288, 120), so the outer grooves run off
        // the picture. Their opacity repeats over three rings: 0.03, 0.06, 0.09.
        for (int i = 0; i < 24; ++i)
        {
            auto r = 20.0f + (float) i * 11.0f;
            g.setColour (juce::Colours::white.withAlpha (0.03f + 0.03f * (float) (i % 3)));
            g.drawEllipse (centre.x - r, centre.y - r, 2 * r, 2 * r, 1.5f);
        }

        // Seeded by the name, so a pack keeps its pattern when the catalogue is made again.
        juce::Random random (name.hashCode64());
        // 30 pixels stay free on the left and right: 340 / 16 gives 21.25 a step, of which 17.25
        // are filled.
        const float step = (size - 60.0f) / 16.0f;

        for (int row = 0; row < 4; ++row)
        {
            for (int col = 0; col < 16; ++col)
            {
                // The top row is made to look like a steady beat: steps 0, 4, 8 and 12 are hit
                // nine times in ten, the others once in ten. The rows below are hit at random,
                // about one step in three.
                auto hit = random.nextFloat() < (row == 0 ? (col % 4 == 0 ? 0.9f : 0.1f) : 0.35f);
                g.setColour (juce::Colours::white.withAlpha (hit ? 0.85f : 0.12f));
                g.fillRoundedRectangle (30.0f + col * step, 250.0f + row * 16.0f, step - 4.0f, 11.0f, 3.0f);
            }
        }

        g.setColour (juce::Colours::white.withAlpha (0.7f));
        g.setFont (semiBold (17.0f));
        // Starts at 326, below the pattern, whose last row ends at 309, and may wrap to two lines.
        g.drawFittedText (subtitle, 24, 326, size - 48, 50, juce::Justification::topLeft, 2);
        return image;
    }

    juce::Image drawPortrait (const juce::String& name)
    {
        const int size = 200;
        juce::Image image (juce::Image::RGB, size, size, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour::fromHSV (hueOf (name), 0.5f, 0.35f, 1.0f));
        g.setColour (juce::Colour::fromHSV (hueOf (name), 0.4f, 0.85f, 1.0f));
        g.fillEllipse (30.0f, 30.0f, 140.0f, 140.0f);

        // Takes the first letters of up to two words, so "Hydrogen community" gives "HC" and a
        // single word gives one letter.
        juce::String initials;

        for (auto& word : juce::StringArray::fromTokens (name, " .-_", {}))
            if (word.isNotEmpty() && initials.length() < 2)
                initials << word.substring (0, 1).toUpperCase();

        g.setColour (juce::Colours::black.withAlpha (0.75f));
        g.setFont (semiBold (64.0f));
        g.drawText (initials, 30, 30, 140, 140, juce::Justification::centred);
        return image;
    }

    //==============================================================================
    /** The first seconds of a sample as 16-bit WAV with a short fade at the end. */
    bool writePreview (juce::AudioFormatReader& reader, const juce::File& file, double& duration)
    {
        // Reports the length of the whole sample, not of the cut preview: 132300 frames at 44100
        // Hz give 3 seconds, although the preview holds 1.5.
        duration = reader.sampleRate > 0 ? (double) reader.lengthInSamples / reader.sampleRate : 0.0;
        auto length = (int) juce::jmin (reader.lengthInSamples, (juce::int64) (reader.sampleRate * 1.5));
        // One channel stays mono; a file with more than two is cut to its first two.
        auto channels = (int) juce::jlimit (1u, 2u, reader.numChannels);

        // Catches empty samples, and also a sample rate of 0, which makes the length 0.
        if (length <= 0)
            return false;

        juce::AudioBuffer<float> buffer (channels, length);
        reader.read (&buffer, 0, length, 0, true, channels > 1);

        // The last 20 ms, or 882 frames at 44100 Hz, go down to silence so the cut does not click.
        // A shorter sample fades over its whole length, which keeps the start of the ramp from
        // going below 0.
        auto fade = juce::jmin (length, (int) (reader.sampleRate * 0.02));
        buffer.applyGainRamp (length - fade, fade, 1.0f, 0.0f);

        file.getParentDirectory().createDirectory();
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> out (file.createOutputStream());

        if (out == nullptr)
            return false;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), reader.sampleRate, (unsigned) channels, 16, {}, 0));

        if (writer == nullptr)
            return false;

        // The writer deletes the stream from here on. Letting go of it before the check above
        // would leak it whenever no writer could be made.
        out.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, length);
    }

    //==============================================================================
    struct Kit
    {
        // The titles and samples run in step: title i belongs to sample i, so an entry must be
        // added to or left out of both lists.
        juce::String name, author, licence, info;
        juce::File folder;
        juce::StringArray titles;
        juce::Array<juce::File> samples;
    };

    // Reads a Hydrogen kit from its drumkit.xml. Without a readable file, or without instruments,
    // the list of samples stays empty, which is how main knows to pass the kit over.
    Kit readKit (const juce::File& folder)
    {
        Kit kit;
        kit.folder = folder;
        auto xml = juce::parseXML (folder.getChildFile ("drumkit.xml"));

        if (xml == nullptr)
            return kit;

        // The folder's name stands in when the kit has no name element.
        kit.name = xml->getChildElementAllSubText ("name", folder.getFileName()).trim();
        kit.author = cleanAuthor (xml->getChildElementAllSubText ("author", {}));
        kit.licence = xml->getChildElementAllSubText ("license", {}).trim();

        auto* instruments = xml->getChildByName ("instrumentList");

        if (instruments == nullptr)
            return kit;

        for (auto* instrument : instruments->getChildWithTagNameIterator ("instrument"))
        {
            // The loudest layer of each instrument: its "max" velocity is highest.
            juce::String best;
            // Below any real velocity, so the first layer is taken even when its maximum is 0. A
            // layer without a maximum counts as 1, and of equal layers the first one stays.
            double bestMax = -1.0;

            for (auto* layer : instrument->getChildWithTagNameIterator ("layer"))
            {
                auto max = layer->getChildElementAllSubText ("max", "1").getDoubleValue();

                if (max > bestMax)
                {
                    bestMax = max;
                    best = layer->getChildElementAllSubText ("filename", {});
                }
            }

            // Older kits name the file on the instrument itself.
            if (best.isEmpty())
                best = instrument->getChildElementAllSubText ("filename", {});

            auto file = folder.getChildFile (best);

            // An empty name would point at the kit's folder itself. Instruments without a sample
            // on disk are passed over before either list grows.
            if (best.isEmpty() || ! file.existsAsFile())
                continue;

            auto title = instrument->getChildElementAllSubText ("name", file.getFileNameWithoutExtension()).trim();
            auto unique = title;

            // Case is ignored, so "snare" after "Snare" becomes "snare 2", and a third one "snare
            // 3". The titles become names of preview files, where equal ones would overwrite each
            // other.
            for (int n = 2; kit.titles.contains (unique, true); ++n)
                unique = title + " " + juce::String (n);

            kit.titles.add (unique);
            kit.samples.add (file);
        }

        return kit;
    }

    //==============================================================================
    /** Builds presets through the product's processor and writes them with its preset writer. */
    class PresetMaker
    {
    public:
        // Makes the processor through JUCE's usual plug-in factory. The cast gives null if it is
        // of another class, which isReady() reports.
        PresetMaker()
        {
            created.reset (createPluginFilter());
            proc = dynamic_cast<GrooveLatheProc*> (created.get());
        }

        // To be asked before the other methods, which use the processor without checking it.
        bool isReady() const { return proc != nullptr; }

        /** Sets the named parameters that a preset keeps to values in their own units (the
            equaliser bands: decibels); the others keep the fresh processor's values. */
        void setParameters (const std::map<juce::String, float>& values)
        {
            for (int i = 0; i < proc->getNumParams(); ++i)
            {
                auto* p = proc->getParam (i);

                // Passes over parameters that are not saved with a preset, and the one that
                // switches the plug-in on.
                if (p == nullptr || p->saveMode != 0 || p->getName (100) == "intPlugEnabled")
                    continue;

                // The names must match the processor's exactly. A name in the map that no
                // parameter has is not reported and changes nothing.
                auto found = values.find (p->getName (100));

                if (found != values.end())
                {
                    auto range = p->getCurrentRange();
                    // Kept within the parameter's range: with a range of -12 to 12, a wish for -18
                    // would become -12.
                    p->setValueInUnits (juce::jlimit (range.start, range.end, found->second), false);
                }
            }
        }

        /** A processor of its own for each preset, so no player keeps the previous preset's sample. */
        void startAfresh()
        {
            // The borrowed pointer is cleared before its object goes. The old processor is
            // destroyed before the factory is called, so two of them do not exist at the same
            // time.
            proc = nullptr;
            created.reset();
            created.reset (createPluginFilter());
            proc = dynamic_cast<GrooveLatheProc*> (created.get());
        }

        // Sample i goes to player i. Samples beyond the number of players are left out, and with
        // fewer samples the remaining players stay as they were.
        void loadPlayers (const juce::Array<juce::File>& samples)
        {
            for (int i = 0; i < GrooveLatheProc::numPlayers && i < samples.size(); ++i)
                if (auto* player = proc->getPlayer (i))
                    player->loadFileNow (samples[i]);
        }

        /** Saves under the name and returns the written file. */
        juce::File save (const juce::String& name, const juce::String& pack, const juce::String& tags, const juce::String& comments)
        {
            // The old properties are removed first, so that nothing but the values set here
            // reaches the preset.
            proc->changeMeta ([&] (juce::ValueTree& m)
            {
                m.removeAllProperties (nullptr);
                m.setProperty ("name", name, nullptr);
                m.setProperty ("preset_name", name, nullptr);
                m.setProperty ("pack", pack, nullptr);
                m.setProperty ("tags", tags, nullptr);
                m.setProperty ("comments", comments, nullptr);
                m.setProperty ("user_name", makerName, nullptr);
            });

            // A failed save gives an empty File, which does not exist on disk, so the caller needs
            // one check for both a failed save and a missing file.
            return proc->savePreset() ? proc->getUserPresetFile (name) : juce::File();
        }

        std::unique_ptr<juce::AudioProcessor> created;
        // Points into the processor owned by created, and must change together with it.
        GrooveLatheProc* proc = nullptr;
    };
}

//==============================================================================
int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    // The folder comes first and must not look like an option: it is deleted below, so a forgotten
    // folder must not be filled by the next word.
    if (args.isEmpty() || args[0].startsWith ("--"))
    {
        std::cerr << "usage: GrooveLatheSeedCatalogue <output folder> [--kits <drumkits folder>] [--max-kits <n>]\n";
        return 2;
    }

    // Finds the word after the option's name; when the option is the last word, the fallback is
    // used.
    auto option = [&args] (const char* name, const juce::String& fallback)
    {
        auto i = args.indexOf (name);
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
    };

    // A relative folder is taken from the working directory; an absolute one is used as it is.
    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]));
    const juce::File kitsFolder (option ("--kits", "/usr/share/hydrogen/data/drumkits"));
    // Text that is not a number reads as 0, which makes no audio packs but still the preset packs.
    const int maxKits = option ("--max-kits", "100").getIntValue();

    // The processors write settings and presets into the user's data folder: keep those away
    // from the real user's files.
    char home[] = "/tmp/groovelathe-seed-XXXXXX";

    // mkdtemp writes the name it chose over the X's, so home has to be an array that can be
    // changed.
    if (mkdtemp (home) == nullptr)
        return 1;

    // Set before JUCE and the processors start, as they may look up the folders early. The XDG
    // variables would take precedence over HOME, so they are removed.
    setenv ("HOME", home, 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DATA_HOME");

    // The exit status: a preset, archive or catalogue that could not be written sets it to 1, but
    // the work goes on.
    int result = 0;

    {
        // JUCE lives as long as this block, so the processors and streams made in it are gone
        // before the temporary home is deleted.
        juce::ScopedJuceInitialiser_GUI juceInit;
        // Starts from an empty folder: whatever the output folder held before is lost, and no
        // files of an earlier run remain.
        output.deleteRecursively();
        output.createDirectory();

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        juce::Array<juce::var> producers, audioPacks, presetPacks;
        std::map<juce::String, bool> producerMade;
        // Keyed by the folder's name, not by the name inside the kit, because the preset ideas
        // below name folders.
        std::map<juce::String, Kit> kitsByName;

        //==============================================================================
        auto kitFolders = kitsFolder.findChildFiles (juce::File::findDirectories, false);
        // The order of a folder listing is not fixed. Sorting keeps the numbering, and with it
        // which kits are sold, the same from run to run.
        kitFolders.sort();
        int packIndex = 0;

        for (auto& folder : kitFolders)
        {
            if (packIndex >= maxKits)
                break;

            auto kit = readKit (folder);

            if (kit.samples.isEmpty())
                continue;

            auto debian = findDebianLicence (folder.getFileName());
            auto licence = debian.licence.isNotEmpty() ? debian.licence : (kit.licence.isNotEmpty() ? kit.licence : juce::String ("see the copyright file"));
            auto copyright = debian.copyright.isNotEmpty() ? debian.copyright : kit.author;

            // Every third kit is sold (pack and single clips priced); the others are free.
            const bool priced = packIndex % 3 == 1;
            // Packs 1, 4, 7 and so on are priced. Their clips cost 2 + 1 = 3.
            const int clipPrice = priced ? 2 + packIndex % 3 : 0;
            // The product is divided last, in whole numbers: a priced kit of 16 samples costs 15 +
            // 80 / 4 = 35.
            const int packPrice = priced ? 15 + 5 * (int) kit.samples.size() / 4 : 0;

            // Looking up a new author adds a false entry, so several kits by one author share one
            // producer and one portrait.
            if (! producerMade[kit.author])
            {
                producerMade[kit.author] = true;
                auto portrait = output.getChildFile ("producers").getChildFile (juce::File::createLegalFileName (kit.author) + ".png");
                writePng (drawPortrait (kit.author), portrait);
                // Pictures are named relative to the output folder, so the catalogue can be moved
                // together with them.
                producers.add (object ({ { "name", kit.author }, { "label_name", kit.author },
                                         { "headline", "Drum kits for Hydrogen" },
                                         { "image", portrait.getRelativePathFrom (output) } }));
            }

            auto packName = kit.name + " One-Shots";
            auto artwork = output.getChildFile ("artwork").getChildFile (juce::File::createLegalFileName (packName) + ".png");
            writePng (drawArtwork (packName, "Recorded drums by " + kit.author), artwork);

            juce::Array<juce::var> clips;

            for (int i = 0; i < kit.samples.size(); ++i)
            {
                std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (kit.samples[i]));

                // A sample in a format JUCE cannot read is left out of the pack, without ending
                // the run.
                if (reader == nullptr)
                    continue;

                double duration = 0.0;
                // A folder for each kit keeps apart the many kits that have a "Kick" or a "Snare".
                auto preview = output.getChildFile ("previews").getChildFile (juce::File::createLegalFileName (kit.name))
                                     .getChildFile (juce::File::createLegalFileName (kit.titles[i]) + "_p.wav");

                if (! writePreview (*reader, preview, duration))
                    continue;

                // The clip points at the full path of the installed sample, which is not copied;
                // just the preview lies in the output folder.
                clips.add (object ({ { "title", kit.titles[i] }, { "file", kit.samples[i].getFullPathName() },
                                     { "preview", preview.getRelativePathFrom (output) }, { "price", clipPrice },
                                     { "type", "one-shot" }, { "genre", "Drums" },
                                     { "tags", "drums," + kit.titles[i].toLowerCase() + "," + kit.name.toLowerCase() },
                                     { "duration", duration } }));
            }

            // The kit's own licence is added only where it differs from the one chosen above, so a
            // reader sees both claims.
            auto description = kit.name + ": recorded drum one-shots (the loudest layer of each instrument) from Debian's "
                               "hydrogen-drumkits package. Author: " + kit.author + ". Copyright: " + copyright
                             + ". Licence: " + licence + (kit.licence.isNotEmpty() && kit.licence != licence ? " (the kit says: " + kit.licence + ")" : juce::String())
                             + ". Full terms: " + debianCopyright.getFullPathName() + ".";

            audioPacks.add (object ({ { "name", packName }, { "producer", kit.author }, { "description", description },
                                      { "genre", "Drums" }, { "price", packPrice },
                                      { "artwork", artwork.getRelativePathFrom (output) }, { "clips", clips } }));

            kitsByName[folder.getFileName()] = kit;
            // Counted here, after the kits without samples were passed over, so those use up
            // neither a number nor a place under --max-kits.
            ++packIndex;
        }

        //==============================================================================
        PresetMaker maker;

        // Checked once before the presets, as without the processor none of them could be written.
        if (! maker.isReady())
        {
            std::cerr << "GrooveLatheSeedCatalogue: the product's processor could not be made\n";
            return 1;
        }

        struct PresetIdea
        {
            const char* name;
            const char* tags;
            const char* comments;
            // Decibels by parameter name, as setParameters() takes them; bands that are not listed
            // stay as a fresh processor has them.
            std::map<juce::String, float> settings;
            const char* kit;    // players loaded from this kit ("" keeps them empty)
            int price;
        };

        struct PresetPackIdea
        {
            const char* name;
            const char* description;
            int price;
            std::vector<PresetIdea> presets;
        };

        // Presets keep the two paths' equalisers (decibels per band) and the six players' samples.
        const std::vector<PresetPackIdea> packs {
            { "Lathe Essentials", "Starting points for re-playing a drum loop: the dry input and the re-played drums "
                                  "equalised apart, band by band.", 0,
              {
                  { "Flat Start", "flat,starter", "Both paths unequalised.", {}, "", 0 },
                  { "Beats Forward", "beats,punchy", "Re-played lows up, the input's top tucked away.",
                    { { "Beatsz Lo", 4.0f }, { "Beats Mid", 1.5f }, { "Thru Hi", -6.0f } }, "", 0 },
                  { "Warm Thru", "thru,warm", "The input warm and soft on top.",
                    { { "Thru Lo", 3.0f }, { "Thru Mid Hi", -3.0f }, { "Thru Hi", -5.0f } }, "", 0 },
                  { "Bright Beats", "beats,bright", "Re-played tops forward.",
                    { { "Beats Mid Hi", 3.0f }, { "Beats Hi", 5.0f }, { "Beatsz Lo", -3.0f } }, "", 0 },
                  { "Thin Input", "thru,lofi", "The input cut to its middle.",
                    { { "Thru Lo", -18.0f }, { "Thru Hi", -12.0f } }, "", 0 },
                  { "Scooped Swap", "eq,scooped", "Re-played drums with the low mids taken out.",
                    { { "Beats Mid", -9.0f }, { "Beats Hi", 3.0f }, { "Thru Mid", -4.0f } }, "", 4 },
              } },
            { "Kit Swaps", "Six players loaded with recorded kits from Debian's hydrogen-drumkits: play a loop in and hear it "
                           "re-played by another kit. The samples are read from /usr/share/hydrogen/data/drumkits.", 0,
              {
                  { "Acoustic Swap", "acoustic,kit", "Re-played by an acoustic kit.", { { "Beatsz Lo", 2.0f } }, "ColomboAcousticDrumkit", 0 },
                  { "Electro Swap", "electronic,kit", "Re-played by an electronic kit.", { { "Beatsz Lo", 4.0f }, { "Thru Lo", -6.0f } }, "HardElectro1", 0 },
                  { "Pacific Swap", "acoustic,kit", "Re-played by the Pacific kit.", {}, "BJA_Pacific", 0 },
                  { "Stereo Swap", "stereo,kit", "Re-played by a stereo kit with velocity layers.", { { "Thru Hi", -4.0f } }, "ForzeeStereo", 0 },
                  { "Hands Swap", "percussion,kit", "Re-played by hand claps and percussion.", { { "Beats Mid Hi", 2.0f } }, "Gimme A Hand 1.0", 3 },
              } },
            { "Studio Signatures", "Finished re-play settings with their kits loaded, for dropping onto a bus.", 25,
              {
                  { "Tape Thump", "warm,vintage", "Warm low end, soft top.", { { "Beatsz Lo", 5.0f }, { "Beats Hi", -6.0f } }, "Millo-Drums_v.1", 6 },
                  { "Glass Hats", "bright,electronic", "Bright re-played tops over the input.", { { "Beats Hi", 6.0f }, { "Thru Hi", -3.0f } }, "ElectricEmpireKit", 6 },
                  { "Dub Room", "dub,deep", "Deep and dark.", { { "Beatsz Lo", 6.0f }, { "Beats Mid Hi", -8.0f }, { "Beats Hi", -10.0f } }, "Audiophob", 6 },
                  { "Break Lathe", "breaks,busy", "Busy breaks over a thinned input.", { { "Thru Lo", -10.0f }, { "Beats Mid", 2.0f } }, "VariBreaks", 6 },
              } },
        };

        for (auto& pack : packs)
        {
            juce::Array<juce::var> presets;
            auto folder = output.getChildFile ("presets").getChildFile (juce::File::createLegalFileName (pack.name));
            folder.createDirectory();

            for (auto& idea : pack.presets)
            {
                // The order matters: a fresh processor would discard settings made earlier, and
                // saving has to come after both the settings and the samples.
                maker.startAfresh();
                maker.setParameters (idea.settings);

                if (juce::String (idea.kit).isNotEmpty())
                {
                    auto kit = kitsByName.find (idea.kit);
                    // A kit may be missing from the map because --max-kits ended the loop before
                    // it; it is then read from its folder. If that is absent too, the list is
                    // empty and the preset is saved without samples.
                    maker.loadPlayers (kit != kitsByName.end() ? kit->second.samples : readKit (kitsFolder.getChildFile (idea.kit)).samples);
                }

                auto written = maker.save (idea.name, pack.name, idea.tags, idea.comments);

                // The preset is left out of the pack and the run ends with status 1, while the
                // others are still written.
                if (! written.existsAsFile())
                {
                    std::cerr << "GrooveLatheSeedCatalogue: the preset " << idea.name << " was not written\n";
                    result = 1;
                    continue;
                }

                auto target = folder.getChildFile (juce::String (idea.name) + ".fx");
                // The preset was written under the temporary home, which is deleted at the end, so
                // the catalogue needs a copy.
                written.copyFileTo (target);
                presets.add (object ({ { "name", idea.name }, { "file", target.getRelativePathFrom (output) }, { "tags", idea.tags },
                                       { "comments", idea.comments }, { "price", idea.price } }));
            }

            auto artwork = output.getChildFile ("artwork").getChildFile (juce::File::createLegalFileName (pack.name) + ".png");
            writePng (drawArtwork (pack.name, product + " presets by " + makerName), artwork);
            presetPacks.add (object ({ { "name", pack.name }, { "plugin", product }, { "author", makerName }, { "description", pack.description },
                                       { "price", pack.price }, { "artwork", artwork.getRelativePathFrom (output) }, { "presets", presets } }));
        }

        // A content archive the news offers: the free kit presets laid out as the program's data
        // root is, which the program unpacks there.
        auto archive = output.getChildFile ("archives").getChildFile ("Kit_Swaps_Presets.zip");
        {
            juce::ZipFile::Builder zip;

            // The folder's name has to match the name of the pack above, or the archive would be
            // empty. Entries get names such as "Presets/Groove Lathe/Kit Swaps/Pacific Swap.fx"; 9
            // is the strongest compression.
            for (auto& f : output.getChildFile ("presets").getChildFile ("Kit Swaps").findChildFiles (juce::File::findFiles, false, "*.fx"))
                zip.addFile (f, 9, "Presets/" + product + "/Kit Swaps/" + f.getFileName());

            archive.getParentDirectory().createDirectory();
            juce::FileOutputStream out (archive);

            if (! out.openedOk() || ! zip.writeToStream (out, nullptr))
                result = 1;
        }

        //==============================================================================
        auto newsImage = [&] (const juce::String& name, const juce::String& line)
        {
            // The name chooses the file, the colours and the pattern, while the line is the text
            // drawn into the picture.
            auto file = output.getChildFile ("news").getChildFile (juce::File::createLegalFileName (name) + ".png");
            writePng (drawArtwork (name, line), file);
            return file.getRelativePathFrom (output);
        };

        // Made after the packs and the archive, since it counts the audio packs and points at the
        // archive file.
        juce::Array<juce::var> news {
            object ({ { "headline", "Welcome to Groove Lathe " + juce::String (JucePlugin_VersionString) },
                      { "body", "Play a drum loop in, let Groove Lathe learn its hits, and hear them re-played by other sounds. "
                                "Every new account starts with credits for the store." },
                      { "image", newsImage ("Welcome", "Groove Lathe " + juce::String (JucePlugin_VersionString)) } }),
            object ({ { "headline", "Recorded kits from the Hydrogen community" },
                      { "body", juce::String (audioPacks.size()) + " packs of drum one-shots, each with its author and licence. "
                                "Most are free; search for them in the browser." },
                      { "image", newsImage ("Hydrogen Kits", "Recorded drum one-shots") } }),
            object ({ { "headline", "Studio Signatures" },
                      { "body", "Four finished re-play settings with their kits loaded." },
                      { "image", newsImage ("Studio Signatures", "A preset pack") },
                      { "action", "Learn more" }, { "action_url", "https://www.hydrogen-music.org/" } }),
            object ({ { "headline", "Free: the Kit Swaps presets" },
                      { "body", "Five presets with recorded kits loaded into the six players, ready to install." },
                      { "image", newsImage ("Kit Swaps", "Free presets to install") },
                      { "action", "Install" }, { "archive", archive.getRelativePathFrom (output) } }),
        };

        // Gathers what the steps above collected. The version is the one this tool was built with,
        // and its download address is left empty.
        auto catalogue = object ({ { "producers", producers }, { "audio_packs", audioPacks }, { "preset_packs", presetPacks },
                                   { "news", news },
                                   { "versions", juce::Array<juce::var> { object ({ { "product", product }, { "version", JucePlugin_VersionString }, { "download", "" } }) } } });

        // Written last, so the pictures, previews and presets it names have been dealt with by
        // then.
        if (! output.getChildFile ("catalogue.json").replaceWithText (juce::JSON::toString (catalogue)))
            result = 1;

        std::cerr << "GrooveLatheSeedCatalogue: " << audioPacks.size() << " audio packs, " << presetPacks.size()
                  << " preset packs written to " << output.getFullPathName() << "\n";
    }

    // Removes the settings and presets the processors left in the temporary home; the copies in
    // the output folder stay.
    juce::File (home).deleteRecursively();
    return result;
}
