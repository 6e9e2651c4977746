#include <gtest/gtest.h>
#include "TestHelpers.h"
#include "DrumLoop.h"
#include "StandInPlugin.h"
#include "TestProcessor.h"

#include "effects/CustomPluginScanner.h"
#include "effects/PluginScannerWorker.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "effects/PluginReferencer.h"
#include "effects/PluginWindow.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"

#include <atomic>
#include <thread>

namespace
{
    /** A plug-in stand-in: multiplies the block by its "gain" parameter (-1 .. 1) and keeps three
        bytes of state. Counts the blocks it processed. */
    struct TestEffect : public StandInPlugin
    {
        TestEffect() : StandInPlugin ("TestEffect", 4711, "test-effect")
        {
            // Plain parameters, as a simple plug-in exposes them (through the processor base).
            auto& processor = static_cast<juce::AudioProcessor&> (*this);
            processor.addParameter (gain = new juce::AudioParameterFloat (juce::ParameterID { "gain", 1 }, "Gain",
                                                                          juce::NormalisableRange<float> (-1.0f, 1.0f), -1.0f));
            processor.addParameter (new juce::AudioParameterBool (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        }

        void prepareToPlay (double rate, int) override           { preparedRate = rate; }
        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            ++blocks;
            buffer.applyGain (gain->get());
        }

        void getStateInformation (juce::MemoryBlock& data) override
        {
            const juce::uint8 bytes[] = { 10, 255, 60 };
            data.replaceAll (bytes, sizeof (bytes));
        }

        void setStateInformation (const void* data, int size) override
        {
            restored.replaceAll (data, (size_t) size);
        }

        juce::AudioParameterFloat* gain = nullptr;
        std::atomic<int> blocks { 0 };
        double preparedRate = 0.0;
        juce::MemoryBlock restored;
    };

    TestEffect* installTestEffect (EffectsHost& host, int slot)
    {
        auto effect = std::make_unique<TestEffect>();
        auto* raw = effect.get();
        host.getSlot (slot)->getEffect()->setInstance (std::move (effect), "Test-TestEffect-4711");
        return raw;
    }

    void fill (juce::AudioBuffer<float>& buffer, float value)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, buffer.getNumSamples());
    }

    /** Runs blocks of a constant 1.0 through the chain. */
    void run (EffectsHost& host, juce::AudioBuffer<float>& block, int numBlocks = 1)
    {
        juce::MidiBuffer midi, out;

        for (int i = 0; i < numBlocks; ++i)
        {
            fill (block, 1.0f);
            host.handleMidiMappings (midi, out);
            host.processBlock (block, midi);
        }
    }

    struct ChangeCounter : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    };
}

//==============================================================================
TEST (EffectsHost, StartsWithOneSlotAndGrowsOnDemandUpToTwelve)
{
    EffectsHost host (nullptr);
    EXPECT_EQ (host.getNumSlots(), 1);
    EXPECT_TRUE (host.getName().startsWith ("Effect Host "));
    EXPECT_EQ (host.fxMix.getName(), "Master FX Mix");
    EXPECT_FLOAT_EQ (host.fxMix.getCurrentValue(), 100.0f);
    EXPECT_FLOAT_EQ (host.fxEnable.getCurrentValue(), 1.0f);

    ChangeCounter changes;
    host.addChangeListener (&changes);

    // getEffect never adds; getSlot adds until the slot exists.
    EXPECT_EQ (host.getEffect (3), nullptr);
    EXPECT_EQ (host.getNumSlots(), 1);
    ASSERT_NE (host.getSlot (3), nullptr);
    EXPECT_EQ (host.getNumSlots(), 4);
    EXPECT_NE (host.getEffect (3), nullptr);
    EXPECT_EQ (host.getEffect (4), nullptr);
    EXPECT_EQ (host.getEffect (-1), nullptr);
    EXPECT_EQ (host.getPluginInstance (0), nullptr);

    // Slot i is slot number i + 1, which names its parameters.
    EXPECT_EQ (host.getSlot (2)->getParam (0)->getParameterID(), "FX3.0");
    EXPECT_EQ (host.getSlot (2)->getNumParams(), 10);

    EXPECT_EQ (host.getSlot (40), nullptr);
    EXPECT_EQ (host.getNumSlots(), EffectsHost::maxSlots);

    testhelpers::pumpMessages (50);
    EXPECT_GE (changes.count, 1);

    host.setName ("FXHost");
    EXPECT_EQ (host.getName(), "FXHost");
    EXPECT_EQ (host.getSlot (5)->hostLabel, "FXHost");

    host.removeChangeListener (&changes);
}

TEST (EffectsHost, SlotsRunInOrderAndTheMixCrossfadesOverFiftyMilliseconds)
{
    EffectsHost host (nullptr);
    auto* effect = installTestEffect (host, 0);
    ASSERT_TRUE (host.getSlot (0)->isLoaded());
    EXPECT_EQ (host.getPluginInstance (0), effect);

    // 1000 Hz: the chain's ramp takes floor (1000 * 0.05) = 50 samples.
    host.prepareToPlay (1000.0, 100);
    EXPECT_DOUBLE_EQ (effect->preparedRate, 1000.0);

    // The slot's own dry/wet ramp fades a newly loaded plug-in in over 1000 samples; let it settle.
    juce::AudioBuffer<float> block (2, 100);
    run (host, block, 11);
    EXPECT_FLOAT_EQ (block.getSample (0, 99), -1.0f); // wet only: the plug-in inverts

    // "FX Mix" 50 %: within one block g goes linearly from 1 towards 0.5 (the ramp ends after 50
    // samples, the block's gain line runs over all 100); output = wet g + dry (1 - g) = 1 - 2 g.
    host.fxMix.setValueInUnits (50.0f);
    run (host, block);
    EXPECT_NEAR (block.getSample (0, 0), -1.0f, 1.0e-5f);
    EXPECT_NEAR (block.getSample (0, 50), 1.0f - 2.0f * (1.0f - 0.5f * 50.0f / 100.0f), 1.0e-5f);
    EXPECT_NEAR (block.getSample (1, 50), block.getSample (0, 50), 1.0e-6f);
    run (host, block);
    EXPECT_NEAR (block.getSample (0, 0), 0.0f, 1.0e-5f);
    EXPECT_NEAR (block.getSample (0, 99), 0.0f, 1.0e-5f);

    // "FX Mix" 0 with the chain on: the slot still runs, the output is the dry input.
    host.fxMix.setValueInUnits (0.0f);
    run (host, block, 2);
    const int blocksBefore = effect->blocks.load();
    run (host, block);
    EXPECT_EQ (effect->blocks.load(), blocksBefore + 1);
    EXPECT_FLOAT_EQ (block.getSample (0, 10), 1.0f);

    // "FX Enable" 0 once faded out: the block passes untouched and the plug-in sees nothing.
    host.fxMix.setValueInUnits (100.0f);
    run (host, block, 2);
    host.fxEnable.setValueInUnits (0.0f);
    run (host, block);  // fades to dry within this block: g at sample 99 is 1 - 99/100
    EXPECT_NEAR (block.getSample (0, 99), 1.0f - 2.0f * 0.01f, 1.0e-5f);
    const int blocksAtOff = effect->blocks.load();
    run (host, block, 3);
    EXPECT_EQ (effect->blocks.load(), blocksAtOff);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 1.0f);
}

TEST (EffectsHost, AfterPrepareTheRampStartsAtItsTarget)
{
    EffectsHost host (nullptr);
    installTestEffect (host, 0);
    host.prepareToPlay (1000.0, 100);

    juce::AudioBuffer<float> block (2, 100);
    host.fxMix.setValueInUnits (50.0f);
    run (host, block, 12);

    host.prepareToPlay (1000.0, 100);
    run (host, block);
    EXPECT_NEAR (block.getSample (0, 0), 0.0f, 1.0e-5f); // no fade: already at 50 %
}

TEST (EffectsHost, DisabledSlotFadesToDryWhileThePluginKeepsRunning)
{
    EffectsHost host (nullptr);
    auto* effect = installTestEffect (host, 0);
    host.prepareToPlay (1000.0, 100);

    juce::AudioBuffer<float> block (2, 100);
    run (host, block, 11);
    ASSERT_FLOAT_EQ (block.getSample (0, 0), -1.0f);

    // The slot's own ramp: 1000 samples to reach the dry input. In the fifth block the wet gain
    // runs from 0.6 towards 0.5, so sample 99 has g = 0.6 - 0.1 * 99/100 = 0.501: 1 - 2 g.
    host.getEffect (0)->enabled.setNormalisedValue (0.0f, false);
    run (host, block, 5);
    EXPECT_NEAR (block.getSample (0, 99), 1.0f - 2.0f * 0.501f, 1.0e-4f);
    run (host, block, 5);
    const int blocks = effect->blocks.load();
    run (host, block);
    EXPECT_FLOAT_EQ (block.getSample (0, 50), 1.0f);
    EXPECT_EQ (effect->blocks.load(), blocks + 1);
}

TEST (EffectsHost, ABusySlotPassesTheBlockThroughInsteadOfWaiting)
{
    EffectsHost host (nullptr);
    installTestEffect (host, 0);
    host.prepareToPlay (1000.0, 100);

    juce::AudioBuffer<float> block (2, 100);
    run (host, block, 11);

    juce::WaitableEvent locked, release;
    std::thread loader ([&]
    {
        const juce::ScopedLock sl (host.getEffect (0)->effectLock);
        locked.signal();
        release.wait (5000);
    });
    ASSERT_TRUE (locked.wait (5000));

    run (host, block);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), 1.0f); // dry: the slot was skipped
    EXPECT_FALSE (host.anyNativeEffectActive());

    release.signal();
    loader.join();

    run (host, block);
    EXPECT_FLOAT_EQ (block.getSample (0, 0), -1.0f);
}

TEST (EffectsHost, SavesSlotsWithHexStateAndEmptyNodesForEmptySlots)
{
    EffectsHost host (nullptr);
    host.getSlot (2);
    installTestEffect (host, 1);
    host.getEffect (1)->mix.setValueInUnits (30.0f);

    juce::ValueTree player ("samplePlayer");
    player.appendChild (juce::ValueTree ("effectsChain"), nullptr); // replaced, not added to
    host.saveState (player);

    ASSERT_EQ (player.getNumChildren(), 1);
    const auto chain = player.getChildWithName ("effectsChain");
    EXPECT_EQ ((int) chain.getProperty ("numOfEffects"), 3);

    const auto empty = chain.getChildWithName ("effect0");
    ASSERT_TRUE (empty.isValid());
    EXPECT_EQ (empty.getNumProperties(), 0);
    EXPECT_EQ (empty.getNumChildren(), 0);

    const auto loaded = chain.getChildWithName ("effect1");
    EXPECT_EQ (loaded.getProperty ("state").toString(), "0a ff 3c");
    EXPECT_EQ (loaded.getProperty ("pluginName").toString(), "Test-TestEffect-4711");
    EXPECT_TRUE (loaded.getChildWithName ("enabled").isValid());
    EXPECT_TRUE (loaded.getChildWithName ("Live").isValid());
    EXPECT_NEAR ((double) loaded.getChildWithName ("Mix").getProperty ("value"), 30.0, 1.0e-3);

    EXPECT_TRUE (chain.getChildWithName ("effect2").isValid());
}

TEST (EffectsHost, RestoredSlotStateReachesThePlugin)
{
    EffectsHost host (nullptr);
    auto* effect = installTestEffect (host, 0);
    auto* slotEffect = host.getEffect (0);

    juce::ValueTree node ("effect0");
    slotEffect->mix.setValueInUnits (25.0f);
    slotEffect->saveState (node);
    node.setProperty ("state", "01 02 03 ff", nullptr);

    slotEffect->mix.setValueInUnits (100.0f);
    slotEffect->loadState (node);
    EXPECT_NEAR (slotEffect->mix.getCurrentValue(), 25.0f, 1.0e-3f);
    ASSERT_EQ (effect->restored.getSize(), 4u);
    EXPECT_EQ ((juce::uint8) effect->restored[3], 0xff);

    // Text that decodes to no bytes is never handed to the plug-in.
    effect->restored.reset();
    node.setProperty ("state", "zz, not hex!", nullptr);
    slotEffect->loadState (node);
    EXPECT_EQ (effect->restored.getSize(), 0u);

    // "Live" turns "enabled" into a momentary light-blue button.
    slotEffect->setLiveMode (true);
    EXPECT_EQ (slotEffect->enabled.buttonMode, 2);
    EXPECT_FLOAT_EQ (slotEffect->live.getCurrentValue(), 1.0f);
    slotEffect->setLiveMode (false);
    EXPECT_EQ (slotEffect->enabled.buttonMode, 1);
}

TEST (EffectsHost, LoadStateClampsTheSlotCountAndSurvivesBadData)
{
    struct Case { juce::var stored; bool present; int expectedSlots; };
    const Case cases[] = {
        { {}, false, 1 },           // missing chain or key: one slot
        { 0, true, 1 },
        { -7, true, 1 },
        { 20, true, 12 },
        { 3, true, 3 },
        { "garbage", true, 1 },
        { "5", true, 5 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.stored.toString());
        EffectsHost host (nullptr);
        juce::ValueTree state ("samplePlayer");

        if (c.present)
        {
            juce::ValueTree chain ("effectsChain");
            chain.setProperty ("numOfEffects", c.stored, nullptr);

            // A slot node naming a plug-in nobody knows, and one with nonsense in it.
            juce::ValueTree unknown ("effect0");
            unknown.setProperty ("pluginName", "VST3-NoSuchPlugin-1-2", nullptr);
            chain.appendChild (unknown, nullptr);

            juce::ValueTree junk ("effect1");
            junk.setProperty ("state", "not hex", nullptr);
            junk.appendChild (juce::ValueTree ("Mix"), nullptr);
            chain.appendChild (junk, nullptr);

            state.appendChild (chain, nullptr);
        }

        host.loadState (state);
        testhelpers::pumpMessages (20);
        EXPECT_EQ (host.getNumSlots(), c.expectedSlots);

        for (int i = 0; i < host.getNumSlots(); ++i)
            EXPECT_FALSE (host.getSlot (i)->isLoaded());
    }

    EffectsHost host (nullptr);
    host.loadState (juce::ValueTree()); // an invalid tree changes nothing
    EXPECT_EQ (host.getNumSlots(), 1);
}

TEST (EffectsHost, LoadingFewerSlotsClearsTheRestButKeepsThem)
{
    EffectsHost host (nullptr);
    host.getSlot (3);
    installTestEffect (host, 3);
    ASSERT_TRUE (host.getSlot (3)->isLoaded());

    juce::ValueTree state ("samplePlayer");
    juce::ValueTree chain ("effectsChain");
    chain.setProperty ("numOfEffects", 2, nullptr);
    state.appendChild (chain, nullptr);

    host.loadState (state);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return ! host.getSlot (3)->isLoaded(); }, 3000));
    EXPECT_EQ (host.getNumSlots(), 4);
    EXPECT_FLOAT_EQ (host.getEffect (3)->enabled.getCurrentValue(), 0.0f);
}

TEST (EffectsHost, ProxiesFollowThePluginParameters)
{
    EffectsHost host (nullptr);
    auto* effect = installTestEffect (host, 0);
    auto* slotEffect = host.getEffect (0);

    // "Gain" reads -1.0 at 0 and 1.0 at 1: a numeric proxy over -1..1; "Bypass" reads Off/On: 0..1.
    auto* gainProxy = slotEffect->getParam (0);
    ASSERT_NE (gainProxy, nullptr);
    EXPECT_EQ (gainProxy->getName(), "Gain");
    EXPECT_FLOAT_EQ (gainProxy->getMaxRange().start, -1.0f);
    EXPECT_FLOAT_EQ (gainProxy->getMaxRange().end, 1.0f);
    EXPECT_EQ (slotEffect->getParam (1)->getName(), "Bypass");
    EXPECT_FLOAT_EQ (slotEffect->getParam (1)->getMaxRange().end, 1.0f);
    EXPECT_EQ (slotEffect->getNumParams(), 10);

    // The plug-in moving its parameter moves the proxy.
    effect->gain->setValueNotifyingHost (0.75f);
    EXPECT_NEAR (gainProxy->getNormalisedValue(), 0.75f, 1.0e-4f);

    // The proxy moving moves the plug-in (on the message thread).
    gainProxy->setNormalisedValue (0.25f, false);
    auto* pluginGain = static_cast<juce::AudioProcessorParameter*> (effect->gain);
    testhelpers::pumpUntil ([&] { return std::abs (pluginGain->getValue() - 0.25f) < 1.0e-4f; }, 2000);
    EXPECT_NEAR (pluginGain->getValue(), 0.25f, 1.0e-4f);
}

TEST (EffectsHost, ScannerWorkerIsRecognisedByItsId)
{
    EXPECT_TRUE (initialisePluginScannerWorker ("--QmScanner:abc123"));
    EXPECT_FALSE (initialisePluginScannerWorker ("--something-else"));
    EXPECT_FALSE (initialisePluginScannerWorker ({}));

    PluginWindow::closeAllCurrentlyOpenWindows();
    EXPECT_EQ (PluginWindow::getNumOpenWindows(), 0);
}

TEST (EffectsHost, RealVst3PluginLoadsProcessesAndRestores)
{
   #ifdef GL_VST3_BUNDLE_PATH
    const juce::File bundle (GL_VST3_BUNDLE_PATH);
   #else
    const juce::File bundle;
   #endif

    if (! bundle.isDirectory())
        GTEST_SKIP() << "no VST3 bundle built";

    auto shared = MySharedData::getInstance();
    juce::AudioPluginFormat* vst3 = nullptr;

    for (auto* format : shared->formatManager.getFormats())
        if (format->getName() == "VST3")
            vst3 = format;

    ASSERT_NE (vst3, nullptr);

    juce::OwnedArray<juce::PluginDescription> found;
    shared->knownPlugins.scanAndAddFile (bundle.getFullPathName(), true, found, *vst3);
    ASSERT_FALSE (found.isEmpty());

    juce::ValueTree saved ("samplePlayer");

    {
        EffectsHost host (nullptr);
        host.prepareToPlay (44100.0, 256);
        host.addEffect (std::make_unique<juce::PluginDescription> (*found[0]));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return host.getSlot (0)->isLoaded(); }, 20000));
        EXPECT_EQ (host.getNumSlots(), 1);

        juce::AudioBuffer<float> block (2, 256);
        run (host, block, 4);
        host.saveState (saved);
    }

    const auto node = saved.getChildWithName ("effectsChain").getChildWithName ("effect0");
    EXPECT_EQ (node.getProperty ("pluginName").toString(), found[0]->createIdentifierString());
    EXPECT_TRUE (node.getProperty ("state").toString().isNotEmpty());

    EffectsHost restored (nullptr);
    restored.loadState (saved);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return restored.getSlot (0)->isLoaded(); }, 20000));
}

TEST (EffectsHost, ALearnedToggleOnASlotParameterFlipsOncePerTrigger)
{
    EffectsHost host (nullptr);
    installTestEffect (host, 0);

    auto* toggle = host.getSlot (0)->getParam (0);
    toggle->makeSwitch (false);
    toggle->setNormalisedValue (0.0f, false);
    toggle->addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), juce::String()));

    juce::AudioBuffer<float> block (2, 64);
    const float expected[] = { 1.0f, 0.0f, 1.0f };

    for (const float value : expected)
    {
        // One block as the processor runs it: the mappings, then the chain.
        juce::MidiBuffer midi, out;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        fill (block, 1.0f);
        host.handleMidiMappings (midi, out);
        host.processBlock (block, midi);

        EXPECT_FLOAT_EQ (toggle->getCurrentValue(), value);
    }
}

TEST (EffectsHost, ANativeSlotIsSkippedWhileItsStateIsPending)
{
    EffectsHost host (nullptr);
    host.prepareToPlay (48000.0, 64);

    auto owned = std::make_unique<TestProcessor> ("Native Test");
    auto* native = owned.get();
    auto* effect = host.getSlot (0)->getEffect();
    effect->setInstance (std::move (owned), "custom-Native Test");

    EXPECT_TRUE (effect->isNative());
    EXPECT_EQ (effect->getNativeProcessor(), native);

    juce::AudioBuffer<float> block (2, 64);

    // While the flag is set the slot does not run, so its own dry/wet ramp stays where it started.
    native->loading = true;
    EXPECT_TRUE (effect->isNativeLoadPending());
    run (host, block, 4);
    EXPECT_EQ (effect->mixRamp.getCurrentValue(), 0.0f);

    native->loading = false;
    EXPECT_FALSE (effect->isNativeLoadPending());
    run (host, block, 4);
    EXPECT_GT (effect->mixRamp.getCurrentValue(), 0.0f);

    // An outside plug-in in the same slot is not Native.
    installTestEffect (host, 0);
    EXPECT_FALSE (effect->isNative());
    EXPECT_EQ (effect->getNativeProcessor(), nullptr);
    EXPECT_FALSE (effect->isNativeLoadPending());
}

// The program restores a session's effects on the message thread while the device already runs
// the owner's slots; the audio thread must see the slot fill and empty without reading the
// instance as it is swapped (a ThreadSanitizer build fails here on such a read).
TEST (EffectsHost, AnEffectPutInAndTakenOutWhileTheOwnerRunsItsSlotIsTakenUpBetweenBlocks)
{
    EffectsHost host (nullptr);
    host.prepareToPlay (1000.0, 100);

    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> ownerPath (2, 100);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            fill (ownerPath, 1.0f);
            host.processOwnerSlot (0, ownerPath, midi);
        }
    });

    for (int round = 0; round < 20; ++round)
    {
        auto* effect = installTestEffect (host, 0);

        for (int waited = 0; effect->blocks.load() < 3 && waited < 5000; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        const bool ran = effect->blocks.load() >= 3;
        EXPECT_TRUE (ran) << "round " << round << ": the owner never ran the effect put in";
        host.getEffect (0)->unloadPlugin();
        EXPECT_FALSE (host.getEffect (0)->isLoaded());

        if (! ran)
            break;
    }

    stop.store (true);
    audio.join();
}

TEST (EffectsHost, SlotsTheOwnerRunsAreLeftOutOfTheChainsPass)
{
    EffectsHost host (nullptr);
    host.prepareToPlay (1000.0, 100);
    TestEffect* effects[] = { installTestEffect (host, 0), installTestEffect (host, 1), installTestEffect (host, 2) };

    juce::AudioBuffer<float> block (2, 100), ownerPath (2, 100);
    juce::MidiBuffer midi, out;

    for (int i = 0; i < 5; ++i)
    {
        // The owner puts slot 1 on a path of its own, then the chain runs over the block.
        fill (ownerPath, 1.0f);
        host.processOwnerSlot (1, ownerPath, midi);
        fill (block, 1.0f);
        host.handleMidiMappings (midi, out);
        host.processBlock (block, midi);
    }

    EXPECT_FALSE (host.isRunByOwner (0));
    EXPECT_TRUE (host.isRunByOwner (1));

    for (auto* e : effects)
        EXPECT_EQ (e->blocks.load(), 5);

    // An index the chain cannot have does nothing.
    host.processOwnerSlot (EffectsHost::maxSlots, ownerPath, midi);
    host.processOwnerSlot (-1, ownerPath, midi);
    EXPECT_FALSE (host.isRunByOwner (-1));
}

TEST (EffectsHost, TheProductsChainRunsEachSlotOncePerBlock)
{
    // The engine runs slots 0 and 1 on its Thru and Beats paths, the master's chain the rest.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& engine = dynamic_cast<GrooveLatheProc&> (*created);
    TestTransport transport (48000.0, 120.0);
    engine.setPlayHead (&transport);
    engine.prepareToPlay (48000.0, 480);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! engine.isLoading(); }));

    auto& chain = *engine.getEffectsHost();
    TestEffect* effects[] = { installTestEffect (chain, 0), installTestEffect (chain, 1), installTestEffect (chain, 2) };

    // A toggle learned on slot 0's hosted parameter flips once for each note.
    auto* toggle = chain.getEffect (0)->getParam (0);
    toggle->makeSwitch (false);
    toggle->setNormalisedValue (0.0f, false);
    toggle->addMapEntry (MidiMapEntry (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), juce::String()));

    const int blocks = 6;
    float toggleAfter[blocks] {};

    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 100), 0);
        transport.moveTo (b * 480);
        {
            const juce::ScopedLock sl (engine.getCallbackLock());
            engine.processBlock (buffer, midi);
        }
        toggleAfter[b] = toggle->getCurrentValue();
    }

    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ (effects[slot]->blocks.load(), blocks) << "slot " << slot;

    for (int b = 0; b < blocks; ++b)
        EXPECT_FLOAT_EQ (toggleAfter[b], b % 2 == 0 ? 1.0f : 0.0f) << "block " << b;

    engine.releaseResources();
}

TEST (EffectsHost, HostedParametersKeepTheirNamesAndShowThePluginsLabels)
{
    EffectsHost host (nullptr);
    installTestEffect (host, 0);
    auto* slot = host.getSlot (0).get();
    auto* effect = host.getEffect (0);

    // The proxies show what the plug-in calls its parameters, while their own names (which key
    // learned MIDI and saved state) stay as they were made.
    struct Case { MidiParam* param; const char* name; const char* label; };
    const Case loaded[] = {
        { effect->getParam (0), "plugEffectParam0", "Gain" },
        { effect->getParam (1), "plugEffectParam1", "Bypass" },
    };

    for (const auto& c : loaded)
    {
        EXPECT_EQ (c.param->getName (100), c.name);
        EXPECT_EQ (c.param->getName(), c.label) << c.name;
    }

    EXPECT_EQ (slot->getParam (0)->getName (100), "FX1.0");

    // Unloading labels the slot's parameters "p." + index; their names stay.
    slot->unloadPlugin();
    for (int i : { 0, 1, 9 })
    {
        EXPECT_EQ (slot->getParam (i)->getName (100), "FX1." + juce::String (i));
        EXPECT_EQ (slot->getParam (i)->getName(), "p." + juce::String (i));
    }
}

TEST (EffectsHost, APluginThatCannotLoadIsLoggedNotPrinted)
{
    EffectsHost host (nullptr);
    auto slot = host.getSlot (0);

    // A known plug-in whose file has gone.
    juce::PluginDescription gone;
    gone.name = "Gone";
    gone.pluginFormatName = "VST3";
    gone.fileOrIdentifier = testhelpers::testHome().getChildFile ("gone.vst3").getFullPathName();
    gone.uniqueId = 4242;
    gone.deprecatedUid = 4242;
    host.sharedData->knownPlugins.addType (gone);

    testhelpers::LogCapture log;
    testhelpers::StdoutCapture capture;

    // Loaded where no warning can be shown (the slot's reload off the message thread).
    slot->setDescription (gone, true);
    std::thread reload ([&] { slot->reloadPlugin(); });
    reload.join();
    testhelpers::pumpMessages (100);

    EXPECT_EQ (capture.finish(), juce::String());
    EXPECT_FALSE (slot->isLoaded());
    EXPECT_TRUE (log.getLines().joinIntoString ("\n").contains ("Sorry, Plugin cannot load.")) << log.getLines().joinIntoString ("\n");

    host.sharedData->knownPlugins.removeType (gone);
}
