/*
 * Draws a scrollable piano keyboard in one of three orientations and plays notes into a shared
 * MidiKeyboardState from the mouse, from touches and from the computer keyboard. Layout, painting
 * and hit-testing all rest on getKeyPosition, shifted by xOffset, which resized derives from the
 * first visible key. Input handlers call noteOn and noteOff on the state; the state's listener
 * callbacks raise a flag, and the timer callback turns that flag into repaints of the keys that
 * changed. The bookkeeping of held notes per input source and per computer key decides when a note
 * is started and released.
 */
#include "ui/QM_MidiKeyboardComponent.h"

namespace
{
    // Left edge of each semitone, in white-key widths from the octave's C. A black key is 0.7
    // wide, so degree 1 covers 0.58 to 1.28 and straddles the joint between the white keys at 1.0.
    const float keyPositions[] = { 0.0f, 0.58f, 1.0f, 1.72f, 2.0f, 3.0f, 3.51f, 4.0f, 4.65f, 5.0f, 5.79f, 6.0f };
    const int whiteDegrees[] = { 0, 2, 4, 5, 7, 9, 11 };
    const int blackDegrees[] = { 1, 3, 6, 8, 10 };

    bool isBlack (int note)
    {
        const int degree = note % 12;
        return degree == 1 || degree == 3 || degree == 6 || degree == 8 || degree == 10;
    }

    using KeyboardColours = juce::MidiKeyboardComponent;
}

//==============================================================================
QM_MidiKeyboardUpDownButton::QM_MidiKeyboardUpDownButton (QM_MidiKeyboardComponent& k, int d)
    : juce::Button ({}), owner (k), delta (d)
{
    setOpaque (true);
}

// Moves to the nearest C in the button's direction. From 62, down gives 61 / 12 = 5, so 60, and up
// gives 72; from 60, the - 1 makes down reach 48 instead of staying put. The owner clamps the
// result to its range.
void QM_MidiKeyboardUpDownButton::clicked()
{
    const int first = (int) owner.getLowestVisibleKey();
    const int octave = delta < 0 ? (first - 1) / 12 : first / 12 + 1;
    owner.setLowestVisibleKey (octave * 12);
}

void QM_MidiKeyboardUpDownButton::paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown)
{
    owner.drawUpDownButton (g, getWidth(), getHeight(), isMouseOver, isButtonDown, delta > 0);
}

//==============================================================================
QM_MidiKeyboardComponent::QM_MidiKeyboardComponent (juce::MidiKeyboardState& s, int o)
    : state (s), orientation (o)
{
    // -1 marks a source that is over no key or holds none; the other methods test for it.
    std::fill (std::begin (mouseOverNotes), std::end (mouseOverNotes), -1);
    std::fill (std::begin (mouseDownNotes), std::end (mouseDownNotes), -1);

    // Added hidden, as resized decides whether there is anything to scroll.
    addChildComponent (scrollDown);
    addChildComponent (scrollUp);

    // A character's index is its distance in semitones from the C of the mapping octave: 'a' is 0,
    // 'w' is 1, 's' is 2.
    const juce::String keys ("awsedftgyhujkolp;");

    for (int offset = 0; offset < keys.length(); ++offset)
    {
        const int existing = keyPressNotes.indexOf (offset);

        if (existing >= 0)
        {
            keyPresses.remove (existing);
            keyPressNotes.remove (existing);
        }

        // Both arrays are changed together, since updateKeyStates finds a key's note offset at the
        // same index as its KeyPress.
        keyPresses.add (juce::KeyPress (keys[offset], 0, 0));
        keyPressNotes.add (offset);
    }

    setOpaque (true);
    setWantsKeyboardFocus (true);
    state.addListener (this);
    ticks->add (this, *this, [this] { timerCallback(); });
}

QM_MidiKeyboardComponent::~QM_MidiKeyboardComponent()
{
    // Both registrations lead back to this object, so they must end before it is gone.
    state.removeListener (this);
    ticks->remove (this);
}

//==============================================================================
void QM_MidiKeyboardComponent::getKeyPosition (int note, float whiteKeyWidth, int& x, int& w) const
{
    // Positions are counted from note 0, whatever the visible range. Note 61 with 16-pixel white
    // keys is octave 5, degree 1: x = 7 * 5 * 16 + 0.58 * 16, rounded to 569, and the width is 11.
    const int octave = note / 12, degree = note % 12;
    x = juce::roundToInt (7.0f * (float) octave * whiteKeyWidth + keyPositions[degree] * whiteKeyWidth);
    w = juce::roundToInt (whiteKeyWidth * (isBlack (note) ? 0.7f : 1.0f));
}

int QM_MidiKeyboardComponent::getKeyX (int note) const
{
    int x = 0, w = 0;
    getKeyPosition (note, keyWidth, x, w);
    return x;
}

int QM_MidiKeyboardComponent::getKeyEnd (int note) const
{
    int x = 0, w = 0;
    getKeyPosition (note, keyWidth, x, w);
    return x + w;
}

int QM_MidiKeyboardComponent::getRelativeX (int note) const
{
    // Turns the absolute position into one in the view: the start of the range becomes 0, then the
    // scroll offset is taken off.
    return getKeyX (note) - xOffset - getKeyX (rangeStart);
}

juce::Rectangle<int> QM_MidiKeyboardComponent::getRectangleForKey (int note) const
{
    int x = 0, w = 0;
    getKeyPosition (note, keyWidth, x, w);
    x = getRelativeX (note);

    // The relative position runs from low to high notes. Facing left it grows downwards; facing
    // right it is mirrored, so low notes lie at the bottom.
    switch (orientation)
    {
        case verticalFacingLeft:    return { 0, x, getWidth(), w };
        case verticalFacingRight:   return { 0, getHeight() - x - w, getWidth(), w };
        default:                    return { x, 0, w, getHeight() };
    }
}

juce::Rectangle<int> QM_MidiKeyboardComponent::getBlackKeyRectangle (int note) const
{
    int x = 0, w = 0;
    getKeyPosition (note, keyWidth, x, w);
    x = getRelativeX (note);
    const int L = blackNoteLength;

    // Black keys start at the edge where across is 0 in xyToNote: the right side when facing left,
    // the left side when facing right, the top when horizontal. The two mappings must agree, or
    // clicks would miss the drawn keys.
    switch (orientation)
    {
        case verticalFacingLeft:    return { getWidth() - L, x, L, w };
        case verticalFacingRight:   return { 0, getHeight() - x - w, L, w };
        default:                    return { x, 0, w, L };
    }
}

//==============================================================================
void QM_MidiKeyboardComponent::setKeyWidth (float width)
{
    keyWidth = width;
    resized();
}

void QM_MidiKeyboardComponent::setLowestVisibleKey (int note)
{
    setLowestVisibleKeyFloat ((float) note);
}

// The first key may be fractional, so that small wheel steps add up. Going from 60.2 to 60.7 is
// only stored; reaching 61 sends the change message and lays the keyboard out again.
void QM_MidiKeyboardComponent::setLowestVisibleKeyFloat (float note)
{
    note = juce::jlimit ((float) rangeStart, (float) rangeEnd, note);

    if (note == firstKey)
        return;

    const bool wholeKeyChanged = (int) note != (int) firstKey;
    firstKey = note;

    if (wholeKeyChanged)
    {
        sendChangeMessage();
        resized();
    }
}

void QM_MidiKeyboardComponent::resized()
{
    const int w = getWidth(), h = getHeight();

    // Without an area there is nothing to lay out, and the previous offset and first key stay as
    // they are.
    if (w <= 0 || h <= 0)
        return;

    const int along = orientation == horizontal ? w : h;
    const int across = orientation == horizontal ? h : w;

    blackNoteLength = juce::roundToInt (0.7f * (float) across);

    const int lastKeyEnd = getKeyEnd (rangeEnd) - getKeyX (rangeStart) - xOffset;

    // Adding xOffset back cancels the subtraction above, so this compares the length of the whole
    // range with the view. If everything fits, a scrolled keyboard goes back to its start and
    // listeners are told.
    if ((int) firstKey != rangeStart && lastKeyEnd + xOffset <= along)
    {
        firstKey = (float) rangeStart;
        sendChangeMessage();
        repaint();
    }

    const bool show = (int) firstKey > rangeStart || lastKeyEnd > along + 2 * xOffset;
    scrollDown.setVisible (show);
    scrollUp.setVisible (show);
    // Must be zero before the search below, because remappedXYToNote adds xOffset to the point it
    // is given.
    xOffset = 0;

    if (show)
    {
        // Below 24 pixels the two buttons share the length equally, so they never overlap.
        const int b = along < 24 ? along / 2 : 12;

        switch (orientation)
        {
            case verticalFacingLeft:
                scrollDown.setBounds (0, 0, w, b);
                scrollUp.setBounds (0, h - b, w, b);
                break;

            case verticalFacingRight:
                scrollDown.setBounds (0, h - b, w, b);
                scrollUp.setBounds (0, 0, w, b);
                break;

            default:
                scrollDown.setBounds (0, 0, b, h);
                scrollUp.setBounds (w - b, 0, b, h);
                break;
        }

        // The first key that still fills the keyboard up to its last key.
        const int end = getKeyEnd (rangeEnd) - getKeyX (rangeStart);
        float unused = 0.0f;
        // The room between the buttons is along - 2 * b, and the key found that far before the end
        // would be cut, hence the + 1. For notes 0 to 127 with 16-pixel keys the end is 1200; a
        // length of 624 leaves 600, position 600 falls in note 64, and 65 is the last useful first
        // key.
        const int lastSensibleFirst = remappedXYToNote ({ (float) (end - (along - 2 * b)), 0.0f }, unused) + 1;

        if (lastSensibleFirst >= 0 && lastSensibleFirst < (int) firstKey)
        {
            // Set directly, because setLowestVisibleKeyFloat would call resized again from within
            // itself.
            firstKey = (float) juce::jlimit (rangeStart, rangeEnd, lastSensibleFirst);
            sendChangeMessage();
        }

        // Puts the left edge of the first key right behind the scroll button, b pixels into the
        // view. The fraction of firstKey is dropped, so the view moves by whole keys.
        xOffset = getKeyX ((int) firstKey) - getKeyX (rangeStart) - b;
    }
    else
    {
        firstKey = (float) rangeStart;
    }

    repaint();
}

//==============================================================================
int QM_MidiKeyboardComponent::xyToNote (juce::Point<float> pos, float& vel) const
{
    vel = 0.0f;

    // A point outside the component gives no note and zero velocity, which is how dragging off the
    // keyboard releases a key.
    if (! juce::Rectangle<float> ((float) getWidth(), (float) getHeight()).contains (pos))
        return -1;

    juce::Point<float> alongAcross;

    // Rotates the point into the horizontal layout, so that the search needs a single version:
    // along runs from low to high notes, across runs from the black keys' edge to the front of the
    // white keys.
    switch (orientation)
    {
        case verticalFacingLeft:    alongAcross = { pos.y, (float) getWidth() - pos.x }; break;
        case verticalFacingRight:   alongAcross = { (float) getHeight() - pos.y, pos.x }; break;
        default:                    alongAcross = pos; break;
    }

    return remappedXYToNote (alongAcross, vel);
}

int QM_MidiKeyboardComponent::remappedXYToNote (juce::Point<float> pos, float& vel) const
{
    const float along = pos.x + (float) xOffset;
    const float across = pos.y;
    const int startX = getKeyX (rangeStart);

    auto search = [&] (const int* degrees, int numDegrees) -> int
    {
        // Starts at the C at or below the range, so a range starting at 21 begins the search at 12
        // and skips the notes before 21.
        for (int octave = 12 * (rangeStart / 12); octave <= rangeEnd; octave += 12)
        {
            for (int i = 0; i < numDegrees; ++i)
            {
                const int note = octave + degrees[i];

                if (note < rangeStart || note > rangeEnd)
                    continue;

                int x = 0, w = 0;
                getKeyPosition (note, keyWidth, x, w);
                x -= startX;

                // The right edge is excluded, so a point on the joint of two white keys belongs to
                // the upper one.
                if ((float) x <= along && along < (float) (x + w))
                    return note;
            }
        }

        return -1;
    };

    // Black keys lie on top of the white ones and have to be tried first. A point between them
    // falls through to the white search.
    if (across < (float) blackNoteLength)
    {
        const int note = search (blackDegrees, (int) std::size (blackDegrees));

        if (note >= 0)
        {
            // Velocity grows towards the front of a key, measured against that key's own length.
            // With a depth of 100 the black keys are 70 long: 35 across on a black key gives 0.5,
            // while 80 across on a white key gives 0.8.
            vel = across / (float) blackNoteLength;
            return note;
        }
    }

    const int note = search (whiteDegrees, (int) std::size (whiteDegrees));

    if (note >= 0)
    {
        const float depth = (float) (orientation == horizontal ? getHeight() : getWidth());
        vel = depth > 0.0f ? across / depth : 0.0f;
        return note;
    }

    vel = 0.0f;
    return -1;
}

//==============================================================================
void QM_MidiKeyboardComponent::repaintNote (int note)
{
    // The range test also drops the -1 that updateNoteUnderMouse passes for a source that was over
    // no key.
    if (note >= rangeStart && note <= rangeEnd)
        repaint (getRectangleForKey (note));
}

// Two fingers can rest on one key; the note must sound until the last of them lets go.
bool QM_MidiKeyboardComponent::isHeldByAnotherSource (int note, int sourceIndex) const
{
    for (int i = 0; i < maxSources; ++i)
        if (i != sourceIndex && mouseDownNotes[i] == note)
            return true;

    return false;
}

void QM_MidiKeyboardComponent::releaseSource (int sourceIndex)
{
    const int held = mouseDownNotes[sourceIndex];

    if (held < 0)
        return;

    // The slot is emptied before the note-off goes out, so the bookkeeping is already right when
    // the state calls its listeners.
    mouseDownNotes[sourceIndex] = -1;

    if (! isHeldByAnotherSource (held, sourceIndex))
        state.noteOff (midiChannel, held, 0.0f);
}

void QM_MidiKeyboardComponent::updateNoteUnderMouse (juce::Point<float> pos, bool isDown, int sourceIndex)
{
    // Sources past the bookkeeping's ten entries play nothing.
    if (! juce::isPositiveAndBelow (sourceIndex, maxSources))
        return;

    float vel = 0.0f;
    const int newNote = xyToNote (pos, vel);
    const int oldNote = mouseOverNotes[sourceIndex];

    // Both the key left and the key entered need repainting, as the hover overlay moves from one
    // to the other.
    if (newNote != oldNote)
    {
        repaintNote (oldNote);
        repaintNote (newNote);
        mouseOverNotes[sourceIndex] = newNote;
    }

    const int held = mouseDownNotes[sourceIndex];

    if (isDown)
    {
        // Moving within the held key does nothing, so a drag does not retrigger it. Sliding from
        // 60 to 62 releases 60 and then starts 62; sliding off the keys gives -1, which releases
        // without starting anything.
        if (newNote != held)
        {
            releaseSource (sourceIndex);

            if (newNote >= 0)
            {
                // The position's velocity, 0 to 1, is scaled by the component's own velocity
                // setting.
                state.noteOn (midiChannel, newNote, vel * velocity);
                mouseDownNotes[sourceIndex] = newNote;
            }
        }
    }
    else
    {
        releaseSource (sourceIndex);
    }
}

void QM_MidiKeyboardComponent::mouseMove (const juce::MouseEvent& e)
{
    updateNoteUnderMouse (e.position, false, e.source.getIndex());
}

void QM_MidiKeyboardComponent::mouseDrag (const juce::MouseEvent& e)
{
    float vel = 0.0f;
    const int note = xyToNote (e.position, vel);

    if (note >= 0)
        mouseDraggedToKey (note, e);

    // Runs even when no key is under the pointer, since that is when the held note has to be
    // released.
    updateNoteUnderMouse (e.position, true, e.source.getIndex());
}

void QM_MidiKeyboardComponent::mouseDown (const juce::MouseEvent& e)
{
    float vel = 0.0f;
    const int note = xyToNote (e.position, vel);

    // mouseDownOnKey can refuse the press by returning false; then no note starts.
    if (note >= 0 && mouseDownOnKey (note, e))
        updateNoteUnderMouse (e.position, true, e.source.getIndex());
}

void QM_MidiKeyboardComponent::mouseUp (const juce::MouseEvent& e)
{
    // Passing false releases this source's note while keeping the hover highlight up to date.
    updateNoteUnderMouse (e.position, false, e.source.getIndex());
}

void QM_MidiKeyboardComponent::mouseEnter (const juce::MouseEvent& e)
{
    updateNoteUnderMouse (e.position, false, e.source.getIndex());
}

void QM_MidiKeyboardComponent::mouseExit (const juce::MouseEvent& e)
{
    updateNoteUnderMouse (e.position, false, e.source.getIndex());
}

void QM_MidiKeyboardComponent::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    float amount;

    // A sideways wheel movement wins on a horizontal keyboard; otherwise the vertical one is used,
    // with its sign chosen per orientation. With 16-pixel keys and a first key of 60, an amount of
    // 0.1 gives 60 - 1.6 = 58.4.
    if (orientation == horizontal && wheel.deltaX != 0.0f)
        amount = wheel.deltaX;
    else
        amount = orientation == verticalFacingLeft ? wheel.deltaY : -wheel.deltaY;

    setLowestVisibleKeyFloat (firstKey - amount * keyWidth);
}

//==============================================================================
bool QM_MidiKeyboardComponent::updateKeyStates (const std::function<bool (const juce::KeyPress&)>& isKeyDown)
{
    bool sent = false;

    for (int i = keyPresses.size(); --i >= 0;)
    {
        // With mapping octave 5, offset 4 plays note 64. High octaves can push the upper offsets
        // past 127, and those keys are skipped.
        const int note = 12 * keyMappingOctave + keyPressNotes.getUnchecked (i);

        if (! juce::isPositiveAndBelow (note, 128))
            continue;

        const bool down = isKeyDown (keyPresses.getReference (i));

        // keysPressed remembers what was started here, so repeated key-state callbacks for a held
        // key send no second note-on, and a note-off goes out only for a note this method began.
        if (down && ! keysPressed[(size_t) note])
        {
            keysPressed.set ((size_t) note);
            state.noteOn (midiChannel, note, velocity);
            sent = true;
        }
        else if (! down && keysPressed[(size_t) note])
        {
            keysPressed.reset ((size_t) note);
            state.noteOff (midiChannel, note, 0.0f);
            sent = true;
        }
    }

    return sent;
}

bool QM_MidiKeyboardComponent::keyStateChanged (bool)
{
    // Returning true tells JUCE that the key change was used, which stops it from being offered to
    // the parent components.
    return updateKeyStates ([] (const juce::KeyPress& key) { return key.isCurrentlyDown(); });
}

// Key releases go elsewhere once the focus is lost, so notes started from the computer keyboard
// would hang. They are ended here together with those held by the mouse, and all bookkeeping is
// reset.
void QM_MidiKeyboardComponent::focusLost (FocusChangeType)
{
    for (int note = 0; note < 128; ++note)
        if (keysPressed[(size_t) note])
            state.noteOff (midiChannel, note, 0.0f);

    keysPressed.reset();

    for (int i = 0; i < maxSources; ++i)
    {
        if (mouseDownNotes[i] >= 0)
            state.noteOff (midiChannel, mouseDownNotes[i], 0.0f);

        mouseDownNotes[i] = -1;
        mouseOverNotes[i] = -1;
    }
}

//==============================================================================
void QM_MidiKeyboardComponent::handleNoteOn (juce::MidiKeyboardState*, int, int, float)
{
    // The state calls its listeners on whichever thread delivers the note, which may not be the
    // message thread. So nothing is repainted here; the flag leaves that to timerCallback.
    shouldCheckState = true;
}

void QM_MidiKeyboardComponent::handleNoteOff (juce::MidiKeyboardState*, int, int, float)
{
    shouldCheckState = true;
}

void QM_MidiKeyboardComponent::timerCallback()
{
    // The flag is cleared before the state is read. A note that arrives during the loop sets it
    // again and is picked up on the next tick.
    if (! shouldCheckState.exchange (false))
        return;

    for (int note = rangeStart; note <= rangeEnd; ++note)
    {
        const bool on = state.isNoteOnForChannels (midiInChannelMask, note);

        // Comparing with what was last recorded limits the repaint to keys that really changed,
        // however many events came in between.
        if (on != keysCurrentlyDrawnDown[(size_t) note])
        {
            keysCurrentlyDrawnDown.set ((size_t) note, on);
            repaintNote (note);
        }
    }
}

void QM_MidiKeyboardComponent::lookAndFeelChanged()
{
    // Stores the default look-and-feel's white as an explicit colour of this component, which
    // findColour prefers over the look-and-feel in use.
    setColour (KeyboardColours::whiteNoteColourId,
               juce::LookAndFeel::getDefaultLookAndFeel().findColour (KeyboardColours::whiteNoteColourId));
}

void QM_MidiKeyboardComponent::colourChanged()
{
    repaint();
}

//==============================================================================
void QM_MidiKeyboardComponent::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (KeyboardColours::whiteNoteColourId));

    const auto lineColour = findColour (KeyboardColours::keySeparatorLineColourId);
    const auto textColour = findColour (KeyboardColours::textLabelColourId);
    const auto blackColour = findColour (KeyboardColours::blackNoteColourId);

    auto isOver = [this] (int note)
    {
        // A key counts as hovered when at least one input source is over it.
        return std::find (std::begin (mouseOverNotes), std::end (mouseOverNotes), note) != std::end (mouseOverNotes);
    };

    // White keys go first and black ones after the shade and edge line, because the black keys
    // overlap their white neighbours.
    for (int octave = 0; octave <= rangeEnd; octave += 12)
    {
        for (int degree : whiteDegrees)
        {
            const int note = octave + degree;

            if (note < rangeStart || note > rangeEnd)
                continue;

            const auto r = getRectangleForKey (note);
            drawWhiteNote (note, g, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                           state.isNoteOnForChannels (midiInChannelMask, note), isOver (note), lineColour, textColour);
        }
    }

    const int w = getWidth(), h = getHeight();
    // Where the last key ends in the view, so that the shade and the edge line stop with the keys.
    const int lastEnd = getKeyEnd (rangeEnd) - getKeyX (rangeStart) - xOffset;

    juce::Rectangle<int> band;
    juce::ColourGradient shade;

    switch (orientation)
    {
        case verticalFacingLeft:
            band = { w - 10, 0, 10, lastEnd };
            shade = juce::ColourGradient (blackColour, (float) w - 1.0f, 0.0f, blackColour.withAlpha (0.0f), (float) w - 10.0f, 0.0f, false);
            break;

        case verticalFacingRight:
            band = { 0, 0, 10, lastEnd };
            shade = juce::ColourGradient (blackColour, 0.0f, 0.0f, blackColour.withAlpha (0.0f), 10.0f, 0.0f, false);
            break;

        default:
            band = { 0, 0, lastEnd, 10 };
            shade = juce::ColourGradient (blackColour, 0.0f, 0.0f, blackColour.withAlpha (0.0f), 0.0f, 10.0f, false);
            break;
    }

    g.setGradientFill (shade);
    g.fillRect (band);

    g.setColour (lineColour);

    switch (orientation)
    {
        case verticalFacingLeft:    g.fillRect (0, 0, 1, lastEnd); break;
        case verticalFacingRight:   g.fillRect (w - 1, 0, 1, lastEnd); break;
        default:                    g.fillRect (0, h - 1, lastEnd, 1); break;
    }

    for (int octave = 0; octave <= rangeEnd; octave += 12)
    {
        for (int degree : blackDegrees)
        {
            const int note = octave + degree;

            if (note < rangeStart || note > rangeEnd)
                continue;

            const auto r = getBlackKeyRectangle (note);
            drawBlackNote (note, g, r.getX(), r.getY(), r.getWidth(), r.getHeight(),
                           state.isNoteOnForChannels (midiInChannelMask, note), isOver (note), blackColour);
        }
    }

    // The shade lies over the black keys as well.
    g.setGradientFill (shade);
    // Past its end point the gradient stays fully transparent, so filling everything darkens just
    // the strip along the black keys' edge.
    g.fillAll();
}

void QM_MidiKeyboardComponent::drawWhiteNote (int note, juce::Graphics& g, int x, int y, int w, int h,
                                               bool isDown, bool isOver, juce::Colour lineColour, juce::Colour textColour)
{
    auto c = findColour (KeyboardColours::whiteNoteColourId);

    // A pressed white key takes the key-down colour in place of its own, while the hover colour is
    // laid over whichever applies.
    if (isDown)
        c = findColour (KeyboardColours::keyDownOverlayColourId);

    if (isOver)
        c = c.overlaidWith (findColour (KeyboardColours::mouseOverKeyOverlayColourId));

    // Tints the keys slightly further along a horizontal keyboard: x = 600 turns the hue by 0.04.
    // In the vertical layouts x is 0, so the colour is unchanged.
    g.setColour (c.withRotatedHue ((float) x / 15000.0f));
    g.fillRect (x, y, w, h);

    const auto text = getWhiteNoteText (note);

    if (text.isNotEmpty() && h > 10)
    {
        const float fontHeight = juce::jmin (0.9f * keyWidth, 12.0f);
        g.setColour (textColour);
        g.setFont (juce::Font (fontHeight).withHorizontalScale (0.8f));

        const auto justification = orientation == verticalFacingLeft   ? juce::Justification::centredLeft
                                 : orientation == verticalFacingRight  ? juce::Justification::centredRight
                                                                       : juce::Justification::centredBottom;

        g.drawFittedText (text, x + 2, y + 2, w - 4, h - 4, justification, 1);
    }

    g.setColour (lineColour);

    // The separator sits on the key's lower-note side: its top when facing left, its bottom when
    // facing right, its left edge when horizontal.
    switch (orientation)
    {
        case verticalFacingLeft:    g.fillRect (x, y, w, 1); break;
        case verticalFacingRight:   g.fillRect (x, y + h - 1, w, 1); break;
        default:                    g.fillRect (x, y, 1, h); break;
    }

    // The last key has no neighbour to draw its far separator, so it adds that line itself, one
    // pixel outside its own rectangle.
    if (note == rangeEnd)
    {
        switch (orientation)
        {
            case verticalFacingLeft:    g.fillRect (x, y + h, w, 1); break;
            case verticalFacingRight:   g.fillRect (x, y - 1, w, 1); break;
            default:                    g.fillRect (x + w, y, 1, h); break;
        }
    }
}

void QM_MidiKeyboardComponent::drawBlackNote (int, juce::Graphics& g, int x, int y, int w, int h,
                                               bool isDown, bool isOver, juce::Colour fillColour)
{
    auto c = fillColour;

    if (isDown)
        c = c.overlaidWith (findColour (KeyboardColours::keyDownOverlayColourId));

    if (isOver)
        c = c.overlaidWith (findColour (KeyboardColours::mouseOverKeyOverlayColourId));

    g.setColour (c);
    g.fillRect (x, y, w, h);

    if (h < 10)
        return;

    // A pressed key stays flat with an outline in the unpressed colour; a released one gets the
    // raised face below.
    if (isDown)
    {
        g.setColour (fillColour);
        g.drawRect (x, y, w, h);
        return;
    }

    g.setColour (c.withMultipliedBrightness (1.6f));
    // The lighter face leaves a dark rim. A horizontal key of 11 by 70 has i = 1, so the face is 9
    // wide and 61 high, with 9 dark pixels at the front.
    const int i = juce::jmax (1, juce::jmin (w, h) / 8);

    switch (orientation)
    {
        case verticalFacingLeft:    g.fillRect (x + w / 8, y + i, w - w / 8, h - 2 * i); break;
        case verticalFacingRight:   g.fillRect (x, y + i, 7 * w / 8, h - 2 * i); break;
        default:                    g.fillRect (x + i, y, w - 2 * i, 7 * h / 8); break;
    }
}

juce::String QM_MidiKeyboardComponent::getWhiteNoteText (int note)
{
    // Labels the C keys only, and only when they are wide enough for the text. octaveNumForMiddleC
    // is the number shown for note 60: with 3 it reads C3.
    if (keyWidth > 14.0f && note % 12 == 0)
        return juce::MidiMessage::getMidiNoteName (note, true, true, octaveNumForMiddleC);

    return {};
}

void QM_MidiKeyboardComponent::drawUpDownButton (juce::Graphics& g, int w, int h, bool isMouseOver, bool isButtonDown, bool movesOctavesUp)
{
    g.fillAll (findColour (KeyboardColours::upDownButtonBackgroundColourId));

    float turn = 0.0f;

    // The arrow starts out pointing right and turns clockwise by this fraction of a circle. Facing
    // left, higher notes lie further down, so the upward button uses 0.25 and points down; facing
    // right it uses 0.75 and points up.
    switch (orientation)
    {
        case verticalFacingLeft:    turn = movesOctavesUp ? 0.25f : 0.75f; break;
        case verticalFacingRight:   turn = movesOctavesUp ? 0.75f : 0.25f; break;
        default:                    turn = movesOctavesUp ? 0.0f : 0.5f; break;
    }

    juce::Path arrow;
    arrow.addTriangle (0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    arrow.applyTransform (juce::AffineTransform::rotation (juce::MathConstants<float>::twoPi * turn, 0.5f, 0.5f));

    g.setColour (findColour (KeyboardColours::upDownButtonArrowColourId)
                     .withAlpha (isButtonDown ? 1.0f : (isMouseOver ? 0.6f : 0.4f)));
    // Scales the arrow to the button with a one-pixel margin, keeping its proportions.
    g.fillPath (arrow, arrow.getTransformToScaleToFit (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, true));
}
