// The modulator base and the processor's modulator lists: creating, retyping and removing
// modulators, the audio thread's snapshots and per-block run, and links moving parameters.

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <thread>

#include "ParamTestProcessor.h"
#include "framework/MySharedData.h"
#include "modulation/AutoMod.h"
#include "modulation/MetaMod.h"
#include "HostCall.h"

namespace
{
    /** A modulator whose output follows a function of (sample, block length). */
    struct FnMod : public AutoMod
    {
        // The type is a parameter because the processor decides by it what becomes of the output:
        // LinkAmountsAndGlow expects one of type AUDIO to move nothing in processMods, whatever it
        // writes.
        FnMod (int typeToUse, std::function<float (int, int)> f) : fn (std::move (f)) { setType (typeToUse); }

        // Publishing comes last because publishValue takes the last sample of the finished block:
        // for i / n over 64 samples that is 63/64.
        void process (ModState& s) override
        {
            // The array grows but does not shrink, so after a longer block old values stay behind
            // numSamples. Readers must go by numSamples and not by output.size().
            if (s.output.size() < s.numSamples)
                s.output.resize (s.numSamples);

            for (int i = 0; i < s.numSamples; ++i)
                s.output.set (i, fn (i, s.numSamples));

            ++processed;
            publishValue (s);
        }

        std::function<float (int, int)> fn;
        // A plain int is enough, since the tests read it on the same thread that calls
        // processMods.
        int processed = 0;
    };

    /** Exposes the states lock so a test can hold it as an editor would. */
    struct OpenMod : public AutoMod
    {
        juce::CriticalSection& getStatesLock() { return statesLock; }
    };

    // Callers hand over a fresh modulator and do not delete it. An index of 0 puts it in front of
    // the blank modulator that each processor starts with.
    void insertMainMod (InternalPlugin& p, int index, AutoMod* mod)
    {
        // Both locks are held through the insert and the sync, so nobody who takes them can find a
        // modulator that has no state yet. A CriticalSection is re-entrant, so a thread that
        // already holds mainMods.lock may call this, as the editor thread in the snapshot retry
        // test does.
        const juce::ScopedLock a (p.mainMods.lock), b (p.mainStates.lock);
        p.mainMods.array.insert (index, mod);
        InternalPlugin::syncModStates (p.mainStates, p.mainMods);
        // Bit 0 stands for the main lists and stays set until processMods has copied them into
        // audioMainMods. It is or-ed in, so bits already set for the other lists are kept.
        p.modsDirty |= 1;
    }

    // Types in list order, so that one comparison checks both what is in the list and where it
    // stands.
    juce::Array<int> mainTypes (InternalPlugin& p)
    {
        juce::Array<int> types;
        for (int i = 0; i < p.getNumMainMods(); ++i)
            types.add (p.getMainMod (i)->getType());
        return types;
    }

    // Only a master runs its modulators in processMods, so tests of the audio side start from this
    // one. Tests that only edit the lists use a plain ParamTestProcessor.
    std::unique_ptr<ParamTestProcessor> makeMaster()
    {
        auto p = std::make_unique<ParamTestProcessor>();
        p->setAsMasterProcessor (true);
        return p;
    }

    // It declares an output bus and no input bus. Rendering stays empty because the test calls
    // processMods directly.
    struct InstrumentProcessor : public InternalPlugin
    {
        InstrumentProcessor()
            : InternalPlugin (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
        {
            loadsDefaultPreset = false;
        }

        const juce::String getName() const override   { return "Instrument Test"; }
        void prepare (double, int) override {}
        void process (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        juce::Component* createEditorComponent() override { return new juce::Component(); }
    };

    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
        int count = 0;
    };
}

//==============================================================================
TEST (ModulatorBase, TypeNamesAndBaseParameters)
{
    // 9 and -1 lie just outside the known types and fall back to "MOD", so a number that is no
    // type still gets a name.
    const std::pair<int, const char*> names[] = {
        { 0, "MOD" }, { 1, "LFO" }, { 2, "ENV" }, { 3, "ADSR" }, { 4, "SEQ" }, { 5, "META" },
        { 6, "CURVE" }, { 7, "MIDI" }, { 8, "AUDIO" }, { 9, "MOD" }, { -1, "MOD" },
    };

    for (const auto& n : names)
        EXPECT_EQ (AutoMod::getTypeName (n.first), n.second) << n.first;

    AutoMod::Ptr mod (new AutoMod());
    EXPECT_EQ (mod->getType(), AutoMod::MOD);
    EXPECT_EQ (mod->getDisplayName(), "MOD");
    EXPECT_TRUE (mod->enabled);
    // These are two stages of one path: publishValue puts a value per block into valueQueue, and
    // pullHistory moves what is ready into historyRing for drawing.
    EXPECT_EQ (mod->historyRing.size(), 70);
    EXPECT_EQ (mod->valueQueue.getCapacity(), 100);

    struct ParamCase { MidiParam* param; const char* node; float value; };
    const ParamCase params[] = {
        { mod->getSyncParam(), "Sync", 0.0f },
        { mod->getRangeParam(), "Range", 1.0f },
        { mod->getLoopModeParam(), "LoopMode", 1.0f },
    };

    for (const auto& c : params)
    {
        ASSERT_NE (c.param, nullptr);
        EXPECT_EQ (c.param->getNodeName().toString(), c.node);
        EXPECT_FLOAT_EQ (c.param->getCurrentValue(), c.value) << c.node;
        // Integer steps in a range of exactly 0 to 1 make each of these a two-position switch;
        // "Range" and "LoopMode" start on, "Sync" off.
        EXPECT_TRUE (c.param->getValueObject()->isInteger) << c.node;
        EXPECT_FLOAT_EQ (c.param->getMaxRange().start, 0.0f);
        EXPECT_FLOAT_EQ (c.param->getMaxRange().end, 1.0f);
    }
}

TEST (ModulatorBase, EachNewModulatorTurnsTheHueATenthFurther)
{
    juce::ReferenceCountedArray<AutoMod> mods;

    // Neighbours are compared with each other and not with fixed hues, so it does not matter how
    // many modulators were made earlier in the same process.
    for (int i = 0; i < 11; ++i)
        mods.add (new AutoMod());

    for (int i = 1; i < 10; ++i)
    {
        float step = mods[i]->colour.getHue() - mods[i - 1]->colour.getHue();
        // Hue wraps at 1, so a step across the end comes out negative: 0.05 - 0.95 = -0.9, whose
        // floor is -1, and -0.9 + 1 = 0.1.
        step -= std::floor (step);
        // A juce::Colour stores eight bits per channel, so the hue read back is slightly rounded
        // and needs the tolerance.
        EXPECT_NEAR (step, 0.1f, 0.01f) << i;
        EXPECT_NEAR (mods[i]->colour.getSaturation(), 0.9f, 0.01f);
        EXPECT_NEAR (mods[i]->colour.getBrightness(), 0.9f, 0.01f);
        EXPECT_EQ (mods[i]->colour.getAlpha(), 255);
    }

    // A full turn after ten: the eleventh looks like the first.
    EXPECT_NEAR (mods[10]->colour.getHue(), mods[0]->colour.getHue(), 0.01f);
}

TEST (ModulatorBase, SetTypeAnnouncesOnlyChanges)
{
    AutoMod::Ptr mod (new AutoMod());
    ChangeCounter counter;
    mod->addChangeListener (&counter);

    // Each pair is the type to set and the total number of callbacks afterwards. The first 0 and
    // the second 7 repeat the type the modulator already has, so the count stays at 0 and at 1.
    const std::pair<int, int> steps[] = { { 0, 0 }, { 7, 1 }, { 7, 1 }, { 0, 2 } };

    for (const auto& s : steps)
    {
        mod->setType (s.first);
        // Change messages are delivered later on the message thread, and several pending ones are
        // merged into one callback. Pumping after each step keeps the counts apart.
        testhelpers::pumpMessages (20);
        EXPECT_EQ (counter.count, s.second) << s.first;
    }

    // The counter is declared after the modulator and so is destroyed first; the broadcaster must
    // not be left with a pointer to it.
    mod->removeChangeListener (&counter);
}

TEST (ModulatorBase, PublishingQueuesTheLastValueUnlessAnEditorHoldsTheStates)
{
    juce::ReferenceCountedObjectPtr<OpenMod> mod (new OpenMod());
    AutoMod::ModState::Ptr a (new AutoMod::ModState()), b (new AutoMod::ModState());
    mod->addState (a.get());
    mod->addState (b.get());

    // Nothing written: the block's value is 0.
    mod->publishValue (*a);
    // Starts at -1 so that reading 0 proves a value was really queued.
    float v = -1.0f;
    ASSERT_EQ (mod->valueQueue.read (&v, 1), 1);
    EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (mod->getCurrentState().get(), a.get());

    // Three samples are valid but four are stored, so the value to publish is output[2] = 0.3 and
    // not the 0.9 at the end of the array.
    b->numSamples = 3;
    b->output.addArray ({ 0.1f, 0.2f, 0.3f, 0.9f });   // left over from a longer block

    {
        // The lock has to be held by another thread: it is re-entrant, so holding it here would
        // still let publishValue take it. The first event says the lock is taken, the second lets
        // the thread give it back.
        juce::WaitableEvent held, release;
        std::thread editor ([&] { const juce::ScopedLock sl (mod->getStatesLock()); held.signal(); release.wait(); });
        held.wait();
        // This call has to return without waiting for the lock, because the editor is released
        // only after it. The block's value is dropped: nothing is queued and the current state
        // stays the old one.
        mod->publishValue (*b);
        release.signal();
        editor.join();
    }

    EXPECT_EQ (mod->valueQueue.getNumReady(), 0);
    EXPECT_EQ (mod->getCurrentState().get(), a.get());

    mod->publishValue (*b);
    ASSERT_EQ (mod->valueQueue.read (&v, 1), 1);
    EXPECT_FLOAT_EQ (v, 0.3f);
    EXPECT_EQ (mod->getCurrentState().get(), b.get());

    // The value published just before was already read from the queue by hand, so there is nothing
    // to pull. The next publish adds one, which lands in historyRing[0].
    EXPECT_EQ (mod->pullHistory(), 0);
    mod->publishValue (*b);
    EXPECT_EQ (mod->pullHistory(), 1);
    EXPECT_FLOAT_EQ (mod->historyRing[0], 0.3f);

    // A state that may not publish changes nothing.
    a->publish = false;
    mod->publishValue (*a);
    EXPECT_EQ (mod->valueQueue.getNumReady(), 0);
}

TEST (ModulatorBase, LoadStateDropsAllLinksAndBlankModulatorsProduceNothing)
{
    ParamTestProcessor p;
    AutoMod::Ptr mod (new AutoMod());
    mod->addLink (p.cutoff, 0.5f);
    mod->addLink (p.drive);
    EXPECT_FLOAT_EQ (mod->links[1].scalar, 1.0f);
    EXPECT_TRUE (mod->hasLinkTo (p.drive));

    // The tree is bare, so it is loading itself that empties the links and nothing stored in it.
    mod->loadState (juce::ValueTree ("mod0"));
    EXPECT_TRUE (mod->links.isEmpty());

    // createOfType accepts 7, which addMod refuses. Both kinds leave the output empty although the
    // block has 64 samples, so code that applies links must cope with an output shorter than the
    // block.
    for (int type : { (int) AutoMod::MOD, (int) AutoMod::MIDI })
    {
        auto m = AutoMod::createOfType (type);
        ASSERT_NE (m, nullptr);
        EXPECT_EQ (m->getType(), type);
        AutoMod::ModState state;
        state.numSamples = 64;
        m->process (state);
        EXPECT_TRUE (state.output.isEmpty()) << type;
    }
}

TEST (ModulatorBase, MetaModulatorOutputsItsKnob)
{
    MetaMod::Ptr meta (new MetaMod());
    EXPECT_EQ (meta->getType(), AutoMod::META);
    EXPECT_EQ (meta->getMetaParam()->getUnits(), "%");
    EXPECT_TRUE (meta->getMetaParam()->isMaster);

    // Percent in, fraction out: -50 on the knob gives -0.5 for every sample of the block, so the
    // knob works in both directions.
    const std::pair<float, float> cases[] = { { -50.0f, -0.5f }, { 0.0f, 0.0f }, { 100.0f, 1.0f }, { 25.0f, 0.25f } };

    for (const auto& c : cases)
    {
        meta->getMetaParam()->setValueInUnits (c.first);
        // A new state per case starts with an empty output, so the size of 32 shows that process
        // itself made room.
        AutoMod::ModState state;
        state.numSamples = 32;
        meta->process (state);
        ASSERT_EQ (state.output.size(), 32);

        for (int i = 0; i < 32; ++i)
            ASSERT_FLOAT_EQ (state.output[i], c.second) << c.first;
    }
}

//==============================================================================
TEST (ModulatorHosting, NewProcessorHasOneBlankModulatorAndDoesNoModulationWork)
{
    auto p = makeMaster();
    ASSERT_EQ (p->getNumMainMods(), 1);
    EXPECT_EQ (p->getMainMod (0)->getType(), AutoMod::MOD);
    EXPECT_EQ (p->mainStates.array.size(), 1);
    // 7 is bits 0, 1 and 2 together: all of them still wait for a first snapshot.
    EXPECT_EQ (p->modsDirty.load(), 7u);

    juce::AudioBuffer<float> buffer (2, 64);
    fillConstant (buffer, 0.5f);
    // A list with nothing but a blank modulator gives no work, so the call leaves before
    // refreshing anything and the dirty bits wait for a later block.
    p->processMods (buffer);

    // No snapshot was even taken.
    EXPECT_EQ (p->audioMainMods.array.size(), 0);
    EXPECT_EQ (p->modsDirty.load(), 7u);
}

TEST (ModulatorHosting, AddModAcceptsOnlyTheCreatableTypes)
{
    ParamTestProcessor p;

    struct Case { int type; bool added; };
    // 5 and 7 are real types, META and MIDI, but are not created this way; meta modulators come
    // from addMetaMod. 9, -1 and 100 are no types at all. A refusal returns null and leaves both
    // lists as they were.
    const Case cases[] = { { 0, true }, { 5, false }, { 7, false }, { 9, false }, { -1, false }, { 100, false } };

    for (const auto& c : cases)
    {
        const int before = p.getNumMainMods();
        auto mod = p.addMod (c.type);
        EXPECT_EQ (mod != nullptr, c.added) << c.type;
        EXPECT_EQ (p.getNumMainMods(), before + (c.added ? 1 : 0)) << c.type;
        EXPECT_EQ (p.mainStates.array.size(), p.getNumMainMods());
    }
}

TEST (ModulatorHosting, AMidiModulatorStaysLast)
{
    ParamTestProcessor p;

    // Retyping to 7 moves the modulator to the end.
    p.addMod (0);
    p.addMod (0);
    auto* first = p.getMainMod (0);
    // Three blank modulators become 0, 0, 7. The one at the end is a different object from the one
    // that stood at index 0, so a pointer taken before a change of type must not be used after it.
    p.setModType (0, AutoMod::MIDI);
    EXPECT_EQ (mainTypes (p), juce::Array<int> ({ 0, 0, 7 }));
    EXPECT_NE (p.getMainMod (2), first);

    // New modulators go in before it.
    auto added = p.addMod (0);
    // The list is now 0, 0, 0, 7: the new one took index 2 and pushed the MIDI modulator to 3.
    EXPECT_EQ (p.getMainMod (2), added.get());
    EXPECT_EQ (mainTypes (p).getLast(), 7);

    // A MIDI modulator found elsewhere is moved behind a retyped one.
    insertMainMod (p, 0, new AutoMod());
    // setType changes the type on the object alone and, unlike setModType, does not reorder the
    // list. That is how a MIDI modulator gets to the front here.
    p.getMainMod (0)->setType (AutoMod::MIDI);
    insertMainMod (p, 1, new FnMod (AutoMod::LFO, [] (int, int) { return 0.0f; }));
    // The list goes from 7, 1, 0, 0, 0, 7 to 0, 0, 0, 0, 7, 7, so the first 7 is found at index 4
    // of 6.
    p.setModType (1, AutoMod::MOD);
    const auto types = mainTypes (p);
    EXPECT_EQ (types.getLast(), 7);
    EXPECT_EQ (types.indexOf (7), types.size() - 2) << "the other MIDI modulator is still in place";
    EXPECT_EQ (p.mainStates.array.size(), p.getNumMainMods());

    // Retyping to the same type does nothing.
    auto* same = p.getMainMod (0);
    p.setModType (0, same->getType());
    EXPECT_EQ (p.getMainMod (0), same);
}

TEST (ModulatorHosting, RemovingModulatorsAndLinkCounts)
{
    ParamTestProcessor p;
    auto* vo = p.cutoff->getValueObject();

    auto second = p.addMod (0);
    p.getMainMod (0)->addLink (p.cutoff, 0.5f);
    second->addLink (p.cutoff, 0.25f);
    // Set by hand to match the two links just made, so the count has a known start and can be
    // followed through the removals: 2, 1, 0.
    vo->numModLinks = 2;

    // Kept as an address to search for only; the state may be gone after the removal, so it must
    // not be dereferenced.
    auto* state1 = p.mainStates.array[1].get();
    p.removeMod (1);
    EXPECT_EQ (p.getNumMainMods(), 1);
    EXPECT_EQ (p.mainStates.array.size(), 1);
    EXPECT_EQ (vo->numModLinks, 1);
    // The test's own reference keeps the removed modulator alive. Its state has to be detached
    // from it as well as taken out of the processor's list.
    EXPECT_EQ (second->getNumAttachedStates(), 0);
    EXPECT_FALSE (p.mainStates.array.contains (state1));

    // The only modulator is blanked, not removed.
    auto* only = p.getMainMod (0);
    only->setType (AutoMod::MIDI);
    // The object itself stays, so pointers to it remain valid. Its type returns to MOD, and
    // dropping its link takes the parameter's count from 1 to 0.
    p.removeMod (0);
    ASSERT_EQ (p.getNumMainMods(), 1);
    EXPECT_EQ (p.getMainMod (0), only);
    EXPECT_EQ (only->getType(), AutoMod::MOD);
    EXPECT_TRUE (only->links.isEmpty());
    EXPECT_EQ (vo->numModLinks, 0);

    // Out of range: nothing.
    p.removeMod (5);
    p.removeMod (-1);
    EXPECT_EQ (p.getNumMainMods(), 1);
}

TEST (ModulatorHosting, SetNumModsGrowsShrinksAndKeepsStatesInStep)
{
    ParamTestProcessor p;
    // Pairs of requested and resulting count. Requests are limited to 0..maxModsPerList, so -5
    // gives 0. Unlike removeMod, this may empty the list completely.
    const std::pair<int, int> steps[] = { { 4, 4 }, { 2, 2 }, { 0, 0 }, { 3, 3 }, { -5, 0 },
                                          { 100000, InternalPlugin::maxModsPerList }, { 1, 1 } };

    for (const auto& s : steps)
    {
        p.setNumMods (s.first);
        EXPECT_EQ (p.getNumMainMods(), s.second) << s.first;
        EXPECT_EQ (p.mainStates.array.size(), s.second) << s.first;

        // One state each, after shrinking as well as after growing again from 0: modulators that
        // were already there must not get a second one.
        for (int i = 0; i < p.getNumMainMods(); ++i)
            EXPECT_EQ (p.getMainMod (i)->getNumAttachedStates(), 1);
    }
}

TEST (ModulatorHosting, LinksAddTheBlockIntoTheirTargetsSampleBySample)
{
    auto p = makeMaster();
    auto* mod = new FnMod (AutoMod::LFO, [] (int i, int n) { return (float) i / (float) n; });
    insertMainMod (*p, 0, mod);
    mod->addLink (p->cutoff, 2.0f);
    mod->addLink (p->drive, 0.0f);   // scalar 0: skipped

    const int n = 64;
    juce::AudioBuffer<float> buffer (2, n);
    fillConstant (buffer, 0.25f);

    // Two blocks tell the two targets apart. perSampleModBlock starts anew each time, so sample 32
    // is 2 × 32/64 = 1 in both, while modAccumulator keeps adding because nothing here clears it:
    // 2 × 2 × 63/64 = 3.9375.
    for (int block = 0; block < 2; ++block)
    {
        p->processMods (buffer);
        EXPECT_EQ (mod->processed, block + 1);

        const auto* perSample = p->cutoff->getValueObject()->perSampleModBlock;

        // Each block holds its own contributions only.
        for (int i = 0; i < n; ++i)
            ASSERT_FLOAT_EQ (perSample[i], 2.0f * (float) i / (float) n) << i;
    }

    // The last value (63/64) times the scalar, once per block.
    EXPECT_FLOAT_EQ (p->cutoff->getValueObject()->modAccumulator, 2.0f * 2.0f * 63.0f / 64.0f);
    EXPECT_FLOAT_EQ (p->drive->getValueObject()->modAccumulator, 0.0f);
}

TEST (ModulatorHosting, LinkAmountsAndGlow)
{
    struct Case { int type; float output, scalar, expected; };
    // The expected amount is output times scalar, and the sign of either comes through: -0.8 × 0.5
    // = -0.4 and 1.0 × -0.25 = -0.25.
    const Case cases[] = {
        { AutoMod::LFO, -0.8f, 0.5f, -0.4f },
        { AutoMod::ADSR, 1.0f, -0.25f, -0.25f },
        { AutoMod::MIDI, 0.0f, 1.0f, 0.0f },    // a MIDI modulator writes nothing
        { AutoMod::AUDIO, 1.0f, 1.0f, 0.0f },   // audio-rate modulators are not applied per block
    };

    for (const auto& c : cases)
    {
        auto p = makeMaster();
        // The MIDI case takes a plain AutoMod, whose process writes nothing; an FnMod would write
        // its constant whatever its type. That plain one starts as MOD, so the setType below is
        // needed for it.
        AutoMod* mod = c.type == AutoMod::MIDI ? (AutoMod*) new AutoMod() : new FnMod (c.type, [c] (int, int) { return c.output; });
        mod->setType (c.type);
        insertMainMod (*p, 0, mod);
        mod->addLink (p->cutoff, c.scalar);

        juce::AudioBuffer<float> buffer (2, 32);
        buffer.clear();
        p->processMods (buffer);

        EXPECT_FLOAT_EQ (p->cutoff->getValueObject()->modAccumulator, c.expected) << c.type;
        // The glow runs from white towards the modulator's colour by 0.4 times the size of the
        // movement, sign ignored: -0.4 gives a share of 0.16, and a parameter that was not moved
        // stays white.
        const auto expectedGlow = juce::Colours::white.interpolatedWith (mod->colour, std::abs (c.expected) * 0.4f);
        EXPECT_EQ (p->cutoff->modulationColour.getARGB(), expectedGlow.getARGB()) << c.type;
    }
}

TEST (ModulatorHosting, DisabledModulatorsAndProcessorsThatAreNotMasterMoveNothing)
{
    {
        auto p = makeMaster();
        auto* mod = new FnMod (AutoMod::LFO, [] (int, int) { return 1.0f; });
        insertMainMod (*p, 0, mod);
        mod->addLink (p->cutoff, 1.0f);
        mod->enabled = false;
        juce::AudioBuffer<float> buffer (2, 16);
        p->processMods (buffer);
        EXPECT_FLOAT_EQ (p->cutoff->getValueObject()->modAccumulator, 0.0f);
    }
    {
        ParamTestProcessor p;
        auto* mod = new FnMod (AutoMod::LFO, [] (int, int) { return 1.0f; });
        insertMainMod (p, 0, mod);
        mod->addLink (p.cutoff, 1.0f);
        juce::AudioBuffer<float> buffer (2, 16);
        p.processMods (buffer);
        // On a processor that is not master the modulator is not even run. For the disabled one
        // above, only the effect on its target is checked.
        EXPECT_EQ (mod->processed, 0);
        EXPECT_FLOAT_EQ (p.cutoff->getValueObject()->modAccumulator, 0.0f);
    }
}

TEST (ModulatorHosting, ASnapshotRefreshThatCannotLockIsRetriedOnTheNextBlock)
{
    auto p = makeMaster();
    insertMainMod (*p, 0, new FnMod (AutoMod::LFO, [] (int, int) { return 0.5f; }));
    juce::AudioBuffer<float> buffer (2, 16);
    p->processMods (buffer);
    // Two are the inserted LFO and the blank modulator the processor started with.
    ASSERT_EQ (p->audioMainMods.array.size(), 2);
    ASSERT_EQ (p->modsDirty.load() & 1u, 0u);

    juce::WaitableEvent held, release;
    auto* late = new FnMod (AutoMod::LFO, [] (int, int) { return 0.5f; });

    // An editor changes the list and still holds it while the audio thread comes by.
    std::thread editor ([&]
    {
        // Taken before insertMainMod takes the same lock and kept after that returns, since the
        // inner hold only nests. The event is signalled after the insert, so the list has surely
        // changed by then.
        const juce::ScopedLock sl (p->mainMods.lock);
        insertMainMod (*p, 0, late);
        held.signal();
        release.wait();
    });

    held.wait();
    // The list already has three modulators, but its lock is busy, so the audio side goes on with
    // its old two and leaves bit 0 set. It must not wait here, because the editor is released only
    // after this call.
    p->processMods (buffer);
    EXPECT_EQ (p->audioMainMods.array.size(), 2);
    EXPECT_NE (p->modsDirty.load() & 1u, 0u);
    EXPECT_EQ (late->processed, 0);

    release.signal();
    editor.join();

    // With the lock free the pending bit leads to a new snapshot, and the new modulator runs in
    // this same block.
    p->processMods (buffer);
    EXPECT_EQ (p->audioMainMods.array.size(), 3);
    EXPECT_EQ (p->modsDirty.load() & 1u, 0u);
    EXPECT_EQ (late->processed, 1);
}

TEST (ModulatorHosting, InputLevelOfTheBlock)
{
    struct Case { const char* name; std::function<void (juce::AudioBuffer<float>&)> fill; float expected; };
    const Case cases[] = {
        { "silence", [] (juce::AudioBuffer<float>& b) { fillConstant (b, 0.0f); }, 0.0f },
        { "cleared", [] (juce::AudioBuffer<float>& b) { b.clear(); }, 0.0f },
        { "constant", [] (juce::AudioBuffer<float>& b) { fillConstant (b, 0.5f); }, 0.5f },
        { "square on channel 0", [] (juce::AudioBuffer<float>& b)
            {
                // Alternating signs average to 0 over time, and the silent second channel would
                // pull down an average over channels. The expected 0.8 rules out both ways of
                // measuring.
                fillConstant (b, 0.0f);
                for (int i = 0; i < b.getNumSamples(); ++i)
                    b.setSample (0, i, (i % 2) == 0 ? 0.8f : -0.8f);
            }, 0.8f },
    };

    for (const auto& c : cases)
    {
        auto p = makeMaster();
        // A working modulator is needed, because with only the blank one processMods leaves early
        // and takes no snapshot. The blank one's state gets the level too.
        insertMainMod (*p, 0, new FnMod (AutoMod::LFO, [] (int, int) { return 0.0f; }));
        juce::AudioBuffer<float> buffer (2, 64);
        c.fill (buffer);
        p->processMods (buffer);
        EXPECT_NEAR (p->mainStates.array[0]->inputLevel, c.expected, 1.0e-6f) << c.name;
        EXPECT_NEAR (p->mainStates.array[1]->inputLevel, c.expected, 1.0e-6f) << c.name;
    }

    // An instrument hears held notes instead of its input.
    InstrumentProcessor inst;
    inst.setAsMasterProcessor (true);
    insertMainMod (inst, 0, new FnMod (AutoMod::LFO, [] (int, int) { return 0.0f; }));
    juce::AudioBuffer<float> buffer (2, 64);
    fillConstant (buffer, 0.5f);

    // Held notes act as a gate: 2 and 1 both give 1, and the level falls only with the last
    // release. The buffer is 0.5 throughout, so a 0 or 1 cannot come from it.
    for (const auto& step : { std::pair<int, float> { 0, 0.0f }, { 2, 1.0f }, { 1, 1.0f }, { 0, 0.0f } })
    {
        inst.heldNotes = step.first;
        inst.processMods (buffer);
        EXPECT_EQ (inst.mainStates.array[0]->inputLevel, step.second) << step.first;
    }
}

TEST (ModulatorHosting, MetaModulatorsRunAndMoveTheirTargetsThroughTheAudioRoad)
{
    auto p = makeMaster();
    auto meta = p->addMetaMod();
    ASSERT_NE (meta, nullptr);
    EXPECT_EQ (p->getNumMetaMods(), 1);
    EXPECT_EQ (p->metaStates.array.size(), 1);

    meta->getMetaParam()->setValueInUnits (50.0f);
    // A knob at 50 % puts out 0.5, times the scalar 0.5 is 0.25. Added to 0.2 that is 0.45 of the
    // range 0..10, the 4.5 expected below.
    meta->addLink (p->drive, 0.5f);

    // At 96 kHz the master does not oversample; "Drive" runs 0..10 from 2 (0.2 normalised).
    p->prepareToPlay (96000.0, 64);

    // Several blocks, because modulation that built on the previous block's result would climb
    // from 4.5 to 7 and 9.5.
    for (int block = 0; block < 3; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 64);
        fillConstant (buffer, 0.1f);
        juce::MidiBuffer midi;
        processAsHost (*p, buffer, midi);

        // 0.2 + 0.5 × 0.5, each block from the unmodulated position.
        EXPECT_NEAR (p->drive->getCurrentValue(), 4.5f, 1.0e-4f) << block;
        EXPECT_NEAR (p->drive->getValueObject()->blockModulation, 0.25f, 1.0e-6f);
    }

    EXPECT_NEAR (p->drive->getValueObject()->getPublishedModulation(), 0.25f, 1.0e-6f);
}

TEST (ModulatorHosting, LiveModeHoldsTheProcessorOnWhileAParameterIsTouched)
{
    ParamTestProcessor p;
    p.live->setValueInUnits (1.0f);

    struct Step { int index; bool starting; float enabled; };
    // Parameters 3 and 1 are held together, so letting go of 3 leaves the processor on and letting
    // go of 1 turns it off. The last step releases 1 without a touch before it and must change
    // nothing.
    const Step steps[] = {
        { 2, true, 1.0f }, { 2, false, 0.0f }, { 3, true, 1.0f }, { 1, true, 1.0f },
        { 3, false, 1.0f }, { 1, false, 0.0f }, { 1, false, 0.0f },
    };

    for (const auto& s : steps)
    {
        p.parameterGestureChanged (s.index, s.starting);
        EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), s.enabled) << s.index << " " << s.starting;
    }

    EXPECT_TRUE (p.touchedParams.isEmpty());

    // Without "Live" gestures are only tracked.
    p.live->setValueInUnits (0.0f);
    p.parameterGestureChanged (2, true);
    EXPECT_EQ (p.touchedParams, juce::Array<int> ({ 2 }));
    EXPECT_EQ (p.intPlugEnabled->getCurrentValue(), 0.0f);
    EXPECT_FALSE (p.recordAutomation);
}

TEST (ModulatorBase, RunningAnAttachedStateDoesNotReleaseTheModulatorsOwnState)
{
    // Each kind starts with a state of its own for the editors; the first block it runs moves
    // currentState to the processor's state on the audio thread, which must not free the old one.
    for (const int type : { (int) AutoMod::LFO, (int) AutoMod::ENV, (int) AutoMod::ADSR, (int) AutoMod::SEQ, (int) AutoMod::CURVE })
    {
        auto mod = AutoMod::createOfType (type);
        ASSERT_NE (mod, nullptr) << "type " << type;

        AutoMod::ModState::Ptr own = mod->getCurrentState();
        ASSERT_NE (own, nullptr) << "type " << type;

        AutoMod::ModState::Ptr attached (new AutoMod::ModState());
        mod->addState (attached.get());
        attached->numSamples = 64;
        attached->inputLevel = 1.0f;
        mod->process (*attached);

        EXPECT_EQ (mod->getCurrentState(), attached) << "type " << type;
        // The local pointer accounts for one reference, so more than one means somebody else still
        // holds the state. Otherwise the move to the attached state would have dropped the last
        // reference but for this test.
        EXPECT_GT (own->getReferenceCount(), 1) << "type " << type;
    }
}

TEST (ModulatorHosting, TheAudioThreadRunsOnWhileALoaderRebuildsTheLists)
{
    // A session load grows, shrinks and retypes the message-side lists on its own thread; the
    // audio thread must never look into a list while it is being reallocated.
    auto p = makeMaster();
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };

    // This thread alone calls the process functions while the loop below edits the lists, and the
    // audio-side copies are not looked at until it has been joined.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        fillConstant (buffer, 0.25f);

        while (! done.load())
        {
            p->processMods (buffer);
            p->processAudioMods (buffer);
            ++blocks;
        }
    });

    int count = 1;

    // At least 300 rounds, and longer until 100 blocks have run, so that a thread slow to start
    // cannot let the loop finish before the two have overlapped.
    for (int round = 0; round < 300 || blocks.load() < 100; ++round)
    {
        // Sizes jump about between 1 and 40: 1, 8, 15, 22, 29, 36, 3 and so on, so the lists both
        // grow and shrink sharply. The count is at least 1, so index 0 exists for the change of
        // type.
        count = 1 + (round * 7) % 40;
        p->setNumMods (count);
        p->setModType (0, round % 2 == 0 ? AutoMod::LFO : AutoMod::MOD);
    }

    // The list must not end with blank modulators only: processMods would then take no snapshot,
    // and the sizes compared below could be old ones.
    p->setModType (0, AutoMod::LFO);
    done = true;
    // Once the thread has ended, this one may call processMods and read the snapshots without a
    // race.
    audio.join();

    // The next block takes over the lists as they were left.
    juce::AudioBuffer<float> buffer (2, 64);
    fillConstant (buffer, 0.25f);
    p->processMods (buffer);

    EXPECT_EQ (p->getNumMainMods(), count);
    EXPECT_EQ (p->audioMainMods.array.size(), count);
    EXPECT_EQ (p->audioMainStates.array.size(), count);
}
