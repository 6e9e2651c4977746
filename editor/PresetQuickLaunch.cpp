/*
 * Keeps ten preset names as a row of buttons that load, store or clear them. The names are read
 * from the processor on construction, change only inside the buttons while the row is open, and
 * are written back in the destructor. The width decides how many buttons show. The processor is
 * held weakly throughout, so the row can outlive it.
 */
#include "editor/PresetQuickLaunch.h"
#include "framework/InternalPlugin.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* p)
    : processor (p)
{
    for (int i = 0; i < 10; ++i)
    {
        auto* button = buttons.add (new PresetButton (p, i));
        addAndMakeVisible (button);

        if (p != nullptr)
            button->presetName = p->getQuickLaunchPresetName (i);
    }
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // Shortcuts changed while the row was open reach the processor now.
    if (auto* p = processor.get())
        for (auto* button : buttons)
            p->setFavourite (button->slot, button->presetName);

    // The names live in the buttons, so they can be deleted only after the loop above has stored
    // them. Hidden buttons are stored too.
    buttons.clear();
}

int PresetQuickLaunch::getNumVisibleButtons() const
{
    int n = 0;

    for (auto* b : buttons)
        n += b->isVisible() ? 1 : 0;

    return n;
}

void PresetQuickLaunch::resized()
{
    // One button per 100 pixels, from 4 to 10. A width of 650 gives 6 buttons of 107 pixels, the
    // third starting at x = 218; a width of 300 still gives 4.
    const int n = juce::jlimit (4, 10, getWidth() / 100);
    const float w = (float) (getWidth() - 8) / (float) n;

    for (int j = 0; j < buttons.size(); ++j)
    {
        auto* b = buttons[j];
        b->setVisible (j < n);

        if (j < n)
            b->setBounds ((int) (4.0f + (float) j * w), 4, (int) w, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto area = getLocalBounds().toFloat();
    g.setColour (findColour (StyleSheet::panelColourId));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (StyleSheet::surfaceColourId));
    g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);
}

//==============================================================================
PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin* p, int slotIndex)
    : slot (slotIndex), processor (p)
{
    if (p != nullptr)
        p->addListener (this);

    setRepaintsOnMouseActivity (true);
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    if (auto* p = processor.get())
        p->removeListener (this);
}

void PresetQuickLaunch::PresetButton::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // May come from any thread: only a repaint is posted.
    juce::MessageManager::callAsync ([weak = juce::WeakReference<PresetButton> (this)]
    {
        // The button may have been deleted between the post and this call, in which case nothing
        // is left to repaint.
        if (auto* b = weak.get())
            b->repaint();
    });
}

void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    auto* p = processor.get();

    if (presetName.isNotEmpty())
    {
        // On a button 120 wide, a click beyond x = 95 clears the name and does not load the
        // preset.
        if (e.x > getWidth() - clearZoneWidth)
            presetName.clear();
        else if (p != nullptr)
            p->loadPreset (presetName, false);
    }
    else if (p != nullptr)
    {
        // If the current preset has no name, the shortcut simply stays empty.
        presetName = p->getCurrentPresetName();
    }

    repaint();
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    auto body = findColour (StyleSheet::surfaceColourId);

    if (isMouseOver (true))
        body = body.withMultipliedBrightness (1.5f);

    if (presetName.isNotEmpty())
        body = body.withMultipliedBrightness (1.2f);

    g.setColour (body);
    g.fillRoundedRectangle (2.0f, 2.0f, (float) getWidth() - 4.0f, (float) getHeight() - 4.0f, (float) getHeight() / 4.0f);

    auto* p = processor.get();
    // Without the isNotEmpty() test an empty shortcut would count as current whenever the loaded
    // preset has no name.
    const bool isCurrent = p != nullptr && presetName.isNotEmpty() && presetName == p->getCurrentPresetName();

    g.setColour (findColour (isCurrent ? StyleSheet::accentColourId : StyleSheet::mainTextColourId));
    g.setFont (15.0f);
    g.drawText (presetName.isNotEmpty() ? presetName : juce::String (" - set - "),
                10, 4, getWidth() - 39, getHeight() - 8, juce::Justification::centredLeft, true);

    // The same limit as in mouseDown(), so the "x" turns red just where a click would clear the
    // shortcut.
    const bool overClear = presetName.isNotEmpty() && isMouseOver (true)
                            && getMouseXYRelative().x > getWidth() - clearZoneWidth;

    g.setColour (overClear ? juce::Colours::darkred : juce::Colours::lightgrey);
    g.drawText (presetName.isNotEmpty() ? "x" : "+",
                juce::Rectangle<float> ((float) getWidth() - 23.0f, (float) getHeight() / 2.0f - 7.5f, 15.0f, 15.0f),
                juce::Justification::centred, false);

    drawLightShading (g, *this);
}
