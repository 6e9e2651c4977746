/*
 * Draws a sample player's clip as a coloured waveform with cue markers and a play head, and turns
 * mouse gestures and drops into scrubbing, cue moves and loads. The visible window, viewStart and
 * viewLength, is kept as fractions of the clip; layout hands it to the markers, and the outline
 * and play head are computed from it. Changes in the player, its cues or the navigator lead to one
 * asynchronous update that lays out again and rebuilds an outdated outline. Ticks rebuild it while
 * recording, and checkForChanges marks for repainting what differs from the last state shown.
 */
#include "editor/WaveformViewer.h"
#include "browser/PurchaseConfirmation.h"
#include "editor/AP_Layout.h"
#include "editor/PageHelpers.h"
#include "editor/WaveNavigator.h"
#include "engine/SamplePlayer.h"
#include "framework/MySharedData.h"
#include "ui/DrawingHelpers.h"

namespace
{
    /** A peak as a 0..1 level: -48 dB and below give 0, +3 dB gives 1. */
    float levelOfPeak (float peak)
    {
        // Zero and negative peaks skip the logarithm, which has no finite value there, and count
        // as -100 dB.
        const float db = peak > 0.0f ? juce::jmax (-100.0f, 20.0f * std::log10 (peak)) : -100.0f;
        // The range is 51 dB wide, from -48 to +3. A peak of 1.0 is 0 dB and gives 48 / 51 = 0.94;
        // a peak of 0.5 is about -6 dB and gives 0.82.
        return juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 51.0f);
    }
}

//==============================================================================
PositionIndicator::PositionIndicator (SamplePlayer* p, int cueIndex)
    : player (p), index (cueIndex)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    // Focus lets a clicked marker receive the delete keys, which reach keyPressed through the
    // listener registered on the next line.
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    // The hover colour in paint depends on isMouseOver, so entering and leaving must repaint.
    setRepaintsOnMouseActivity (true);
}

// Places the marker over its cue for the given window, or hides it when the cue is unset
// (negative) or outside the window. The marker needs a parent first, since its position is derived
// from the parent's width.
void PositionIndicator::updatePosition (float start, float length)
{
    auto* p = player.get();
    auto* parent = getParentComponent();

    if (p == nullptr || parent == nullptr || index >= CueControl::numCues)
        return;

    // Kept because mouseDrag converts mouse positions back to cue positions with the same window.
    viewStart = start;
    viewLength = length;
    const float f = p->getCues().getCue (index);

    if (f >= 0.0f && start <= f && f <= start + length && length > 0.0f)
    {
        // The waveform is inset by 4 pixels on each side, and the marker is 20 wide with its line
        // in the middle. In a parent 408 wide showing the whole clip, a cue at 0.5 gives 400 * 0.5
        // + 4 - 10 = 194, so the line falls on 204.
        const int x = (int) ((float) (parent->getWidth() - 8) * (f - start) / length + 4.0f - 10.0f);
        setBounds (x, 1, 20, parent->getHeight() - 2);
        setVisible (true);
        repaint();
    }
    else
    {
        setVisible (false);
    }
}

juce::Colour PositionIndicator::cueColour (juce::Colour accent, int cueIndex, bool isSelected, bool underMouse)
{
    // Each index turns the hue by a further 0.03, so marker 0 keeps the accent's hue and marker 5
    // is turned by 0.15. Setting the brightness to 0.6 leaves room for the brighter hover and
    // selected forms.
    const auto base = accent.withRotatedHue (0.03f * (float) cueIndex).withBrightness (0.6f);

    // Selection wins over hover: a selected marker looks the same with the mouse on it.
    if (isSelected)
        return base.withBrightness (1.0f).withMultipliedLightness (1.3f);

    return underMouse ? base.withMultipliedBrightness (1.2f) : base;
}

void PositionIndicator::paint (juce::Graphics& g)
{
    g.setColour (cueColour (findColour (StyleSheet::accentColourId), index, selected, isMouseOver()));
    const float centre = (float) getWidth() * 0.5f;

    // At compact height there is no room for the number, so the line takes the full height.
    if (getHeight() <= WaveformViewer::compactHeight)
    {
        g.drawVerticalLine ((int) centre, 0.0f, (float) getHeight());
        return;
    }

    g.setFont (pages::font (12.0f, false));
    g.drawText (juce::String (index + 1), getLabelArea(), juce::Justification::centred, true);
    // Starts below the 15 pixel strip that holds the number.
    g.drawVerticalLine ((int) centre, 15.0f, (float) getHeight());
}

juce::Rectangle<int> PositionIndicator::getLabelArea() const
{
    // The marker is centred on its line, so at either end of the view half of it lies outside the
    // viewer: its number moves inside, beside the line.
    auto label = getLocalBounds().withHeight (15);

    // At most one of the two shifts is normally non-zero. In a parent 408 wide, a cue at the very
    // start puts the marker at x = -6 and moves the label 6 right; one at the very end has its
    // right edge at 414 and moves it 6 left.
    if (auto* parent = getParentComponent())
        label.translate (juce::jmax (0, -getX()) - juce::jmax (0, getRight() - parent->getWidth()), 0);

    return label;
}

void PositionIndicator::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

// Moves the cue to the mouse. Screen coordinates are used because the marker itself moves during
// the drag, which would shift positions measured relative to it.
void PositionIndicator::mouseDrag (const juce::MouseEvent& e)
{
    auto* p = player.get();
    auto* parent = getParentComponent();

    if (p == nullptr || parent == nullptr || parent->getScreenBounds().getWidth() <= 0)
        return;

    // The fraction is clamped to the parent's width, so a drag can't carry the cue out of the
    // visible window.
    const float u = juce::jlimit (0.0f, 1.0f, (float) (e.getScreenX() - parent->getScreenX())
                                                / (float) parent->getScreenBounds().getWidth());
    // Maps the fraction across the view back to the clip: with a window starting at 0.5 and 0.25
    // long, u = 0.4 sets the cue to 0.6.
    p->setCue (index, u * viewLength + viewStart);
    // Follows the mouse at once instead of waiting for the cue's change message to lay the viewer
    // out again.
    updatePosition (viewStart, viewLength);
}

bool PositionIndicator::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key == juce::KeyPress::deleteKey || key == juce::KeyPress::backspaceKey)
        if (auto* p = player.get())
            p->setCue (index, -1.0f);

    // Left for the parent too (the cue page treats the keys as well).
    return false;
}

//==============================================================================
WaveformViewer::WaveformViewer (SamplePlayer* p)
{
    setName ("WaveformViewer");
    // Added hidden; layOutPurchaseButton shows it when the player holds an unbought preview.
    addChildComponent (purchaseButton);
    addAndMakeVisible (loadButton);

    // Runs before the markers exist, so they are given the player through their own constructor
    // below.
    if (p != nullptr)
        setSamplePlayer (p);

    loadButton.setButtonText ("load");
    loadButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                  | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    loadButton.setWantsKeyboardFocus (false);
    loadButton.setTooltip ("Load\nLoad a sample, or manage the library");
    loadButton.setColour (juce::DrawableButton::backgroundColourId, findColour (StyleSheet::baseColourId));
    loadButton.setColour (juce::DrawableButton::backgroundOnColourId, findColour (StyleSheet::baseColourId));
    loadButton.setColour (StyleSheet::mainTextColourId, juce::Colours::red);
    loadButton.addListener (this);
    pages::setButtonIcons (loadButton, &StyleSheet::folderIcon, &StyleSheet::closeIcon);

    purchaseButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    purchaseButton.setColour (juce::DrawableButton::backgroundColourId, findColour (StyleSheet::panelColourId));
    purchaseButton.setTooltip ("Purchase Audio");
    purchaseButton.addListener (this);
    pages::setButtonIcons (purchaseButton, &StyleSheet::lockIcon, &StyleSheet::lockIcon, &StyleSheet::dollarIcon);

    for (int i = 0; i < CueControl::numCues; ++i)
    {
        auto* marker = indicators.add (new PositionIndicator (p, i));
        // The marker must be a child before updatePosition is called, which returns early without
        // a parent.
        addAndMakeVisible (marker);
        marker->updatePosition (viewStart, viewLength);
        marker->onClick = [this, i] { selectIndicator (i); };
    }

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    viewStart = 0.0f;
    viewLength = 1.0f;
    // Registered under this viewer's address, and the callback captures it, so the destructor has
    // to remove the entry.
    idleTicks->add (this, *this, [this] { idleTick(); });
    setOpaque (true);
    selectIndicator (0);
    refresh();
}

WaveformViewer::~WaveformViewer()
{
    // Everything that could call back into the viewer is switched off first: the idle tick, the
    // scrubbing timer, the pending update and then the listeners.
    idleTicks->remove (this);
    stopTimer();
    cancelPendingUpdate();

    if (navigator != nullptr)
        navigator->removeChangeListener (this);

    if (auto* p = player.get())
    {
        // A view that goes in the middle of an audition leaves the player as a release would.
        if (pressStartedHere)
            p->setScrubbing (false);

        listenTo (p, false);
    }

    indicators.clear();
}

// Adds or removes the viewer on the player and on its cue list together, so the two registrations
// stay in step. The pointer must not be null.
void WaveformViewer::listenTo (SamplePlayer* p, bool shouldListen)
{
    if (shouldListen)
    {
        p->addChangeListener (this);
        p->getCues().addChangeListener (this);
    }
    else
    {
        p->removeChangeListener (this);
        p->getCues().removeChangeListener (this);
    }
}

SamplePlayer* WaveformViewer::getSamplePlayer() const
{
    return player.get();
}

// Moves the viewer to another player. Null and the current player are ignored, so this can't be
// used to detach the viewer.
void WaveformViewer::setSamplePlayer (SamplePlayer* p)
{
    if (p == nullptr || p == player.get())
        return;

    // Markers read their cues through their own pointer, so they must be switched before refresh
    // positions them again.
    for (auto* marker : indicators)
        marker->player = p;

    // The navigator is bound to one player and is replaced along with it. Its listener goes before
    // the old object is destroyed by the assignment further down.
    if (navigator != nullptr)
    {
        navigator->removeChangeListener (this);
        removeChildComponent (navigator.get());
    }

    // The old player is released before the member is overwritten; afterwards there would be no
    // pointer left to unregister from.
    if (auto* old = player.get())
        listenTo (old, false);

    player = p;
    listenTo (p, true);
    loadButton.setToggleState (p->hasContent(), juce::dontSendNotification);

    navigator = std::make_unique<WaveNavigator> (p);
    addChildComponent (navigator.get());
    navigator->addChangeListener (this);

    // Forces a new outline: an empty path doesn't count as current, whatever the build key says.
    waveformPath.clear();
    lastBuild = {};
    refresh();
}

// True when there are samples to draw and play. This is a different test from the player's
// hasContent, which governs the load button and the title.
bool WaveformViewer::hasLoadedClip() const
{
    auto* p = player.get();
    return p != nullptr && ! p->getClip().isLoading() && p->getClip().getNumSamples() > 0;
}

bool WaveformViewer::isRecordingOrArmed() const
{
    auto* p = player.get();
    return p != nullptr && (p->isRecording() || p->isStacking() || p->armToRec);
}

// Converts an x in the viewer to a sample position. With 48000 samples, a width of 400 and a
// window starting at 0.5 and 0.25 long, x = 200 gives 48000 * (0.125 + 0.5) = 30000. The result
// isn't clamped, so an x outside the viewer gives a position outside the window, even a negative
// one; without a loaded clip it is 0.
double WaveformViewer::clipPositionForX (float x) const
{
    auto* p = player.get();
    const int length = hasLoadedClip() ? p->getClipLength() : 0;
    const double w = juce::jmax (1, getWidth());
    return (double) length * ((double) x / w * (double) viewLength + (double) viewStart);
}

//==============================================================================
void WaveformViewer::refresh()
{
    if (isReadyToDraw())
        updateView();
}

// Takes the window from the navigator for a long clip, or shows the whole clip otherwise, then
// lays out and repaints. The window must be settled before resized is called, since markers and
// outline are both computed from it.
void WaveformViewer::updateView()
{
    auto* p = player.get();

    if (p == nullptr)
        return;

    const bool longClip = p->isLongClip();

    if (navigator != nullptr)
        navigator->setVisible (longClip && getHeight() > compactHeight);

    if (longClip && navigator != nullptr)
    {
        viewStart = (float) navigator->windowStart;
        viewLength = (float) navigator->windowLength;
    }
    else
    {
        viewStart = 0.0f;
        viewLength = 1.0f;
    }

    // All markers start hidden; the layout that follows shows those whose cue lies in the window.
    for (auto* marker : indicators)
        marker->setVisible (false);

    loadButton.setToggleState (p->hasContent(), juce::dontSendNotification);
    // Called directly, since the layout depends on the player's state as well as on the size.
    resized();
    repaint();
}

void WaveformViewer::resized()
{
    layOutViewer();
}

// Arranges the children for the current size and player state, and rebuilds the outline last. It
// runs for real size changes and from updateView.
void WaveformViewer::layOutViewer()
{
    auto* p = player.get();

    if (p == nullptr)
        return;

    const int w = getWidth(), h = getHeight();

    // The compact form is a progress bar and nothing else.
    if (h <= compactHeight)
    {
        for (auto* child : getChildren())
            child->setVisible (false);

        // The compact form paints a bar without filling the background, so the parent has to be
        // drawn behind it.
        setOpaque (false);
        return;
    }

    setOpaque (true);
    loadButton.setVisible (true);
    layOutPurchaseButton();

    if (p->hasContent())
    {
        // With content the button sits small in the top right corner.
        loadButton.setBounds (w - 20, 2, 18, 18);
    }
    else
    {
        // Without content it is centred across the view with its lower edge on the middle line, a
        // quarter of the height but at least 15 pixels. A height of 120 gives 30, a height of 60
        // gives 15.
        const int s = h / 4 >= 16 ? h / 4 : 15;
        loadButton.setBounds (w / 2 - s / 2, h / 2 - s, s, s);
    }

    if (navigator != nullptr)
    {
        // The navigator takes the bottom quarter of the view.
        navigator->setBounds (1, 3 * h / 4, w - 2, h / 4);
        navigator->setVisible (p->isLongClip());
    }

    for (int i = indicators.size(); --i >= 0;)
        indicators[i]->updatePosition (viewStart, viewLength);

    // Markers belong to a loaded clip.
    if (! hasLoadedClip())
        for (auto* marker : indicators)
            marker->setVisible (false);

    // Must come after the navigator is placed: the outline is scaled by the navigator's height and
    // visibility.
    rebuildWaveformPath();
}

// Shows the buy button for an unbought preview and draws its label into images, which are made
// again when the price changes. The bounds are set on each call because they depend on the
// viewer's width.
void WaveformViewer::layOutPurchaseButton()
{
    auto* p = player.get();
    const bool offered = p != nullptr && p->holdsUnboughtPreview();
    purchaseButton.setVisible (offered);

    if (! offered)
        return;

    // The price is shown on the button that buys: the lock, then "3 credits".
    const int price = p->getAsset().getProperty ("price", 0);
    const auto label = PurchaseConfirmation::credits (price);
    const auto font = pages::font (12.0f);
    // Room for an 18 pixel lock, a gap of 4, the text and 6 pixels of margin. The text is drawn
    // from x = 22 to match.
    const int width = 18 + 4 + juce::roundToInt (font.getStringWidthFloat (label)) + 6;

    if (price != shownPrice)
    {
        shownPrice = price;
        purchaseButton.setTooltip ("Purchase Audio: " + label);

        auto makeImage = [&] (juce::Colour colour)
        {
            // Drawn at twice the size and shown in a box of the nominal size, which keeps the text
            // sharp on high density displays.
            const int scale = 2;
            juce::Image image (juce::Image::ARGB, width * scale, 18 * scale, true);
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale ((float) scale));

            if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
            {
                auto lock = style->lockIcon.getPath();

                if (! lock.getBounds().isEmpty())
                {
                    lock.applyTransform (lock.getTransformToScaleToFit ({ 2.0f, 2.0f, 14.0f, 14.0f }, true));
                    g.setColour (colour);
                    g.fillPath (lock);
                }
            }

            g.setColour (colour);
            g.setFont (font);
            g.drawText (label, juce::Rectangle<int> (22, 0, width - 22, 18), juce::Justification::centredLeft, false);

            auto drawable = std::make_unique<juce::DrawableImage>();
            drawable->setImage (image);
            drawable->setBoundingBox (juce::Rectangle<float> (0.0f, 0.0f, (float) width, 18.0f));
            return drawable;
        };

        const auto text = findColour (StyleSheet::mainTextColourId);
        // The button makes its own copies of the drawables, so the temporaries may go at the end
        // of the statement.
        purchaseButton.setImages (makeImage (text.withAlpha (0.85f)).get(), makeImage (text).get());
    }

    // The right edge is at width - 24, which leaves 4 pixels before the load button at width - 20.
    purchaseButton.setBounds (getWidth() - 24 - width, 2, width, 18);
}

// Asks for confirmation and tells the player if the clip was bought. The preview is tested again
// here, since the player may have changed since the button was laid out.
void WaveformViewer::buyClip()
{
    auto* p = player.get();

    if (p == nullptr || ! p->holdsUnboughtPreview())
        return;

    const auto asset = p->getAsset();
    PurchaseConfirmation::Offer offer;
    offer.what = API_Adaptor::Purchase::clip;
    offer.id = asset.getProperty ("id", -1);
    offer.price = asset.getProperty ("price", 0);
    offer.title = asset.getProperty ("title").toString();

    // Asked over the whole editor: the viewer alone is too small for the question.
    juce::Component* host = findParentComponentOfClass<juce::AudioProcessorEditor>();

    if (host == nullptr)
        host = getTopLevelComponent();

    // The answer may come after the player is gone, so the callback holds a weak reference. It
    // doesn't capture the viewer, which may be closed by then.
    juce::WeakReference<SamplePlayer> weak (p);

    PurchaseConfirmation::ask (*host, offer, [weak] (bool bought)
    {
        if (auto* sp = weak.get(); sp != nullptr && bought)
            sp->clipBought();
    });
}

// Collects what the outline's shape depends on, so that two equal keys stand for the same outline.
// Anything new that affects the shape has to be added here, or a stale path will be kept.
WaveformViewer::BuildKey WaveformViewer::makeBuildKey() const
{
    auto* p = player.get();
    BuildKey key;
    key.width = (float) getWidth();
    key.height = (float) getHeight();
    key.viewStart = viewStart;
    key.viewLength = viewLength;
    key.clipLength = hasLoadedClip() ? p->getClipLength() : 0;
    key.file = p != nullptr ? p->getClipPath() : juce::String();
    key.recording = isRecordingOrArmed();
    return key;
}

// A path is never current while recording or armed, because the samples can change without any
// change in the key.
bool WaveformViewer::isPathCurrent (const BuildKey& key) const
{
    return ! waveformPath.isEmpty() && ! key.recording && key == lastBuild;
}

// Drops an outdated outline and builds a new one if the view is on screen. Off screen the path
// stays empty, which paint and the ticks take as the sign to build it later.
void WaveformViewer::rebuildWaveformPath()
{
    if (getWidth() < 20 || getHeight() < 10 || isPathCurrent (makeBuildKey()))
        return;

    waveformPath.clear();

    if (isOnScreen())
        buildWaveformPath();
}

bool WaveformViewer::isOnScreen() const
{
    return getPeer() != nullptr && isVisibleInTree (*this);
}

// Traces the outline as one closed shape: the upper half from right to left, then the lower half
// from left to right. Both start from the middle line, so silence gives a flat line there.
void WaveformViewer::buildWaveformPath()
{
    const int w = getWidth(), h = getHeight();
    auto* p = player.get();
    const auto key = makeBuildKey();

    if (w < 20 || h < 10 || isPathCurrent (key))
        return;

    ++numPathBuilds;
    waveformPath.clear();
    const int m = h / 2;
    waveformPath.startNewSubPath ((float) w, (float) m);

    // Without a loaded clip the key's length is 0, so this also covers that case. A path holding
    // just its start point still counts as empty, so a later tick or paint tries again.
    const double visibleSamples = (double) key.clipLength * (double) viewLength;

    if (p == nullptr || visibleSamples < 100.0)
        return;

    // Samples per pixel, the stretch over which each peak is taken: 48000 visible samples in 400
    // pixels give 120.
    const int window = (int) (visibleSamples / w);
    waveformColour = findColour (StyleSheet::panelColourId).withMultipliedBrightness (1.35f);
    // The gradient runs from the right edge to the left, in the order in which the upper half is
    // traced. That is why the stops below are placed at 1 - x / w.
    waveformGradient = juce::ColourGradient (waveformColour, (float) w, (float) m, waveformColour, 0.0f, (float) m, false);

    // Widths below 2000 use a step of 3 pixels; from there it grows, for example to 4 at 2000.
    // This bounds the number of points on the upper half.
    const int step = juce::jmax (w / 500, 3);
    int count = 0;

    for (int x = w - 1; x > 1; x -= step, ++count)
    {
        const float v = levelOfPeak (p->getClipPeak ((int) clipPositionForX ((float) x), window, 0));

        // A colour stop at every third point is enough. Louder points are brighter, more saturated
        // and turned further in hue, by up to 0.1.
        if (count % 3 == 0)
        {
            auto c = waveformColour.withSaturation (juce::jlimit (0.0f, 1.0f, 0.45f + 0.55f * v))
                                   .withRotatedHue (juce::jmin (0.1f * v, 0.1f))
                                   .withBrightness (v);

            if (key.recording)
                c = c.interpolatedWith (juce::Colours::red, 0.5f);

            waveformGradient.addColour (1.0 - (double) x / w, c);
        }

        // A level of 1 reaches the top edge and a level of 0 stays on the middle line.
        waveformPath.lineTo ((float) x, (float) m - v * (float) m);
    }

    for (int x = 2; x < w; ++x)
    {
        const float v = levelOfPeak (p->getClipPeak ((int) clipPositionForX ((float) x), window, 1));
        waveformPath.lineTo ((float) x, (float) m + v * (float) m);
    }

    waveformPath.closeSubPath();

    if (navigator != nullptr)
    {
        // Together with the shift of 4 this maps 0..w to 4..w-4, the same inset that
        // updatePosition uses, so markers line up with the outline.
        const float sx = (float) (w - 8) / (float) w;
        float sy, ty;

        if (navigator->isVisible())
        {
            const int n = navigator->getHeight();
            // Squeezes and raises the outline to centre it above the navigator. With a height of
            // 200 and a navigator of 50, the scale is 0.835 and the shift -8, so the middle line
            // moves from 100 to 75.5, about half of the free 150.
            sy = (float) (h - 8 - n / 2) / (float) h;
            ty = (float) (4 - n / 4);
        }
        else
        {
            sy = (float) (h - 8) / (float) h;
            ty = 4.0f;
        }

        waveformPath.applyTransform (juce::AffineTransform::scale (sx, sy).translated (4.0f, ty));
    }

    // Stored once the path is complete, so the early returns above don't pass for a finished
    // build.
    lastBuild = key;
}

//==============================================================================
float WaveformViewer::getPlayHeadX() const
{
    auto* p = player.get();

    if (p == nullptr || ! hasLoadedClip())
        return -1.0f;

    const bool rec = p->isRecording();

    if (! rec && ! p->isPlaying())
        return -1.0f;

    const double position = rec ? p->getRecordPosition() : (double) p->getPlayPosition();
    const double length = (double) p->getClipLength();
    // The window's ends in samples. With 48000 samples and a window starting at 0.5 and 0.25 long
    // they are 24000 and 36000, so position 30000 in a width of 400 gives x = 200.
    const double a = length * viewStart;
    const double b = a + length * viewLength;

    if (a < position && position < b)
        return (float) ((position - a) / (b - a) * getWidth());

    return -1.0f;
}

void WaveformViewer::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    auto* p = player.get();

    if (w < 70 || h < 10 || p == nullptr)
        return;

    updateColoursFromParent();

    // A view that was off screen when its outline fell due catches up here, on its first paint.
    if (isOnScreen() && waveformPath.isEmpty())
        rebuildWaveformPath();

    if (h <= compactHeight)
    {
        g.setColour (juce::Colour (0xff808080));
        g.fillRoundedRectangle (5.0f, (float) (h / 2 - 2), (float) (w - 10), 4.0f, 2.0f);

        const int length = p->getClipLength();
        float q = 0.0f;

        if (p->isPlaying() && length > 0)
            q = juce::jmin (1.0f, p->getPlayPosition() / (float) length);

        q = juce::jlimit (0.0f, 1.0f, q);
        const float d = 0.75f * (float) h;
        g.setColour (juce::Colours::white);
        // The knob's left edge travels from 0 to w - d, so it stays inside the view at both ends.
        g.fillEllipse (((float) w - d) * q, (float) h * 0.5f - d * 0.5f, d, d);
        return;
    }

    g.fillAll (findColour (StyleSheet::deepColourId));

    if (hasLoadedClip())
    {
        const float x = getPlayHeadX();

        // The line goes under the waveform; its glow is drawn over it further down.
        if (x != -1.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.66f));
            g.drawVerticalLine ((int) x, 0.0f, (float) h);
        }

        // The gradient exists once an outline has been built.
        if (waveformGradient.getNumColours() >= 2)
        {
            g.setGradientFill (waveformGradient);
            g.fillPath (waveformPath);
            g.drawLine (4.0f, (float) h * 0.5f, (float) (w - 8), (float) h * 0.5f);
        }

        g.setColour (waveformColour.withBrightness (0.7f).withSaturation (0.4f));
        g.strokePath (waveformPath, juce::PathStrokeType (1.2f));

        if (p->hasContent())
        {
            auto title = p->getTitle();

            if (title.isEmpty())
                title = p->getClip().getFile().getFileNameWithoutExtension();

            if (title.endsWith ("_p"))
                title = title.dropLastCharacters (2);

            // A preview must not pass for the clip: it is a short excerpt until the clip is bought.
            if (p->holdsUnboughtPreview())
            {
                const auto assetTitle = p->getAsset().getProperty ("title").toString();
                title = (assetTitle.isNotEmpty() ? assetTitle : title) + " (preview, not bought)";
            }

            g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (0.5f));
            g.setFont (pages::font (12.0f));
            g.drawText (title, 5, h - 20, 2 * w / 3, 20, juce::Justification::topLeft, true);
        }

        if (x != -1.0f)
            drawPlayHeadGlow (g, x);

        drawLightShading (g, *this);
        return;
    }

    // From here on there is no loaded clip: the view shows download progress or a hint, and the
    // drop frame.
    const auto text = findColour (StyleSheet::mainTextColourId);

    if (p->isDownloadPending())
    {
        const float progress = juce::jlimit (0.0f, 1.0f, p->getDownloadProgress());
        juce::Path pie;
        // The segment starts at the top and grows clockwise; a progress of 0.25 fills a quarter of
        // the circle.
        pie.addPieSegment ((float) (w / 2 - 20), (float) (h / 2 - 20), 40.0f, 40.0f,
                           0.0f, progress * juce::MathConstants<float>::twoPi, 0.0f);
        g.setColour (text);
        g.fillPath (pie);
    }
    else
    {
        g.setColour (text.withAlpha (0.5f));
        g.setFont (pages::font (11.0f));

        if (p->isBusy())
            g.drawText ("... loading ...", 0, h / 2, w, h / 2, juce::Justification::centred, true);
        else
            g.drawText ("drop audio here", 0, h / 2 + 4, w, h / 2 - 8, juce::Justification::centredTop, true);
    }

    drawDropHover (g);
}

void WaveformViewer::drawDropHover (juce::Graphics& g)
{
    if (! dragHover)
        return;

    g.setColour (juce::Colour (0xffadff2f));
    g.drawRect (getLocalBounds(), 2);
}

// Draws the light trailing the head and brightens the outline behind it. Its length and direction
// follow the playback rate, its brightness the output meter, and its fading the envelope.
void WaveformViewer::drawPlayHeadGlow (juce::Graphics& g, float x)
{
    auto* p = player.get();
    const int h = getHeight();
    // Signed trail length: 10 pixels at rate 1, and negative when playing backwards, which puts
    // the trail on the other side.
    const float t = 10.0f * p->getPlaybackRate();
    const float a = juce::jlimit (0.0f, 1.0f, p->outNode.getMeterLevel (-1));
    const bool rec = isRecordingOrArmed();

    auto c = juce::Colour (0xff9acd32).withRotatedHue (t / 200.0f)
                                      .withMultipliedBrightness (0.4f + 0.6f * a)
                                      .withAlpha (0.4f);
    if (rec)
        c = juce::Colours::red;

    float e = 1.0f;

    // Outside loop mode, and for clips that aren't long, the glow fades with the envelope.
    // Recording overrides this just below and shows at full strength.
    if (p->getPlayMode() != SamplePlayer::Loop && ! p->isLongClip())
        e = p->getEnvelope().getCurrentLevel();

    if (rec)
        e = 1.0f;

    const auto head = c.withRotatedHue (0.3f * (1.0f - e)).withMultipliedAlpha (e);

    juce::ColourGradient trail (juce::Colours::transparentBlack, x - t, 0.0f, head, x, 0.0f, false);
    // A second stop at the end makes the colour drop to transparent right at the head, so nothing
    // glows ahead of it.
    trail.addColour (1.0, juce::Colours::transparentBlack);
    g.setGradientFill (trail);

    if (t > 0.0f)
        g.fillRect (juce::Rectangle<float> (x - 2.0f * t, 0.0f, 2.0f * t, (float) h));
    else
        g.fillRect (juce::Rectangle<float> (x, 0.0f, -2.0f * t, (float) h));

    // A slow trail is too narrow to see, so a solid bar 2 pixels wide marks the head. Negative
    // rates meet this condition too.
    if (t < 2.0f)
    {
        g.setColour (head);
        g.fillRect (juce::Rectangle<float> (x - 1.0f, 0.0f, 2.0f, (float) h));
    }

    // The stretch of waveform just behind the head lights up.
    if (waveformPath.isEmpty())
        return;

    // Transparent at both ends with a peak just behind the head, so filling the whole path lights
    // up a stretch of 4 * t. At rate 1 that is 40 pixels; markPlayHead has to cover the same
    // reach.
    juce::ColourGradient lit (juce::Colours::transparentBlack, x - 4.0f * t, 0.0f,
                              juce::Colours::transparentBlack, x, 0.0f, false);
    lit.addColour (0.99, juce::Colour (0xffffebcd).withAlpha (0.66f));
    g.setGradientFill (lit);
    g.fillPath (waveformPath);
}

//==============================================================================
void WaveformViewer::selectIndicator (int index)
{
    selectedIndicator = index;

    for (auto* marker : indicators)
    {
        marker->selected = marker->index == selectedIndicator;
        marker->repaint();
    }
}

void WaveformViewer::mouseDown (const juce::MouseEvent& e)
{
    // Remembered for the whole gesture: dragging and releasing act when the press began on the
    // viewer itself and not on a child such as a marker.
    pressStartedHere = e.originalComponent == this;
    externalDragStarted = false;

    if (! pressStartedHere)
        return;

    auto* p = player.get();

    if (p == nullptr)
        return;

    if (e.mods.isRightButtonDown() && sharedData != nullptr && sharedData->isDeveloperAccount())
        showMetaMenu();

    if (! hasLoadedClip())
        return;

    // Scrubbing is switched on before the trigger, and mouseUp or the destructor switches it off
    // again.
    p->setScrubbing (true);
    p->trigger ((int) clipPositionForX (e.position.x), 1.0f, false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    p->claimActiveProcessor();
}

// Moves the scrub target with the mouse and, far outside the view, starts one external drag of the
// clip's file per press.
void WaveformViewer::mouseDrag (const juce::MouseEvent& e)
{
    auto* p = player.get();

    if (! pressStartedHere || p == nullptr || ! hasLoadedClip())
        return;

    // Far out of the view: the clip's file goes to whatever takes file drops.
    if (! externalDragStarted && ! getLocalBounds().contains (e.getPosition())
         && e.getDistanceFromDragStart() > externalDragDistance && getPeer() != nullptr)
    {
        const auto file = p->getClipPath();

        if (file.isNotEmpty())
        {
            externalDragStarted = true;
            // The false tells the drop target that it may not move the file, so the clip stays
            // where it is.
            juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file }, false, this);
        }
    }

    scrubTarget = clipPositionForX (e.position.x);

    // The player chases the mouse at the timer's pace while scrubbing.
    if (! isTimerRunning())
    {
        // Starting the count at 0 puts the first possible rebuild ten ticks after the timer
        // starts.
        timerTicks = 0;
        startTimer (scrubTimerMs);
    }

    // Playback may have ended during the drag; it is started again at the mouse so that scrubbing
    // stays audible.
    if (! p->isPlaying())
        p->trigger ((int) scrubTarget, 1.0f, false);
}

void WaveformViewer::mouseUp (const juce::MouseEvent& e)
{
    auto* p = player.get();
    const bool fromHere = pressStartedHere;
    // Cleared before the early return, so the press ends even if the clip or the player has gone.
    pressStartedHere = false;

    // Whatever became of the clip meanwhile, the scrub is over.
    if (fromHere)
        stopTimer();

    if (! fromHere || p == nullptr || ! hasLoadedClip())
        return;

    p->getParam (SamplePlayer::freqParam)->setValueInUnits (1.0f);
    // -1 means that there is no target; timerCallback then leaves the play position alone.
    scrubTarget = -1.0;

    p->setScrubbing (false);

    // If nothing is playing at release, the clip is triggered at the mouse and released at once,
    // so it sounds through its note-off stage.
    if (! p->isPlaying())
    {
        p->trigger ((int) clipPositionForX (e.position.x), 1.0f, false);
        p->stopFromNoteOff();
    }

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

void WaveformViewer::mouseExit (const juce::MouseEvent&)
{
    dragHover = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

// Lists the player's metadata tree: a submenu for each child, then the tree's own properties. The
// caller must have checked that there is a player.
void WaveformViewer::showMetaMenu()
{
    auto* p = player.get();
    const auto metaTree = p->getMetaTree();
    juce::PopupMenu menu;
    // Identifiers start at 1 because a popup menu uses 0 for a dismissal without a choice.
    int id = 1;

    for (const auto& child : metaTree)
    {
        juce::PopupMenu sub;

        for (int i = 0; i < child.getNumProperties(); ++i)
        {
            const auto name = child.getPropertyName (i);
            sub.addItem (id++, name.toString() + ": " + child.getProperty (name).toString());
        }

        menu.addSubMenu (child.getType().toString(), sub);
    }

    for (int i = 0; i < metaTree.getNumProperties(); ++i)
    {
        const auto name = metaTree.getPropertyName (i);
        menu.addItem (id++, name.toString() + ": " + metaTree.getProperty (name).toString());
    }

    // Only shown; choosing an item does nothing.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this));
}

//==============================================================================
void WaveformViewer::timerCallback()
{
    auto* p = player.get();

    if (p == nullptr || ! isOnScreen())
        return;

    // While scrubbing, a rebuild every tenth tick, at the idle pace.
    timerTicks = (timerTicks + 1) % 10;

    if (timerTicks == 0 && (isRecordingOrArmed() || waveformPath.isEmpty()))
        rebuildWaveformPath();

    if (scrubTarget != -1.0)
        p->chasePosition ((int) scrubTarget);
}

void WaveformViewer::idleTick()
{
    // The scrubbing timer looks for rebuilds itself.
    if (isTimerRunning() || player.get() == nullptr || ! isOnScreen())
        return;

    if (isRecordingOrArmed() || waveformPath.isEmpty())
        rebuildWaveformPath();
}

// Adds to the state what paint shows apart from the play head. Whatever paint newly depends on
// belongs here or in getHeadState, or its changes won't cause a repaint.
void WaveformViewer::addShownState (DrawnState& state)
{
    auto* p = player.get();
    const int w = getWidth(), h = getHeight();
    state.add (w).add (h).add (p != nullptr).add (dragHover)
         .add (findColour (StyleSheet::deepColourId)).add (findColour (StyleSheet::mainTextColourId));

    if (p == nullptr)
        return;

    if (h <= compactHeight)
    {
        const int length = p->getClipLength();
        const float q = p->isPlaying() && length > 0 ? juce::jlimit (0.0f, 1.0f, p->getPlayPosition() / (float) length) : 0.0f;
        // Rounded to whole pixels, so progress too small to see doesn't repaint the bar.
        state.add (juce::roundToInt (q * (float) w));
        return;
    }

    state.add (hasLoadedClip()).add (p->hasContent()).add (p->getTitle()).add (p->getClipPath()).add (p->holdsUnboughtPreview())
         .add (p->isDownloadPending()).add (juce::roundToInt (p->getDownloadProgress() * 100.0f)).add (p->isBusy())
         .add (waveformGradient.getNumColours()).add (waveformColour);

    // The outline itself: rebuilt often while recording, and sometimes to the same shape.
    for (juce::Path::Iterator i (waveformPath); i.next();)
        state.add ((int) i.elementType).add (i.x1).add (i.y1);
}

// Summarises the head and its glow. With no head the state holds just the -1, so changes in meter
// or envelope cause no repaint.
juce::uint64 WaveformViewer::getHeadState (float headX) const
{
    auto* p = player.get();
    DrawnState state;
    state.add (headX);

    if (p != nullptr && headX != -1.0f)
        state.add (p->getPlaybackRate()).add (juce::roundToInt (p->outNode.getMeterLevel (-1) * 64.0f))
             .add (juce::roundToInt (p->getEnvelope().getCurrentLevel() * 64.0f)).add (isRecordingOrArmed())
             .add ((int) p->getPlayMode());

    return state.get();
}

void WaveformViewer::markPlayHead (float x, float trail)
{
    // The line, its glow and the lit stretch of outline behind it.
    if (x == -1.0f)
        return;

    // Covers the lit stretch of 4 trail lengths on either side, whichever way the clip plays, plus
    // 4 pixels for the line. At rate 1 the trail is 10 and the reach 44.
    const float reach = 4.0f * std::abs (trail) + 4.0f;
    markChanged (juce::Rectangle<float> (x - reach, 0.0f, 2.0f * reach, (float) getHeight()).getSmallestIntegerContainer());
}

// Compares the present state with the one last shown and marks the whole view, the area around the
// head, or nothing.
void WaveformViewer::checkForChanges()
{
    DrawnState state;
    addShownState (state);

    auto* p = player.get();
    const float headX = getHeight() > compactHeight && hasLoadedClip() ? getPlayHeadX() : -1.0f;
    const float trail = p != nullptr ? 10.0f * p->getPlaybackRate() : 0.0f;
    const auto whole = state.get();
    const auto head = getHeadState (headX);

    if (whole != shownWhole)
    {
        markChanged();
    }
    else if (head != shownHead)
    {
        // Both places are marked: the old one to wipe the previous head and glow, the new one to
        // draw them.
        markPlayHead (shownHeadX, shownTrail);
        markPlayHead (headX, trail);
    }

    shownWhole = whole;
    shownHead = head;
    shownHeadX = headX;
    shownTrail = trail;
}

void WaveformViewer::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Several messages arriving close together, from the player, the cues or the navigator, merge
    // into a single update on the message thread.
    triggerAsyncUpdate();
}

void WaveformViewer::handleAsyncUpdate()
{
    // Runs even if the view isn't ready and refresh does nothing. When it is ready, refresh takes
    // over the navigator's window and the layout checks the outline against it once more.
    rebuildWaveformPath();
    refresh();
}

//==============================================================================
void WaveformViewer::buttonClicked (juce::Button* b)
{
    auto* p = player.get();

    if (p == nullptr)
        return;

    if (b == &purchaseButton)
    {
        buyClip();
        return;
    }

    if (b != &loadButton)
        return;

    // With content held, the same button resets the player instead of opening the browser.
    if (p->hasContent())
    {
        p->resetPlayback();
        loadButton.setToggleState (false, juce::dontSendNotification);
        updateView();
        return;
    }

    openBrowser();
}

void WaveformViewer::openBrowser()
{
    // A browser needs a window to sit over; a view that is not on screen opens nothing.
    if (getPeer() == nullptr)
        return;

    if (auto* p = player.get())
        AP_Layout::showBrowserFor (p, browserTitle);
}

// Takes a file picked elsewhere; a path that isn't an existing file is ignored.
void WaveformViewer::clipChosen (const juce::File& file)
{
    if (auto* p = player.get())
        if (file.existsAsFile())
            p->loadFile (file.getFullPathName());
}

//==============================================================================
void WaveformViewer::fileDragEnter (const juce::StringArray&, int, int)
{
    dragHover = true;

    // The copy cursor appears over an empty viewer; over a loaded clip the cursor stays as it is.
    if (! hasLoadedClip())
        setMouseCursor (juce::MouseCursor::CopyingCursor);

    repaint();
}

void WaveformViewer::fileDragExit (const juce::StringArray&)
{
    dragHover = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

void WaveformViewer::filesDropped (const juce::StringArray& files, int, int)
{
    if (auto* p = player.get())
        if (! files.isEmpty())
            p->loadFile (files[0]);

    dragHover = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

// Decides from the description alone whether a drag is of interest. It is a loose test:
// loadDescription makes the stricter checks at the drop and may still refuse.
bool WaveformViewer::isAcceptedDescription (const juce::String& d)
{
    return d == "File Tree" || d == "Sample" || d == "drum"
        || juce::File::isAbsolutePath (d)
        || juce::URL::isProbablyAWebsiteURL (d);
}

bool WaveformViewer::isInterestedInDragSource (const SourceDetails& details)
{
    return isAcceptedDescription (details.description.toString());
}

void WaveformViewer::itemDragEnter (const SourceDetails&)
{
    dragHover = true;

    if (! hasLoadedClip())
        setMouseCursor (juce::MouseCursor::CopyingCursor);

    repaint();
}

void WaveformViewer::itemDragExit (const SourceDetails&)
{
    dragHover = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}

// Loads what a drag description stands for: the tree's selected file, an absolute path or a web
// address. True means that a load or a download was started, not that the clip is ready.
bool WaveformViewer::loadDescription (const juce::String& d, juce::Component* source)
{
    auto* p = player.get();

    if (p == nullptr)
        return false;

    if (d == "File Tree")
    {
        // A missing source or one of another type gives null here, and the drop is refused.
        if (auto* tree = dynamic_cast<juce::FileTreeComponent*> (source))
        {
            const auto file = tree->getSelectedFile (0);

            if (file.existsAsFile() && SamplePlayer::isLoadableAudioFile (file))
            {
                p->loadFile (file.getFullPathName());
                return true;
            }
        }

        return false;
    }

    // Paths are tried before addresses, so an absolute path is handled as a file and doesn't reach
    // the address test.
    if (juce::File::isAbsolutePath (d))
    {
        const juce::File file (d);

        if (! file.existsAsFile() || ! SamplePlayer::isLoadableAudioFile (file))
            return false;

        p->loadFile (d);
        return true;
    }

    // Of the accepted descriptions, "Sample" and "drum" name no file and end here. An address also
    // needs the player's api, which is used below.
    if (d == "Sample" || d == "drum" || ! juce::URL::isProbablyAWebsiteURL (d) || p->api == nullptr)
        return false;

    // A web address stands for a file of the download folder; an address whose path would
    // leave that folder gives no file and is not fetched.
    const auto local = p->api->getLocalFileForUrl (d, false);

    if (local == juce::File())
        return false;

    // An address fetched before is loaded from disk without another download.
    if (local.existsAsFile())
    {
        if (! SamplePlayer::isLoadableAudioFile (local))
            return false;

        p->loadFile (local.getFullPathName());
        return true;
    }

    // Fetched files are only ever audio (or a preset, which the player applies as one).
    if (! local.hasFileExtension ("wav;aif;aiff;flac;fx"))
        return false;

    // Starts the download and returns; nothing is loaded into the player at this point.
    p->api->downloadFile (juce::URL (d));
    return true;
}

void WaveformViewer::itemDropped (const SourceDetails& details)
{
    // The result isn't needed: the hover state and the cursor are reset whether or not something
    // was loaded.
    loadDescription (details.description.toString(), details.sourceComponent.get());
    dragHover = false;
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint();
}
