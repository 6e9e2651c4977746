// Loads the built VST3 bundle through JUCE's own VST3 hosting, as a host application would.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include "TestHelpers.h"
#include "DrumLoop.h"
#include "KitLoop.h"
#include "HostCall.h"
#include "TestSignals.h"
#include "engine/FingerprintSlot.h"

#include <map>
#include <set>
#include <thread>

namespace
{
    struct LoadedPlugin
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::PluginDescription description;
        juce::String error;
    };

    LoadedPlugin loadBuiltPlugin (double rate, int block)
    {
        LoadedPlugin result;
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, GL_VST3_BUNDLE_PATH);

        if (found.size() != 1)
        {
            result.error = "expected one plug-in in the bundle, found " + juce::String (found.size());
            return result;
        }

        result.description = *found[0];
        result.instance = format.createInstanceFromDescription (result.description, rate, block, result.error);
        return result;
    }

    /** Prepares the plug-in as a host does before playing, with the transport as its play head. */
    void prepareWithTransport (juce::AudioPluginInstance& p, TestTransport& transport, double rate, int block)
    {
        p.setPlayHead (&transport);
        p.setPlayConfigDetails (2, 2, rate, block);
        p.prepareToPlay (rate, block);
    }

    /** What the host keeps of the plug-in: JUCE's hosting wraps the plug-in's component state in
        an XML record, base64-encoded. */
    std::unique_ptr<juce::XmlElement> hostRecordOf (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock hostState;
        p.getStateInformation (hostState);
        return juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    }

    /** The processor's own state inside a record the host keeps of it. */
    juce::ValueTree processorStateIn (const juce::MemoryBlock& hostState)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());

        if (xml == nullptr)
            return {};

        juce::MemoryBlock component;
        if (auto* c = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (c->getAllSubText());

        return juce::ValueTree::readFromData (component.getData(), component.getSize());
    }

    /** The processor's own state inside the host's record of it. */
    juce::ValueTree processorStateOf (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock hostState;
        p.getStateInformation (hostState);
        return processorStateIn (hostState);
    }

    /** Replaces the plug-in's own state inside the host's record of it with the given tree. */
    void setProcessorState (juce::AudioPluginInstance& p, const juce::ValueTree& tree)
    {
        auto xml = hostRecordOf (p);
        ASSERT_NE (xml, nullptr);
        auto* component = xml->getChildByName ("IComponent");
        ASSERT_NE (component, nullptr);

        juce::MemoryOutputStream data;
        tree.writeToStream (data);
        component->deleteAllTextElements();
        component->addTextElement (data.getMemoryBlock().toBase64Encoding());

        juce::MemoryBlock edited;
        juce::AudioProcessor::copyXmlToBinary (*xml, edited);
        p.setStateInformation (edited.getData(), (int) edited.getSize());
    }

    struct LoopPlayback
    {
        juce::Array<float> blockPeaks;   // of the first output channel, per block
        juce::Array<int> notes;          // note-ons sent on channel 1
        juce::Array<float> output;       // the first output channel
        juce::MidiBuffer noteOns;        // the note-ons on channel 1, at their sample in the run
    };

    /** The drum loop through the plug-in for numBars, paced at about twice real time so its
        analysis thread keeps up. */
    LoopPlayback playDrumLoop (juce::AudioPluginInstance& p, TestTransport& transport,
                               double rate, int blockSize, int numBars)
    {
        LoopPlayback result;
        const auto bar = DrumLoop::renderBar (rate);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::int64 t = 0;

        for (int b = 0; b < numBars * bar.getNumSamples() / blockSize; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, bar.getSample (ch, (int) ((t + i) % bar.getNumSamples())));

            transport.moveTo (t);
            juce::MidiBuffer midi;
            processAsHost (p, buffer, midi);

            for (const auto m : midi)
            {
                if (m.getMessage().isNoteOn() && m.getMessage().getChannel() == 1)
                {
                    result.notes.addIfNotAlreadyThere (m.getMessage().getNoteNumber());
                    result.noteOns.addEvent (m.getMessage(), (int) t + m.samplePosition);
                }
            }

            result.blockPeaks.add (buffer.getMagnitude (0, blockSize));
            result.output.addArray (buffer.getReadPointer (0), blockSize);
            t += blockSize;
            juce::Thread::sleep (5);
        }

        return result;
    }

    /** Sine in, MIDI note in; returns the output MIDI and leaves the processed audio in the buffer. */
    juce::MidiBuffer runBlocks (juce::AudioPluginInstance& p, double rate, int block, int numBlocks,
                                juce::AudioBuffer<float>& lastBlock)
    {
        // A playing transport: the dry path sounds only while the host plays.
        TestTransport transport (rate, 120.0);
        prepareWithTransport (p, transport, rate, block);

        juce::MidiBuffer allOut;
        double phase = 0.0;

        for (int b = 0; b < numBlocks; ++b)
        {
            juce::AudioBuffer<float> buffer (2, block);

            for (int i = 0; i < block; ++i)
            {
                const float s = 0.25f * (float) std::sin (phase);
                phase += juce::MathConstants<double>::twoPi * 440.0 / rate;
                buffer.setSample (0, i, s);
                buffer.setSample (1, i, s);
            }

            transport.moveTo ((juce::int64) b * block);
            juce::MidiBuffer midi;
            if (b == numBlocks - 2)
                midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 10);

            processAsHost (p, buffer, midi);

            for (const auto m : midi)
                allOut.addEvent (m.getMessage(), m.samplePosition + b * block);

            lastBlock.makeCopyOf (buffer);
        }

        p.releaseResources();
        p.setPlayHead (nullptr);
        return allOut;
    }
}

TEST (Vst3PluginHost, BundleDescribesOneEffectWithTheProductIdentity)
{
    auto loaded = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;

    const auto& d = loaded.description;
    EXPECT_EQ (d.name, "Groove Lathe");
    EXPECT_EQ (d.manufacturerName, "Quillmoor Software");
    EXPECT_EQ (d.version, GL_PROJECT_VERSION);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    auto& p = *loaded.instance;
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);

    juce::StringArray names;
    for (auto* param : p.getParameters())
        names.add (param->getName (64));

    // The product's own parameters come first, then the wrapper's bypass and program switches.
    const char* expected[] = { "intPlugEnabled", "Thruput", "Beats", "Crossfade", "Mag Threshold", "Var Threshold",
                               "Thru Lo", "Thru Mid", "Thru Mid Hi", "Thru Hi",
                               "Beatsz Lo", "Beats Mid", "Beats Mid Hi", "Beats Hi", "Bypass", "Program" };
    ASSERT_GE (names.size(), 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (names[i], juce::String (expected[i])) << i;
}

class Vst3PluginHostRates : public ::testing::TestWithParam<double> {};

TEST_P (Vst3PluginHostRates, ProcessesAudioAndPassesMidiThrough)
{
    const double rate = GetParam();
    auto loaded = loadBuiltPlugin (rate, 256);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;

    juce::AudioBuffer<float> last;
    // Long enough for the output to fade in from the dry signal after preparation.
    const int blocks = (int) (0.3 * rate / 256.0);
    auto midiOut = runBlocks (*loaded.instance, rate, 256, blocks, last);

    EXPECT_EQ (last.getNumSamples(), 256);
    const float rms = last.getRMSLevel (0, 0, 256);
    EXPECT_GT (rms, 0.12f);
    EXPECT_LT (rms, 0.25f);

    bool sawNote = false;
    for (const auto m : midiOut)
        sawNote = sawNote || (m.getMessage().isNoteOn() && m.getMessage().getNoteNumber() == 64);

    EXPECT_TRUE (sawNote);
}

INSTANTIATE_TEST_SUITE_P (Rates, Vst3PluginHostRates, ::testing::Values (44100.0, 96000.0));

TEST (Vst3PluginHost, StateRoundTripsIntoAFreshInstance)
{
    auto first = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (first.instance, nullptr) << first.error;

    juce::MemoryBlock saved;
    first.instance->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    const auto savedTree = processorStateOf (*first.instance);
    ASSERT_TRUE (savedTree.isValid());
    EXPECT_TRUE (savedTree.getChildWithName ("GrooveLathe").isValid()) << savedTree.toXmlString();

    auto second = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (second.instance, nullptr) << second.error;
    second.instance->setStateInformation (saved.getData(), (int) saved.getSize());

    // The restore finishes on the plug-in's own load thread.
    juce::ValueTree again;
    const bool same = testhelpers::pumpUntil ([&]
    {
        again = processorStateOf (*second.instance);
        return again.isEquivalentTo (savedTree);
    }, 5000);

    EXPECT_TRUE (same) << again.toXmlString() << "\nexpected\n" << savedTree.toXmlString();
}

namespace
{
    /** Where each of the product's host parameters is kept: in the host's project, or in the
        user's settings file (shared by every project). */
    enum class KeptIn { project, settingsFile };

    struct KeptParameter { const char* name; KeptIn keptIn; };

    const KeptParameter keptParameters[] = {
        { "intPlugEnabled", KeptIn::project },
        { "Thruput", KeptIn::settingsFile }, { "Beats", KeptIn::settingsFile }, { "Crossfade", KeptIn::settingsFile },
        { "Mag Threshold", KeptIn::settingsFile }, { "Var Threshold", KeptIn::settingsFile },
        { "Thru Lo", KeptIn::project }, { "Thru Mid", KeptIn::project },
        { "Thru Mid Hi", KeptIn::project }, { "Thru Hi", KeptIn::project },
        { "Beatsz Lo", KeptIn::project }, { "Beats Mid", KeptIn::project },
        { "Beats Mid Hi", KeptIn::project }, { "Beats Hi", KeptIn::project },
    };

    /** The product's host parameters by name: every automatable one but the wrapper's own. */
    std::map<juce::String, juce::AudioProcessorParameter*> productParameters (juce::AudioPluginInstance& p)
    {
        std::map<juce::String, juce::AudioProcessorParameter*> result;

        for (auto* param : p.getParameters())
        {
            const auto name = param->getName (64);

            if (param->isAutomatable() && name != "Bypass" && name != "Program")
                result[name] = param;
        }

        return result;
    }

    /** A random value the parameter can take (a discrete one lands on one of its steps). */
    float randomValueFor (const juce::AudioProcessorParameter& param, juce::Random& random)
    {
        const auto v = random.nextFloat();

        if (! param.isDiscrete() || param.getNumSteps() < 2)
            return v;

        const auto steps = (float) (param.getNumSteps() - 1);
        return std::round (v * steps) / steps;
    }

    /** Moves every product parameter as a host's automation would; returns what the host now
        holds. The settings file loads shortly after start-up and puts its parameters back (and
        tells the host), so the values are set again until they hold. */
    std::map<juce::String, float> setRandomValues (juce::AudioPluginInstance& p, juce::Random& random)
    {
        std::map<juce::String, float> values;

        for (int attempt = 0; attempt < 5; ++attempt)
        {
            for (auto& [name, param] : productParameters (p))
                param->setValueNotifyingHost (randomValueFor (*param, random));

            testhelpers::pumpMessages (300);

            for (auto& [name, param] : productParameters (p))
                values[name] = param->getValue();

            testhelpers::pumpMessages (300);
            bool held = true;

            for (auto& [name, param] : productParameters (p))
                held = held && std::abs (param->getValue() - values[name]) <= 1.0e-4f;

            if (held)
                break;
        }

        return values;
    }
}

TEST (Vst3PluginHost, AHostsResetToTheDefaultLandsOnItInUnits)
{
    auto loaded = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;
    auto params = productParameters (p);

    // Let the settings file load first: it would put its parameters back afterwards.
    testhelpers::pumpMessages (1000);

    // Skewed volumes and band gains, and linear ones, each with its default in its own units.
    const std::pair<const char*, float> defaults[] = {
        { "Thruput", 0.0f }, { "Beats", 0.0f }, { "Crossfade", 0.0f },
        { "Mag Threshold", FingerprintSlot::defaultMagnitudeThreshold },
        { "Var Threshold", FingerprintSlot::defaultVarianceThreshold },
        { "Thru Lo", 0.0f }, { "Thru Hi", 0.0f }, { "Beatsz Lo", 0.0f }, { "Beats Mid Hi", 0.0f },
    };

    for (auto [name, inUnits] : defaults)
    {
        ASSERT_EQ (params.count (name), 1u) << name;
        auto* param = params[name];

        // What the host would show for the default it was given.
        EXPECT_NEAR (param->getText (param->getDefaultValue(), 64).getFloatValue(), inUnits, 0.01f) << name;

        param->setValueNotifyingHost (0.1f);
        param->setValueNotifyingHost (param->getDefaultValue());
    }

    testhelpers::pumpMessages (300);

    for (auto [name, inUnits] : defaults)
    {
        auto* param = params[name];
        EXPECT_NEAR (param->getValue(), param->getDefaultValue(), 1.0e-4f) << name;
        EXPECT_NEAR (param->getText (param->getValue(), 64).getFloatValue(), inUnits, 0.01f) << name;
    }
}

TEST (Vst3PluginHost, ThePluginWritesNothingToTheHostsStandardOutput)
{
    testhelpers::StdoutCapture capture;
    {
        auto loaded = loadBuiltPlugin (44100.0, 256);
        ASSERT_NE (loaded.instance, nullptr) << loaded.error;
        juce::AudioBuffer<float> last;
        runBlocks (*loaded.instance, 44100.0, 256, 20, last);

        juce::MemoryBlock state;
        loaded.instance->getStateInformation (state);
        loaded.instance->setStateInformation (state.getData(), (int) state.getSize());
        testhelpers::pumpMessages (500);
    }

    EXPECT_EQ (capture.finish(), juce::String());
}

TEST (Vst3PluginHost, EveryParameterComesBackWhereItIsKept)
{
    juce::Random random (20240611);

    // A project is saved with every parameter moved.
    juce::MemoryBlock project;
    std::map<juce::String, float> saved;
    {
        auto first = loadBuiltPlugin (44100.0, 512);
        ASSERT_NE (first.instance, nullptr) << first.error;

        // The table names every parameter the host sees.
        const auto params = productParameters (*first.instance);
        EXPECT_EQ (params.size(), std::size (keptParameters));
        for (auto& kept : keptParameters)
            EXPECT_EQ (params.count (kept.name), 1u) << kept.name;

        testhelpers::pumpMessages (1000);
        saved = setRandomValues (*first.instance, random);
        first.instance->getStateInformation (project);
    }

    // Reopened in a fresh instance, with every parameter moved.
    auto second = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (second.instance, nullptr) << second.error;
    auto& p = *second.instance;
    auto params = productParameters (p);
    testhelpers::pumpMessages (1000);

    // The project restored: what it keeps comes back (the restore applies it once the output has
    // faded, then tells the host); what the settings file keeps is the user's, not the project's.
    const auto moved = setRandomValues (p, random);
    p.setStateInformation (project.getData(), (int) project.getSize());

    auto projectValuesBack = [&]
    {
        for (auto& kept : keptParameters)
            if (kept.keptIn == KeptIn::project && std::abs (params[kept.name]->getValue() - saved[kept.name]) > 1.0e-4f)
                return false;

        return true;
    };

    testhelpers::pumpUntil (projectValuesBack, 5000);
    testhelpers::pumpMessages (300);

    for (auto& kept : keptParameters)
    {
        const auto expected = kept.keptIn == KeptIn::project ? saved[kept.name] : moved.at (kept.name);
        EXPECT_NEAR (params[kept.name]->getValue(), expected, 1.0e-4f) << kept.name;
    }
}

namespace
{
    /** The plug-in's own state bytes inside the host's record of it. */
    juce::MemoryBlock componentStateOf (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock component;

        if (auto xml = hostRecordOf (p))
            if (auto* c = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (c->getAllSubText());

        return component;
    }

    /** Moves every product parameter as a plug-in validator does (the host's plain setValue);
        returns what the host holds then. */
    std::map<juce::String, float> moveEveryParameter (juce::AudioPluginInstance& p, juce::Random& random)
    {
        std::map<juce::String, float> values;

        for (auto& [name, param] : productParameters (p))
            param->setValue (randomValueFor (*param, random));

        for (auto& [name, param] : productParameters (p))
            values[name] = param->getValue();

        return values;
    }
}

TEST (Vst3PluginHost, AStateSetIsWhatTheHostReadsBackAtOnce)
{
    // What a plug-in validator does, and a host reopening a project and saving it (or taking an
    // undo snapshot) in the next moment: set the state, then read every value and the state back
    // at once. Hosts set states on their message thread and on threads of their own.
    auto loaded = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;
    const auto params = productParameters (p);
    testhelpers::pumpMessages (1000);   // the settings file loads shortly after start-up

    juce::Random random (20240612);
    enum class Caller { messageThread, threadOfItsOwn };

    for (auto caller : { Caller::messageThread, Caller::threadOfItsOwn, Caller::messageThread, Caller::threadOfItsOwn })
    {
        SCOPED_TRACE (caller == Caller::messageThread ? "on the message thread" : "on a thread of its own");

        const auto saved = moveEveryParameter (p, random);
        juce::MemoryBlock project;
        p.getStateInformation (project);
        const auto projectComponent = componentStateOf (p);
        const auto projectTree = processorStateOf (p);
        ASSERT_TRUE (projectTree.isValid());

        const auto moved = moveEveryParameter (p, random);

        std::map<juce::String, float> readBack;
        juce::MemoryBlock componentBack;

        auto restoreAndRead = [&]
        {
            p.setStateInformation (project.getData(), (int) project.getSize());

            for (auto& [name, param] : params)
                readBack[name] = param->getValue();

            componentBack = componentStateOf (p);
        };

        if (caller == Caller::messageThread)
        {
            restoreAndRead();
        }
        else
        {
            // JUCE's hosting takes the message thread's lock for the call, as hosts do.
            std::atomic<bool> done { false };
            std::thread host ([&] { restoreAndRead(); done = true; });
            testhelpers::pumpUntil ([&] { return done.load(); }, 20000);
            host.join();
        }

        for (auto& kept : keptParameters)
            EXPECT_NEAR (readBack[kept.name], kept.keptIn == KeptIn::project ? saved.at (kept.name) : moved.at (kept.name), 1.0e-6f)
                << kept.name;

        const auto treeBack = juce::ValueTree::readFromData (componentBack.getData(), componentBack.getSize());
        EXPECT_TRUE (treeBack.isEquivalentTo (projectTree)) << treeBack.toXmlString() << "\nexpected\n" << projectTree.toXmlString();
        EXPECT_TRUE (componentBack.matches (projectComponent.getData(), projectComponent.getSize()));

        // Once the slower parts have loaded on the plug-in's threads, nothing has moved.
        testhelpers::pumpMessages (1000);

        for (auto& kept : keptParameters)
            EXPECT_NEAR (params.at (kept.name)->getValue(), readBack[kept.name], 1.0e-6f) << kept.name;

        EXPECT_TRUE (processorStateOf (p).isEquivalentTo (projectTree));
    }
}

TEST (Vst3PluginHost, DrumLoopThroughTheLoadedPluginComesOutAsNotes)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    const double rate = 48000.0;
    const int blockSize = 480;
    auto loaded = loadBuiltPlugin (rate, blockSize);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;

    auto& p = *loaded.instance;
    TestTransport transport (rate, 120.0);
    prepareWithTransport (p, transport, rate, blockSize);

    // Settings an earlier instance saved load shortly after start-up; once they are in, the
    // thresholds go back to their defaults, which this test is about.
    testhelpers::pumpMessages (1000);
    for (auto* param : p.getParameters())
        if (param->getName (64) == "Mag Threshold" || param->getName (64) == "Var Threshold")
            param->setValueNotifyingHost (param->getDefaultValue());

    const auto notes = playDrumLoop (p, transport, rate, blockSize, 4).notes;

    p.releaseResources();

    EXPECT_FALSE (notes.isEmpty());
    for (auto n : notes)
    {
        EXPECT_GE (n, 64);
        EXPECT_LE (n, 69);
    }
}

TEST (Vst3PluginHost, ModulatorsLinksAndLearnedSoundsSurviveAHostProject)
{
    auto first = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (first.instance, nullptr) << first.error;

    // Prepared, so the engine runs at a window of its own and takes the learned sounds in.
    first.instance->setPlayConfigDetails (2, 2, 44100.0, 512);
    first.instance->prepareToPlay (44100.0, 512);

    // A host can only hand the plug-in a state, so the modulators, links and learned sound go in
    // through one: the plug-in's own state with two modulators and a fingerprint written into it.
    auto crafted = processorStateOf (*first.instance);
    auto session = crafted.getChildWithName ("GrooveLathe");
    ASSERT_TRUE (session.isValid()) << crafted.toXmlString();

    session.setProperty ("numOfMods", 2, nullptr);

    for (const auto& entry : { std::make_tuple (0, 0, 6, 0.5), std::make_tuple (1, 7, 7, -0.25) })
    {
        juce::ValueTree mod ("mod" + juce::String (std::get<0> (entry)));
        mod.setProperty ("modType", std::get<1> (entry), nullptr);
        juce::ValueTree link ("link");
        link.setProperty ("paramIndex", std::get<2> (entry), nullptr);
        link.setProperty ("scalar", std::get<3> (entry), nullptr);
        mod.getOrCreateChildWithName ("modLinks", nullptr).appendChild (link, nullptr);
        session.removeChild (session.getChildWithName (mod.getType()), nullptr);
        session.appendChild (mod, nullptr);
    }

    // Each slot gets a fingerprint of another size (the window of another tempo or rate, and
    // one no window has): every one must stay, whatever size the engine runs at now.
    auto learned = session.getOrCreateChildWithName ("session", nullptr);
    learned.setProperty ("recMidi", false, nullptr);
    const int frameSizes[] = { 4410, 4096, 2048, 8192, 1024, 16384 };

    for (int slot = 0; slot < 6; ++slot)
    {
        juce::Array<juce::var> onset;
        for (int i = 0; i < 2 * frameSizes[slot]; ++i)
            onset.add (i < frameSizes[slot] ? (double) ((i % 64) - 32) / 64.0 : 0.0);

        learned.getOrCreateChildWithName ("FP" + juce::String (slot), nullptr)
               .setProperty ("onsetAudio", onset, nullptr)
               .setProperty ("onset_pos", 12, nullptr)
               .setProperty ("magnitudeThreshold", -20.0 - slot, nullptr);
    }

    setProcessorState (*first.instance, crafted);

    auto hasWhatWasGiven = [] (const juce::ValueTree& tree)
    {
        auto s = tree.getChildWithName ("GrooveLathe");
        auto link0 = s.getChildWithName ("mod0").getChildWithName ("modLinks").getChild (0);
        int fingerprints = 0;
        for (int slot = 0; slot < 6; ++slot)
            if (s.getChildWithName ("session").getChildWithName ("FP" + juce::String (slot)).getProperty ("onsetAudio").getArray() != nullptr)
                ++fingerprints;

        return (int) s.getProperty ("numOfMods") == 2
            && (int) link0.getProperty ("paramIndex", -1) == 6
            && (int) s.getChildWithName ("mod1").getProperty ("modType") == 7
            && s.getChildWithName ("session").hasProperty ("recMidi")
            && ! (bool) s.getChildWithName ("session").getProperty ("recMidi")
            && fingerprints == 6
            && (double) s.getChildWithName ("session").getChildWithName ("FP5").getProperty ("magnitudeThreshold") == -25.0;
    };

    // The state reads as given at once, and still once the engine has taken the fingerprints in
    // (its load thread is done within a few seconds): all six of them.
    auto fingerprintsKept = [] (const juce::ValueTree& tree)
    {
        int kept = 0;
        for (int slot = 0; slot < 6; ++slot)
            if (tree.getChildWithName ("GrooveLathe").getChildWithName ("session").getChildWithName ("FP" + juce::String (slot))
                    .getProperty ("onsetAudio").getArray() != nullptr)
                ++kept;

        return kept;
    };

    juce::ValueTree loaded = processorStateOf (*first.instance);
    EXPECT_TRUE (hasWhatWasGiven (loaded) && fingerprintsKept (loaded) == 6) << "at once";

    testhelpers::pumpMessages (3000);
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        loaded = processorStateOf (*first.instance);
        return hasWhatWasGiven (loaded);
    }, 8000)) << loaded.toXmlString();

    ASSERT_EQ (fingerprintsKept (loaded), 6) << loaded.toXmlString();

    for (int slot = 0; slot < 6; ++slot)
    {
        const auto* kept = loaded.getChildWithName ("GrooveLathe").getChildWithName ("session")
                                 .getChildWithName ("FP" + juce::String (slot)).getProperty ("onsetAudio").getArray();

        ASSERT_NE (kept, nullptr) << slot;
        ASSERT_EQ (kept->size(), 2 * frameSizes[slot]);
        for (int i = 0; i < kept->size(); ++i)
            ASSERT_EQ ((double) (*kept)[i], i < frameSizes[slot] ? (double) ((i % 64) - 32) / 64.0 : 0.0) << slot << " " << i;
    }

    // The project as the host saves it now, reopened in a fresh instance.
    juce::MemoryBlock project;
    first.instance->getStateInformation (project);

    auto second = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (second.instance, nullptr) << second.error;
    second.instance->setStateInformation (project.getData(), (int) project.getSize());

    juce::ValueTree reopened;
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        reopened = processorStateOf (*second.instance);
        return reopened.isEquivalentTo (loaded);
    }, 8000)) << reopened.toXmlString() << "\nexpected\n" << loaded.toXmlString();

    auto link1 = reopened.getChildWithName ("GrooveLathe").getChildWithName ("mod1").getChildWithName ("modLinks").getChild (0);
    EXPECT_EQ ((int) link1.getProperty ("paramIndex"), 7);
    EXPECT_DOUBLE_EQ ((double) link1.getProperty ("scalar"), -0.25);

    const auto& params1 = first.instance->getParameters();
    const auto& params2 = second.instance->getParameters();
    ASSERT_EQ (params1.size(), params2.size());

    for (int i = 0; i < params1.size(); ++i)
        EXPECT_FLOAT_EQ (params2[i]->getValue(), params1[i]->getValue()) << params1[i]->getName (64);
}

namespace
{
    /** A note-on the plug-in sent on channel 1: where its hit lies in the host's time (the time
        it left, less the latency the plug-in reports) and its number. */
    struct SentNote
    {
        juce::int64 time;
        int number;
    };

    /** The loop (repeated) through the plug-in from host time `from` on, for `length` samples, as
        a host rendering offline does: the transport at the host time, the loop aligned to it. */
    std::vector<SentNote> renderLoop (juce::AudioPluginInstance& p, TestTransport& transport, const juce::AudioBuffer<float>& loop,
                                      juce::int64 from, juce::int64 length, int blockSize)
    {
        std::vector<SentNote> notes;
        const int loopLength = loop.getNumSamples();
        juce::AudioBuffer<float> buffer (2, blockSize);

        for (auto t = from; t + blockSize <= from + length; t += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, loop.getSample (ch, (int) ((t + i) % loopLength)));

            transport.moveTo (t);
            juce::MidiBuffer midi;
            processAsHost (p, buffer, midi);

            for (const auto m : midi)
                if (m.getMessage().isNoteOn() && m.getMessage().getChannel() == 1)
                    notes.push_back ({ t + m.samplePosition, m.getMessage().getNoteNumber() });
        }

        // The window follows the host's tempo from the first block on, and the plug-in tells
        // the host its latency from the message thread.
        testhelpers::pumpMessages (300);
        const auto latency = p.getLatencySamples();

        for (auto& n : notes)
            n.time -= latency;

        return notes;
    }

    /** What one hit of a run got: which hit of the loop it was, and the numbers of the notes
        within 25 ms of it. */
    struct HeardHit
    {
        size_t onset;
        std::set<int> numbers;
    };

    /** Every hit of the loop a run played between host times from and to, with its notes. */
    std::vector<HeardHit> hitsOf (const kitloop::Rendered& loop, const std::vector<SentNote>& notes,
                                  juce::int64 from, juce::int64 to, double rate)
    {
        std::vector<HeardHit> hits;
        const auto loopLength = (juce::int64) loop.audio.getNumSamples();
        const auto tolerance = (juce::int64) (0.025 * rate);

        for (auto pass = from / loopLength * loopLength; pass < to; pass += loopLength)
        {
            for (size_t i = 0; i < loop.onsets.size(); ++i)
            {
                const auto time = pass + loop.onsets[i].time;

                if (time < from || time >= to)
                    continue;

                HeardHit hit { i, {} };

                for (const auto& n : notes)
                    if (std::abs (n.time - time) <= tolerance)
                        hit.numbers.insert (n.number);

                hits.push_back (hit);
            }
        }

        return hits;
    }

    /** The learned sounds a state holds: per slot, everything stored of its sound (samples, mel
        change, body, the hit's make-up and level), what a reopened project matches with. */
    using LearnedSounds = std::map<int, std::vector<juce::var>>;

    LearnedSounds learnedSoundsOf (const juce::ValueTree& processorState)
    {
        LearnedSounds sounds;
        const auto session = processorState.getChildWithName ("GrooveLathe").getChildWithName ("session");

        for (int slot = 0; slot < 6; ++slot)
        {
            const auto fp = session.getChildWithName ("FP" + juce::String (slot));

            if (fp.getProperty ("onsetAudio").isArray())
                for (auto key : { "onsetAudio", "melSpecChange", "melSpecBody", "hitShape", "hitLevel" })
                    sounds[slot].push_back (fp.getProperty (key));
        }

        return sounds;
    }

    /** How many of the learned sounds a state holds as they were saved. */
    int soundsKept (const LearnedSounds& saved, const LearnedSounds& written)
    {
        int kept = 0;

        for (const auto& [slot, sound] : saved)
            if (const auto w = written.find (slot); w != written.end() && w->second == sound)
                ++kept;

        return kept;
    }

    /** Expects a state the plug-in wrote to hold every saved sound as it was saved, and no other;
        returns how many it kept. */
    int expectSoundsKept (const LearnedSounds& saved, const juce::MemoryBlock& state, const char* when)
    {
        const auto written = learnedSoundsOf (processorStateIn (state));
        const auto kept = soundsKept (saved, written);
        EXPECT_EQ (kept, (int) saved.size()) << when;
        EXPECT_EQ (written.size(), saved.size()) << when;
        return kept;
    }

    /** A loaded plug-in prepared as a host rendering offline prepares it, at the shipped
        thresholds (once the settings an earlier instance stored have come in). A project given
        goes in as a host reopening it hands it over: before the plug-in is prepared, and what
        the plug-in writes of its state at once then goes into `atOnce`. */
    std::unique_ptr<juce::AudioPluginInstance> offlinePlugin (double rate, int blockSize, TestTransport& transport,
                                                              const juce::MemoryBlock* project = nullptr,
                                                              juce::MemoryBlock* atOnce = nullptr)
    {
        auto loaded = loadBuiltPlugin (rate, blockSize);

        if (loaded.instance == nullptr)
        {
            ADD_FAILURE() << loaded.error;
            return {};
        }

        auto& p = *loaded.instance;
        p.setNonRealtime (true);

        if (project != nullptr)
        {
            p.setStateInformation (project->getData(), (int) project->getSize());

            if (atOnce != nullptr)
                p.getStateInformation (*atOnce);
        }

        prepareWithTransport (p, transport, rate, blockSize);
        testhelpers::pumpMessages (1000);

        for (auto* param : p.getParameters())
            if (param->getName (64) == "Mag Threshold" || param->getName (64) == "Var Threshold")
                param->setValueNotifyingHost (param->getDefaultValue());

        return std::move (loaded.instance);
    }

    /** The share of the hits that got exactly the note the first instance gave the same hit of
        the loop (hits it gave no single note are left out), and how many were compared. */
    std::pair<double, int> agreement (const std::vector<HeardHit>& hits, const std::map<size_t, int>& reference)
    {
        int compared = 0, same = 0;

        for (const auto& hit : hits)
        {
            const auto ref = reference.find (hit.onset);

            if (ref == reference.end())
                continue;

            ++compared;
            same += hit.numbers == std::set<int> { ref->second } ? 1 : 0;
        }

        return { compared > 0 ? (double) same / compared : 0.0, compared };
    }
}

TEST (Vst3PluginHost, AReopenedProjectPlaysEachLearnedDrumOnItsNoteFromTheFirstHit)
{
    // Two loops, each learned by one instance and reopened in another that hears the loop from
    // its second beat on: it first hears another drum than the first instance did. The reopened
    // instance is then prepared again at another rate and block size, as a host whose device
    // changed does, and hears the loop at that rate: twice the first, so that the window (a power
    // of two) lasts as long as the one the sounds were learned with. One reopened instance is
    // given the project once prepared, the other before it is prepared, as most hosts do.
    struct Case
    {
        kitloop::LoopSpec spec;
        double otherRate;
        int otherBlock;
        bool restoreBeforePrepare;
    };

    // Two loops of the accuracy set (one with tom fills), each one pass of its bars long.
    auto onePass = [] (const juce::String& name)
    {
        for (auto spec : kitloop::accuracySet())
        {
            if (spec.name == name)
            {
                spec.numBars = (int) spec.bars.size();
                return spec;
            }
        }

        ADD_FAILURE() << "no loop " << name;
        return kitloop::LoopSpec {};
    };

    const std::vector<Case> cases { { onePass ("forzee 120 4/4 48k stereo"), 96000.0, 256, false },
                                    { onePass ("pearl 170 4/4 44k mono"), 88200.0, 1024, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.spec.name.toStdString());

        if (! kitloop::isAvailable (c.spec))
            GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

        const auto loop = kitloop::render (c.spec);
        const auto loopLength = (juce::int64) loop.audio.getNumSamples();
        const double rate = c.spec.rate;
        const int blockSize = 512;
        // The host starts just before the loop's second beat: the first hit heard is the one there.
        auto secondBeat = [&c] (double r) { return (juce::int64) std::llround ((60.0 / c.spec.bpm - 0.05) * r); };
        const auto start = secondBeat (rate);
        const int passes = juce::jmax (2, 8 / c.spec.numBars);     // at least eight bars

        // The first instance learns the loop; what it plays in the last pass is what each hit is.
        std::map<size_t, int> reference;
        juce::MemoryBlock project;
        LearnedSounds learned;
        {
            TestTransport transport (rate, c.spec.bpm);
            auto first = offlinePlugin (rate, blockSize, transport);
            ASSERT_NE (first, nullptr);

            const auto length = passes * loopLength;
            const auto notes = renderLoop (*first, transport, loop.audio, 0, length + loopLength / 4, blockSize);

            for (const auto& hit : hitsOf (loop, notes, length - loopLength, length, rate))
                if (hit.numbers.size() == 1)
                    reference[hit.onset] = *hit.numbers.begin();

            first->releaseResources();
            first->getStateInformation (project);
            learned = learnedSoundsOf (processorStateIn (project));
        }

        ASSERT_GE (reference.size(), loop.onsets.size() * 9 / 10) << "the first instance heard the loop";
        ASSERT_GE (learned.size(), 3u) << "the first instance learned the loop's drums";

        // The project reopened: the state the new instance writes at once, and a few seconds
        // later, before it has played anything, holds every learned sound as it was saved.
        // A host hands the project over before or after preparing the plug-in.
        TestTransport transport (rate, c.spec.bpm);
        juce::MemoryBlock atOnce, later, again;
        auto second = c.restoreBeforePrepare ? offlinePlugin (rate, blockSize, transport, &project, &atOnce)
                                             : offlinePlugin (rate, blockSize, transport);
        ASSERT_NE (second, nullptr);

        if (! c.restoreBeforePrepare)
        {
            second->setStateInformation (project.getData(), (int) project.getSize());
            second->getStateInformation (atOnce);
        }

        const auto keptAtOnce = expectSoundsKept (learned, atOnce, "right after the restore");
        testhelpers::pumpMessages (3000);
        second->getStateInformation (later);
        const auto keptLater = expectSoundsKept (learned, later, "three seconds after the restore");

        // From its second beat on, for as many passes: each hit plays the note it played before,
        // from the first hit on.
        const auto notes = renderLoop (*second, transport, loop.audio, start, passes * loopLength + loopLength / 4, blockSize);
        const auto heard = hitsOf (loop, notes, start, start + passes * loopLength, rate);
        const auto [agreed, compared] = agreement (heard, reference);
        EXPECT_GE (agreed, 0.95) << "of " << compared << " hits";
        EXPECT_GE (compared, (int) heard.size() * 9 / 10);

        const auto firstHeard = std::find_if (heard.begin(), heard.end(), [&] (const HeardHit& h) { return reference.count (h.onset) > 0; });
        ASSERT_NE (firstHeard, heard.end());
        EXPECT_TRUE (firstHeard->numbers == std::set<int> { reference[firstHeard->onset] })
            << "the first hit, " << loop.onsets[firstHeard->onset].label << ", got " << firstHeard->numbers.size() << " notes";

        // Prepared again at another rate and block size: it keeps every sound it had, and hears
        // the loop at that rate as it did.
        const auto beforeAgain = learnedSoundsOf (processorStateOf (*second));
        second->releaseResources();
        TestTransport otherTransport (c.otherRate, c.spec.bpm);
        second->setPlayHead (&otherTransport);
        second->setPlayConfigDetails (2, 2, c.otherRate, c.otherBlock);
        second->prepareToPlay (c.otherRate, c.otherBlock);
        testhelpers::pumpMessages (300);
        second->getStateInformation (again);
        EXPECT_GE (beforeAgain.size(), learned.size()) << "after playing";
        const auto keptAgain = expectSoundsKept (beforeAgain, again, "after the second prepare");

        auto otherSpec = c.spec;
        otherSpec.rate = c.otherRate;
        const auto otherLoop = kitloop::render (otherSpec);
        ASSERT_EQ (otherLoop.onsets.size(), loop.onsets.size());
        const auto otherLength = (juce::int64) otherLoop.audio.getNumSamples();
        const auto otherStart = secondBeat (c.otherRate);
        const auto otherNotes = renderLoop (*second, otherTransport, otherLoop.audio, otherStart, passes * otherLength + otherLength / 4, c.otherBlock);
        const auto otherHeard = hitsOf (otherLoop, otherNotes, otherStart, otherStart + passes * otherLength, c.otherRate);
        const auto [agreedAgain, comparedAgain] = agreement (otherHeard, reference);
        EXPECT_GE (agreedAgain, 0.95) << "of " << comparedAgain << " hits at " << c.otherRate << " Hz";

        second->releaseResources();
        second->setPlayHead (nullptr);

        std::printf ("[ reopen   ] %s: %d%% of %d hits on the first instance's note after the reopen, %d%% of %d at %g Hz; "
                     "state %zu bytes saved, %zu at once, %zu three seconds on, %zu after the second prepare; "
                     "%zu sounds learned, %d kept at once, %d three seconds on, %d of %zu through the second prepare\n",
                     c.spec.name.toRawUTF8(), (int) std::lround (100.0 * agreed), compared, (int) std::lround (100.0 * agreedAgain),
                     comparedAgain, c.otherRate, project.getSize(), atOnce.getSize(), later.getSize(), again.getSize(), learned.size(),
                     keptAtOnce, keptLater, keptAgain, beforeAgain.size());
    }
}

namespace
{
    struct ReplayRun
    {
        juce::Array<float> blockPeaks;
        juce::Array<int> notes;
        juce::Array<float> output;
        juce::MidiBuffer noteOns;
        bool clipsLoaded = false;
        juce::String error;
    };

    /** The drum loop through the loaded plug-in, heard on "Beats" only, at the shipped analysis
        settings and, when given, one clip per sample player handed over through the plug-in's
        state. */
    ReplayRun replayDrumLoop (const juce::Array<juce::File>& clips, int numBars)
    {
        ReplayRun run;
        const double rate = 48000.0;
        const int blockSize = 480;
        auto loaded = loadBuiltPlugin (rate, blockSize);

        if (loaded.instance == nullptr)
        {
            run.error = loaded.error;
            return run;
        }

        auto& p = *loaded.instance;
        TestTransport transport (rate, 120.0);
        prepareWithTransport (p, transport, rate, blockSize);
        testhelpers::pumpMessages (300);

        auto state = processorStateOf (p);
        auto session = state.getChildWithName ("GrooveLathe");

        if (! session.isValid())
        {
            run.error = "no session in the plug-in's state";
            return run;
        }

        // Every fingerprint slot's stored gates are the shipped ones (a stored session carries them).
        auto learned = session.getOrCreateChildWithName ("session", nullptr);
        for (int slot = 0; slot < 6; ++slot)
            learned.getOrCreateChildWithName ("FP" + juce::String (slot), nullptr)
                   .setProperty ("magnitudeThreshold", FingerprintSlot::defaultMagnitudeThreshold, nullptr)
                   .setProperty ("varianceThreshold", FingerprintSlot::defaultVarianceThreshold, nullptr);

        for (int i = 0; i < clips.size(); ++i)
        {
            auto player = session.getChildWithName ("Sampler" + juce::String (i)).getChildWithName ("SamplePlayer");

            if (! player.isValid())
            {
                run.error = "no state of sample player " + juce::String (i);
                return run;
            }

            auto s = player.getOrCreateChildWithName ("samplePlayer", nullptr);
            s.setProperty ("fileToLoad", clips[i].getFullPathName(), nullptr);
            s.setProperty ("path", clips[i].getFullPathName(), nullptr);
        }

        setProcessorState (p, state);

        // A player's state names its clip from the restore on, while the clip itself loads on
        // the player's threads; what is heard is measured in the last bars only.
        run.clipsLoaded = testhelpers::pumpUntil ([&]
        {
            auto now = processorStateOf (p).getChildWithName ("GrooveLathe");
            for (int i = 0; i < clips.size(); ++i)
                if (now.getChildWithName ("Sampler" + juce::String (i)).getChildWithName ("SamplePlayer")
                       .getChildWithName ("samplePlayer").getProperty ("fileToLoad").toString() != clips[i].getFullPathName())
                    return false;
            return now.getChildWithName ("session").getChildWithName ("FP5").hasProperty ("magnitudeThreshold");
        }, 15000);

        // The settings file brings back thresholds an earlier instance stored; the shipped ones go
        // back in after it.
        testhelpers::pumpMessages (1000);

        auto& params = p.getParameters();
        auto setInUnits = [&params] (int index, const juce::String& text)
        {
            if (auto* param = params[index])
                param->setValueNotifyingHost (param->getValueForText (text));
        };

        if (auto* crossfade = params[3])
            crossfade->setValueNotifyingHost (1.0f);    // only the Beats path is heard

        setInUnits (4, juce::String (FingerprintSlot::defaultMagnitudeThreshold));    // "Mag Threshold"
        setInUnits (5, juce::String (FingerprintSlot::defaultVarianceThreshold));     // "Var Threshold"

        const auto playback = playDrumLoop (p, transport, rate, blockSize, numBars);
        run.blockPeaks = playback.blockPeaks;
        run.notes = playback.notes;
        run.output = playback.output;
        run.noteOns = playback.noteOns;

        p.releaseResources();
        p.setPlayHead (nullptr);
        return run;
    }
}

TEST (Vst3PluginHost, ClipsGivenThroughTheStateReplayTheDrumLoopOnBeats)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "Debian's hydrogen-drumkits package is not installed";

    // Six clips the test writes, one per sample player: a decaying tone of its own pitch, so
    // what comes out tells which player's clip is sounding.
    const double rate = 48000.0;
    const double tones[] = { 300.0, 450.0, 675.0, 1000.0, 1500.0, 2250.0 };
    const auto folder = testhelpers::testHome().getChildFile ("replay-clips");
    ASSERT_TRUE (folder.createDirectory());
    juce::Array<juce::File> clips;

    for (int i = 0; i < 6; ++i)
    {
        const int length = (int) (0.2 * rate);
        juce::AudioBuffer<float> tone (2, length);

        for (int k = 0; k < length; ++k)
            for (int ch = 0; ch < 2; ++ch)
                tone.setSample (ch, k, 0.5f * (float) (std::sin (juce::MathConstants<double>::twoPi * tones[i] * k / rate)
                                                       * std::exp (-8.0 * k / length)));

        const auto file = folder.getChildFile ("tone " + juce::String (i + 1) + ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, length));
        clips.add (file);
    }

    const int bars = 4;
    const auto silent = replayDrumLoop ({}, bars);
    ASSERT_TRUE (silent.error.isEmpty()) << silent.error;
    const auto replayed = replayDrumLoop (clips, bars);
    ASSERT_TRUE (replayed.error.isEmpty()) << replayed.error;
    ASSERT_TRUE (replayed.clipsLoaded);

    // Both runs recognised the hits: what differs is only whether the players had clips.
    EXPECT_FALSE (silent.notes.isEmpty());
    EXPECT_FALSE (replayed.notes.isEmpty());

    // In the last two bars: without clips the Beats path stays silent (the Thru path is faded
    // out to -94 dB); with them every half bar holds replayed drums.
    const int blocksPerBar = (int) (4 * 60.0 / 120.0 * rate) / 480;
    const int blocksPerHalfBar = blocksPerBar / 2;
    ASSERT_EQ (replayed.blockPeaks.size(), bars * blocksPerBar);

    for (int half = 2 * (bars - 2); half < 2 * bars; ++half)
    {
        float withClips = 0.0f, withoutClips = 0.0f;

        for (int k = 0; k < blocksPerHalfBar; ++k)
        {
            withClips = juce::jmax (withClips, replayed.blockPeaks[half * blocksPerHalfBar + k]);
            withoutClips = juce::jmax (withoutClips, silent.blockPeaks[half * blocksPerHalfBar + k]);
        }

        EXPECT_GT (withClips, 0.05f) << "half bar " << half;
        EXPECT_LT (withoutClips, 0.001f) << "half bar " << half;
    }

    // What sounds is the clips of the players the notes went to: each note's tone rings out
    // somewhere in the last two bars (measured over 50 ms windows, as each hit starts afresh).
    const int tail = 2 * blocksPerBar * 480;
    ASSERT_EQ (replayed.output.size(), bars * blocksPerBar * 480);
    const auto* lastBars = replayed.output.getRawDataPointer() + replayed.output.size() - tail;

    auto loudestAt = [&] (double frequency)
    {
        const int window = (int) (0.05 * rate);
        double loudest = 0.0;

        for (int start = 0; start + window <= tail; start += window / 2)
            loudest = juce::jmax (loudest, testsignals::amplitudeAt (lastBars + start, window, frequency / rate));

        return loudest;
    };

    juce::Array<int> lateNotes;
    for (const auto m : replayed.noteOns)
        if (m.samplePosition >= replayed.output.size() - tail)
            lateNotes.addIfNotAlreadyThere (m.getMessage().getNoteNumber());

    EXPECT_FALSE (lateNotes.isEmpty());

    for (auto note : lateNotes)
    {
        ASSERT_TRUE (note >= 64 && note < 70) << note;
        EXPECT_GT (loudestAt (tones[note - 64]), 0.03) << "the tone of player " << note - 64;
    }

    folder.deleteRecursively();
}

TEST (Vst3PluginHost, TheEditorLeavesRoomForTheModulationStripUnderThePage)
{
    auto loaded = loadBuiltPlugin (44100.0, 512);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;
    ASSERT_TRUE (loaded.instance->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (loaded.instance->createEditor());
    ASSERT_NE (editor, nullptr);

    // The product page is 700 x 550 under a 25-pixel top bar, in a 4-pixel margin; the strip adds a
    // 2-pixel gap and 150 pixels under it, and the frame keeps 4 pixels below. The frame keeps that
    // aspect whatever width it was given (without the strip it would be about 0.82).
    ASSERT_GT (editor->getWidth(), 0);
    EXPECT_NEAR ((double) editor->getHeight() / (double) editor->getWidth(),
                 (25.0 + 550.0 + 2.0 + 150.0 + 4.0 + 4.0) / (700.0 + 8.0), 0.01);
    editor = nullptr;
}

namespace
{
    /** Times a thread of this process has been switched in so far (it gave up the processor or
        was made to). */
    long long contextSwitchesOf (int tid)
    {
        const auto status = juce::File ("/proc/self/task/" + juce::String (tid) + "/status").loadFileAsString();
        long long total = 0;

        for (const auto& line : juce::StringArray::fromLines (status))
            if (line.startsWith ("voluntary_ctxt_switches") || line.startsWith ("nonvoluntary_ctxt_switches"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

        return total;
    }

    /** The threads besides the main one that carry the process's name: those whose own name is
        longer than Linux allows, JUCE's plug-in wrapper's "JUCE Plugin Message Thread" among them. */
    juce::Array<int> threadsNamedLikeTheProcess()
    {
        const auto processName = juce::File ("/proc/self/comm").loadFileAsString().trim();
        juce::Array<int> tids;

        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const int tid = task.getFileName().getIntValue();

            if (tid != (int) getpid() && task.getChildFile ("comm").loadFileAsString().trim() == processName)
                tids.add (tid);
        }

        return tids;
    }
}

TEST (Vst3PluginHost, TheWrapperMessageThreadSleepsWhileNoEditorIsOpen)
{
    auto loaded = loadBuiltPlugin (48000.0, 512);
    ASSERT_NE (loaded.instance, nullptr) << loaded.error;

    auto& p = *loaded.instance;
    TestTransport transport (48000.0, 120.0);
    prepareWithTransport (p, transport, 48000.0, 512);
    testhelpers::pumpMessages (500);

    // Without an editor the plug-in's messages run on the wrapper's own thread, which would look
    // for work every millisecond: while blocks go through, it must only wake for work.
    const auto wrapperThreads = threadsNamedLikeTheProcess();
    ASSERT_FALSE (wrapperThreads.isEmpty());

    auto wakes = [&wrapperThreads]
    {
        long long total = 0;
        for (auto tid : wrapperThreads)
            total += contextSwitchesOf (tid);
        return total;
    };

    const int blocks = 200;
    const auto before = wakes();
    juce::AudioBuffer<float> buffer (2, 512);

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        transport.moveTo ((juce::int64) b * 512);
        juce::MidiBuffer midi;
        processAsHost (p, buffer, midi);
        juce::Thread::sleep (5);
    }

    const auto woken = wakes() - before;
    EXPECT_LT (woken, blocks / 2) << "the wrapper's message thread woke " << woken << " times in " << blocks << " blocks";

    // It still runs the plug-in's messages: a clip given through the state is loaded (the load
    // ends on the message thread) and named in the state again.
    const auto clip = testhelpers::testHome().getChildFile ("idle-clip.wav");
    {
        juce::AudioBuffer<float> tone (2, 4800);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                tone.setSample (ch, i, 0.25f * (float) std::sin (0.05 * i));

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (clip), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples()));
    }

    auto state = processorStateOf (p);
    auto player = state.getChildWithName ("GrooveLathe").getChildWithName ("Sampler0").getChildWithName ("SamplePlayer");
    ASSERT_TRUE (player.isValid());
    player.getOrCreateChildWithName ("samplePlayer", nullptr).setProperty ("fileToLoad", clip.getFullPathName(), nullptr);
    setProcessorState (p, state);

    EXPECT_TRUE (testhelpers::pumpUntil ([&]
    {
        return processorStateOf (p).getChildWithName ("GrooveLathe").getChildWithName ("Sampler0").getChildWithName ("SamplePlayer")
                   .getChildWithName ("samplePlayer").getProperty ("fileToLoad").toString() == clip.getFullPathName();
    }, 15000));

    p.releaseResources();
    p.setPlayHead (nullptr);
}
