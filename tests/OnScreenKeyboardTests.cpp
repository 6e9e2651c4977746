// The on-screen keyboard: key geometry, notes from the mouse, touches and the computer keys,
// scrolling, and notes that reach a processor.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"

#include "ui/QM_MidiKeyboardComponent.h"

using namespace controltest;

namespace
{
    /** The notes a keyboard state hears, as "on 72 1.00" and "off 72". */
    struct NoteLog : public juce::MidiKeyboardState::Listener
    {
        explicit NoteLog (juce::MidiKeyboardState& s) : state (s)   { state.addListener (this); }
        ~NoteLog() override                                          { state.removeListener (this); }

        void handleNoteOn (juce::MidiKeyboardState*, int, int note, float velocity) override
        {
            notes.add ("on " + juce::String (note) + " " + juce::String (velocity, 2));
        }

        void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override
        {
            notes.add ("off " + juce::String (note));
        }

        juce::MidiKeyboardState& state;
        juce::StringArray notes;
    };
}

TEST (OnScreenKeyboard, KeyGeometryAndLabels)
{
    juce::MidiKeyboardState state;
    QM_MidiKeyboardComponent keyboard (state, 0);

    struct Case { int note; int x, w; };
    const Case cases[] = { { 0, 0, 16 }, { 60, 560, 16 }, { 61, 569, 11 }, { 62, 576, 16 }, { 66, 616, 11 }, { 127, 1184, 16 } };

    for (const auto& c : cases)
    {
        int x = 0, w = 0;
        keyboard.getKeyPosition (c.note, 16.0f, x, w);
        EXPECT_EQ (juce::Point<int> (x, w), juce::Point<int> (c.x, c.w)) << c.note;
    }

    // C keys are labelled from a key width of 15, middle C being C3.
    keyboard.setKeyWidth (14.0f);
    EXPECT_TRUE (keyboard.getWhiteNoteText (48).isEmpty());
    keyboard.setKeyWidth (15.0f);
    EXPECT_EQ (keyboard.getWhiteNoteText (48), "C2");
    EXPECT_EQ (keyboard.getWhiteNoteText (60), "C3");
    EXPECT_TRUE (keyboard.getWhiteNoteText (62).isEmpty());
}

TEST (OnScreenKeyboard, WhereAKeyIsStruckSetsTheVelocity)
{
    juce::MidiKeyboardState state;
    NoteLog log (state);
    QM_MidiKeyboardComponent keyboard (state, 0);
    keyboard.setSize (1200, 80);     // all 128 notes fit: no scrolling
    EXPECT_EQ (keyboard.getBlackNoteLength(), 56);

    click (keyboard, { 584.0f, 20.0f });    // white D4 at a quarter of its depth
    click (keyboard, { 574.0f, 55.0f });    // the tip of the black C sharp
    EXPECT_EQ (log.notes, juce::StringArray ({ "on 62 0.25", "off 62", "on 61 0.98", "off 61" }));

    // Dragging across keys moves the note with the mouse.
    log.notes.clear();
    clickAndDrag (keyboard, { 584.0f, 72.0f }, { 600.0f, 72.0f });
    EXPECT_EQ (log.notes, juce::StringArray ({ "on 62 0.90", "off 62", "on 64 0.90", "off 64" }));

    // Vertical, facing right: the lowest note at the bottom, velocity across the width.
    QM_MidiKeyboardComponent vertical (state, 2);
    vertical.setSize (60, 1200);
    float velocity = 0.0f;
    EXPECT_EQ (vertical.xyToNote ({ 10.0f, 1195.0f }, velocity), 0);
    EXPECT_NEAR (velocity, 10.0f / 60.0f, 1e-4f);   // inside the black keys' depth, but no black key there
    EXPECT_EQ (vertical.xyToNote ({ 50.0f, 1195.0f }, velocity), 0);
    EXPECT_NEAR (velocity, 50.0f / 60.0f, 1e-4f);
    EXPECT_EQ (vertical.xyToNote ({ 70.0f, 10.0f }, velocity), -1);
}

TEST (OnScreenKeyboard, ComputerKeysAndTouchesHoldTheirNotes)
{
    juce::MidiKeyboardState state;
    NoteLog log (state);
    QM_MidiKeyboardComponent keyboard (state, 0);
    keyboard.setSize (1200, 80);

    juce::String down = "a";
    auto isDown = [&down] (const juce::KeyPress& k) { return down.containsChar ((juce::juce_wchar) k.getKeyCode()); };

    EXPECT_TRUE (keyboard.updateKeyStates (isDown));
    EXPECT_FALSE (keyboard.updateKeyStates (isDown));   // still held: nothing new
    down = "a;";
    keyboard.updateKeyStates (isDown);
    down = {};
    keyboard.updateKeyStates (isDown);
    EXPECT_EQ (log.notes, juce::StringArray ({ "on 72 1.00", "on 88 1.00", "off 88", "off 72" }));

    // Two fingers on one key: the note ends when the last one lifts.
    log.notes.clear();
    keyboard.updateNoteUnderMouse ({ 584.0f, 72.0f }, true, 0);
    keyboard.updateNoteUnderMouse ({ 584.0f, 72.0f }, true, 1);
    keyboard.updateNoteUnderMouse ({ 584.0f, 72.0f }, false, 0);
    EXPECT_EQ (log.notes, juce::StringArray ({ "on 62 0.90", "on 62 0.90" }));
    keyboard.updateNoteUnderMouse ({ 584.0f, 72.0f }, false, 1);
    EXPECT_EQ (log.notes, juce::StringArray ({ "on 62 0.90", "on 62 0.90", "off 62" }));

    // Sources past the tenth play nothing.
    keyboard.updateNoteUnderMouse ({ 584.0f, 72.0f }, true, 12);
    EXPECT_FALSE (state.isNoteOn (1, 62));

    // Losing the focus lets go of everything held.
    down = "s";
    keyboard.updateKeyStates (isDown);
    keyboard.updateNoteUnderMouse ({ 600.0f, 70.0f }, true, 0);
    keyboard.focusLost (juce::Component::focusChangedDirectly);
    EXPECT_FALSE (state.isNoteOn (1, 73));
    EXPECT_FALSE (state.isNoteOn (1, 64));
}

TEST (OnScreenKeyboard, ScrollsByOctavesWhenNotAllNotesFit)
{
    juce::MidiKeyboardState state;
    QM_MidiKeyboardComponent keyboard (state, 0);
    keyboard.setSize (300, 60);
    keyboard.setLowestVisibleKey (48);

    ASSERT_TRUE (keyboard.areScrollButtonsVisible());
    EXPECT_LE (keyboard.getScrollDownButton().getWidth(), 12);
    EXPECT_EQ (keyboard.getScrollDownButton().getX(), 0);
    EXPECT_EQ (keyboard.getScrollUpButton().getRight(), 300);

    keyboard.getScrollDownButton().triggerClick();
    testhelpers::pumpMessages (20);
    EXPECT_FLOAT_EQ (keyboard.getLowestVisibleKey(), 36.0f);

    keyboard.setLowestVisibleKey (48);
    keyboard.getScrollUpButton().triggerClick();
    testhelpers::pumpMessages (20);
    EXPECT_FLOAT_EQ (keyboard.getLowestVisibleKey(), 60.0f);

    // The wheel scrolls by key widths.
    juce::MouseWheelDetails wheel {};
    wheel.deltaX = 16.0f / 16.0f;
    keyboard.mouseWheelMove (mouseAt (keyboard, { 100, 30 }), wheel);
    EXPECT_FLOAT_EQ (keyboard.getLowestVisibleKey(), 44.0f);

    // Made long enough for every note, the buttons go and the first key returns to 0.
    keyboard.setSize (1200, 60);
    EXPECT_FALSE (keyboard.areScrollButtonsVisible());
    EXPECT_FLOAT_EQ (keyboard.getLowestVisibleKey(), 0.0f);
}

TEST (OnScreenKeyboard, NotesFromElsewhereShowAndKeysPlayIntoTheProcessor)
{
    ParamTestProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    QM_MidiKeyboardComponent keyboard (processor.keyboardState, 0);
    keyboard.setSize (1200, 80);

    // A note switched on by someone else is drawn pressed at the next tick.
    processor.keyboardState.noteOn (1, 67, 0.5f);
    EXPECT_FALSE (keyboard.isNoteDrawnDown (67));
    keyboard.timerCallback();
    EXPECT_TRUE (keyboard.isNoteDrawnDown (67));
    processor.keyboardState.noteOff (1, 67, 0.0f);
    keyboard.timerCallback();
    EXPECT_FALSE (keyboard.isNoteDrawnDown (67));
    runBlock (processor, {});

    // A key held with the mouse reaches the processor with the block after it.
    keyboard.mouseDown (mouseAt (keyboard, { 584.0f, 60.0f }));
    runBlock (processor, {});
    EXPECT_EQ (processor.getHeldNotes(), 1);
    EXPECT_NEAR (processor.getMidiInLevel(), 0.75f, 0.01f);

    keyboard.mouseUp (mouseAt (keyboard, { 584.0f, 60.0f }, {}));
    runBlock (processor, {});
    EXPECT_EQ (processor.getHeldNotes(), 0);
    processor.releaseResources();
}
