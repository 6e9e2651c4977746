#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include "ui/ColorShiftingComponent.h"
#include "ui/SharedTicker.h"

#include <bitset>
#include <functional>

class QM_MidiKeyboardComponent;

/** The octave scroll buttons of the on-screen keyboard. */
class QM_MidiKeyboardUpDownButton : public juce::Button
{
public:
    QM_MidiKeyboardUpDownButton (QM_MidiKeyboardComponent& owner, int delta);

    using juce::Button::clicked;
    void clicked() override;
    void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;

    int getDelta() const noexcept                           { return delta; }

private:
    QM_MidiKeyboardComponent& owner;
    int delta;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_MidiKeyboardUpDownButton)
};

/**
    A piano keyboard on screen that plays and shows the notes of a juce::MidiKeyboardState: clicks,
    drags and the computer keys "awsedftgyhujkolp;" send notes into the state, and notes anyone
    switches on in the state show as pressed keys. Horizontal (keys hanging down) or vertical, facing
    left or right; when not all 128 notes fit, octave buttons and the wheel scroll it. The white keys
    drift in hue along the keyboard and the edge where the keys start is shaded.

    The position of a click across a key sets the velocity: louder towards the keys' far end.
*/
class QM_MidiKeyboardComponent : public ColorShiftingComponent,
                                 public juce::MidiKeyboardState::Listener,
                                 public juce::ChangeBroadcaster
{
public:
    enum Orientation { horizontal = 0, verticalFacingLeft = 1, verticalFacingRight = 2 };

    QM_MidiKeyboardComponent (juce::MidiKeyboardState& state, int orientation);
    ~QM_MidiKeyboardComponent() override;

    void setKeyWidth (float width);
    float getKeyWidth() const noexcept                      { return keyWidth; }

    void setLowestVisibleKey (int note);
    void setLowestVisibleKeyFloat (float note);
    float getLowestVisibleKey() const noexcept              { return firstKey; }

    //==============================================================================
    virtual void drawWhiteNote (int note, juce::Graphics&, int x, int y, int w, int h,
                                bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour);
    virtual void drawBlackNote (int note, juce::Graphics&, int x, int y, int w, int h,
                                bool isDown, bool isOver, juce::Colour fillColour);
    virtual juce::String getWhiteNoteText (int note);
    virtual void drawUpDownButton (juce::Graphics&, int w, int h, bool isMouseOver, bool isButtonDown, bool movesOctavesUp);
    virtual bool mouseDownOnKey (int note, const juce::MouseEvent&)      { juce::ignoreUnused (note); return true; }
    virtual void mouseDraggedToKey (int note, const juce::MouseEvent&)   { juce::ignoreUnused (note); }

    /** Where a key starts along the keyboard and how wide it is, for a white-key width. */
    virtual void getKeyPosition (int note, float whiteKeyWidth, int& x, int& w) const;

    //==============================================================================
    /** A key's area over the whole depth of the keyboard, on screen. */
    juce::Rectangle<int> getRectangleForKey (int note) const;

    /** A black key's drawn area (blackNoteLength deep from where the keys start). */
    juce::Rectangle<int> getBlackKeyRectangle (int note) const;

    /** The note under a point of the component (-1 outside or between keys) and the velocity the
        point gives it. */
    int xyToNote (juce::Point<float> position, float& velocity) const;

    /** The same for a point in keyboard coordinates (along, across), before scrolling. */
    int remappedXYToNote (juce::Point<float> alongAcross, float& velocity) const;

    /** Moves the mouse or touch source with the given index (0..9; others are ignored) to a point,
        pressed or not, and plays or releases notes as it goes. */
    void updateNoteUnderMouse (juce::Point<float> position, bool isDown, int sourceIndex);

    /** Plays and releases the mapped computer keys by the given key state; true when a note was sent. */
    bool updateKeyStates (const std::function<bool (const juce::KeyPress&)>& isKeyDown);

    /** Whether a note is drawn pressed; the timer keeps this in step with the state. */
    bool isNoteDrawnDown (int note) const                   { return juce::isPositiveAndBelow (note, 128) && keysCurrentlyDrawnDown[(size_t) note]; }

    bool areScrollButtonsVisible() const                    { return scrollDown.isVisible() && scrollUp.isVisible(); }
    juce::Button& getScrollDownButton() noexcept            { return scrollDown; }
    juce::Button& getScrollUpButton() noexcept              { return scrollUp; }
    int getBlackNoteLength() const noexcept                 { return blackNoteLength; }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusLost (FocusChangeType) override;

    /** The step of the shared tick of timerMs. */
    void timerCallback();
    void lookAndFeelChanged() override;
    void colourChanged() override;

    void handleNoteOn (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int midiChannel, int midiNoteNumber, float velocity) override;

    static constexpr int maxSources = 10;
    static constexpr int timerMs = 50;

private:
    juce::SharedResourcePointer<SharedTickerOf<timerMs>> ticks;     // the tick, shared with views of that period

    int getKeyX (int note) const;
    int getKeyEnd (int note) const;
    int getRelativeX (int note) const;
    void releaseSource (int sourceIndex);
    bool isHeldByAnotherSource (int note, int sourceIndex) const;
    void repaintNote (int note);

    juce::MidiKeyboardState& state;
    const int orientation;
    float keyWidth = 16.0f;
    int xOffset = 0;
    int blackNoteLength = 1;
    float firstKey = 48.0f;
    const int rangeStart = 0, rangeEnd = 127;
    const int midiChannel = 1, midiInChannelMask = 0xffff;
    const float velocity = 1.0f;

    int mouseOverNotes[maxSources], mouseDownNotes[maxSources];
    std::bitset<128> keysPressed, keysCurrentlyDrawnDown;
    std::atomic<bool> shouldCheckState { false };

    juce::Array<juce::KeyPress> keyPresses;
    juce::Array<int> keyPressNotes;
    const int keyMappingOctave = 6;
    const int octaveNumForMiddleC = 3;

    QM_MidiKeyboardUpDownButton scrollDown { *this, -1 }, scrollUp { *this, 1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_MidiKeyboardComponent)
};
