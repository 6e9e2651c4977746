/*
 * Keeps the shown window as two fractions of the clip, windowStart and windowLength, which drags
 * rewrite through dragWindow. The timer compares a fingerprint of what is drawn with the last one
 * and repaints on a difference, so a drag only stores and announces the window. Messages from the
 * thumbnail bring in the clip's file and its growing length. The player is held weakly and looked
 * up again at each use, since it may be deleted first.
 */
#include "editor/WaveNavigator.h"
#include "engine/SamplePlayer.h"
#include "ui/DrawnState.h"
#include "ui/StyleSheet.h"

WaveNavigator::WaveNavigator (SamplePlayer* p)
    : player (p)
{
    formatManager.registerBasicFormats();
    thumbnail.addChangeListener (this);

    if (clipIsLoaded())
        setSourceFile (p->getClip().getFile().getFullPathName());

    // Replaces the 25 ms interval that setSourceFile may just have started.
    startTimer (33);
}

WaveNavigator::~WaveNavigator()
{
    // Detached first, so that clearing the source cannot call back into this object.
    thumbnail.removeChangeListener (this);
    thumbnail.setSource (nullptr);
}

bool WaveNavigator::clipIsLoaded() const
{
    auto* p = player.get();
    return p != nullptr && ! p->getClip().isLoading() && p->getClip().getNumSamples() > 0;
}

void WaveNavigator::setSourceFile (const juce::String& path)
{
    // changeListenerCallback passes the path again on each thumbnail message; without the
    // comparison every message would restart the reading.
    if (path.isEmpty() || path == thumbnailFile || ! juce::File (path).existsAsFile())
        return;

    thumbnailFile = path;
    // The thumbnail takes ownership of the source.
    thumbnail.setSource (new juce::FileInputSource (juce::File (path), false));
    thumbnailStartTime = 0.0;
    thumbnailEndTime = thumbnail.getTotalLength();
    startTimer (25);
}

juce::Range<double> WaveNavigator::dragWindow (double lengthAtPress, float dy, float x, float width)
{
    // 150 pixels of vertical travel equal the whole clip: from a length of 0.5, dragging 30 down
    // gives 0.5 - 0.2 = 0.3.
    const double length = juce::jlimit ((double) minimumLength, 1.0, lengthAtPress - dy / zoomPixels);
    const double centred = width > 0.0f ? x / width - length * 0.5 : 0.0;
    // The end must stay within 1: with length 0.3, x at half the width gives 0.35 to 0.65, while x
    // at the right edge is held at 0.7 to 1.
    const double start = juce::jmin (1.0 - length, juce::jlimit (0.0, 1.0, centred));
    return { start, start + length };
}

//==============================================================================
void WaveNavigator::mouseDown (const juce::MouseEvent&)
{
    // The drag distance counts from the press, so the length must too; using the current length
    // would add the zoom up again at every move.
    pressStart = windowStart;
    pressLength = windowLength;
}

void WaveNavigator::mouseDrag (const juce::MouseEvent& e)
{
    const auto window = dragWindow (pressLength, (float) e.getDistanceFromDragStartY(), e.position.x, (float) getWidth());
    windowStart = window.getStart();
    windowLength = window.getLength();
    sendChangeMessage();
}

void WaveNavigator::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (clipIsLoaded())
        if (auto* p = player.get())
            setSourceFile (p->getClip().getFile().getFullPathName());

    // The thumbnail learns its length while it reads.
    thumbnailEndTime = thumbnail.getTotalLength();
    repaint();
}

void WaveNavigator::visibilityChanged()
{
    if (isVisible() && ! isTimerRunning())
        startTimer (33);
}

void WaveNavigator::timerCallback()
{
    // Hidden itself (no long clip), it waits for visibilityChanged to start it again.
    if (! isVisibleInTree (*this))
    {
        // Hidden only through a parent, the timer keeps running, because visibilityChanged reports
        // just this component's own flag.
        if (! isVisible())
            stopTimer();

        return;
    }

    // The window moves with drags and the view's zoom; the thumbnail fills in while it reads.
    const auto state = DrawnState().add (getWidth()).add (getHeight()).add (windowStart).add (windowLength)
                                   .add (clipIsLoaded()).add (thumbnail.getTotalLength()).add (thumbnail.getNumSamplesFinished())
                                   .add (findColour (StyleSheet::surfaceColourId)).add (findColour (StyleSheet::mainTextColourId))
                                   .add (findColour (StyleSheet::deepColourId)).get();

    if (shownState.changeTo (state))
        repaint();
}

void WaveNavigator::filesDropped (const juce::StringArray& files, int, int)
{
    // The player's loader, not the clip's: only audio files are taken.
    if (auto* p = player.get())
        if (! files.isEmpty())
            p->loadFile (files[0]);
}

//==============================================================================
void WaveNavigator::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (StyleSheet::deepColourId));

    if (player.get() == nullptr)
        return;

    if (clipIsLoaded() && thumbnail.getTotalLength() > 0.0)
    {
        const auto k = findColour (StyleSheet::surfaceColourId).withSaturation (0.33f).withBrightness (0.66f);
        juce::ColourGradient gradient (k, 0.0f, 0.0f, k, 0.0f, (float) h, false);
        gradient.addColour (0.5, k.withMultipliedBrightness (0.5f));
        g.setGradientFill (gradient);
        thumbnail.drawChannel (g, { 2, 2, w - 4, h - 4 }, thumbnailStartTime, thumbnailEndTime, 0, 0.96f);
    }

    const auto text = findColour (StyleSheet::mainTextColourId);
    // The outline sits one pixel inside the window's span: at width 200, start 0.25 and length 0.5
    // it runs from 51 to 149 instead of 50 to 150.
    const juce::Rectangle<float> window ((float) ((int) (w * windowStart) + 1), 3.0f,
                                         (float) ((int) (w * windowLength) - 2), (float) (h - 6));
    g.setColour (text.withAlpha (0.25f));
    g.fillRoundedRectangle (window, 4.0f);
    g.setColour (text);
    g.drawRoundedRectangle (window, 4.0f, 1.0f);

    g.setColour (findColour (StyleSheet::hoverColourId));
    g.drawRect (getLocalBounds(), 1);
}
