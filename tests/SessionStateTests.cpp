// The plug-in state handed to hosts and the session tree inside it: writing, restoring (the values
// at once, the slower parts on the load-save thread), the legacy forms still read, and damaged input.

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "ParamTestProcessor.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "modulation/MetaMod.h"
#include "engine/GrooveLatheProc.h"
#include "engine/MultiBandEQProcessor.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "HostCall.h"

namespace
{
    juce::ValueTree stateTreeOf (InternalPlugin& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return juce::ValueTree::readFromData (block.getData(), block.getSize());
    }

    void setState (InternalPlugin& p, const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        p.setStateInformation (out.getData(), (int) out.getDataSize());
    }

    /** A processor holding something of everything a session keeps. */
    void fillProcessor (ParamTestProcessor& p)
    {
        p.cutoff->setValueInUnits (5000.0f);
        p.drive->setValueInUnits (7.5f);
        p.thru->setValueInUnits (-12.0f);
        p.hidden->setValueInUnits (0.75f);
        p.inNode.volume.setValueInUnits (-6.0f);
        p.outNode.pan.setValueInUnits (0.25f);
        p.extraWord = "kept";
        p.learned = "three sounds";

        p.setNumMods (2);
        p.setModType (1, AutoMod::MIDI);
        p.getMainMod (1)->addLink (p.cutoff, 0.5f);
        p.getMainMod (1)->addLink (p.drive, -0.25f);
        p.getMainMod (0)->addLink (p.drive, 1.0f);

        auto meta = p.addMetaMod();
        meta->getMetaParam()->setValueInUnits (-40.0f);
        meta->addLink (p.cutoff, 0.75f);

        p.meta.setProperty ("name", "My Preset", nullptr);
    }

    struct LinkView { int param; float scalar; };

    juce::Array<LinkView> linksOf (InternalPlugin& p, AutoMod* mod)
    {
        juce::Array<LinkView> result;

        for (const auto& link : mod->links)
        {
            int index = -1;

            for (int i = 0; i < p.getNumParams(); ++i)
                if (p.getParam (i) == link.target.get())
                    index = i;

            result.add ({ index, link.scalar });
        }

        return result;
    }

    /** Every file under a folder with its content, to see that nothing was rewritten or removed. */
    std::map<juce::String, juce::MemoryBlock> snapshotFiles (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> files;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        {
            juce::MemoryBlock content;

            if (entry.getFile().existsAsFile())
                entry.getFile().loadFileAsData (content);

            files[entry.getFile().getFullPathName()] = content;
        }

        return files;
    }
}

//==============================================================================
TEST (SessionState, WrittenTreeFollowsTheSessionFormat)
{
    ParamTestProcessor p;
    fillProcessor (p);
    p.meta.appendChild (juce::ValueTree ("asset").setProperty ("id", 42, nullptr), nullptr);

    auto root = stateTreeOf (p);
    ASSERT_TRUE (root.hasType ("state"));
    EXPECT_TRUE (root.getChild (0).hasType ("asset"));
    EXPECT_EQ (root.getProperty ("name").toString(), "My Preset");

    auto session = root.getChildWithName ("ParamTest");
    ASSERT_TRUE (session.isValid()) << root.toXmlString();

    // The learned state travels with the host's project.
    EXPECT_TRUE (session.getChild (0).hasType ("session"));
    EXPECT_EQ (session.getChildWithName ("session").getProperty ("learned").toString(), "three sounds");

    // Save mode 0 only; mode 1 lives in the settings file, mode 2 only there.
    const std::pair<const char*, bool> nodes[] = {
        { "intPlugEnabled", true }, { "Cutoff", true }, { "Drive", true }, { "ThruLevel", false },
        { "Hidden", false }, { "inNode", true }, { "outNode", true }, { "extra", true },
    };

    for (const auto& n : nodes)
        EXPECT_EQ (session.getChildWithName (n.first).isValid(), n.second) << n.first;

    EXPECT_EQ ((int) session.getProperty ("numOfMods"), 2);
    EXPECT_EQ ((int) session.getProperty ("numOfMetaMods"), 1);
    EXPECT_EQ ((int) session.getProperty ("numOfMidiMods"), 0);
    EXPECT_EQ (session.getProperty ("loaded_preset").toString(), "My Preset");

    auto mod1 = session.getChildWithName ("mod1");
    EXPECT_EQ ((int) mod1.getProperty ("modType"), AutoMod::MIDI);
    auto links = mod1.getChildWithName ("modLinks");
    ASSERT_EQ (links.getNumChildren(), 2);
    EXPECT_EQ ((int) links.getChild (0).getProperty ("paramIndex"), 0);
    EXPECT_DOUBLE_EQ ((double) links.getChild (0).getProperty ("scalar"), 0.5);
    EXPECT_EQ ((int) links.getChild (1).getProperty ("paramIndex"), 1);
    EXPECT_DOUBLE_EQ ((double) links.getChild (1).getProperty ("scalar"), -0.25);

    auto metaMod = session.getChildWithName ("metaMod0");
    EXPECT_EQ ((int) metaMod.getProperty ("modType"), AutoMod::META);
    EXPECT_TRUE (metaMod.getChildWithName ("Meta").isValid());

    // A link to a parameter of no list of this processor is an empty "link"; without a name
    // there is no "loaded_preset".
    MidiParam stranger ("Stranger", juce::NormalisableRange<float> (0.0f, 1.0f));
    p.getMainMod (0)->addLink (&stranger, 0.3f);
    p.meta.removeProperty ("name", nullptr);
    p.learned = {};
    session = stateTreeOf (p).getChildWithName ("ParamTest");
    auto strangerLink = session.getChildWithName ("mod0").getChildWithName ("modLinks").getChild (1);
    EXPECT_TRUE (strangerLink.hasType ("link"));
    EXPECT_EQ (strangerLink.getNumProperties(), 0);
    EXPECT_FALSE (session.hasProperty ("loaded_preset"));
    EXPECT_FALSE (session.getChildWithName ("session").isValid());
}

TEST (SessionState, PresetsAndEmbeddedSessionsCarryNoSessionChild)
{
    ParamTestProcessor p;
    p.learned = "learned things";
    juce::ValueTree preset ("preset");
    p.writeSessionInto (preset);
    auto session = preset.getChildWithName ("ParamTest");
    ASSERT_TRUE (session.isValid());
    EXPECT_FALSE (session.getChildWithName ("session").isValid());
}

TEST (SessionState, StateRoundTripsIntoAFreshProcessor)
{
    ParamTestProcessor a;
    fillProcessor (a);
    auto saved = stateTreeOf (a);

    ParamTestProcessor b;
    b.thru->setValueInUnits (-3.0f);    // settings-file value: not in the host's state
    b.hidden->setValueInUnits (0.5f);
    setState (b, saved);
    ASSERT_TRUE (waitForLoad (b));

    EXPECT_FLOAT_EQ (b.cutoff->getCurrentValue(), 5000.0f);
    EXPECT_FLOAT_EQ (b.drive->getCurrentValue(), 7.5f);
    EXPECT_FLOAT_EQ (b.thru->getCurrentValue(), -3.0f);
    EXPECT_FLOAT_EQ (b.hidden->getCurrentValue(), 0.5f);
    EXPECT_FLOAT_EQ (b.inNode.volume.getCurrentValue(), -6.0f);
    EXPECT_NEAR (b.outNode.pan.getCurrentValue(), 0.25f, 1.0e-4f);
    EXPECT_EQ (b.extraWord, "kept");
    EXPECT_EQ (b.learned, "three sounds");

    ASSERT_EQ (b.getNumMainMods(), 2);
    EXPECT_EQ (b.getMainMod (0)->getType(), AutoMod::MOD);
    EXPECT_EQ (b.getMainMod (1)->getType(), AutoMod::MIDI);
    auto links1 = linksOf (b, b.getMainMod (1));
    ASSERT_EQ (links1.size(), 2);
    EXPECT_EQ (links1[0].param, 0);
    EXPECT_FLOAT_EQ (links1[0].scalar, 0.5f);
    EXPECT_EQ (links1[1].param, 1);
    EXPECT_FLOAT_EQ (links1[1].scalar, -0.25f);
    EXPECT_EQ (linksOf (b, b.getMainMod (0)).size(), 1);
    EXPECT_EQ (b.mainStates.array.size(), 2);

    ASSERT_EQ (b.getNumMetaMods(), 1);
    auto* meta = dynamic_cast<MetaMod*> (b.getMetaMod (0));
    ASSERT_NE (meta, nullptr);
    EXPECT_FLOAT_EQ (meta->getMetaParam()->getCurrentValue(), -40.0f);
    EXPECT_EQ (linksOf (b, meta).size(), 1);

    EXPECT_EQ (b.cutoff->getValueObject()->numModLinks, 2);
    EXPECT_EQ (b.drive->getValueObject()->numModLinks, 2);
    EXPECT_EQ (b.meta.getProperty ("name").toString(), "My Preset");

    // Saving again gives the same tree.
    EXPECT_TRUE (stateTreeOf (b).getChildWithName ("ParamTest").isEquivalentTo (saved.getChildWithName ("ParamTest")))
        << stateTreeOf (b).toXmlString() << "\nexpected\n" << saved.toXmlString();
}

TEST (SessionState, RestoreTellsTheHostAndFadesToDryFirst)
{
    struct HostListener : public juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            if (d.parameterInfoChanged && d.programChanged && d.latencyChanged)
                ++updates;
        }
        std::atomic<int> updates { 0 };
    };

    ParamTestProcessor source;
    source.drive->setValueInUnits (9.0f);
    auto saved = stateTreeOf (source);

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    HostListener host;
    p.addListener (&host);

    p.prepareToPlay (96000.0, 64);
    waitForLoad (p);   // the master's own settings load

    // The host's audio thread keeps running while the state is set on another thread.
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (running.load())
        {
            buffer.clear();
            processAsHost (p, buffer, midi);
            juce::Thread::sleep (1);
        }
    });

    // Faded in fully before the restore.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getOutputFadeDb() == 0.0f; }, 5000));

    float fadeWhenApplied = 1.0f;
    p.drive->onChange = [&] { fadeWhenApplied = p.getOutputFadeDb(); };

    // The value is in when the call returns, put in once the output had faded to dry.
    setState (p, saved);
    EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 9.0f);
    EXPECT_FLOAT_EQ (fadeWhenApplied, -100.0f);
    p.drive->onChange = nullptr;

    // The rest loads on the load thread; then the output fades back in and the host hears of it.
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return p.getOutputFadeDb() == 0.0f; }, 5000));
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return host.updates.load() >= 1; }, 5000));

    running = false;
    audio.join();
    p.removeListener (&host);
}

TEST (SessionState, NoAnnouncementReachesTheHostWhileItSetsAState)
{
    // JUCE's Linux VST3 wrapper runs the plug-in's message thread beside the host's thread and
    // shares its in-set-state flag and cached parameter values between the two without a lock:
    // an announcement on the message thread while the host's thread sets a state races them. The
    // host reads every value itself once it has set the state.
    struct Restoring : public ParamTestProcessor
    {
        // The threads that call into the processor end while this part of it is whole.
        ~Restoring() override { stopWorkerThreads(); }

        // A place inside every restore where the host's thread stays a while.
        void restoreOwnedValues (juce::ValueTree) override
        {
            inside = true;
            juce::Thread::sleep (10);
            inside = false;
        }

        std::atomic<bool> inside { false };
    };

    struct Host : public juce::AudioProcessorListener
    {
        explicit Host (Restoring& p) : processor (p) {}

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override        { heard(); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override        { heard(); }

        void heard()
        {
            ++calls;

            if (processor.inside.load() && juce::Thread::getCurrentThreadId() != restoringThread.load())
                ++callsDuringRestore;
        }

        Restoring& processor;
        std::atomic<juce::Thread::ThreadID> restoringThread { nullptr };
        std::atomic<int> calls { 0 }, callsDuringRestore { 0 };
    };

    ParamTestProcessor low, high;
    low.drive->setValueInUnits (1.0f);
    low.thru->setValueInUnits (-40.0f);
    high.drive->setValueInUnits (9.0f);
    const juce::ValueTree states[] = { stateTreeOf (low), stateTreeOf (high) };

    Restoring p;
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForLoad (p));

    Host host (p);
    p.addListener (&host);

    std::atomic<bool> done { false };
    std::thread restoring ([&]
    {
        host.restoringThread = juce::Thread::getCurrentThreadId();

        for (int round = 0; round < 30; ++round)
            setState (p, states[round % 2]);

        done = true;
    });

    // Meanwhile the message thread has values to announce, as after a preset it loads.
    while (! done.load())
    {
        p.announceAllToHost();
        testhelpers::pumpMessages (3);
    }

    restoring.join();
    EXPECT_TRUE (waitForLoad (p));
    testhelpers::pumpMessages (100);
    p.removeListener (&host);

    EXPECT_GT (host.calls.load(), 0);
    EXPECT_EQ (host.callsDuringRestore.load(), 0);
    EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 9.0f);
}

TEST (SessionState, ApplyingAStateTreeFadesTheRunningAudioOutBeforeTheValues)
{
    ParamTestProcessor source;
    source.drive->setValueInUnits (7.0f);
    auto saved = stateTreeOf (source);

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (96000.0, 64);
    ASSERT_TRUE (waitForLoad (p));   // the master's own settings load

    // The host's audio thread keeps running while the message thread applies the tree.
    std::atomic<bool> running { true };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (running.load())
        {
            buffer.clear();
            processAsHost (p, buffer, midi);
            juce::Thread::sleep (1);
        }
    });

    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getOutputFadeDb() == 0.0f; }, 5000));

    // The wait inside ends when the audio thread has faded out (it used to keep fading back in,
    // so the values landed at full level once the wait gave up).
    p.applyStateTree (saved);
    const float levelWhenApplied = p.getOutputFadeDb();

    running = false;
    audio.join();

    EXPECT_LT (levelWhenApplied, -90.0f);
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 7.0f);
}

//==============================================================================
TEST (SessionState, LegacyForms)
{
    // "Selfsweep" under a processor named "Currentwise".
    {
        ParamTestProcessor p ("Currentwise");
        juce::ValueTree root ("state"), old ("Selfsweep");
        old.appendChild (juce::ValueTree ("Drive").setProperty ("value", 9.0, nullptr), nullptr);
        root.appendChild (old, nullptr);
        setState (p, root);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_NEAR (p.drive->getCurrentValue(), 9.0f, 1.0e-4f);
    }

    // A hexadecimal binary "state" property.
    {
        ParamTestProcessor source;
        source.drive->setValueInUnits (4.0f);
        auto session = stateTreeOf (source).getChildWithName ("ParamTest");
        juce::MemoryOutputStream out;
        session.writeToStream (out);

        juce::ValueTree root ("state");
        root.setProperty ("state", juce::String::toHexString (out.getData(), (int) out.getDataSize(), 0), nullptr);

        ParamTestProcessor p;
        setState (p, root);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 4.0f);
    }

    // Modulators without "modType" and link amounts kept per parameter.
    {
        ParamTestProcessor p;
        p.setNumMods (4);
        auto* keep = p.getMainMod (1);

        juce::ValueTree root ("state"), session ("ParamTest");
        session.setProperty ("numOfMods", 4, nullptr);
        session.appendChild (juce::ValueTree ("mod0"), nullptr);                                          // empty: blank
        session.appendChild (juce::ValueTree ("mod1").setProperty ("speed", 3, nullptr), nullptr);       // unknown: skipped
        session.appendChild (juce::ValueTree ("mod3").setProperty ("midiType", 1, nullptr), nullptr);    // MIDI
        session.appendChild (juce::ValueTree ("Cutoff").setProperty ("value", 0.5, nullptr)
                                                      .setProperty ("mod_scalars", "0.5 0 -0.25 1 2", nullptr), nullptr);
        juce::Array<juce::var> amounts { 0.0, 0.75 };
        session.appendChild (juce::ValueTree ("Drive").setProperty ("value", 0.5, nullptr)
                                                     .setProperty ("mod_scalars", amounts, nullptr), nullptr);
        root.appendChild (session, nullptr);
        setState (p, root);
        ASSERT_TRUE (waitForLoad (p));

        ASSERT_EQ (p.getNumMainMods(), 4);
        EXPECT_EQ (p.getMainMod (0)->getType(), AutoMod::MOD);
        EXPECT_EQ (p.getMainMod (1), keep);
        EXPECT_EQ (p.getMainMod (2)->getType(), AutoMod::MOD);
        EXPECT_EQ (p.getMainMod (3)->getType(), AutoMod::MIDI);

        // Cutoff: 0.5 → modulator 0, -0.25 → 2, 1 → 3; the fifth amount has no modulator.
        EXPECT_EQ (linksOf (p, p.getMainMod (0)).size(), 1);
        EXPECT_FLOAT_EQ (linksOf (p, p.getMainMod (0))[0].scalar, 0.5f);
        ASSERT_EQ (linksOf (p, p.getMainMod (1)).size(), 1);
        EXPECT_EQ (linksOf (p, p.getMainMod (1))[0].param, 1);
        EXPECT_FLOAT_EQ (linksOf (p, p.getMainMod (1))[0].scalar, 0.75f);
        EXPECT_EQ (linksOf (p, p.getMainMod (2)).size(), 1);
        EXPECT_EQ (linksOf (p, p.getMainMod (3)).size(), 1);
        EXPECT_EQ (p.cutoff->getValueObject()->numModLinks, 3);
    }
}

TEST (SessionState, CountsDefaultsAndSaveModes)
{
    // Without "numOfMods" a session ends with four main modulators.
    {
        ParamTestProcessor p;
        juce::ValueTree root ("state"), session ("ParamTest");
        session.appendChild (juce::ValueTree ("Drive").setProperty ("value", 0.1, nullptr), nullptr);
        root.appendChild (session, nullptr);
        setState (p, root);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_EQ (p.getNumMainMods(), 4);
        EXPECT_EQ (p.mainStates.array.size(), 4);
    }

    // A save-mode-1 parameter comes from a session only when the tree has a "session" child and
    // holds the parameter.
    struct Case { bool sessionChild; bool node; float expected; };
    const Case cases[] = { { false, true, -3.0f }, { true, false, -3.0f }, { true, true, -30.0f } };

    for (const auto& c : cases)
    {
        ParamTestProcessor p;
        p.thru->setValueInUnits (-3.0f);
        juce::ValueTree root ("state"), session ("ParamTest");

        if (c.sessionChild)
            session.appendChild (juce::ValueTree ("session"), nullptr);

        if (c.node)
            session.appendChild (juce::ValueTree ("ThruLevel").setProperty ("value", -30.0, nullptr), nullptr);

        session.appendChild (juce::ValueTree ("Drive").setProperty ("value", 0.1, nullptr), nullptr);
        root.appendChild (session, nullptr);
        setState (p, root);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_NEAR (p.thru->getCurrentValue(), c.expected, 1.0e-3f) << c.sessionChild << c.node;
        EXPECT_EQ (p.sessionLoads, c.sessionChild ? 1 : 0);
    }

    // The master keeps its own "intPlugEnabled"; an internal processor restores it.
    for (bool master : { true, false })
    {
        ParamTestProcessor p;
        if (master)
        {
            p.setAsMasterProcessor (true);
            waitForLoad (p);
        }

        juce::ValueTree root ("state"), session ("ParamTest");
        session.appendChild (juce::ValueTree ("intPlugEnabled").setProperty ("value", 0.0, nullptr), nullptr);
        root.appendChild (session, nullptr);
        setState (p, root);
        ASSERT_TRUE (waitForLoad (p));
        EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), master ? 1.0f : 0.0f) << master;
    }
}

//==============================================================================
TEST (SessionState, DamagedSessionsLoadWhatTheyCan)
{
    struct Case { const char* name; std::function<void (juce::ValueTree&)> damage; int mods; int links; };
    const Case cases[] = {
        { "unknown modulator type", [] (juce::ValueTree& s)
            { s.getChildWithName ("mod1").setProperty ("modType", 42, nullptr); }, 2, 3 },
        { "link past the parameter list", [] (juce::ValueTree& s)
            { s.getChildWithName ("mod1").getChildWithName ("modLinks").getChild (0).setProperty ("paramIndex", 99, nullptr); }, 2, 2 },
        { "negative link index", [] (juce::ValueTree& s)
            { s.getChildWithName ("mod1").getChildWithName ("modLinks").getChild (1).setProperty ("paramIndex", -4, nullptr); }, 2, 2 },
        { "non-finite scalar", [] (juce::ValueTree& s)
            { s.getChildWithName ("mod1").getChildWithName ("modLinks").getChild (1).setProperty ("scalar", std::nan (""), nullptr); }, 2, 2 },
        { "huge modulator count", [] (juce::ValueTree& s)
            { s.setProperty ("numOfMods", 2000000000, nullptr); }, InternalPlugin::maxModsPerList, 3 },
        { "negative modulator count", [] (juce::ValueTree& s)
            { s.setProperty ("numOfMods", -3, nullptr); }, 0, 0 },
    };

    ParamTestProcessor source;
    fillProcessor (source);
    const auto saved = stateTreeOf (source);

    for (const auto& c : cases)
    {
        auto tree = saved.createCopy();
        auto session = tree.getChildWithName ("ParamTest");
        c.damage (session);

        ParamTestProcessor p;
        setState (p, tree);
        ASSERT_TRUE (waitForLoad (p)) << c.name;

        EXPECT_EQ (p.getNumMainMods(), c.mods) << c.name;
        int links = 0;
        for (int i = 0; i < p.getNumMainMods(); ++i)
            links += p.getMainMod (i)->links.size();
        EXPECT_EQ (links, c.links) << c.name;

        // What is intact still arrives.
        EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 7.5f) << c.name;
        EXPECT_EQ (p.extraWord, "kept") << c.name;
    }
}

TEST (SessionState, RandomAndMutatedStreamsNeverCrashOrTouchTheUsersFiles)
{
    ParamTestProcessor source;
    fillProcessor (source);
    source.meta.setProperty ("name", "Broken Preset", nullptr);
    juce::MemoryBlock valid;
    source.getStateInformation (valid);

    // A preset named by the state that cannot be read, and a settings file of this processor.
    auto presetFile = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName)
                        .getChildFile ("Param Test").getChildFile ("Broken Preset.fx");
    ASSERT_TRUE (presetFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (presetFile.replaceWithText ("<not really xml"));

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    ASSERT_TRUE (waitForLoad (p));

    const auto before = snapshotFiles (DataRoot::getUserRoot());
    ASSERT_FALSE (before.empty());

    std::mt19937 rng (20240611);
    auto randomByte = [&] { return (char) (rng() & 0xff); };

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock data;
        const int kind = round % 5;

        if (kind == 0)
        {
            data.setSize (rng() % 600);
            for (size_t i = 0; i < data.getSize(); ++i)
                data[i] = randomByte();
        }
        else
        {
            data = valid;

            if (kind == 1)          // truncated
                data.setSize ((size_t) (rng() % valid.getSize()));
            else if (kind == 2)     // flipped bytes
                for (int f = 0; f < 1 + (int) (rng() % 8); ++f)
                    data[(size_t) (rng() % data.getSize())] = randomByte();
            else if (kind == 3)     // a byte inserted where counts and sizes live
            {
                // Copied out first: insert reallocates the block its source would point into.
                const char inserted = data[(size_t) (rng() % data.getSize())];
                data.insert (&inserted, 1, (size_t) (rng() % data.getSize()));
            }
            else                    // a run of bytes overwritten with large values
                for (size_t i = (size_t) (rng() % data.getSize()), e = juce::jmin (data.getSize(), i + 5); i < e; ++i)
                    data[i] = (char) 0x7f;
        }

        p.setStateInformation (data.getData(), (int) data.getSize());

        if (round % 25 == 0)
            testhelpers::pumpMessages (1);
    }

    ASSERT_TRUE (waitForLoad (p));

    // The intact state still loads afterwards.
    p.setStateInformation (valid.getData(), (int) valid.getSize());
    ASSERT_TRUE (waitForLoad (p));
    EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 7.5f);
    EXPECT_EQ (p.getNumMainMods(), 2);

    const auto after = snapshotFiles (DataRoot::getUserRoot());
    ASSERT_EQ (after.size(), before.size());

    for (const auto& entry : before)
    {
        auto found = after.find (entry.first);
        ASSERT_TRUE (found != after.end()) << entry.first;
        EXPECT_TRUE (found->second == entry.second) << entry.first;
    }

    EXPECT_TRUE (presetFile.existsAsFile());
}

TEST (SessionState, EmptyOrUnreadableDataLoadsNothing)
{
    ParamTestProcessor p;
    p.drive->setValueInUnits (3.0f);

    juce::MemoryOutputStream empty;
    juce::ValueTree ("state").writeToStream (empty);

    const juce::MemoryBlock inputs[] = {
        juce::MemoryBlock(),
        juce::MemoryBlock (empty.getData(), empty.getDataSize()),
        juce::MemoryBlock ("\x05state\0\x01\x7f\xff\xff\xff", 12),
    };

    for (const auto& data : inputs)
    {
        p.setStateInformation (data.getData(), (int) data.getSize());
        testhelpers::pumpMessages (30);
        EXPECT_FALSE (p.isLoading());
        EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 3.0f);
        EXPECT_EQ (p.getNumMainMods(), 1);
    }
}

TEST (SessionState, ARestoreChangesTheValuesOfListedParametersButNeverTheirShape)
{
    struct Shape
    {
        bool discrete, boolean;
        int steps;
        float start, end;
        juce::String label;

        bool operator== (const Shape& o) const
        {
            return discrete == o.discrete && boolean == o.boolean && steps == o.steps
                && start == o.start && end == o.end && label == o.label;
        }
    };

    auto shapesOf = [] (juce::AudioProcessor& processor)
    {
        std::vector<Shape> shapes;

        for (auto* param : processor.getParameters())
        {
            const auto& range = dynamic_cast<juce::RangedAudioParameter&> (*param).getNormalisableRange();
            shapes.push_back ({ param->isDiscrete(), param->isBoolean(), param->getNumSteps(), range.start, range.end, param->getLabel() });
        }

        return shapes;
    };

    ParamTestProcessor source;
    source.drive->setValueInUnits (7.5f);
    source.cutoff->setCurrentRange (100.0f, 5000.0f);
    source.cutoff->setValueInUnits (2000.0f);
    auto saved = stateTreeOf (source);

    // A stored session (an older version's, or a damaged one) that would stretch, rename and
    // quantise what the host was told.
    auto drive = saved.getChildWithName ("ParamTest").getChildWithName ("Drive");
    ASSERT_TRUE (drive.isValid()) << saved.toXmlString();
    drive.setProperty ("UnQ_Prop_MaxRange_min", -50.0, nullptr);
    drive.setProperty ("UnQ_Prop_MaxRange_max", 50.0, nullptr);
    drive.setProperty ("units", "Hz", nullptr);
    drive.setProperty ("QIndex", 6, nullptr);

    ParamTestProcessor p;
    const auto before = shapesOf (p);

    setState (p, saved);
    ASSERT_TRUE (waitForLoad (p));

    EXPECT_TRUE (shapesOf (p) == before);
    EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 7.5f);
    EXPECT_FLOAT_EQ (p.drive->getMaxRange().end, 10.0f);
    EXPECT_EQ (p.drive->getUnits(), "");

    // The narrowed window is the user's and comes back with the value.
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentRange().start, 100.0f);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentRange().end, 5000.0f);
    EXPECT_FLOAT_EQ (p.cutoff->getCurrentValue(), 2000.0f);
}

TEST (SessionState, AHostRestoringOnItsOwnThreadWhileAudioRunsSeesEveryValueOldOrNew)
{
    // As in a plug-in: the host restores and reads parameters on a thread of its own, the audio
    // thread keeps processing and the processor's message thread reads the restored trees.
    ParamTestProcessor low, high;
    low.drive->setValueInUnits (1.0f);
    low.meta.setProperty ("name", "Low", nullptr);
    high.drive->setValueInUnits (9.0f);
    high.meta.setProperty ("name", "High", nullptr);
    const juce::ValueTree states[] = { stateTreeOf (low), stateTreeOf (high) };

    ParamTestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (48000.0, 64);
    ASSERT_TRUE (waitForLoad (p));

    const float known[] = { p.drive->getValue(), low.drive->getValue(), high.drive->getValue() };
    auto isKnown = [&known] (float v)
    {
        return std::any_of (std::begin (known), std::end (known), [v] (float k) { return std::abs (v - k) < 1.0e-5f; });
    };

    std::atomic<bool> hostDone { false }, audioDone { false };
    std::atomic<int> strayValues { 0 }, reads { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        while (! audioDone.load())
        {
            buffer.clear();
            processAsHost (p, buffer, midi);
            juce::Thread::sleep (1);
        }
    });

    std::thread host ([&]
    {
        for (int round = 0; round < 6; ++round)
        {
            setState (p, states[round % 2]);

            for (auto end = juce::Time::getMillisecondCounter() + 150; juce::Time::getMillisecondCounter() < end;)
            {
                if (! isKnown (p.drive->getValue()))
                    ++strayValues;

                ++reads;
            }
        }

        hostDone = true;
    });

    // The message thread keeps reading the trees the host thread replaces.
    int namesSeen = 0;

    while (! hostDone.load())
    {
        testhelpers::pumpMessages (5);
        namesSeen += p.getMeta().getProperty ("name").toString().isNotEmpty() ? 1 : 0;
        namesSeen += p.getState().getNumChildren() > 0 ? 1 : 0;
    }

    host.join();
    EXPECT_TRUE (waitForLoad (p));
    audioDone = true;
    audio.join();

    EXPECT_EQ (strayValues.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_GT (namesSeen, 0);
    EXPECT_FLOAT_EQ (p.drive->getCurrentValue(), 9.0f);
    EXPECT_NEAR ((double) stateTreeOf (p).getChildWithName ("ParamTest").getChildWithName ("Drive").getProperty ("value"), 9.0, 1.0e-4);
}

//==============================================================================
namespace
{
    /** One value of the product or of a processor it owns, and whether a state keeps it (the
        product's engine settings live in the user's settings file instead). */
    struct ValueSite
    {
        juce::String name;
        MidiParam* param;
        bool keptInState;
    };

    /** Every value a user or host moves that a state keeps or leaves alone: the product's own
        parameters and strips, its equalisers' band gains, and each sample player's parameters and
        strips (not its triggers and switches, which act rather than hold a value). */
    std::vector<ValueSite> valueSitesOf (GrooveLatheProc& p)
    {
        std::vector<ValueSite> sites;
        const juce::StringArray inSettingsFile { "Thruput", "Beats", "Crossfade", "Mag Threshold", "Var Threshold" };

        auto addStrips = [&sites] (const juce::String& owner, InternalPlugin& processor)
        {
            for (auto [label, node] : { std::pair { "in", &processor.inNode }, std::pair { "out", &processor.outNode } })
                for (auto* param : { &node->volume, &node->pan, &node->mute, &node->solo })
                    sites.push_back ({ owner + " " + label + " " + param->getName (64), param, true });
        };

        for (int i = 0; i < p.getNumParams(); ++i)
        {
            const auto name = p.getParam (i)->getName (64);
            sites.push_back ({ "product " + name, p.getParam (i), ! inSettingsFile.contains (name) });
        }

        addStrips ("product", p);

        for (int e = 0; e < 2; ++e)
            for (int band = 1; band <= 4; ++band)
                sites.push_back ({ "equaliser " + juce::String (e) + " " + p.getEqualiser (e).getParam (band)->getName (64),
                                   p.getEqualiser (e).getParam (band), true });

        for (int i = 0; i < 6; ++i)
        {
            auto* player = p.getPlayer (i);
            const auto owner = "player " + juce::String (i);

            for (int k = 0; k < player->getNumParams(); ++k)
                if (auto* param = player->getParam (k); param->buttonMode == 0 && ! param->isMetaParameter())
                    sites.push_back ({ owner + " " + param->getName (64), param, true });

            addStrips (owner, *player);
        }

        return sites;
    }

    std::map<juce::String, float> moveEveryValue (const std::vector<ValueSite>& sites, juce::Random& random)
    {
        for (auto& site : sites)
        {
            auto v = random.nextFloat();

            if (site.param->isDiscrete() && site.param->getNumSteps() >= 2)
                v = std::round (v * (float) (site.param->getNumSteps() - 1)) / (float) (site.param->getNumSteps() - 1);

            site.param->setNormalisedValue (v, false);
        }

        std::map<juce::String, float> values;

        for (auto& site : sites)
            values[site.name] = site.param->getValue();

        return values;
    }

    /** Whether every restore of the product and its players has loaded its slower parts too: a
        restore counts as loading from the moment it is staged (the product stages its players'
        while it loads its own), not only while its job runs. */
    bool productAndPlayersAreLoaded (GrooveLatheProc& p)
    {
        if (p.isLoading() || p.loading.load())
            return false;

        for (int i = 0; i < 6; ++i)
            if (p.getPlayer (i)->isLoading() || p.getPlayer (i)->loading.load())
                return false;

        return true;
    }
}

TEST (SessionState, TheProductAndItsPlayersReadTheirRestoredValuesAtOnce)
{
    // What a host does on reopening a project (and a plug-in validator right after): set the
    // state, then read every value and ask for the state again, at once; on its message thread or
    // on one of its own. A restore that left values to the load thread gave back the values it
    // found (and a state written then, the previous project).
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& p = dynamic_cast<GrooveLatheProc&> (*created);
    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getSettingsTree().hasProperty ("pluginName") && productAndPlayersAreLoaded (p); }));

    const auto sites = valueSitesOf (p);
    juce::Random random (20240611);

    enum class Caller { messageThread, threadOfItsOwn };

    for (auto caller : { Caller::messageThread, Caller::threadOfItsOwn })
    {
        SCOPED_TRACE (caller == Caller::messageThread ? "on the message thread" : "on a thread of its own");

        const auto saved = moveEveryValue (sites, random);
        juce::MemoryBlock project;
        p.getStateInformation (project);
        const auto projectTree = juce::ValueTree::readFromData (project.getData(), project.getSize());

        const auto moved = moveEveryValue (sites, random);

        std::map<juce::String, float> readBack;
        juce::MemoryBlock stateBack;

        auto restoreAndRead = [&]
        {
            p.setStateInformation (project.getData(), (int) project.getSize());

            for (auto& site : sites)
                readBack[site.name] = site.param->getValue();

            p.getStateInformation (stateBack);
        };

        if (caller == Caller::messageThread)
        {
            restoreAndRead();
        }
        else
        {
            std::atomic<bool> done { false };
            std::thread host ([&] { restoreAndRead(); done = true; });
            testhelpers::pumpUntil ([&] { return done.load(); }, 20000);
            host.join();
        }

        for (auto& site : sites)
            EXPECT_FLOAT_EQ (readBack[site.name], site.keptInState ? saved.at (site.name) : moved.at (site.name)) << site.name;

        const auto treeBack = juce::ValueTree::readFromData (stateBack.getData(), stateBack.getSize());
        EXPECT_TRUE (treeBack.isEquivalentTo (projectTree)) << treeBack.toXmlString() << "\nexpected\n" << projectTree.toXmlString();
        EXPECT_TRUE (stateBack.matches (project.getData(), project.getSize()));

        // The slower parts load on their own threads; none of them undoes a restored value.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return productAndPlayersAreLoaded (p); }, 10000));
        testhelpers::pumpMessages (300);
        ASSERT_TRUE (productAndPlayersAreLoaded (p));

        for (auto& site : sites)
            EXPECT_FLOAT_EQ (site.param->getValue(), site.keptInState ? saved.at (site.name) : moved.at (site.name)) << site.name;

        juce::MemoryBlock afterLoad;
        p.getStateInformation (afterLoad);
        EXPECT_TRUE (juce::ValueTree::readFromData (afterLoad.getData(), afterLoad.getSize()).isEquivalentTo (projectTree));
    }

    p.releaseResources();
}

TEST (SessionState, TheProductsOwnEffectChainTravelsWithTheHostsProjectButNotWithPresets)
{
    // MIX's "Effects Chain" is the product's own chain: a reopened project has its effects back,
    // with their settings; a preset neither carries nor changes it.
    auto shared = MySharedData::getInstance();
    GrooveLatheProc::offerOwnEffects (*shared);
    const auto equaliser = shared->getNativeEffects()[0];

    auto makeProduct = []
    {
        std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
        created->setPlayConfigDetails (2, 2, 48000.0, 256);
        created->prepareToPlay (48000.0, 256);
        return created;
    };

    auto equaliserIn = [] (GrooveLatheProc& p, int slot) -> MultiBandEQProcessor*
    {
        auto* effect = p.getEffectsHost()->getEffect (slot);
        return effect != nullptr && effect->isLoaded() ? dynamic_cast<MultiBandEQProcessor*> (effect->getNativeProcessor()) : nullptr;
    };

    auto createdA = makeProduct();
    auto& a = dynamic_cast<GrooveLatheProc&> (*createdA);
    a.getEffectsHost()->addEffect (std::make_unique<juce::PluginDescription> (equaliser));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return equaliserIn (a, 0) != nullptr; }, 10000));
    equaliserIn (a, 0)->getParam (MultiBandEQProcessor::lowParam)->setValueInUnits (-6.0f);

    juce::MemoryBlock project;
    a.getStateInformation (project);

    // A preset of it holds no chain.
    a.setMetaProperty ("name", "Chainless");
    juce::ValueTree preset ("Preset");
    a.writeSessionInto (preset);
    EXPECT_FALSE (preset.getChildWithName ("GrooveLathe").getChildWithName ("effectsChain").isValid()) << preset.toXmlString();

    auto createdB = makeProduct();
    auto& b = dynamic_cast<GrooveLatheProc&> (*createdB);
    b.setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_TRUE (testhelpers::pumpUntil ([&]
    {
        auto* eq = equaliserIn (b, 0);
        return eq != nullptr && std::abs (eq->getParam (MultiBandEQProcessor::lowParam)->getCurrentValue() + 6.0f) < 0.01f;
    }, 10000)) << "the project's effect";

    // Applied to b, the preset leaves its chain as it is.
    b.applyStateTree (preset);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! b.isLoading() && ! b.loading.load(); }, 10000));
    testhelpers::pumpMessages (200);
    EXPECT_NE (equaliserIn (b, 0), nullptr) << "a preset took the effect out";

    b.releaseResources();
    a.releaseResources();
}
