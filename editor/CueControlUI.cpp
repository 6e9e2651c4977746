/*
 * Lets the user place, move and clear a sample player's cues on its waveform, with a row of cue
 * and clear buttons underneath. A press on the waveform either selects a nearby cue or marks a
 * pending spot, with -1 meaning none, and the add and remove buttons act on that choice. Cue
 * positions are fractions of the clip, negative when unset, and are converted to pixels through
 * the visible part of the waveform. setSamplePlayer() binds the waveform and the buttons to one
 * player, and a timer can move that binding to the selected player.
 */
#include "editor/CueControlUI.h"
#include "editor/PageHelpers.h"
#include "editor/WaveNavigator.h"
#include "engine/SamplePlayer.h"

CueWaveform::CueWaveform (SamplePlayer* p, CueControl* cues)
    : WaveformViewer (p),
      cueControl (cues)
{
    setName ("Cues");

    for (auto* b : { &addButton, &removeButton })
    {
        b->setColour (juce::TextButton::buttonColourId, findColour (StyleSheet::mainTextColourId));
        b->setColour (juce::TextButton::buttonOnColourId, findColour (StyleSheet::mainTextColourId));
        b->setEnabled (false);
        addAndMakeVisible (b);
    }

    addButton.onClick = [this] { addCue(); };
    removeButton.onClick = [this] { removeCue(); };
    setWantsKeyboardFocus (true);
}

float CueWaveform::xForPosition (float position) const
{
    // With viewStart 0.25, viewLength 0.5 and a width of 200, position 0.5 lands at x = 100. The
    // result is not limited, so a cue outside the view gets an x outside the component, which
    // paint() skips.
    return viewLength > 0.0f ? (position - viewStart) / viewLength * (float) getWidth() : 0.0f;
}

float CueWaveform::positionForX (float x) const
{
    // The inverse of xForPosition(). The width is at least 1 to avoid dividing by zero, and the
    // result is limited because a drag can leave the component.
    const float w = (float) juce::jmax (1, getWidth());
    return juce::jlimit (0.0f, 1.0f, x / w * viewLength + viewStart);
}

juce::Rectangle<int> CueWaveform::labelAreaFor (float x) const
{
    constexpr int labelWidth = 20;
    // The label is centred on the line but kept inside the component: at a width of 100, x = 5
    // gives a left edge of 0 and x = 98 gives 80.
    return { juce::jlimit (0, juce::jmax (0, getWidth() - labelWidth), (int) x - labelWidth / 2), 0, labelWidth, 14 };
}

int CueWaveform::findCueNear (float x) const
{
    int found = -1;

    if (cueControl == nullptr)
        return found;

    // The loop does not stop at the first match, so where several cues are within reach the
    // highest index is taken, which is also the one painted last.
    for (int i = 0; i < CueControl::numCues; ++i)
    {
        const float f = cueControl->getCue (i);

        if (f >= 0.0f && std::abs (x - xForPosition (f)) < pickDistance)
            found = i;
    }

    return found;
}

void CueWaveform::placeButtons()
{
    const int w = getWidth(), h = getHeight();
    const bool visible = h > compactHeight;

    addButton.setVisible (visible);
    removeButton.setVisible (visible);
    addButton.setBounds (w - 44, 4, 20, 20);
    removeButton.setBounds (w - 24, 4, 20, 20);
    // Adding needs a pending spot and removing needs a selected cue, so any code that changes
    // either value calls this to refresh the buttons.
    addButton.setEnabled (pendingCueX != -1);
    removeButton.setEnabled (selectedCue != -1);
}

void CueWaveform::mouseDown (const juce::MouseEvent& e)
{
    auto* p = player.get();

    if (p == nullptr || ! hasLoadedClip())
        return;

    const float x = e.position.x;
    // An index of 0 or more also means that cueControl is not null, since findCueNear() returns -1
    // without one; the cue lookup below relies on this.
    const int near = findCueNear (x);

    if (near >= 0)
    {
        selectedCue = near;
        pendingCueX = -1;
    }
    else
    {
        pendingCueX = (int) x;
        selectedCue = -1;
    }

    // The play position goes to the cue pressed, or to the spot.
    const float position = near >= 0 ? cueControl->getCue (near) : positionForX ((float) pendingCueX);
    // The fraction is scaled by the clip length, so 0.25 starts playback a quarter of the way in.
    p->setPlayPosition (position * (float) p->getClipLength());

    placeButtons();
    repaint();
}

void CueWaveform::mouseDrag (const juce::MouseEvent& e)
{
    // A selected cue is rewritten on every drag step, so it moves live. Otherwise the pending spot
    // follows the mouse, limited to 0 or more so that it cannot become the -1 that means none.
    if (selectedCue >= 0 && cueControl != nullptr)
        cueControl->setCue (selectedCue, positionForX (e.position.x));
    else
        pendingCueX = juce::jlimit (0, getWidth(), (int) e.position.x);

    repaint();
}

void CueWaveform::mouseMove (const juce::MouseEvent& e)
{
    if (! hasLoadedClip())
        return;

    setMouseCursor (findCueNear (e.position.x) >= 0 ? juce::MouseCursor::DraggingHandCursor
                                                    : juce::MouseCursor::NormalCursor);
}

void CueWaveform::addCue()
{
    if (pendingCueX < 0 || cueControl == nullptr)
        return;

    // The first unset slot takes the new cue, so a cleared number is used again before higher
    // ones. With every slot taken nothing changes and the pending spot stays.
    for (int i = 0; i < CueControl::numCues; ++i)
    {
        if (cueControl->getCue (i) < 0.0f)
        {
            cueControl->setCue (i, positionForX ((float) pendingCueX));
            // The new cue becomes the selection and the spot is cleared, so a second click on add
            // does nothing and remove can undo the first.
            selectedCue = i;
            pendingCueX = -1;
            placeButtons();
            repaint();
            return;
        }
    }
}

void CueWaveform::removeCue()
{
    if (selectedCue == -1 || cueControl == nullptr)
        return;

    cueControl->clearCue (selectedCue);
    selectedCue = -1;
    resized();
    placeButtons();
}

void CueWaveform::resized()
{
    if (player.get() == nullptr)
        return;

    const int w = getWidth(), h = getHeight();
    loadButton.setVisible (false);

    // The navigator takes the bottom quarter: at a height of 80 it starts at 60 and is 20 high.
    if (navigator != nullptr)
        navigator->setBounds (1, 3 * h / 4, w - 2, h / 4);

    // The cues are drawn by the page itself, not by markers.
    for (auto* marker : indicators)
        marker->setVisible (false);

    // The buttons have empty bounds until placeButtons() first runs, normally on a press in a
    // loaded clip. After that each resize moves them back to the right edge.
    if (! addButton.getBounds().isEmpty())
        placeButtons();
}

void CueWaveform::addShownState (DrawnState& state)
{
    // The base state is kept and the selection, pending spot and cue positions that paint() draws
    // from are added to it.
    WaveformViewer::addShownState (state);
    state.add (selectedCue).add (pendingCueX).add (addButton.getBounds())
         .add (findColour (StyleSheet::surfaceColourId)).add (findColour (StyleSheet::accentColourId));

    if (cueControl != nullptr)
        for (int i = 0; i < CueControl::numCues; ++i)
            state.add (cueControl->getCue (i));
}

void CueWaveform::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    if (w < 70)
        return;

    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::deepColourId));

    const auto surface = findColour (StyleSheet::surfaceColourId);
    g.setColour (surface.withMultipliedAlpha (0.5f));
    g.fillPath (waveformPath);
    g.setColour (surface);
    g.strokePath (waveformPath, juce::PathStrokeType (1.2f));

    // Where the cues are, so that they can be picked and dragged.
    if (cueControl != nullptr)
    {
        const auto accent = findColour (StyleSheet::accentColourId);
        g.setFont (pages::font (11.0f, false));

        for (int i = 0; i < CueControl::numCues; ++i)
        {
            const float f = cueControl->getCue (i);
            const float x = xForPosition (f);

            // Skips unset cues, whose position is negative, and cues scrolled or zoomed out of
            // view.
            if (f < 0.0f || x < 0.0f || x > (float) w)
                continue;

            g.setColour (PositionIndicator::cueColour (accent, i, i == selectedCue, false));
            g.drawVerticalLine ((int) x, 14.0f, (float) h);
            // Numbers start at 1, so index 0 is shown as "1". The label fills the top 14 pixels,
            // which is why the line starts at 14.
            g.drawText (juce::String (i + 1), labelAreaFor (x), juce::Justification::centred, false);
        }
    }

    if (pendingCueX != -1)
    {
        g.setColour (juce::Colour (0xff808080));
        g.drawVerticalLine (pendingCueX, 2.0f, (float) (h - 2));
    }

    const auto box = addButton.getBounds();

    if (! box.isEmpty())
    {
        g.setColour (findColour (StyleSheet::baseColourId));
        // One backing covers both buttons, as they are equally wide and adjoin. At a width of 200
        // they span 156 to 196 and the backing 155 to 197.
        g.fillRect (box.getX() - 1, box.getY() - 1, 2 * box.getWidth() + 2, box.getHeight() + 2);
    }

    drawDropHover (g);
}

//==============================================================================
CueControlUI::CueControlUI (SamplePlayer* p)
{
    setName ("Sampler Cues");
    // The waveform starts without a player or cues, because setSamplePlayer() below supplies them
    // and needs the waveform to exist. A null player leaves it unbound.
    waveform = std::make_unique<CueWaveform> (nullptr, nullptr);
    addAndMakeVisible (*waveform);
    startTimer (100);
    setSamplePlayer (p);
}

CueControlUI::~CueControlUI()
{
    stopTimer();
    cancelPendingUpdate();

    if (auto* p = player.get())
        p->removeChangeListener (this);
}

// Null keeps the present binding. For a new player the old listener and buttons go first, since
// those buttons were made on the old player's parameters.
void CueControlUI::setSamplePlayer (SamplePlayer* p)
{
    // Buttons are only made for another player, so none is ever deleted under the mouse by a
    // refresh that changes nothing.
    if (p == nullptr || p == player.get())
        return;

    if (auto* old = player.get())
        old->removeChangeListener (this);

    cueButtons.clear();
    clearButtons.clear();

    player = p;
    p->addChangeListener (this);

    cueControl = &p->getCues();
    waveform->cueControl = cueControl;
    waveform->selectedCue = -1;
    waveform->pendingCueX = -1;
    waveform->setSamplePlayer (p);

    for (int i = 0; i < CueControl::numCues; ++i)
    {
        // Each cue gets one button from either parameter run, at the same offset: i = 2 uses
        // cue1Param + 2 and clearCue1Param + 2. The two lists therefore stay equally long, which
        // resized() needs when it indexes both with one counter.
        for (auto [list, index] : { std::pair<juce::OwnedArray<QM_Button>*, int> { &cueButtons, SamplePlayer::cue1Param + i },
                                    { &clearButtons, SamplePlayer::clearCue1Param + i } })
        {
            auto* b = list->add (new QM_Button (p->getParam (index)));
            addAndMakeVisible (b);
            b->setStyle (3);
            b->getProperties().set ("square", true);
        }
    }

    ++numBindings;
    // The component's size has not changed, so the new buttons would have no bounds without this
    // call.
    resized();
}

void CueControlUI::timerCallback()
{
    auto* p = player.get();

    // The binding stays while following is off or while the bound player is the active one.
    // Otherwise it moves to the selected player, and setSamplePlayer() ignores the call when that
    // is already bound.
    if (p == nullptr || ! followsSelection || p->isActiveProcessor())
        return;

    if (auto* selected = SamplePlayer::getSelected())
        setSamplePlayer (selected);
}

juce::String CueControlUI::getTooltip()
{
    return "Sampler Cues \nHot cues for this sampler, for beat juggling";
}

void CueControlUI::paint (juce::Graphics&)
{
    updateColoursFromParent();
}

void CueControlUI::resized()
{
    const int w = getWidth(), h = getHeight();
    waveform->setBounds (0, 0, w, 2 * h / 3);

    // Each cue has an eighth of the width, split between its two buttons: at a width of 800, cue 1
    // has its button at 100 and its clear button at 150, both 50 wide. A height of 90 gives the
    // waveform 60 pixels and the buttons 26, starting at 64.
    const float s = (float) w * 0.125f;
    const int y0 = 2 * h / 3 + 4;
    const int buttonWidth = (int) (s * 0.5f);
    const int buttonHeight = h / 3 - 4;

    for (int i = 0; i < cueButtons.size(); ++i)
    {
        cueButtons[i]->setBounds ((int) ((float) i * s), y0, buttonWidth, buttonHeight);
        clearButtons[i]->setBounds ((int) ((float) i * s + s * 0.5f), y0, buttonWidth, buttonHeight);
    }
}
