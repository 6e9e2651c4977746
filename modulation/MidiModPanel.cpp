/*
 * Shows the MIDI modulators of one processor, lets the user pick one and edit its curve, and arms
 * it for linking to a control. The curve editor and source buttons do not exist until rebuild
 * finds modulators in the list; from then on the selected pointer drives the editor, the lit
 * source button and the link button. Link mode and the active modulator live in shared data that
 * the strip's tiles change too, so the link button is set from there and not just from its own
 * clicks. Presses arrive through handleGlobalPress, which unfolds the panel or makes the link.
 */
#include "modulation/MidiModPanel.h"
#include "modulation/MetaModPanel.h"
#include "modulation/MidiMod.h"
#include "modulation/ModRow.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

MidiModPanel::MidiModPanel (InternalPlugin* processorToShow)
    : shared (MySharedData::getInstance()),
      processor (processorToShow)
{
    collapseButton.setClickingTogglesState (true);
    collapseButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    collapseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    collapseButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    collapseButton.onClick = [this] { setCollapsed (collapseButton.getToggleState()); };
    addAndMakeVisible (collapseButton);

    setPanelLinkImages (linkButton);
    linkButton.setClickingTogglesState (true);
    linkButton.setTooltip ("Link this MIDI mod to a slider or knob");
    linkButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    linkButton.onClick = [this] { linkClicked(); };
    addAndMakeVisible (linkButton);
    // Hidden until a modulator is selected; updateLinkButton shows it later.
    linkButton.setVisible (false);
}

MidiModPanel::~MidiModPanel()
{
    sourceButtons.clear();
    // The editor points at a curve inside the selected modulator, so it goes before the reference
    // that keeps that modulator alive.
    curveEditor.reset();
    selectedHold = nullptr;
    shared.reset();
}

void MidiModPanel::setCollapsed (bool shouldCollapse)
{
    collapsed = shouldCollapse;
    collapseButton.setButtonText (collapsed ? "<<" : ">>");
    resized();

    if (auto* row = findParentComponentOfClass<ModRow>())
        row->resized();

    // wantsPressesFromEveryWindow depends on the folded state, so the press routing has to be told
    // of the change.
    pressRoutesChanged();
}

void MidiModPanel::linkClicked()
{
    if (shared == nullptr || selected == nullptr)
        return;

    shared->linkMode = linkButton.getToggleState();
    shared->linkColour = findColour (StyleSheet::mainTextColourId);
    shared->setActiveMod (selected);
    updateLinkButton();
    pressRoutesChanged();
}

void MidiModPanel::selectSource (int index)
{
    if (processor == nullptr)
        return;

    MidiMod* chosen = nullptr;

    {
        const juce::ScopedLock sl (processor->midiMods.lock);
        chosen = dynamic_cast<MidiMod*> (processor->midiMods.array[index].get());
    }

    // An index past the end of the list or an entry of another type gives null, and the old
    // selection stays.
    if (chosen != nullptr)
    {
        selected = chosen;
        selectedHold = chosen;

        if (curveEditor != nullptr)
            curveEditor->setCurve (&chosen->getCurve());

        if (shared != nullptr)
            shared->setActiveMod (chosen);
    }

    // The click has already toggled the pressed button by itself, so the row is set again from the
    // selection: pressing the lit button does not leave it dark.
    updateSourceButtons();
    updateLinkButton();
}

void MidiModPanel::rebuild()
{
    if (processor == nullptr)
        return;

    int count = 0;

    {
        const juce::ScopedLock sl (processor->midiMods.lock);
        count = processor->midiMods.array.size();
    }

    // With six modulators the six buttons already match, and a repeated call leaves the selection
    // and the editor alone.
    if (sourceButtons.size() == count)
        return;

    curveEditor.reset();
    sourceButtons.clear();
    selected = nullptr;
    selectedHold = nullptr;

    if (count == 0)
        return;

    {
        const juce::ScopedLock sl (processor->midiMods.lock);
        selected = dynamic_cast<MidiMod*> (processor->midiMods.array[0].get());
    }

    if (selected == nullptr)
        return;

    selectedHold = selected;
    curveEditor = std::make_unique<CurveEditor> (&selected->getCurve());
    addAndMakeVisible (*curveEditor);

    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    // Roles, names and buttons share one index and follow the Source enum.
    const StyleSheet::IconRole roles[] = { StyleSheet::IconRole::velocity, StyleSheet::IconRole::aftertouch,
                                           StyleSheet::IconRole::mpeX, StyleSheet::IconRole::mpeY,
                                           StyleSheet::IconRole::note, StyleSheet::IconRole::release };

    for (int i = 0; i < MidiMod::numSources; ++i)
    {
        const auto name = MidiMod::getSourceName (i);
        auto* button = sourceButtons.add (new juce::DrawableButton (name, juce::DrawableButton::ImageFitted));
        juce::DrawablePath normal, on;
        const auto icon = style != nullptr ? style->getIcon (roles[i]) : juce::Path();
        normal.setPath (icon);
        normal.setFill (juce::Colour (0xffffffff).withAlpha (0.6f));
        on.setPath (icon);
        on.setFill (juce::Colour (0xff800080));
        button->setImages (&normal, nullptr, nullptr, nullptr, &on);
        button->setClickingTogglesState (true);
        button->setTooltip (name + " Modulation Source");
        // The button picks by position in the processor's list but is lit by source index; both
        // mean the same modulator as long as the list is in Source order.
        button->onClick = [this, i] { selectSource (i); };
        addAndMakeVisible (button);
    }

    updateSourceButtons();
    resized();
}

void MidiModPanel::updateSourceButtons()
{
    if (selected == nullptr)
        return;

    for (int j = 0; j < sourceButtons.size(); ++j)
        sourceButtons[j]->setToggleState (j == selected->getSourceIndex(), juce::dontSendNotification);
}

void MidiModPanel::updateLinkButton()
{
    linkButton.setVisible (selected != nullptr && ! collapsed);

    // Set without notification, as a notification would run linkClicked and change the shared link
    // mode.
    if (selected != nullptr)
        linkButton.setToggleState (shared != nullptr && shared->linkMode && shared->getActiveMod() == selected,
                                   juce::dontSendNotification);
}

void MidiModPanel::resized()
{
    const int W = getWidth(), H = getHeight();

    if (collapsed)
    {
        collapseButton.setBounds (W - 18, 2, 16, 16);

        if (curveEditor != nullptr)
            curveEditor->setVisible (false);

        for (auto* b : sourceButtons)
            b->setVisible (false);

        linkButton.setVisible (false);
        return;
    }

    collapseButton.setBounds (W - 19, 2, 17, 17);
    linkButton.setBounds (2, 2, 16, 16);
    updateLinkButton();

    if (selected == nullptr || sourceButtons.isEmpty())
        return;

    // A panel of 140 by 154 leaves 120 for six slots of 20: the buttons are 16 by 16 at y 32, 52
    // and so on to 132, and the curve editor starts at x 28 with a width of 104.
    int remaining = juce::jmax (0, H - 34);
    const int s = remaining / 6;
    const int c = juce::jmin (juce::jmax (0, W - 8), s);

    for (int n = 0; n < sourceButtons.size(); ++n)
    {
        const int use = juce::jmin (remaining, s);
        sourceButtons[n]->setBounds (6, 32 + n * s, juce::jmax (0, c - 4), juce::jmax (0, use - 4));
        sourceButtons[n]->setVisible (true);
        remaining -= use;
    }

    if (curveEditor != nullptr)
    {
        curveEditor->setBounds (c + 8, 34, juce::jmax (0, W - 8 - c - 8), juce::jmax (0, H - 34 - 8));
        curveEditor->setVisible (true);
    }
}

bool MidiModPanel::wantsPressesFromEveryWindow() const
{
    // A collapsed panel opens at a press anywhere.
    return collapsed || (shared != nullptr && shared->linkMode);
}

bool MidiModPanel::handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled)
{
    if (shared == nullptr)
        return false;

    if (collapsed)
    {
        // A press on the fold button is left to its own click. Unfolding here as well would clear
        // its toggle first, and the click would then fold the panel again.
        if (e.originalComponent == &collapseButton)
            return false;

        collapsed = false;
        collapseButton.setToggleState (false, juce::dontSendNotification);
        collapseButton.setButtonText (">>");
        resized();

        if (auto* row = findParentComponentOfClass<ModRow>())
            row->resized();

        return false;
    }

    auto* active = shared->getActiveMod();
    auto* slider = findEnclosingSlider (e.originalComponent);

    if (! shared->linkMode || active == nullptr || alreadyHandled || slider == nullptr)
    {
        updateLinkButton();
        return false;
    }

    // A slider inside this panel is not linked to the modulator the panel is editing.
    if (isParentOf (slider) && active == selected)
        return false;

    // Links the active modulator, which may belong to a tile of the strip and need not be the one
    // selected here.
    linkPressedParam (slider->getParam(), *active, *shared, e.mods, linkButton);

    updateLinkButton();
    return true;
}

void MidiModPanel::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto bounds = getLocalBounds().toFloat();
    const auto surface = findColour (StyleSheet::surfaceColourId);
    const auto text = findColour (StyleSheet::mainTextColourId);
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));

    if (collapsed)
    {
        g.setColour (surface);
        g.fillRoundedRectangle (bounds, 3.0f);
        g.setColour (text.withAlpha (0.5f));
        const juce::Graphics::ScopedSaveState save (g);
        // The text is laid out in a box with swapped sides and turned a quarter to the left around
        // the centre: a 20 by 160 strip gets a 160 by 20 box, read from bottom to top.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, bounds.getCentreX(), bounds.getCentreY()));
        const juce::Rectangle<float> box (0.0f, 0.0f, bounds.getHeight(), bounds.getWidth());
        g.drawText ("MIDI", box.withCentre (bounds.getCentre()), juce::Justification::centred, false);
        return;
    }

    g.setColour (surface.withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);
    g.setColour (text.withAlpha (0.6f));
    g.drawText ("MIDI", juce::Rectangle<int> (2, 2, juce::jmax (0, getWidth() - 4), juce::jmax (0, juce::jmin (getHeight(), 20) - 4)),
                juce::Justification::centred, true);
}
