#pragma once

// A master processor with its modulation strip in a plain parent, and presses delivered the way
// JUCE delivers a real one: to the pressed component, then to the desktop-wide listeners (the
// link-mode parties), then to the parents that listen to their children (the strip).

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"
#include "SharedDataHolder.h"

#include "framework/MySharedData.h"
#include "modulation/ModLinkEditing.h"
#include "modulation/ModRow.h"

namespace modtest
{
    /** A master processor running at 96 kHz (no oversampling), blocks of 64 samples. */
    struct MasterRig
    {
        MasterRig()
            : shared (testhelpers::setSharedTiming (96000.0f))
        {
            processor.setAsMasterProcessor (true);
            processor.prepareToPlay (96000.0, blockSize);

            // The master loads its settings on its own thread; a test must not end under it.
            waitForLoad (processor);
        }

        virtual ~MasterRig()
        {
            processor.releaseResources();
            shared->linkMode = false;
            shared->setActiveMod (nullptr);
        }

        /** Blocks of a steady input through the processor, as a host calls them. */
        void runBlocks (int count, float input = 0.1f)
        {
            for (int i = 0; i < count; ++i)
            {
                juce::AudioBuffer<float> buffer (2, blockSize);
                testsignals::fillConstant (buffer, input);
                juce::MidiBuffer midi;
                const juce::ScopedLock sl (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }
        }

        static constexpr int blockSize = 64;
        std::shared_ptr<MySharedData> shared;
        ParamTestProcessor processor;
    };

    /** The strip for the rig's processor in a plain parent, after its first rebuild. */
    struct StripRig : public MasterRig
    {
        explicit StripRig (int width = 900)
        {
            parent.setSize (width, 160);
            row = std::make_unique<ModRow> (&processor);
            parent.addAndMakeVisible (*row);
            row->setBounds (0, 0, width, 150);
            testhelpers::pumpMessages (30);
        }

        ~StripRig() override
        {
            row = nullptr;
        }

        juce::Component parent;
        std::unique_ptr<ModRow> row;
    };

    /** A press and release on a component at a point, as a user makes it. */
    inline void pressAsUser (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = controltest::left())
    {
        juce::Component::SafePointer<juce::Component> safe (&c);
        const auto down = controltest::mouseAt (c, at, mods);
        auto* row = c.findParentComponentOfClass<ModRow>();
        juce::Component::SafePointer<juce::Component> safeRow (row);

        c.mouseDown (down);
        LinkModeListener::dispatchPress (down);

        if (auto* r = dynamic_cast<ModRow*> (safeRow.getComponent()); r != nullptr && r != &c)
            r->mouseDown (down.getEventRelativeTo (r));

        if (auto* still = safe.getComponent())
            still->mouseUp (controltest::mouseAt (*still, at, mods.withoutMouseButtons()));
    }

    inline void pressCentre (juce::Component& c, juce::ModifierKeys mods = controltest::left())
    {
        pressAsUser (c, c.getLocalBounds().getCentre().toFloat(), mods);
    }

    /** Clicks a button as a user would (its click handlers run at once). */
    inline void clickButton (juce::Button& b, juce::ModifierKeys mods = {})
    {
        b.triggerClick();
        juce::ignoreUnused (mods);
        testhelpers::pumpMessages (5);
    }

    /** The amount of the first link from a modulator to a parameter's value, or NaN when none. */
    inline float linkAmount (AutoMod& mod, MidiParam& param)
    {
        const int i = mod.findLink (param.getValueObject());
        return i >= 0 ? mod.getLinks()[i].scalar : std::numeric_limits<float>::quiet_NaN();
    }
}
