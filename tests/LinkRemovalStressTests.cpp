// Links are made, changed and removed on the message thread while the audio thread applies them.
// Run under ThreadSanitizer as well: the audio thread only ever tries the links' lock.

#include "ModEditorRig.h"

#include "modulation/ModLinkViewer.h"
#include "modulation/WaveGenMod.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace modtest;

TEST (LinkRemovalStress, EditingLinksWhileTheAudioThreadAppliesThem)
{
    MasterRig rig;
    auto& p = rig.processor;
    p.setModType (0, AutoMod::LFO);
    auto lfo = AutoMod::Ptr (p.getMainMod (0));
    auto meta = p.addMetaMod();
    meta->getMetaParam()->setValueInUnits (40.0f);

    // Enough extra targets that the link array grows past what it reserved, and shrinks again.
    juce::OwnedArray<MidiParam> extras;
    for (int i = 0; i < 80; ++i)
        extras.add (new MidiParam ("Extra " + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

    MidiParam* targets[] = { p.cutoff, p.drive, p.thru, p.hidden };

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, MasterRig::blockSize);
        juce::MidiBuffer midi;

        while (running.load())
        {
            testsignals::fillConstant (buffer, 0.2f);
            midi.clear();

            {
                const juce::ScopedLock sl (p.getCallbackLock());
                p.processBlock (buffer, midi);
            }

            for (auto* t : targets)
                if (! std::isfinite (t->getModulationAmount()))
                    finite = false;

            ++blocks;
        }
    });

    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    juce::Random random (1234);
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int edits = 0;

    // At least a second and a half, fifty blocks and a thousand edits: a sanitizer build is slow.
    while (juce::Time::getMillisecondCounter() < end || blocks.load() < 50 || edits < 1000)
    {
        auto* target = targets[random.nextInt (4)];
        AutoMod* mod = random.nextBool() ? lfo.get() : (AutoMod*) meta.get();

        switch (random.nextInt (5))
        {
            case 0:  toggleModLink (target, mod, shift); break;                                  // link or remove
            case 1:  toggleModLink (target, mod); break;                                         // link or reset
            case 2:  mod->setLinkScalar (mod->findLink (target->getValueObject()), random.nextFloat() * 2.0f - 1.0f); break;
            case 3:
                for (auto* extra : extras)
                    mod->addLink (extra, 0.1f);
                break;
            default:
                for (int i = mod->getLinks().size(); --i >= 0;)
                    if (extras.contains (mod->getLinks()[i].target.get()))
                        mod->removeLink (i);
                break;
        }

        ++edits;

        if ((edits % 64) == 0)
            std::this_thread::yield();
    }

    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 50);
    EXPECT_GE (edits, 1000);
    EXPECT_TRUE (finite.load());

    // Each of the four targets counts exactly the links the edits left to it.
    for (auto* t : targets)
    {
        int links = 0;

        for (auto* m : { lfo.get(), (AutoMod*) meta.get() })
            for (const auto& link : m->getLinks())
                if (link.target.get() == t)
                    ++links;

        EXPECT_EQ (t->getValueObject()->numModLinks, links) << t->getName (32);
    }

    // And the links left behind still move their targets.
    for (auto* m : { lfo.get(), (AutoMod*) meta.get() })
        m->clearLinks();

    EXPECT_EQ (toggleModLink (p.drive, meta.get()), LinkEdit::linked);
    rig.runBlocks (2);
    EXPECT_NEAR (p.drive->getModulationAmount(), 0.4f * 0.5f, 1.0e-5f);
}

TEST (LinkRemovalStress, ABlockWhoseLinksAreBusyLeavesTheirTargetsWhereTheyWere)
{
    MasterRig rig;
    auto& p = rig.processor;
    auto meta = p.addMetaMod();
    meta->getMetaParam()->setValueInUnits (60.0f);
    meta->addLink (p.drive, 1.0f);

    rig.runBlocks (2);
    const float moved = p.drive->getNormalisedValue();
    EXPECT_NEAR (p.drive->getModulationAmount(), 0.6f, 1.0e-5f);

    // An editor holds the links (from another thread, as the message thread would) until after
    // the blocks: were the audio thread to wait for it, this would never return. It leaves
    // "Drive" where it was instead.
    std::atomic<bool> held { false }, release { false };

    std::thread editor ([&]
    {
        const juce::ScopedLock sl (meta->linksLock);
        held = true;

        while (! release.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });

    while (! held.load())
        std::this_thread::yield();

    meta->getMetaParam()->setValueInUnits (-60.0f);
    rig.runBlocks (3);
    release = true;
    editor.join();

    EXPECT_FLOAT_EQ (p.drive->getNormalisedValue(), moved);

    rig.runBlocks (2);
    EXPECT_NEAR (p.drive->getModulationAmount(), -0.6f, 1.0e-5f);
}
