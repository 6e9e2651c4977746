#pragma once

// Drives the program's controls as a user and a host would: JUCE mouse, wheel and key events
// built by hand (no display is needed), a host listener that records change gestures, and
// blocks of MIDI through a processor.

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "TestHelpers.h"

namespace controltest
{
    /** A mouse event on a component at a position, as JUCE would deliver it. */
    inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position,
                                     juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                     juce::Point<float> downPosition = { -1.0f, -1.0f },
                                     bool dragged = false, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &c, &c, now, downPosition.x < 0.0f ? position : downPosition, now, clicks, dragged);
    }

    inline juce::ModifierKeys left (int extraFlags = 0)
    {
        return juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extraFlags);
    }

    /** A press, an optional drag to a second point and a release, with the same modifiers. */
    inline void clickAndDrag (juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                              juce::ModifierKeys mods = left())
    {
        c.mouseDown (mouseAt (c, from, mods));
        const bool moved = from != to;

        if (moved)
            c.mouseDrag (mouseAt (c, to, mods, from, true));

        c.mouseUp (mouseAt (c, to, mods.withoutMouseButtons(), from, moved));
    }

    inline void click (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = left())
    {
        clickAndDrag (c, at, at, mods);
    }

    inline void wheel (juce::Component& c, float deltaY, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails details;
        details.deltaX = 0.0f;
        details.deltaY = deltaY;
        details.isReversed = false;
        details.isSmooth = false;
        details.isInertial = false;
        c.mouseWheelMove (mouseAt (c, c.getLocalBounds().getCentre().toFloat(), mods), details);
    }

    /** Types into a text editor key by key, then presses return (which the editor reports
        asynchronously). */
    inline void typeAndReturn (juce::TextEditor& editor, const juce::String& text)
    {
        editor.selectAll();

        for (auto ch : text)
            editor.keyPressed (juce::KeyPress ((int) ch, 0, ch));

        editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        testhelpers::pumpMessages (20);
    }

    /** What a host hears of one processor: gesture brackets and value changes, per parameter. */
    struct HostRecorder : public juce::AudioProcessorListener
    {
        explicit HostRecorder (juce::AudioProcessor& p) : processor (p)    { processor.addListener (this); }
        ~HostRecorder() override                                            { processor.removeListener (this); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            events.add ((openGestures.contains (index) ? "change " : "loose change ") + juce::String (index));
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            openGestures.add (index);
            events.add ("begin " + juce::String (index));
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            openGestures.removeFirstMatchingValue (index);
            events.add ("end " + juce::String (index));
        }

        /** True when the events are one or more changes of the parameter inside exactly one
            begin/end pair. */
        bool isOneGestureWithChanges (int index) const
        {
            if (events.size() < 3 || events[0] != "begin " + juce::String (index)
                 || events[events.size() - 1] != "end " + juce::String (index))
                return false;

            for (int i = 1; i < events.size() - 1; ++i)
                if (events[i] != "change " + juce::String (index))
                    return false;

            return true;
        }

        void clear()    { events.clear(); }

        juce::AudioProcessor& processor;
        juce::StringArray events;
        juce::Array<int> openGestures;
    };

    /** One block of silence with the given MIDI through a prepared processor, as a host calls it. */
    inline void runBlock (juce::AudioProcessor& p, const juce::MidiBuffer& midiIn, int numSamples = 256)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        juce::MidiBuffer midi (midiIn);
        const juce::ScopedLock sl (p.getCallbackLock());
        p.processBlock (buffer, midi);
    }

    inline juce::MidiBuffer midiOf (const juce::MidiMessage& m)
    {
        juce::MidiBuffer b;
        b.addEvent (m, 0);
        return b;
    }

    /** A component's own painting (children included) as an image. */
    inline juce::Image snapshot (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);

        {
            juce::Graphics g (image);
            c.paintEntireComponent (g, false);
        }

        return image;
    }

    /** The number of pixels in which two images of one size differ. */
    inline int pixelsDiffering (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < juce::jmin (da.height, db.height); ++y)
            for (int x = 0; x < juce::jmin (da.width, db.width); ++x)
                n += da.getPixelColour (x, y) != db.getPixelColour (x, y) ? 1 : 0;

        return n;
    }
}
