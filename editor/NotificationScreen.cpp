/*
 * Polls a processor and shows itself over its parent while that processor is busy. update() does
 * the work, driven by a shared tick when there is a parent and by the component's own timer when
 * there is none; parentHierarchyChanged() switches between the two so that one of them runs at a
 * time.
 */
#include "editor/NotificationScreen.h"
#include "framework/InternalPlugin.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

NotificationScreen::NotificationScreen (InternalPlugin* p)
    : processor (p)
{
    toFront (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
    setSize (10, 10);
    startTimer (100);
}

NotificationScreen::~NotificationScreen()
{
    ticks->remove (this);
    stopTimer();
}

void NotificationScreen::parentHierarchyChanged()
{
    auto* parent = getParentComponent();

    // This is also called when something further up the hierarchy changes; the tick needs to move
    // only when the direct parent is another one.
    if (parent == tickedWith)
        return;

    ticks->remove (this);
    tickedWith = parent;

    if (parent != nullptr)
    {
        stopTimer();
        ticks->add (this, *parent, [this] { update(); });
    }
    else
    {
        startTimer (100);
    }
}

void NotificationScreen::resized()
{
    juce::Rectangle<int> wanted;

    if (auto* parent = getParentComponent())
        wanted = parent->getLocalBounds();
    else if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        wanted = display->userArea.withZeroOrigin();

    // setBounds() calls resized() again. The comparison ends that recursion, since the second call
    // finds the wanted bounds in place.
    if (! wanted.isEmpty() && getBounds() != wanted)
        setBounds (wanted);
}

bool NotificationScreen::isDownloading() const
{
    auto* p = processor.get();
    return p != nullptr && p->api != nullptr && p->api->isDownloading ({});
}

void NotificationScreen::update()
{
    auto* p = processor.get();

    if (p == nullptr)
        return;

    // Saving counts too: otherwise the notice would be hidden exactly when it has something to say.
    const bool busy = p->isLoading() || p->isSaving() || isDownloading();

    if (busy != isVisible())
    {
        // The parent may have changed size while this was hidden, so the bounds are brought up to
        // date before it shows.
        if (busy)
            resized();

        setVisible (busy);
    }

    if (! busy)
        return;

    repaint();
    dotCount = (dotCount + 1) % 4;
}

juce::String NotificationScreen::getNoticeText() const
{
    auto* p = processor.get();

    // Loading and downloading come before saving: the layer is then visible but has no text, and
    // paint() draws nothing.
    if (p == nullptr || isDownloading() || p->isLoading() || ! p->isSaving())
        return {};

    // dotCount runs from 0 to 3, so the text carries one to four dots.
    return " Saving " + juce::String::repeatedString (".", 1 + dotCount);
}

void NotificationScreen::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto text = getNoticeText();

    if (text.isEmpty())
        return;

    auto* parent = getParentComponent();
    const int w = parent != nullptr ? parent->getWidth() : getWidth();
    const int h = parent != nullptr ? parent->getHeight() : getHeight();

    g.fillAll (findColour (StyleSheet::baseColourId).withAlpha (0.5f));

    // The box shrinks with a small parent: 800 x 600 gives 210 x 90 at (295, 255), while a width
    // of 300 gives a box 150 wide.
    const float boxWidth = juce::jmin (210.0f, (float) w / 2.0f);
    const float boxHeight = juce::jmin (90.0f, (float) h / 2.0f);

    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin ((int) ((float) w / 2.0f - boxWidth / 2.0f), (int) ((float) h / 2.0f - boxHeight / 2.0f));
        drawGlowBox (g, { 0.0f, 0.0f, boxWidth, boxHeight }, findColour (StyleSheet::panelColourId));
    }

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.drawText (text, juce::Rectangle<float> ((float) w / 2.0f - boxWidth / 2.0f, (float) h / 2.0f - 10.0f, boxWidth, 20.0f),
                juce::Justification::centred, true);
}
