/*
 * Lays out one knob per META modulator and turns presses into selection or links. rebuild()
 * creates the knobs, selectedKnob remembers the one pressed last, and the link button arms link
 * mode for it in the shared data. handleGlobalPress() then reads that mode and the active
 * modulator to decide whether a press selects, links or unfolds the panel. Whatever changes the
 * selection, the mode or the folding has to refresh the link button, whose look is derived from
 * all three.
 */
#include "modulation/MetaModPanel.h"
#include "modulation/ModRow.h"
#include "modulation/MetaMod.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

juce::Component* MetaMod::createEditor()
{
    // The strip's META panel shows every META modulator; there is no panel of one's own.
    return nullptr;
}

void setPanelLinkImages (juce::DrawableButton& button)
{
    // With any other look and feel the path stays empty, and the button works but shows no icon.
    juce::Path icon;

    if (auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        icon = style->getIcon (StyleSheet::IconRole::link);

    juce::DrawablePath normal, on;
    normal.setPath (icon);
    normal.setFill (juce::Colours::transparentBlack);
    normal.setStrokeFill (juce::Colour (0xff808080));
    normal.setStrokeThickness (2.3f);
    on.setPath (icon);
    on.setFill (juce::Colours::transparentBlack);
    on.setStrokeFill (juce::Colour (0xffffffff));
    on.setStrokeThickness (2.5f);
    // The button makes its own copies of the drawables, so handing it locals is fine. The last
    // argument is the image for the toggled-on state.
    button.setImages (&normal, nullptr, nullptr, nullptr, &on);
}

//==============================================================================
MetaModPanel::MetaModPanel (InternalPlugin* processorToShow)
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
    linkButton.setTooltip ("Link this meta knob to a slider or knob");
    linkButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    linkButton.onClick = [this] { linkClicked(); };
    addAndMakeVisible (linkButton);
    // Stays hidden until a knob is selected, as there is nothing to link before that.
    linkButton.setVisible (false);
}

MetaModPanel::~MetaModPanel()
{
    knobs.clear();
    mods.clear();
    shared.reset();
}

void MetaModPanel::setCollapsed (bool shouldCollapse)
{
    collapsed = shouldCollapse;
    collapseButton.setButtonText (collapsed ? ">>" : "<<");
    // Called directly because a layout by the row that leaves the bounds unchanged would not
    // trigger it.
    resized();

    if (auto* row = findParentComponentOfClass<ModRow>())
        row->resized();

    // The folded state is part of what wantsPressesFromEveryWindow() answers, so the routes must
    // be worked out again.
    pressRoutesChanged();
}

void MetaModPanel::linkClicked()
{
    // With no selection the index is -1, which fails this test and leaves the shared link state
    // alone.
    if (shared == nullptr || ! juce::isPositiveAndBelow (selectedKnob, mods.size()))
        return;

    shared->linkMode = linkButton.getToggleState();
    shared->linkColour = findColour (StyleSheet::mainTextColourId);

    // The selected knob's modulator becomes the active one even when the button was switched off;
    // only linkMode tells whether presses make links.
    if (auto* m = mods[selectedKnob])
        shared->setActiveMod (m);

    updateLinkButton();
    pressRoutesChanged();
}

void MetaModPanel::rebuild()
{
    // Cheap to call repeatedly: while the count matches, the existing knobs and the selection are
    // left as they are.
    if (processor == nullptr || knobs.size() == processor->getNumMetaMods())
        return;

    knobs.clear();
    mods.clear();

    for (int i = 0; i < processor->getNumMetaMods(); ++i)
    {
        MetaMod* meta = nullptr;

        {
            // The lock covers only the read from the processor's list; the knob is built after it
            // is released.
            const juce::ScopedLock sl (processor->metaMods.lock);
            meta = dynamic_cast<MetaMod*> (processor->metaMods.array[i].get());
        }

        if (meta != nullptr)
            mods.add (meta);

        auto* knob = knobs.add (new QM_Slider (meta != nullptr ? meta->getMetaParam() : nullptr));
        knob->alwaysKnob = true;
        knob->setSliderName ("Meta " + juce::String (i + 1));
        addAndMakeVisible (knob);
    }

    // A selection that still fits survives the rebuild, and one past the end is dropped.
    if (selectedKnob >= knobs.size())
        selectedKnob = -1;

    resized();
}

void MetaModPanel::updateLinkButton()
{
    if (! juce::isPositiveAndBelow (selectedKnob, mods.size()))
    {
        linkButton.setVisible (false);
        return;
    }

    linkButton.setVisible (! collapsed);
    // Lit only if link mode is on for this very knob, not when another modulator armed it. Sending
    // no notification keeps this refresh from running linkClicked().
    linkButton.setToggleState (shared != nullptr && shared->linkMode && shared->getActiveMod() == mods[selectedKnob],
                               juce::dontSendNotification);
}

// Fits knobs into two columns below a 22 pixel header. For 120 by 200 with 4 knobs the cells are
// 56 by 85, so the size is 56 - 8 = 48. The lower limit of 30 wins even where a cell is smaller.
int MetaModPanel::knobSizeFor (int width, int height, int numKnobs)
{
    const int A = juce::jmax (0, width - 8);
    const int E = juce::jmax (0, height - 8);
    const int B = E - juce::jmin (E, 22);
    const int rows = juce::jmax (1, (numKnobs + 1) / 2);
    const int c = A / 2, r = B / rows;
    return juce::jlimit (30, 50, juce::jmin (r, c) - 8);
}

void MetaModPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    collapseButton.setBounds (2, 2, 16, 16);

    if (collapsed)
    {
        for (auto* k : knobs)
            k->setVisible (false);

        linkButton.setVisible (false);
        return;
    }

    linkButton.setBounds (W - 18, 2, 16, 16);

    const int x0 = 4, A = juce::jmax (0, W - 8);
    const int E = juce::jmax (0, H - 8);
    const int t = juce::jmin (E, 22);
    const int y0 = 4 + t, B = E - t;
    const int k = knobs.size();

    if (k > 0)
    {
        const int rows = (k + 1) / 2;
        const int c = A / 2, r = B / rows;
        const int s = knobSizeFor (W, H, k);

        for (int j = 0; j < k; ++j)
        {
            // Fills row by row and centres each knob in its cell. In the 120 by 200 example with 4
            // knobs, the last one lands at x = 56 + 4 + 4 = 64 and y = 85 + 26 + 18 = 129.
            knobs[j]->setBounds ((j % 2) * c + x0 + (c - s) / 2, (j / 2) * r + y0 + (r - s) / 2, s, s);
            knobs[j]->setVisible (true);
        }
    }

    updateLinkButton();
}

bool MetaModPanel::wantsPressesFromEveryWindow() const
{
    // A collapsed panel opens at a press anywhere.
    return collapsed || (shared != nullptr && shared->linkMode);
}

// Returns true when the press was used up here, by making a link or by selecting the knob that is
// already the link source. Unfolding and plain selection return false.
bool MetaModPanel::handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled)
{
    if (shared == nullptr)
        return false;

    if (collapsed)
    {
        // The button's own click will unfold the panel. Unfolding here as well would let that
        // click toggle it straight back to folded.
        if (e.originalComponent == &collapseButton)
            return false;

        collapsed = false;
        collapseButton.setToggleState (false, juce::dontSendNotification);
        collapseButton.setButtonText ("<<");
        resized();

        if (auto* row = findParentComponentOfClass<ModRow>())
            row->resized();

        return false;
    }

    // The press may have landed on a child of a slider, so the slider around it is looked up; an
    // index of -1 means it is not one of this panel's knobs.
    auto* slider = findEnclosingSlider (e.originalComponent);
    const int knob = knobs.indexOf (slider);

    if (knob >= 0)
    {
        selectedKnob = knob;
        auto* own = mods[knob];

        if (! shared->linkMode)
        {
            if (own != nullptr)
                shared->setActiveMod (own);

            updateLinkButton();
            repaint();
            return false;
        }

        if (shared->getActiveMod() == own)
        {
            // Linking a knob to its own modulator is never meant: the press only selects it.
            updateLinkButton();
            repaint();
            return true;
        }
    }

    // A press on a different META knob in link mode also gets here, so one META knob can be linked
    // to another's modulator: with Meta 1 active, pressing Meta 2 links the parameter of Meta 2.
    auto* active = shared->getActiveMod();

    // A press that another listener has already handled is not linked a second time.
    if (! shared->linkMode || active == nullptr || slider == nullptr || alreadyHandled)
    {
        updateLinkButton();
        return false;
    }

    linkPressedParam (slider->getParam(), *active, *shared, e.mods, linkButton);

    updateLinkButton();
    repaint();
    return true;
}

void MetaModPanel::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    const auto bounds = getLocalBounds().toFloat();
    const auto surface = findColour (StyleSheet::surfaceColourId);
    const auto text = findColour (StyleSheet::mainTextColourId);
    g.setFont (juce::Font (12.0f, juce::Font::italic).withExtraKerningFactor (0.075f));

    if (collapsed)
    {
        g.setColour (surface.withBrightness (0.3f));
        g.fillRoundedRectangle (bounds, 3.0f);
        g.setColour (text.withAlpha (0.5f));
        const juce::Graphics::ScopedSaveState save (g);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, bounds.getCentreX(), bounds.getCentreY()));
        // Width and height are swapped because the text is turned a quarter to the left: a strip
        // of 20 by 150 gets a box of 150 by 20, which covers the strip once rotated.
        const juce::Rectangle<float> box (0.0f, 0.0f, bounds.getHeight(), bounds.getWidth());
        g.drawText ("META", box.withCentre (bounds.getCentre()), juce::Justification::centred, false);
        return;
    }

    g.setColour (surface.withBrightness (0.25f));
    g.fillRoundedRectangle (bounds, 3.0f);

    // An index of -1 yields null from the array, so no highlight is drawn without a selection.
    if (auto* knob = knobs[selectedKnob]; knob != nullptr && knob->isVisible())
    {
        g.setColour (text.withAlpha (0.15f));
        g.fillRoundedRectangle (knob->getBounds().expanded (2).toFloat(), 3.0f);
    }

    g.setColour (text.withAlpha (0.5f));
    g.drawText ("META", juce::Rectangle<int> (0, 4, getWidth(), juce::jmin (getHeight(), 14)), juce::Justification::centred, true);
}
