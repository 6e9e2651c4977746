/*
 * Draws and lays out the sample player's page: waveform, launch button, transport buttons, play
 * mode toggle and a save button. The controls hold the player weakly and read its state afresh
 * when they paint, so they keep no copy of it. Change messages from the player trigger repaints,
 * and a click on the mode toggle goes straight to the player. The launch button also runs a timer
 * while the player waits, to blink. Controls built without a player, or left over after it is
 * gone, still paint their background.
 */
#include "editor/SamplePlayerUI.h"
#include "editor/AP_Layout.h"
#include "editor/PageHelpers.h"
#include "editor/WaveformViewer.h"
#include "engine/SamplePlayer.h"
#include "framework/MySharedData.h"
#include "ui/DrawingHelpers.h"

juce::Component* SamplePlayer::createEditorComponent()
{
    return new SamplePlayerUI (this);
}

//==============================================================================
LaunchButton::LaunchButton (SamplePlayer* p)
    : QM_Button (p != nullptr ? p->getParam (SamplePlayer::launchParam) : nullptr),
      player (p),
      shared (MySharedData::getInstance())
{
    setToggleMode (true);
}

LaunchButton::~LaunchButton()
{
    stopTimer();
}

// With a beat, odd beats are lit: 3 is lit and 4 is dark. The test is != 0 and not == 1 because a
// negative odd beat leaves -1.
bool LaunchButton::isBlinkLit (std::optional<int> beat, juce::uint32 msSinceBlinkStart)
{
    if (beat.has_value())
        return (*beat % 2) != 0;

    // Without a beat, time is cut into stretches of blinkMs. The first is dark, the second lit,
    // and so on.
    return ((msSinceBlinkStart / (juce::uint32) blinkMs) % 2) != 0;
}

// Returns a pointer to a style sheet member, not an icon, so the choice can be made without a
// style sheet or a player. The order of the tests is the order of precedence: idle first, then
// recording, stacking and playing.
juce::DrawablePath StyleSheet::* LaunchButton::chooseIcon (int state, int playMode, bool armedToRecord,
                                                           bool recording, bool stacking, bool playing, bool longClip)
{
    // An idle player looks the same in each play mode; only being armed to record makes a
    // difference.
    if (state == SamplePlayer::Idle)
        return armedToRecord ? &StyleSheet::recordIcon : &StyleSheet::playDisabledIcon;

    if (playMode != SamplePlayer::Loop)
    {
        if (recording)
            return &StyleSheet::recordRingIcon;

        if (stacking)
            return &StyleSheet::loopLitIcon;

        // A long clip shows the stop icon while it plays; a short one shows the lit play icon.
        if (playing)
            return longClip ? &StyleSheet::stopIcon : &StyleSheet::playLitIcon;

        return &StyleSheet::playIcon;
    }

    // In loop mode the loop icon already stands for playing, so stacking shares the ring with
    // recording here.
    if (recording || stacking)
        return &StyleSheet::recordRingIcon;

    return playing ? &StyleSheet::loopLitIcon : &StyleSheet::loopDarkIcon;
}

juce::DrawablePath StyleSheet::* LaunchButton::getIconForPlayer() const
{
    auto* p = player.get();

    if (p == nullptr)
        return nullptr;

    return chooseIcon (p->getPlayState(), p->getPlayMode(), p->armToRec, p->isRecording(), p->isStacking(),
                       p->isPlaying(), p->isLongClip());
}

// Gives the player's own status colour except in the two waiting states, where it alternates
// between the panel colour and a signal colour. It is called from paint() and also starts the
// timer that keeps the blinking going.
juce::Colour LaunchButton::getFillColour()
{
    auto* p = player.get();
    const auto c = findColour (StyleSheet::panelColourId);

    if (p == nullptr)
        return c;

    const int state = p->getPlayState();

    if (state != waitingState && state != recordWaitState)
        return p->getStatusColour();

    // blinkStart is set only when no blink is running. Setting it on each paint would hold the
    // elapsed time near zero and the button would stay dark.
    if (! isTimerRunning())
    {
        blinkStart = juce::Time::getMillisecondCounter();
        startTimer (50);
    }

    std::optional<int> beat;

    // The player's own play head is only checked for being there; the position itself comes from
    // the shared one. Without a play head, beat stays empty and isBlinkLit() goes by the
    // milliseconds.
    if (p->getPlayHead() != nullptr)
    {
        const auto position = shared->playHead.getPosition();
        const auto ppq = position.hasValue() ? position->getPpqPosition() : juce::Optional<double>();
        // A position of 5.7 is beat 5 and so lit. A position that carries no beat count is taken
        // as beat 0, which is dark.
        beat = ppq.hasValue() ? (int) *ppq : 0;
    }

    // Both values are unsigned, so the difference stays right when the millisecond counter wraps
    // round to zero.
    if (! isBlinkLit (beat, juce::Time::getMillisecondCounter() - blinkStart))
        return c;

    if (p->isRecording() || p->isStacking())
        return juce::Colours::darkred.withAlpha (0.7f);

    return juce::Colours::lightgreen.withAlpha (0.5f);
}

void LaunchButton::timerCallback()
{
    auto* p = player.get();
    // A player that is gone counts as idle, which stops the timer below. The next paint in a
    // waiting state starts it again.
    const int state = p != nullptr ? p->getPlayState() : SamplePlayer::Idle;

    // Both waiting states blink, so both keep the clock going.
    if (state == waitingState || state == recordWaitState)
        repaint();
    else
        stopTimer();
}

void LaunchButton::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const int w = getWidth(), h = getHeight();
    // Half the width as corner radius turns a square button into a circle, and
    // SamplePlayerUI::resized() gives it a square.
    const float r = (float) (w / 2);

    juce::Path outline;
    outline.addRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, r);

    const auto base = findColour (StyleSheet::panelColourId);
    const auto dark = base.darker (0.4f);
    auto fill = getFillColour();

    if (isMouseButtonDown (true))
        fill = fill.withMultipliedBrightness (1.2f);

    g.setGradientFill (juce::ColourGradient (fill, 0.0f, 0.0f, dark, (float) w, (float) h, false));
    g.fillPath (outline);
    g.setGradientFill (juce::ColourGradient (fill.darker (0.4f), 0.0f, 0.0f, dark.darker (0.4f), (float) w, (float) h, false));
    g.strokePath (outline, juce::PathStrokeType (1.5f));

    auto* p = player.get();
    auto* style = pages::defaultStyle();
    const auto member = getIconForPlayer();

    // The body is already drawn at this point, so a button without a player or style sheet shows
    // as a plain disc.
    if (p == nullptr || style == nullptr || member == nullptr)
        return;

    // A copy, because the fill may be changed below and the original is shared by everything that
    // uses the style sheet.
    std::unique_ptr<juce::Drawable> icon ((style->*member).createCopy());

    // While stacking, the loop is drawn in the recording red.
    if (member == &StyleSheet::loopLitIcon && p->isStacking() && p->getPlayMode() != SamplePlayer::Loop)
        if (auto* path = dynamic_cast<juce::DrawablePath*> (icon.get()))
            path->setFill (juce::Colours::darkred.withAlpha (0.7f));

    // The icon fills the middle three fifths: on a 60 pixel button it runs from 12 to 48.
    // stretchToFit ignores the icon's own proportions.
    icon->drawWithin (g, juce::Rectangle<float> ((float) w / 5.0f, (float) h / 5.0f, 3.0f * (float) w / 5.0f, 3.0f * (float) h / 5.0f),
                      juce::RectanglePlacement::stretchToFit, 1.0f);
}

//==============================================================================
TransportButton::TransportButton (SamplePlayer* p, int paramIndex, bool forPlay)
    : QM_Button (p != nullptr ? p->getParam (paramIndex) : nullptr),
      player (p),
      isPlayButton (forPlay)
{
    // The player's changes (start, stop) change what the button shows.
    if (p != nullptr)
        p->addChangeListener (this);
}

TransportButton::~TransportButton()
{
    if (auto* p = player.get())
        p->removeChangeListener (this);
}

// The stop button is lit whenever nothing plays, and that includes a player that no longer exists.
bool TransportButton::isLit() const
{
    auto* p = player.get();
    const bool playing = p != nullptr && p->isPlaying();
    return isPlayButton ? playing : ! playing;
}

const juce::Path& TransportButton::getShownIcon() const
{
    // The method returns a reference, so the empty path must outlive the call; a local one would
    // leave the caller with a dangling reference.
    static const juce::Path none;
    auto* param = getParam();
    auto* vo = param != nullptr ? param->getValueObject() : nullptr;

    if (vo == nullptr)
        return none;

    auto* p = player.get();
    const bool playing = p != nullptr && p->isPlaying();

    // The second ("on") icon: the play button shows it while playing, the stop button while stopped.
    const bool second = isPlayButton ? playing : ! playing;
    // offIcon is preferred as the second icon and alternateIcon stands in when it is empty. If
    // both are empty, the normal icon is shown in both states.
    const auto& on = ! vo->offIcon.isEmpty() ? vo->offIcon : vo->alternateIcon;
    return second && ! on.isEmpty() ? on : vo->icon;
}

void TransportButton::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    drawButtonBackground (g, *this, isMouseOver (false), false, isLit());

    const int w = getWidth(), h = getHeight();
    // The margin is a fifth of the shorter side, so a 20 x 20 button has 4 pixels around an icon
    // area of 12 x 12.
    const int m = juce::jmin (h / 5, w / 5);
    const auto& path = getShownIcon();

    if (path.isEmpty())
        return;

    juce::DrawablePath icon;
    icon.setPath (path);
    // Only the outline of the path is to be seen, so the fill is made transparent.
    icon.setFill (juce::Colours::transparentBlack);
    icon.setStrokeFill (findColour (StyleSheet::mainTextColourId));
    icon.setStrokeThickness (1.0f);
    icon.drawWithin (g, juce::Rectangle<int> (m, m, w - 2 * m, h - 2 * m).toFloat(),
                     juce::RectanglePlacement::centred, 1.0f);
}

PlayButton::PlayButton (SamplePlayer* p) : TransportButton (p, SamplePlayer::playParam, true) {}
StopButton::StopButton (SamplePlayer* p) : TransportButton (p, SamplePlayer::stopParam, false) {}

//==============================================================================
PlayModeToggle::PlayModeToggle (SamplePlayer* p)
    : player (p)
{
    setTooltip ("Play mode\nIndicates the current play mode: Track, Sample, Loop or Drum");
    setRepaintsOnMouseActivity (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);

    if (p != nullptr)
        p->addChangeListener (this);
}

PlayModeToggle::~PlayModeToggle()
{
    if (auto* p = player.get())
        p->removeChangeListener (this);
}

void PlayModeToggle::mouseDown (const juce::MouseEvent&)
{
    if (auto* p = player.get())
    {
        p->cyclePlayMode();
        repaint();
    }
}

void PlayModeToggle::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A change message is delivered later than it was sent, so the player may be gone by now.
    if (player.get() != nullptr)
        repaint();
}

void PlayModeToggle::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const int b = juce::jmin (h, 2 * h / 3);
    // The icon takes the lower two thirds, inset by 4 pixels: at 75 x 36 it is 67 x 16, starting
    // at y = 16. jmax keeps the size from going negative on a very small toggle.
    const juce::Rectangle<float> iconArea (4.0f, (float) (h - b + 4), (float) juce::jmax (0, w - 8), (float) juce::jmax (0, b - 8));

    g.setColour (findColour (StyleSheet::surfaceColourId).withAlpha (0.5f));
    g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 4.0f, 1.5f);

    const auto text = findColour (StyleSheet::mainTextColourId);
    g.setColour (text);
    g.setFont (pages::font (12.0f));
    g.drawText ("mode", 0, 0, w, 20, juce::Justification::centred, true);

    auto* p = player.get();
    auto* style = pages::defaultStyle();

    if (p == nullptr)
        return;

    const float y = (float) (2 * h / 3);

    // Loop and Track use icons from the style sheet and stay blank without one. The other two are
    // drawn by hand in the text colour set above.
    switch (p->getPlayMode())
    {
        case SamplePlayer::Loop:
            if (style != nullptr)
                style->loopIcon.drawWithin (g, iconArea, juce::RectanglePlacement::stretchToFit, 1.0f);
            break;

        case SamplePlayer::OneShot:
        {
            juce::Path arrow;
            arrow.addArrow ({ 5.0f, y, (float) w - 10.0f, y }, 4.0f, 10.0f, 10.0f);
            g.fillPath (arrow);
            break;
        }

        // A horizontal bar with a short upright at each end.
        case SamplePlayer::Gated:
            g.drawLine (7.0f, y, (float) w - 7.0f, y, 2.5f);
            g.drawLine (7.0f, y - 5.0f, 7.0f, y + 5.0f, 2.5f);
            g.drawLine ((float) w - 7.0f, y - 5.0f, (float) w - 7.0f, y + 5.0f, 2.5f);
            break;

        case SamplePlayer::Track:
            if (style != nullptr)
                style->listIcon.drawWithin (g, iconArea, juce::RectanglePlacement::stretchToFit, 1.0f);
            break;

        default:
            break;
    }
}

//==============================================================================
SamplePlayerUI::SamplePlayerUI (SamplePlayer* p)
    : player (p)
{
    // The children are created before setSize() at the end, because that calls resized(), which
    // uses all of them without a null check.
    waveform = std::make_unique<WaveformViewer> (p);
    playModeToggle = std::make_unique<PlayModeToggle> (p);
    launchButton = std::make_unique<LaunchButton> (p);

    setName ("Transport");
    setRepaintsOnMouseActivity (true);
    addAndMakeVisible (*waveform);
    addAndMakeVisible (*launchButton);
    launchButton->setToggleMode (true);
    launchButton->setTooltip ("Launch the current default action on the player");

    stopButton = std::make_unique<StopButton> (p);
    addAndMakeVisible (*stopButton);
    stopButton->setToggleMode (true);
    stopButton->setTooltip ("Stop");

    playButton = std::make_unique<PlayButton> (p);
    addAndMakeVisible (*playButton);
    playButton->setTooltip ("Play");

    // Without a player the buttons are still built, each with a null parameter.
    auto paramOf = [p] (int i) { return p != nullptr ? p->getParam (i) : nullptr; };

    recordButton = std::make_unique<QM_Button> (paramOf (SamplePlayer::recordParam));
    addAndMakeVisible (*recordButton);
    recordButton->setTooltip ("Record");

    stackButton = std::make_unique<QM_Button> (paramOf (SamplePlayer::stackParam));
    addAndMakeVisible (*stackButton);
    stackButton->setTooltip ("Stack - record new audio layer");

    addAndMakeVisible (*playModeToggle);

    // The player's preset (its clip, cues, effects and settings) is named and saved in the same
    // form as the editor's own preset.
    pages::setButtonIcons (saveButton, &StyleSheet::documentIcon);
    saveButton.setTooltip ("Save Preset\nName and save this sample player's preset");
    saveButton.onClick = [this]
    {
        // The click comes long after construction, so the weak reference is asked again instead of
        // using the constructor's pointer.
        if (auto* sp = player.get())
            AP_Layout::showSaveDialogFor (sp);
    };
    addAndMakeVisible (saveButton);

    if (p != nullptr)
        p->addChangeListener (this);

    setSize (300, 180);
}

SamplePlayerUI::~SamplePlayerUI()
{
    if (auto* p = player.get())
        p->removeChangeListener (this);
}

juce::String SamplePlayerUI::getTooltip()
{
    return "Sampler \nthe basic building block of sets, this is a sample player capable of playing one-shots, loops and tracks";
}

void SamplePlayerUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The play and stop buttons and the mode toggle listen to the player themselves; the record
    // and stack buttons are refreshed from here.
    recordButton->repaint();
    stackButton->repaint();
    resized();
}

void SamplePlayerUI::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const auto area = playModeToggle->getBounds();
    g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.6f));
    g.setFont (pages::font (12.0f));
    // The caption goes into the 12 pixels above the toggle, so it follows wherever resized() puts
    // it.
    g.drawText ("mode", area.getX(), area.getY() - 12, area.getWidth(), 12, juce::Justification::centred, true);
}

void SamplePlayerUI::resized()
{
    const int w = getWidth(), h = getHeight();
    // f is the top of the upper row of small buttons. At 300 x 180 it is 134: the waveform is 100
    // high, the launch button is a 60 pixel square at y = 120, play and stop sit at x = 60 and 80,
    // and record and stack lie below them at y = 154.
    const int f = 4 * h / 5 - 10;

    if (w >= 100)
    {
        waveform->setVisible (true);
        waveform->setBounds (0, 0, w, h / 2 + 10);
        playModeToggle->setBounds (3 * w / 4, f, w / 4, h / 5);
    }
    else
    {
        waveform->setVisible (false);
    }

    launchButton->setVisible (true);
    launchButton->setBounds (0, 2 * h / 3, h / 3, h / 3);

    // The casts give the list a single element type, since play and stop are of classes of their
    // own.
    for (auto* b : { (QM_Button*) playButton.get(), (QM_Button*) stopButton.get(),
                     recordButton.get(), stackButton.get() })
        b->setVisible (true);

    // Each button is placed from the right edge of the one before, so these calls must keep their
    // order: launch, play, stop, and record before stack.
    playButton->setBounds (launchButton->getRight(), f, 20, 20);
    stopButton->setBounds (playButton->getRight(), f, 20, 20);
    recordButton->setBounds (launchButton->getRight(), f + 20, 20, 20);
    stackButton->setBounds (recordButton->getRight(), f + 20, 20, 20);

    // Apart from the transport, beside it.
    saveButton.setBounds (stopButton->getRight() + 8, f, 20, 20);
}
