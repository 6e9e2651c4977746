// Construction, the factory, the master role and the small services of the processor base.

#include <gtest/gtest.h>
#include "TestProcessor.h"
#include "TestHelpers.h"
#include "engine/GrooveLatheProc.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "effects/EffectsHost.h"
#include "editor/AP_Editor.h"
#include "HostCall.h"

TEST (ProcessorBase, FactoryBuildsTheMasterProductWithItsChainAndHostParameters)
{
    // The factory returns a raw pointer that the caller owns, so it goes straight into a
    // unique_ptr; p below merely looks at the same object.
    std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto* p = dynamic_cast<GrooveLatheProc*> (created.get());
    ASSERT_NE (p, nullptr);

    EXPECT_EQ (p->getName(), "Groove Lathe");
    EXPECT_TRUE (p->isMasterProcessor());
    ASSERT_NE (p->getEffectsHost(), nullptr);
    EXPECT_EQ (p->getEffectsHost()->getNumSlots(), 4);

    const auto& hostParams = p->getParameters();
    // Stops the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ (hostParams.size(), p->getNumParams());
    for (int i = 0; i < p->getNumParams(); ++i)
    {
        // Compares pointers, not names: the host's list must hold the very same objects in the
        // same order, so that a host index and a getParam index mean the same parameter.
        EXPECT_EQ (hostParams[i], p->getParam (i));
        EXPECT_EQ (hostParams[i]->getParameterIndex(), i);
    }

    juce::PluginDescription d;
    p->fillInPluginDescription (d);
    // One version for the build, the program and its presets: the project's.
    EXPECT_EQ (d.version, GL_PROJECT_VERSION);
    EXPECT_EQ (d.uniqueId, 47);
    EXPECT_EQ (d.manufacturerName, "Quillmoor Software");
    EXPECT_DOUBLE_EQ (p->getVersionNumber(), juce::String (GL_PROJECT_VERSION).getDoubleValue());
}

// A repeated call must leave the existing chain in place, or pointers already taken from
// getEffectsHost would go stale. Without the master role there is no chain, so callers have to
// expect null.
TEST (ProcessorBase, SecondMasterCallKeepsTheOneEffectChain)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    auto* chain = p.getEffectsHost();
    p.setAsMasterProcessor (true);
    EXPECT_EQ (p.getEffectsHost(), chain);
    EXPECT_EQ (chain->getNumSlots(), 4);

    TestProcessor internal;
    EXPECT_EQ (internal.getEffectsHost(), nullptr);
}

TEST (ProcessorBase, CreatingParentIsAWeakReference)
{
    TestProcessor orphan;
    EXPECT_EQ (orphan.getParentProcessor(), nullptr);

    // Held by pointer so that it can be destroyed while the child is still alive.
    auto owner = std::make_unique<TestProcessor> ("Owner");
    // A processor picks up its parent while it is being constructed, so the parent is set just
    // around the child's construction. Restoring the previous value, rather than null, lets such
    // sections nest.
    const auto previous = InternalPlugin::exchangeCreatingParent (owner.get());
    TestProcessor child ("Child");
    InternalPlugin::restoreCreatingParent (previous);
    TestProcessor after ("After");

    EXPECT_EQ (child.getParentProcessor(), owner.get());
    EXPECT_EQ (after.getParentProcessor(), nullptr);

    owner.reset();
    // The child sees null once its parent is gone instead of a dangling pointer, so
    // getParentProcessor has to be checked on each use.
    EXPECT_EQ (child.getParentProcessor(), nullptr);
}

// Input and output must match and be mono or stereo. Two disabled buses match but are refused, and
// so is quadraphonic, although the audio road copes with a four-channel buffer.
TEST (ProcessorBase, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    const Case cases[] = {
        { Set::mono(),   Set::mono(),   true },
        { Set::stereo(), Set::stereo(), true },
        { Set::stereo(), Set::mono(),   false },
        { Set::mono(),   Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    TestProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// A capital inside the name starts a new word, an underscore becomes a space, each word gets a
// capital, and repeated spaces shrink to one. "someName_x" needs three of these at once; an empty
// name stays empty.
TEST (ProcessorBase, IdentifierToTitle)
{
    const std::pair<const char*, const char*> cases[] = {
        { "loopLength", "Loop Length" },
        { "my_value", "My Value" },
        { "someName_x", "Some Name X" },
        { "volume", "Volume" },
        { "A", "A" },
        { "", "" },
        { "two  words", "Two Words" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (InternalPlugin::identifierToTitle (c.first), juce::String (c.second)) << c.first;
}

TEST (ProcessorBase, ChannelNamesAndParameterNames)
{
    TestProcessor p;
    // Channel indices count from 0, the names shown from 1.
    EXPECT_EQ (p.getInputChannelName (0), "1");
    EXPECT_EQ (p.getOutputChannelName (1), "2");

    p.addParam (new MidiParam ("AVeryLongParameterName", juce::NormalisableRange<float> (0.0f, 1.0f)));
    p.registerHostParameters();
    // Names are cut to ten characters.
    EXPECT_EQ (p.getParameterName (0), "AVeryLongP");
}

namespace
{
    struct CountingListener : juce::ChangeListener
    {
        int count = 0;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    };
}

TEST (ProcessorBase, ClaimingTheActiveProcessorTwiceSendsOneChange)
{
    TestProcessor p;
    CountingListener listener;
    p.addChangeListener (&listener);

    p.claimActiveProcessor();
    // Change messages are delivered by the message loop and may be merged while they wait. Pumping
    // after each claim keeps a second message from hiding in the first.
    testhelpers::pumpMessages (30);
    EXPECT_TRUE (p.isActiveProcessor());
    const int afterFirst = listener.count;
    EXPECT_GE (afterFirst, 1);

    p.claimActiveProcessor();
    testhelpers::pumpMessages (30);
    // Compared with the count after the first claim, so the test does not depend on how many
    // callbacks that one caused.
    EXPECT_EQ (listener.count, afterFirst);
    // The listener is declared after the processor and destroyed before it, so it must be removed
    // here or the processor would keep a dangling pointer.
    p.removeChangeListener (&listener);
}

namespace
{
    // Reports whatever a test has put into info, so the position stays the same from call to call.
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };
}

TEST (ProcessorBase, PlayHeadIsStoredOnceAndNullIsIgnored)
{
    TestProcessor p;
    FixedPlayHead a, b;
    p.setPlayHead (&a);
    // Null leaves the stored play head in place; another non-null one still replaces it.
    p.setPlayHead (nullptr);
    EXPECT_EQ (p.getPlayHead(), &a);
    p.setPlayHead (&b);
    EXPECT_EQ (p.getPlayHead(), &b);
}

TEST (ProcessorBase, PluginMasterCopiesTheHostPosition)
{
    TestProcessor p;
    p.setAsMasterProcessor (true);
    p.prepareToPlay (96000.0, 256);

    FixedPlayHead host;
    host.info.setBpm (93.0);
    host.info.setIsPlaying (true);
    host.info.setPpqPosition (17.5);
    host.info.setTimeInSamples (123456);
    p.setPlayHead (&host);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // Processing a block is what carries the host's position over, so the shared play head is read
    // after it.
    processAsHost (p, buffer, midi);

    auto shared = MySharedData::getInstance();
    auto pos = shared->playHead.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_DOUBLE_EQ (*pos->getBpm(), 93.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPosition(), 17.5);
    EXPECT_TRUE (pos->getIsPlaying());
}

TEST (ProcessorBase, StandaloneMasterAdvancesTheSharedPlayHead)
{
    // The constructor reads this static setting, so it has to be set before p exists. It is reset
    // right after, or later processors would be built as standalone too.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    TestProcessor p;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    auto shared = MySharedData::getInstance();
    // The play head is shared between processors and may hold a position from earlier use, so the
    // count starts from a known one.
    shared->playHead.changePosition ([] (juce::AudioPlayHead::PositionInfo& position)
    {
        position.setBpm (120.0);
        position.setIsPlaying (true);
        position.setTimeInSamples (0);
        position.setPpqPosition (0.0);
    });

    p.setAsMasterProcessor (true);
    p.setPlayHead (&shared->playHead);
    p.prepareToPlay (48000.0, 480);

    juce::PluginDescription d;
    p.fillInPluginDescription (d);
    EXPECT_TRUE (d.isInstrument);

    for (int i = 0; i < 100; ++i)
    {
        juce::AudioBuffer<float> buffer (2, 480);
        juce::MidiBuffer midi;
        processAsHost (p, buffer, midi);
    }

    // 48000 host samples at 120 bpm: one second, two quarter notes.
    auto pos = shared->playHead.getPosition();
    // 100 blocks of 480 make 48000. At 48 kHz the master oversamples by 2, so counting the samples
    // of the own step would give 96000 and four quarter notes.
    EXPECT_EQ (*pos->getTimeInSamples(), 48000);
    // Each block adds 0.02 quarter notes; the tolerance covers the rounding of 100 additions.
    EXPECT_NEAR (*pos->getPpqPosition(), 2.0, 1.0e-6);
}

TEST (ProcessorBase, DestroyedMasterWritesItsSettingsFile)
{
    {
        // The inner scope ends the processor's life before the file is read, since its destruction
        // triggers the write.
        TestProcessor p ("Settings Writer");
        p.setAsMasterProcessor (true);
        // Waits until the settings tree is filled and loading is over, so that the favourite is
        // set on a finished tree.
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return p.getSettingsTree().hasProperty ("pluginName") && ! p.isLoading(); }));
        p.setFavourite (3, "My Groove");
    }

    const auto file = DataRoot::getSettingsFolder().getChildFile ("Settings Writer.settings");
    ASSERT_TRUE (file.existsAsFile());

    juce::FileInputStream in (file);
    // The settings are a binary ValueTree stream, unlike the XML text of the presets.
    const auto tree = juce::ValueTree::readFromStream (in);
    EXPECT_EQ (tree.getProperty ("pluginName").toString(), "Settings Writer");
    EXPECT_EQ (tree.getProperty ("favorite3").toString(), "My Groove");
    EXPECT_TRUE (tree.hasProperty ("armToRec"));
    EXPECT_TRUE (tree.getChildWithName ("Live").isValid());
}

TEST (ProcessorBase, EditorFrameOwnsThePageAndKeepsItsNaturalSize)
{
    TestProcessor p;
    // The caller owns the editor. Declared after the processor, it is destroyed first, as JUCE
    // requires.
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    ASSERT_NE (frame->getPage(), nullptr);

    // A page of 250 x 150 gets a frame of at least 300 x 200.
    EXPECT_EQ (frame->getNaturalWidth(), 300);
    EXPECT_EQ (frame->getNaturalHeight(), 200);
    EXPECT_GE (frame->getWidth(), 300);

    // True means the frame used the key. False for Ctrl+S and F1 leaves them to be passed on, so
    // shortcuts outside the frame keep working.
    EXPECT_TRUE (frame->keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (frame->keyPressed (juce::KeyPress ('s', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (frame->keyPressed (juce::KeyPress (juce::KeyPress::F1Key)));
}
