/*
 * Fits the layout and its page into a resizable window by scaling: the constructor sets the limits
 * and restores the stored width, then resized() turns the window's width into a scale factor and
 * corrects the height to match. When the layout changes its own size, childBoundsChanged() runs
 * the same fitting again. Keys go to the layout first, and in live mode mouse presses switch the
 * processor on and off. Settings obtained through MySharedData are read when the editor opens and
 * written when it closes.
 */
#include "editor/AP_Editor.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"
#include "modulation/ModRow.h"

namespace
{
    constexpr int modRowHeight = 150;
}

AP_Editor::AP_Editor (juce::Component* pageToOwn, InternalPlugin& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      owner (processorToEdit),
      sharedData (MySharedData::getInstance()),
      layout (pageToOwn != nullptr ? pageToOwn : new juce::Component(), &processorToEdit)
{
    addAndMakeVisible (layout);
    setWantsKeyboardFocus (true);

    // The master processor's editor carries the modulation strip under its page.
    if (owner.isMasterProcessor())
    {
        modRow = std::make_unique<ModRow> (&owner);
        layout.setStrip (modRow.get(), modRowHeight);
    }
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    const auto settings = sharedData->getSettings (owner.getName());

    if (owner.isMasterProcessor() && settings.isValid())
    {
        const auto seedText = settings.getProperty (seedColourKey, findColour (StyleSheet::seedColourId).toString()).toString();

        if (seedText.isNotEmpty())
        {
            if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
                style->setColourScheme (juce::Colour::fromString (seedText));

            // The editor has no parent while it is being built, so the top-level component is the
            // editor itself and the new scheme reaches it and its children.
            getTopLevelComponent()->sendLookAndFeelChange();
        }
    }

    addChildComponent (d2dButton);
    d2dButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
    d2dButton.setColour (StyleSheet::surfaceColourId, juce::Colours::green);
    d2dButton.setClickingTogglesState (true);

    if (layout.getWidth() < 300 || layout.getHeight() < 200)
        layout.setSize (juce::jmax (300, layout.getWidth()), juce::jmax (200, layout.getHeight()));

    // Read after setStrip() has grown the layout, so the master's limits and ratio include the
    // strip.
    const int w = layout.getWidth();
    const int h = layout.getHeight();
    const double ratio = (double) w / (double) h;

    // A mini view may shrink to a quarter: an 800 x 600 layout goes down to 200 x 150, where
    // another page stops at 800 x 600.
    if (isMiniView())
        setResizeLimits (w / 4, h / 4, (int) (w * 2.5), (int) (h * 2.5));
    else
        setResizeLimits (w, h, (int) (w * 2.5), (int) (h * 2.5));

    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (ratio);

    const int storedWidth = settings.getProperty ("width", w);

    if (storedWidth > 0)
    {
        setSize (storedWidth, (int) (storedWidth / ratio));

        // Never taller than 95 % of the tallest display.
        int tallest = 0;

        for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
            tallest = juce::jmax (tallest, display.userArea.getHeight());

        // Acts only on a window taller than the whole display area: with 1000 pixels and a 4:3
        // ratio it becomes 1266 x 950, while one 980 high is kept.
        if (tallest > 0 && getHeight() > tallest)
            setSize ((int) (0.95 * tallest * ratio), (int) (0.95 * tallest));

        layout.resized();
    }

    owner.startUsageSession();

    // A press anywhere in the editor, on any child, reaches mouseDown and mouseUp.
    addMouseListener (this, true);
}

AP_Editor::~AP_Editor()
{
    removeMouseListener (this);

    auto settings = sharedData->getSettings (owner.getName());
    const auto& lookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    settings.setProperty (seedColourKey, lookAndFeel.findColour (StyleSheet::seedColourId).toString(), nullptr);

    if (auto* style = dynamic_cast<const StyleSheet*> (&lookAndFeel))
    {
        settings.setProperty ("contrast", (double) style->contrast, nullptr);
        settings.setProperty ("sat", (double) style->saturation, nullptr);
    }

    settings.setProperty ("width", getWidth(), nullptr);
    settings.setProperty ("height", getHeight(), nullptr);
    // The layout only borrows the strip. It is released after the size is stored, because removing
    // it can change the layout's height and, through childBoundsChanged(), the editor's.
    layout.setStrip (nullptr, 0);
}

bool AP_Editor::isMiniView() const
{
    auto* page = layout.getPage();
    return page != nullptr && (bool) page->getProperties().getWithDefault ("miniview", false);
}

//==============================================================================
void AP_Editor::resized()
{
    const float layoutWidth = (float) juce::jmax (1, layout.getWidth());
    const float layoutHeight = (float) juce::jmax (1, layout.getHeight());

    // The constructor's setStrip() can lead here before setResizeLimits() has installed a
    // constrainer, hence the null check.
    if (auto* sizeRules = getConstrainer())
        sizeRules->setFixedAspectRatio ((double) layoutWidth / (double) layoutHeight);

    const float s = (float) getWidth() / layoutWidth;

    // Widths slightly under natural size still count as scaled: 790 of 800 gives 0.9875, but 780
    // gives 0.975 and falls through.
    if (s >= 0.985f)
    {
        layout.fullPage = false;
        layout.setTransform (juce::AffineTransform::scale (s));
        layout.resized();

        const int wantedHeight = (int) ((layout.getHeight() + layout.getY()) * s + 4.0f);

        // setSize() comes back into resized(); the width, and so the scale, is unchanged, the
        // height now matches and the recursion ends. A layout 600 high at scale 1.5 wants 904.
        if (getHeight() != wantedHeight)
            setSize (getWidth(), wantedHeight);
    }
    else if (isMiniView())
    {
        // The page takes the editor's real size without scaling, so the layout skips its top bar.
        layout.fullPage = true;
        layout.setTransform ({});
        layout.resized();
    }
    else
    {
        // Such a frame never shrinks below its natural size.
        layout.setTransform ({});
        layout.resized();
        setSize (layout.getWidth(), layout.getHeight());
    }

    if (sharedData->showDebug)
    {
        d2dButton.setBounds (15, 40, 60, 30);
        d2dButton.setVisible (true);
        d2dButton.toFront (false);
    }

    layout.backgroundDirty = true;
}

void AP_Editor::childBoundsChanged (juce::Component* child)
{
    if (child == &layout)
        resized();
}

//==============================================================================
bool AP_Editor::keyPressed (const juce::KeyPress& key)
{
    // The page has first refusal. Of the rest, "A" is swallowed, while "spacebar" or "ctrl + S"
    // has a longer description and goes on to the host.
    if (layout.keyPressed (key))
        return true;

    // Plain character keys stay here so they do not trigger the host's shortcuts.
    return key.getTextDescription().length() == 1;
}

bool AP_Editor::keyStateChanged (bool isKeyDown)
{
    return layout.keyStateChanged (isKeyDown);
}

void AP_Editor::mouseDown (const juce::MouseEvent&)
{
    if (owner.live->getCurrentValue() != 1.0f)
        return;

    owner.intPlugEnabled->beginGesture();
    owner.intPlugEnabled->setNormalisedValue (1.0f, true);
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    if (owner.live->getCurrentValue() != 1.0f)
        return;

    owner.intPlugEnabled->endGesture();
    owner.intPlugEnabled->setNormalisedValue (0.0f, true);
}

//==============================================================================
void AP_Editor::paint (juce::Graphics&)
{
    // Tested first so that ordinary repaints do not write to the shared flag.
    if (! sharedData->editorShowing.load())
        sharedData->editorShowing = true;
}

void AP_Editor::parentHierarchyChanged()
{
    // Cleared on opening, moving and removal alike; the next paint() sets it again if the editor
    // is still on screen.
    sharedData->editorShowing = false;
}
