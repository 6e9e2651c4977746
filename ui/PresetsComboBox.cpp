/*
 * Lists the presets or programs of a processor in a popup menu and loads the one picked. The
 * processor is either given directly or looked up through an effect slot on each use, so a slot
 * may change its content between calls. Change messages and clicks lead to rebuildMenu, which
 * fills the text, the menu and the record of what the ids mean; handleMenuResult later reads that
 * record. The menu is shown asynchronously, so the chooser, the list or the hosted processor may
 * have changed before a result arrives.
 */
#include "ui/PresetsComboBox.h"
#include "ui/CustomMenuItem.h"
#include "ui/MenuShowing.h"
#include "ui/PanelDrawing.h"
#include "ui/StyleSheet.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

namespace
{
    juce::Colour itemColour (int packIndex)
    {
        // The hue moves by 0.002 per index, so neighbours look almost alike and index 50 is a
        // tenth of the colour circle away.
        return juce::Colours::lightblue.withRotatedHue ((float) packIndex / 500.0f);
    }
}

// The processor is held by plain pointer and the destructor unregisters from it, so it must
// outlive the chooser. One of the program's own processors is listened to in two ways, as a
// processor and as a change broadcaster.
PresetsComboBox::PresetsComboBox (juce::AudioProcessor* processorToList)
    : processor (processorToList),
      internalProcessor (dynamic_cast<InternalPlugin*> (processorToList))
{
    if (processor != nullptr)
        processor->addListener (this);

    if (internalProcessor != nullptr)
        internalProcessor->addChangeListener (this);

    rebuildMenu();
}

PresetsComboBox::PresetsComboBox (PluginReferencer::Ptr slotToList)
    : slot (std::move (slotToList))
{
    if (slot != nullptr)
        slot->addChangeListener (this);

    rebuildMenu();
}

PresetsComboBox::~PresetsComboBox()
{
    if (processor != nullptr)
        processor->removeListener (this);

    if (internalProcessor != nullptr)
        internalProcessor->removeChangeListener (this);

    if (slot != nullptr)
        slot->removeChangeListener (this);

    slot = nullptr;
}

// The result may be null when a slot hosts nothing, and it must not be kept, as the slot can host
// something else later.
juce::AudioProcessor* PresetsComboBox::getListedProcessor() const
{
    if (processor != nullptr)
        return processor;

    if (slot != nullptr)
        if (auto* slotEffect = slot->getEffect())
            return slotEffect->getInstance();

    return nullptr;
}

//==============================================================================
void PresetsComboBox::rebuildMenu()
{
    if (isReadyToDraw())
        refreshFromProcessor();
}

void PresetsComboBox::refreshFromProcessor()
{
    auto* listed = getListedProcessor();

    // Everything the last processor left behind is cleared, so an emptied slot cannot show or load
    // old entries.
    if (listed == nullptr)
    {
        shownText.clear();
        menu.clear();
        menuNames.clear();
        programsOf = nullptr;
        setEnabled (false);
        repaint();
        return;
    }

    if (auto* owner = dynamic_cast<InternalPlugin*> (listed))
        listPresets (*owner);
    else
        listPrograms (*listed);
}

void PresetsComboBox::listPresets (InternalPlugin& owner)
{
    auto name = owner.getCurrentPresetName();

    // Stars mark unsaved changes: "Bass" is shown as "*Bass*". paint looks for the leading star to
    // tint the text.
    if (! owner.state.isEquivalentTo (owner.restoredState))
        name = "*" + name + "*";

    shownText = name;
    menu.clear();
    menuNames.clear();
    programsOf = nullptr;
    setEnabled (true);

    auto& namesLock = owner.getPresetNamesLock();
    // Only a try, so the message thread never waits for whoever holds the names. The menu is
    // already empty here, so a failed try leaves the new text with no items rather than ids from
    // an older list.
    const juce::ScopedTryLock tryLock (namesLock);

    if (! tryLock.isLocked())
    {
        repaint();
        return;   // the next click rebuilds it
    }

    if (sharedData != nullptr && sharedData->showDebug)
        shownText << " - " << owner.getMetaTree().getProperty ("product_version").toString();

    // Each pack's files, and the loose ones last. Names the list lacks join it before any id is
    // given, so the ids below all count in one and the same list.
    auto packs = owner.getLibraryPresetNames();
    packs.add ({});

    juce::Array<juce::StringArray> filesOfPack;
    // This copy grows together with the processor's list. A file name found in two packs, even in
    // different case, is therefore added once.
    auto knownNames = owner.getPresetNames();

    for (const auto& pack : packs)
    {
        const auto files = owner.getLibraryPresetFiles (pack);
        filesOfPack.add (files);

        for (const auto& n : files)
        {
            if (! knownNames.contains (n, true))
            {
                owner.addPresetName (n);
                knownNames.add (n);
            }
        }
    }

    menuNames = owner.getPresetNames();
    // Matching is exact, including case. A starred text, or one with the version appended, matches
    // no plain name; current is then -1 and no item is ticked.
    const int current = menuNames.indexOf (shownText, false);

    for (int i = 0; i < packs.size(); ++i)
    {
        juce::PopupMenu sub;

        for (const auto& n : filesOfPack.getReference (i))
        {
            const int w = menuNames.indexOf (n, true);

            if (w < 0)
                continue;   // a name the list would not take

            // Ids are positions plus one, because a popup menu returns 0 when it is dismissed. The
            // first name gets id 1.
            sub.addColouredItem (w + 1, n, itemColour (i), true, w == current);
        }

        if (sub.getNumItems() == 0)
            continue;

        // Each sub-menu takes ownership of its icon, so a new one is made per pack. Under another
        // look and feel it stays null.
        std::unique_ptr<juce::DrawablePath> icon;

        if (auto* style = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        {
            icon = std::make_unique<juce::DrawablePath>();
            copyIcon (style->copyIcon, *icon, style->copyIcon.getStrokeType().getStrokeThickness());
        }

        menu.addSubMenu (packs[i].isEmpty() ? juce::String (loosePresetsLabel) : packs[i],
                         sub, true, std::move (icon), false, 0);
    }

    repaint();
}

void PresetsComboBox::listPrograms (juce::AudioProcessor& owner)
{
    setEnabled (true);
    const int currentProgram = owner.getCurrentProgram();
    const auto currentName = owner.getProgramName (currentProgram);

    // The menu is kept while the same processor reports the same current name. Comparing the
    // processor too matters because two plug-ins can both have a program called "Init".
    if (currentName == shownText && programsOf == &owner && menu.getNumItems() > 0)
        return;

    shownText = currentName;
    menu.clear();
    menuNames.clear();
    programsOf = &owner;

    for (int i = 0; i < owner.getNumPrograms(); ++i)
    {
        const auto programName = owner.getProgramName (i);
        menu.addColouredItem (i + 1, programName.isNotEmpty() ? programName : juce::String ("program"),
                              itemColour (i), true, i == currentProgram);
    }

    repaint();
}

void PresetsComboBox::handleMenuResult (int result)
{
    if (result < 1)
        return;

    auto* listed = getListedProcessor();

    if (auto* owner = dynamic_cast<InternalPlugin*> (listed))
    {
        if (! juce::isPositiveAndBelow (result - 1, menuNames.size()))
            return;

        // The id names a preset; where that name stands in the list now is what gets loaded.
        const auto name = menuNames[result - 1];
        // If id 3 stood for "Bass" and a name has since been inserted before it, "Bass" is now at
        // index 3 instead of 2 and is still found. A name that has left the list is loaded by name
        // instead.
        const int index = owner->getPresetNames().indexOf (name, true);

        if (index >= 0)
            owner->loadPresetAtIndex (index);
        else
            owner->loadPreset (name, true);
    }
    else if (listed != nullptr && listed == programsOf)
    {
        if (juce::isPositiveAndBelow (result - 1, listed->getNumPrograms()))
            listed->setCurrentProgram (result - 1);
    }

    repaint();
}

//==============================================================================
void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    // Rebuilding first makes the menu match the processor at the moment of the click.
    rebuildMenu();

    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (this)
                             .withMinimumWidth (getWidth())
                             .withMaximumNumColumns (1)
                             .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));

    juce::Component::SafePointer<PresetsComboBox> safeThis (this);

    showMenuWhenPossible (menu, options, [safeThis] (int result)
    {
        if (auto* chooser = safeThis.getComponent())
            chooser->handleMenuResult (result);
    });
}

void PresetsComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    rebuildMenu();
}

void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // Any thread may report a change; the rebuild belongs to the message thread.
    juce::Component::SafePointer<PresetsComboBox> safeThis (this);

    juce::MessageManager::callAsync ([safeThis]
    {
        if (auto* chooser = safeThis.getComponent())
            chooser->rebuildMenu();
    });
}

//==============================================================================
void PresetsComboBox::resized()
{
    // The height is limited to half the width, so 100 x 80 becomes 100 x 50. setSize calls this
    // method again, and the second call finds the limit met and stops.
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), getWidth() / 2);
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    drawPanelGradient (g, *this);

    g.setFont (fontWithHeight (juce::Font (12.0f), 0.075f));

    auto text = shownText.isNotEmpty() && getListedProcessor() != nullptr ? shownText : juce::String (emptyText);
    auto textColour = findColour (StyleSheet::mainTextColourId);

    if (text.startsWith ("*"))
        textColour = textColour.withRotatedHue (0.1f);

    g.setColour (textColour);
    g.drawText (text, juce::Rectangle<int> (4, 3, getWidth() - 8, getHeight() - 6), juce::Justification::centred, true);

    // The arrow lies in a square at the right edge. For 100 x 20 its side is 20 and it starts at x
    // = 80, which puts the tip at (90, 13) and the upper corners at (86, 9) and (94, 9).
    const float m = (float) juce::jmin (getWidth(), getHeight());
    const float o = (float) getWidth() - m;

    juce::Path arrow;
    arrow.addTriangle (o + 0.5f * m, 0.65f * m, o + 0.7f * m, 0.45f * m, o + 0.3f * m, 0.45f * m);

    g.setColour (findColour (StyleSheet::mainTextColourId).withAlpha (isEnabled() ? 0.15f : 0.15f * 0.3f));
    g.fillPath (arrow);
}
