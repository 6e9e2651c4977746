// The parameter menu of QM_Slider: learn, quantisation, base key, link viewer, inversion, the
// parameter editor, links to another object's parameters and the developer items.

#include "ui/QM_Slider.h"
#include "ui/CustomMenuItem.h"
#include "ui/ParameterEditor.h"
#include "ui/StyleSheet.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "framework/ObjectWithParamArray.h"

namespace
{
    // One menu entry: the text shown and the number that is added to the menu's first item id.
    struct Choice
    {
        const char* text;
        int value;
    };

    // The values travel inside the item ids and come back to setQuantization by subtraction, so a
    // changed number changes what a click sets. Nothing here has the value 1; a current mode of 1
    // leaves the whole menu unticked.
    const Choice rhythmModes[] =
    {
        { "none", 0 }, { "dotted", 2 }, { "straight", 3 }, { "triplets", 4 }, { "common", 5 }, { "all ints", 6 }
    };

    // Scale masks: bit k set when pitch class k above the base key belongs to the scale.
    const Choice pitchScales[] =
    {
        { "none", 1 },            { "semis", 4095 },       { "major", 2741 },       { "minor", 1453 },
        { "maj pent", 661 },      { "min pent", 1193 },    { "maj blue", 669 },     { "min blue", 1257 },
        { "spanish", 1459 },      { "gypsy", 2483 },       { "mixolydian", 1717 },  { "dorian", 1709 },
        { "phrygian", 1451 },     { "locrian", 1387 },     { "whole tone", 1365 },  { "diminished", 2925 },
        { "half Dim", 1755 },     { "Mel Minor Asc", 2733 }
    };

    // Indexed by the offset from firstBaseKeyItem, 0 for C up to 11 for B, so the order must stay
    // chromatic.
    const char* const keyNames[] = { "C ", "C#", "D ", "Eb", "E ", "F ", "F#", "G ", "Ab", "A ", "Bb", "B " };

    StyleSheet* getStyle()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    // Makes a fresh copy that the menu can own. Without a StyleSheet as the default look the
    // result is null, and the sub-menu is added without an icon.
    std::unique_ptr<juce::Drawable> iconCopy (juce::DrawablePath StyleSheet::* member)
    {
        if (auto* style = getStyle())
            return (style->*member).createCopy();

        return {};
    }

    // The by-value counterpart of iconCopy for CustomMenuItem: the stroke thickness is passed
    // along with the icon, and without a StyleSheet the path stays empty.
    juce::DrawablePath iconOrEmpty (juce::DrawablePath StyleSheet::* member)
    {
        juce::DrawablePath icon;

        if (auto* style = getStyle())
            copyIcon (style->*member, icon, (style->*member).getStrokeType().getStrokeThickness());

        return icon;
    }

    juce::String nameOrInvalid (const juce::String& name)
    {
        return name.isEmpty() ? juce::String ("invalid") : name;
    }

    /** True when r lies in [first, first + 9999], tested as an unsigned difference. */
    bool inRange (int r, int first)
    {
        // An r below first wraps to a huge number, so one comparison checks both ends: 29999
        // against 30000 gives -1, read as 4294967295, and fails. The id blocks start 10000 apart,
        // so no id can fall into two of them.
        return (unsigned int) (r - first) <= 9999u;
    }
}

juce::PopupMenu buildQuantizeMenu (int current, bool pitch)
{
    juce::PopupMenu menu;

    if (pitch)
    {
        // The mask itself is the offset: "major" becomes item 42741, and the handler takes 40000
        // off again to get 2741. Masks end at 4095, well inside the block of 10000. A current mask
        // that is not in the table ticks nothing.
        for (const auto& scale : pitchScales)
            menu.addItem (QM_Slider::firstPitchItem + scale.value, scale.text, true, current == scale.value);
    }
    else
    {
        // Zero and negative modes both count as no quantisation, so either ticks "none".
        for (const auto& mode : rhythmModes)
            menu.addItem (QM_Slider::firstRhythmItem + mode.value, mode.text, true,
                          mode.value == 0 ? current <= 0 : current == mode.value);
    }

    return menu;
}

// Only builds the menu; the id the user picks is meant for handleParameterMenuResult, so an id
// changed here must change there too. A null parameter gives an empty menu. The value object may
// be null, which drops the quantisation entries but keeps the rest.
juce::PopupMenu QM_Slider::buildParameterMenu (MidiParam* p, bool developer)
{
    juce::PopupMenu menu;

    if (p == nullptr)
        return menu;

    auto* vo = p->getValueObject();

    if (developer)
    {
        // These entries are readouts: the handler has no branch for them, and of the developer
        // items only debugItem changes something.
        const auto current = p->getCurrentRange();
        const auto maximum = p->getMaxRange();

        menu.addItem (hostNameItem, p->getHostName() + "(" + nameOrInvalid (p->getName()) + ")");
        menu.addItem (rangeItem, "range: [" + juce::String (current.start) + " " + juce::String (current.end) + "] / ["
                                   + juce::String (maximum.start) + " " + juce::String (maximum.end) + "]");
        menu.addItem (unitsItem, "units: " + p->getUnits());
        menu.addItem (skewItem, "skew: " + juce::String (p->getNormalisableRange().skew));
        menu.addItem (valueItem, "val: " + juce::String (p->getCurrentValue()) + " Prop: " + juce::String (p->getValue()));

        if (auto* master = p->getMasterParam())
            menu.addItem (masterItem, "master: " + nameOrInvalid (master->getName()));

        menu.addItem (debugItem, "DEBUG Param", true, vo != nullptr && vo->debug);
        menu.addSeparator();
    }

    menu.addSubMenu ("Learn", p->buildLearnMenu(), true, iconCopy (&StyleSheet::stepsIcon));

    // Each enabled range set gets its own sub-menu. With both enabled the titles say "Beat" and
    // "Pitch" to tell them apart; a single one is just "Quantization".
    const bool hasTempo = vo != nullptr && vo->rangeSets[ParameterValueObject::tempoSet].enabled;
    const bool hasPitch = vo != nullptr && vo->rangeSets[ParameterValueObject::pitchSet].enabled;

    if (hasTempo)
        menu.addSubMenu (hasPitch ? "Beat Quantization" : "Quantization",
                         buildQuantizeMenu (vo->tempoQuantization, false), true, iconCopy (&StyleSheet::gridIcon));

    if (hasPitch)
    {
        menu.addSubMenu (hasTempo ? "Pitch Quantization" : "Quantization",
                         buildQuantizeMenu (vo->pitchMask, true), true, iconCopy (&StyleSheet::gridIcon));

        const auto& pitchSet = vo->rangeSets[ParameterValueObject::pitchSet];

        if (pitchSet.baseKeySelectable)
        {
            juce::PopupMenu keys;

            // Each key turns the hue by a further 0.02, so the twelve entries spread over 0.22 of
            // the colour circle.
            for (int k = 0; k < 12; ++k)
                keys.addColouredItem (firstBaseKeyItem + k, keyNames[k],
                                      juce::Colours::lightblue.withRotatedHue (0.02f * (float) k),
                                      true, k == pitchSet.baseKey);

            menu.addSubMenu ("Base Key", keys);
        }
    }

    menu.addCustomItem (mixModsItem, std::make_unique<CustomMenuItem> (iconOrEmpty (&StyleSheet::modsIcon), "Mix Mods", false),
                        nullptr, "Mods");

    // Both forms use invertItem, so the handler needs no special case for the crossfader; only the
    // wording and the look differ.
    if (p->getHostName().equalsIgnoreCase ("Crossfade"))
        menu.addItem (invertItem, "Hamster Style (inverted)", true, p->isOrientationInverted());
    else
        menu.addCustomItem (invertItem, std::make_unique<CustomMenuItem> (iconOrEmpty (&StyleSheet::invertIcon), "Invert",
                                                                          p->isOrientationInverted()),
                            nullptr, "Invert");

    menu.addCustomItem (parameterEditorItem,
                        std::make_unique<CustomMenuItem> (iconOrEmpty (&StyleSheet::dialIcon), "Parameter Editor", false),
                        nullptr, "Parameter Editor");

    return menu;
}

// Joins the parameter's own menu with the entries of the link source. The handler reads ids from
// 30000 to 39999 as indices into that source, so the entries made by createParamMenu have to lie
// in this block.
juce::PopupMenu QM_Slider::buildMenuForClick()
{
    auto* p = param.get();
    auto menu = buildParameterMenu (p, sharedData->isDeveloperAccount());

    if (linkSource != nullptr)
    {
        juce::PopupMenu links;
        linkSource->createParamMenu (links, p);

        // A source that offers nothing adds no sub-menu, rather than one that opens empty.
        if (links.getNumItems() > 0)
            menu.addSubMenu ("Parameter", links, true, iconCopy (&StyleSheet::dialIcon));
    }

    return menu;
}

// Carries out the chosen item by comparing single ids and blocks of ids in turn. A null slider, a
// dead parameter or a result of 0, which JUCE gives for a dismissed menu, changes nothing.
void QM_Slider::handleParameterMenuResult (int r, QM_Slider* slider)
{
    auto* p = slider != nullptr ? slider->getParam() : nullptr;

    if (r <= 0 || p == nullptr)
        return;

    auto* vo = p->getValueObject();

    if (r == MidiLearner::addMidiTriggerItem)
    {
        p->startLearning();
    }
    else if (r == MidiLearner::clearTriggersItem)
    {
        p->clearMappings();
    }
    else if (r == MidiLearner::addKeyTriggerItem)
    {
        p->setKeyLearning (true);
        MidiLearner::notify ("Press any key to map it to this parameter");
    }
    else if (inRange (r, firstLinkItem))
    {
        if (slider->linkSource != nullptr)
        {
            // The id less 30000 is the index of the target. When the source returns null no link
            // is made, but the slider is still refreshed.
            if (auto* target = slider->linkSource->getOrCreateParam (r - firstLinkItem))
                p->linkTo (target, ! p->getHostName().startsWith ("Mod"), true);

            slider->refreshFromParam();
        }
    }
    else if (inRange (r, firstRhythmItem))
    {
        p->setQuantization (r - firstRhythmItem);
        slider->refreshFromParam();
    }
    else if (inRange (r, firstPitchItem))
    {
        p->setPitchQuantization (r - firstPitchItem);
        slider->refreshFromParam();
    }
    else if (inRange (r, firstBaseKeyItem))
    {
        // The menu sends 0 to 11, which pass unchanged; the modulo folds other ids of the block
        // into an octave, so 60014 gives key 2.
        p->setBaseKey ((r - firstBaseKeyItem + 12) % 12);
    }
    else if (r == mixModsItem)
    {
        slider->openLinkViewer();
    }
    else if (r == invertItem)
    {
        p->setOrientationInverted (! p->isOrientationInverted());
        slider->repaint();
    }
    else if (r == parameterEditorItem)
    {
        ParameterEditor::openFor (p, slider);
    }
    else if (r == debugItem)
    {
        if (vo != nullptr)
            vo->debug = ! vo->debug;
    }
}
