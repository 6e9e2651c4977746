/*
 * Builds the panels through which modulators are edited. A panel holds a counted reference to its
 * modulator, owns its child controls, and drops the controls before the reference. The blank panel
 * offers a grid of kind buttons; a click climbs to the enclosing strip, takes its processor, finds
 * the modulator's place in the main list and asks for a replacement there. Two free helpers find
 * that strip and fill the shared edge mask when it is not yet valid.
 */
#include "modulation/AutoModUI.h"
#include "modulation/ModRow.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/EdgeFadeFilter.h"
#include "ui/QM_Slider.h"
#include "ui/StyleSheet.h"

ModRow* findParentModRow (juce::Component* c)
{
    return c != nullptr ? c->findParentComponentOfClass<ModRow>() : nullptr;
}

void ensureSharedEdgeMask()
{
    if (auto shared = MySharedData::getInstance())
        if (! shared->edgeMask.isValid())
            shared->edgeMask = EdgeFadeFilter::makeEdgeFadeTemplate();
}

juce::Component* AutoMod::createEditor()
{
    // The MIDI kind gets this panel too, since createOfType builds it as a plain AutoMod.
    return new BlankModUI (this);
}

//==============================================================================
AutoModUI::AutoModUI (AutoMod::Ptr modulator)
    : mod (std::move (modulator))
{
}

AutoModUI::~AutoModUI()
{
    // The sliders are bound to parameters, so they are deleted before the release below, which may
    // drop the last reference to the modulator.
    sliders.clear();
    mod = nullptr;
}

QM_Slider* AutoModUI::addSlider (MidiParam* param, const juce::String& tooltip, const juce::String& ownName, bool addAsChild)
{
    auto* slider = sliders.add (new QM_Slider (param));
    slider->setSliderName (ownName);

    if (tooltip.isNotEmpty())
        slider->setTooltip (tooltip);

    // With addAsChild false the slider is owned here but has no parent; the caller must add it to
    // a component before it can show.
    if (addAsChild)
        addAndMakeVisible (slider);

    return slider;
}

QM_Slider* AutoModUI::findSliderFor (const MidiParam* param) const
{
    for (auto* s : sliders)
        if (s->getParam() == param)
            return s;

    return nullptr;
}

//==============================================================================
BlankModUI::ModTypeSelector::ModTypeSelector (const juce::String& text, const juce::Path& iconToShow, int type)
    : juce::TextButton (text), icon (iconToShow), buttonText (text), newType (type)
{
}

void BlankModUI::ModTypeSelector::paintButton (juce::Graphics& g, bool isHighlighted, bool)
{
    const int w = getWidth(), h = getHeight();

    if (w < 20 || h < 20)
        return;

    g.setColour (findColour (StyleSheet::panelColourId));
    g.fillRect (getLocalBounds().reduced (2));

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (StyleSheet::getBodyFont());
    g.drawText (buttonText, juce::Rectangle<int> (0, 0, w, h / 3), juce::Justification::centred, true);

    const int third = juce::jmin (h, h / 3);
    // The label takes the top third and the icon box the rest, 6 pixels in from the edges: a 60 by
    // 60 button gets a box at x 6, y 26, 48 wide and 28 high.
    const juce::Rectangle<int> iconArea (6, third + 6, juce::jmax (0, w - 12), juce::jmax (0, h - third - 12));
    g.setColour (juce::Colour (0xff555555));
    g.fillRect (iconArea);

    if (! icon.isEmpty() && ! iconArea.isEmpty())
    {
        juce::DrawablePath drawable;
        drawable.setPath (icon);
        drawable.setFill (findColour (StyleSheet::mainTextColourId));
        drawable.drawWithin (g, iconArea.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
    }

    if (isHighlighted || isMouseOver())
    {
        g.setColour (findColour (StyleSheet::accentColourId).withAlpha (0.5f));
        g.drawRect (getLocalBounds(), 3);
    }
}

//==============================================================================
BlankModUI::BlankModUI (AutoMod::Ptr modulator)
    : mod (std::move (modulator))
{
    // Without a StyleSheet as the default look the icons are empty paths, and paintButton then
    // draws the label and the box alone.
    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    auto iconOf = [style] (StyleSheet::IconRole role)
    {
        return style != nullptr ? style->getIcon (role) : juce::Path();
    };

    struct Kind { const char* text; StyleSheet::IconRole icon; int type; };
    // The order sets the place: getButtonBounds puts entries 0 to 2 in the top row and 3 to 5
    // below.
    const Kind kinds[] = {
        { "adsr",    StyleSheet::IconRole::adsr,             AutoMod::ADSR },
        { "lfo",     StyleSheet::IconRole::lfo,              AutoMod::LFO },
        { "Audio",   StyleSheet::IconRole::audio,            AutoMod::AUDIO },
        { "env fol", StyleSheet::IconRole::envelopeFollower, AutoMod::ENV },
        { "Seq",     StyleSheet::IconRole::sequence,         AutoMod::SEQ },
        { "Curve",   StyleSheet::IconRole::envelopeFollower, AutoMod::CURVE },
    };

    for (const auto& k : kinds)
    {
        auto* b = buttons.add (new ModTypeSelector (k.text, iconOf (k.icon), k.type));
        b->setTooltip (k.text);
        // Copied by value because the table is gone once the constructor returns, while clicks
        // come later.
        const int type = k.type;
        b->onClick = [this, type] { changeType (type); };
        addAndMakeVisible (b);
    }
}

BlankModUI::~BlankModUI()
{
    buttons.clear();
    mod = nullptr;
}

bool BlankModUI::changeType (int newType)
{
    auto* row = findParentModRow (this);
    auto* processor = row != nullptr ? row->getProcessor() : nullptr;

    if (processor == nullptr || mod == nullptr)
        return false;

    int index = -1;

    {
        const juce::ScopedLock sl (processor->mainMods.lock);
        index = processor->mainMods.array.indexOf (mod.get());
    }

    if (index < 0)
        return false;

    // This panel goes away with the old modulator: nothing of it is touched after this call.
    processor->setModType (index, newType);
    return true;
}

// The button size is the smaller of what two rows and three columns allow with 4-pixel gaps, and
// the grid is centred. In a 200 by 100 panel s is min (48, 64) = 48, so button 4 (column 1, row 1)
// sits at x 52 + 24 = 76, y 52 + 0 = 52.
juce::Rectangle<int> BlankModUI::getButtonBounds (int n, int width, int height)
{
    const int s = juce::jmin ((height - 4) / 2, (width - 8) / 3);
    const int x = (n % 3) * (s + 4) + (width - (3 * s + 8)) / 2;
    const int y = (n / 3) * (s + 4) + (height - (2 * s + 4)) / 2;
    return { x, y, s, s };
}

void BlankModUI::paint (juce::Graphics&)
{
    updateColoursFromParent();
}

void BlankModUI::resized()
{
    for (int n = 0; n < buttons.size(); ++n)
        buttons[n]->setBounds (getButtonBounds (n, getWidth(), getHeight()));
}
