// The right-click menu of the parameter slider: its items and ids, and what each result does to
// the parameter, the learn state and the processor.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"

#include "ui/CustomMenuItem.h"
#include "ui/ParameterEditor.h"
#include "ui/QM_Slider.h"
#include "ui/SettingsWindow.h"

using namespace controltest;

namespace
{
    using Range = juce::NormalisableRange<float>;

    /** One line per entry of a menu level: "id text", with " [x]" when ticked and " >" for a
        sub-menu; custom rows show their own text. */
    juce::StringArray entriesOf (const juce::PopupMenu& menu)
    {
        juce::StringArray lines;

        // Without its second argument the iterator stays on this level, so a sub-menu gives one
        // line ending in " >" and its own items are not listed.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.isSeparator)
            {
                lines.add ("---");
                continue;
            }

            auto text = item.text;

            // The cast gives null for an ordinary item, which has no custom component, and the
            // item's own text stays.
            if (auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get()))
                text = custom->getText();

            // The tick comes before the sub-menu mark; a ticked base key, for example, reads
            // "60003 Eb [x]".
            lines.add (juce::String (item.itemID) + " " + text + (item.isTicked ? " [x]" : "")
                       + (item.subMenu != nullptr ? " >" : ""));
        }

        return lines;
    }

    // The result points into an item of the given menu and is valid only while that menu lives. It
    // is null when no item on this level has the name, or when the item with that name has no
    // sub-menu, so callers that dereference it at once rely on the item being there.
    const juce::PopupMenu* subMenuNamed (const juce::PopupMenu& menu, const juce::String& name)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text == name)
                return it.getItem().subMenu.get();

        return nullptr;
    }

    bool isTicked (const juce::PopupMenu& menu, int id)
    {
        // The second argument makes the search go into sub-menus. The first item with the id
        // decides, and an id that is not in the menu gives false just like an unticked item.
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID == id)
                return it.getItem().isTicked;

        return false;
    }

    /** The 12-bit mask of a list of pitch classes. */
    int maskOf (std::initializer_list<int> classes)
    {
        // Bit n stands for pitch class n: { 0, 3, 5, 6, 7, 10 } gives 1 + 8 + 32 + 64 + 128 + 1024
        // = 1257.
        int mask = 0;
        for (int c : classes)
            mask |= 1 << c;
        return mask;
    }

    // Collects the learner's notices for the length of a scope. The handler holds this object's
    // address, so the object must not move; the destructor removes the handler even when an ASSERT
    // leaves the test early.
    struct Notices
    {
        Notices()   { MidiLearner::setNotificationHandler ([this] (const juce::String& t) { texts.add (t); }); }
        ~Notices()  { MidiLearner::setNotificationHandler (nullptr); }
        juce::StringArray texts;
    };
}

//==============================================================================
TEST (ParameterMenu, DevelopersSeeDiagnosticsFirst)
{
    MidiParam p ("Cutoff", Range (20.0f, 20000.0f));
    p.setUnits ("Hz");
    p.setValueInUnits (1000.0f);

    const auto plain = entriesOf (QM_Slider::buildParameterMenu (&p, false));
    EXPECT_EQ (plain[0], "0 Learn >");

    const auto developer = entriesOf (QM_Slider::buildParameterMenu (&p, true));
    const juce::StringArray expected
    {
        "1111 Cutoff(Cutoff)",
        "1112 range: [20 20000] / [20 20000]",
        "1113 units: Hz",
        "1114 skew: 1",
        "1115 val: 1000 Prop: " + juce::String (p.getValue()),
        "1120 DEBUG Param",
        "---",
        "0 Learn >"
    };

    // Only the first eight lines are compared, up to and including "Learn". juce::StringArray
    // returns an empty string past its end, so a menu that is too short fails the comparison
    // instead of reading out of bounds.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (developer[i], expected[i]) << i;

    // A linked copy names its master; the debug item shows and flips the value's debug flag.
    p.isMaster = true;
    MidiParam copy ("Copy", &p);
    ASSERT_EQ (copy.getMasterParam(), &p);
    QM_Slider slider (&copy);
    // Choosing the debug item flips the flag of the copy's value, which is why the same item
    // appears ticked in the menu built next.
    QM_Slider::handleParameterMenuResult (QM_Slider::debugItem, &slider);

    const auto linked = entriesOf (QM_Slider::buildParameterMenu (&copy, true));
    // The master line comes after the value line, so it takes index 5 and moves the debug item
    // from 5 to 6 and the separator to 7.
    EXPECT_EQ (linked[5], "1117 master: Cutoff");
    EXPECT_EQ (linked[6], "1120 DEBUG Param [x]");
    EXPECT_EQ (linked[7], "---");
}

TEST (ParameterMenu, ItemsAfterLearnFollowTheRangeSets)
{
    struct Case { bool tempo, pitch, baseKey; juce::StringArray after; };

    // With one range set the item is plainly "Quantization", whichever set it is; with both, the
    // two items need "Beat" and "Pitch" to tell them apart. "Base Key" comes with the pitch set's
    // last argument.
    const Case cases[] =
    {
        { false, false, false, { "11 Mix Mods", "12 Invert", "13 Parameter Editor" } },
        { false, true,  false, { "0 Quantization >", "11 Mix Mods", "12 Invert", "13 Parameter Editor" } },
        { true,  false, false, { "0 Quantization >", "11 Mix Mods", "12 Invert", "13 Parameter Editor" } },
        { true,  true,  true,  { "0 Beat Quantization >", "0 Pitch Quantization >", "0 Base Key >",
                                 "11 Mix Mods", "12 Invert", "13 Parameter Editor" } },
    };

    for (const auto& c : cases)
    {
        // Each case needs a new parameter, because range sets added for one case would still be
        // there in the next.
        MidiParam p ("Rate", Range (0.0f, 1.0f));

        if (c.tempo)
            p.setRangeForMode (1, Range (0.015625f, 4.0f));

        if (c.pitch)
            p.setRangeForMode (2, Range (-24.0f, 24.0f), 0, c.baseKey);

        auto lines = entriesOf (QM_Slider::buildParameterMenu (&p, false));
        EXPECT_EQ (lines[0], "0 Learn >");
        // With "Learn" taken off, the whole remainder is compared, so an extra item fails as well
        // as an absent or misplaced one.
        lines.remove (0);
        EXPECT_EQ (lines, c.after) << lines.joinIntoString (" | ");
    }

    // The learn sub-menu is the parameter's own learn menu.
    MidiParam p ("Rate", Range (0.0f, 1.0f));
    // The temporary menu lives until the end of this full expression, long enough for entriesOf to
    // read the sub-menu inside it.
    const auto learn = entriesOf (*subMenuNamed (QM_Slider::buildParameterMenu (&p, false), "Learn"));
    EXPECT_EQ (learn, juce::StringArray ({ "221 Add Midi Trigger", "223 Add Keyboard Trigger", "222 Clear Triggers" }));

    // Twelve base keys, the current one ticked.
    p.setRangeForMode (2, Range (-24.0f, 24.0f), 3, true);
    // A base key's id is 60000 plus the key, so key 3 ticks 60003. One-letter names are padded
    // with a space to two characters.
    const auto keys = entriesOf (*subMenuNamed (QM_Slider::buildParameterMenu (&p, false), "Base Key"));
    EXPECT_EQ (keys, juce::StringArray ({ "60000 C ", "60001 C#", "60002 D ", "60003 Eb [x]", "60004 E ", "60005 F ",
                                          "60006 F#", "60007 G ", "60008 Ab", "60009 A ", "60010 Bb", "60011 B " }));
}

TEST (ParameterMenu, RhythmAndScaleIdsCarryTheirModeAndMask)
{
    EXPECT_EQ (entriesOf (buildQuantizeMenu (0, false)),
               juce::StringArray ({ "50000 none [x]", "50002 dotted", "50003 straight", "50004 triplets",
                                    "50005 common", "50006 all ints" }));
    // A negative mode ticks "none" just as 0 does; any of the listed modes ticks the id 50000 plus
    // the mode.
    EXPECT_TRUE (isTicked (buildQuantizeMenu (-1, false), 50000));
    EXPECT_TRUE (isTicked (buildQuantizeMenu (4, false), 50004));

    // Each scale's id is 40000 plus the mask of its pitch classes counted from the base key.
    const std::pair<const char*, int> scales[] =
    {
        { "none",          maskOf ({ 0 }) },
        { "semis",         maskOf ({ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }) },
        { "major",         maskOf ({ 0, 2, 4, 5, 7, 9, 11 }) },
        { "minor",         maskOf ({ 0, 2, 3, 5, 7, 8, 10 }) },
        { "maj pent",      maskOf ({ 0, 2, 4, 7, 9 }) },
        { "min pent",      maskOf ({ 0, 3, 5, 7, 10 }) },
        { "maj blue",      maskOf ({ 0, 2, 3, 4, 7, 9 }) },
        { "min blue",      maskOf ({ 0, 3, 5, 6, 7, 10 }) },
        { "spanish",       maskOf ({ 0, 1, 4, 5, 7, 8, 10 }) },
        { "gypsy",         maskOf ({ 0, 1, 4, 5, 7, 8, 11 }) },
        { "mixolydian",    maskOf ({ 0, 2, 4, 5, 7, 9, 10 }) },
        { "dorian",        maskOf ({ 0, 2, 3, 5, 7, 9, 10 }) },
        { "phrygian",      maskOf ({ 0, 1, 3, 5, 7, 8, 10 }) },
        { "locrian",       maskOf ({ 0, 1, 3, 5, 6, 8, 10 }) },   // not Lydian's 0 2 4 6 7 9 11
        { "whole tone",    maskOf ({ 0, 2, 4, 6, 8, 10 }) },
        { "diminished",    maskOf ({ 0, 2, 3, 5, 6, 8, 9, 11 }) },
        { "half Dim",      maskOf ({ 0, 1, 3, 4, 6, 7, 9, 10 }) },
        { "Mel Minor Asc", maskOf ({ 0, 2, 3, 5, 7, 9, 11 }) },
    };

    juce::StringArray expected;
    // The expected ids are built from the masks: major is 1 + 4 + 16 + 32 + 128 + 512 + 2048 =
    // 2741, hence "42741 major".
    for (const auto& s : scales)
        expected.add (juce::String (40000 + s.second) + " " + s.first);

    // No scale has the mask -7, so no line carries " [x]" and the lists can be compared as plain
    // text.
    EXPECT_EQ (entriesOf (buildQuantizeMenu (-7, true)), expected);
    EXPECT_EQ (maskOf ({ 0, 1, 3, 5, 6, 8, 10 }), 1387);
    EXPECT_TRUE (isTicked (buildQuantizeMenu (1387, true), 41387));
    // 42773 would be the id for Lydian's classes, whose mask is 1 + 4 + 16 + 64 + 128 + 512 + 2048
    // = 2773.
    EXPECT_FALSE (isTicked (buildQuantizeMenu (1387, true), 42773));
}

TEST (ParameterMenu, QuantisationChoicesReachTheValue)
{
    MidiParam p ("Pitch", Range (0.0f, 1.0f));
    p.setRangeForMode (1, Range (0.015625f, 4.0f));
    p.setRangeForMode (2, Range (-24.0f, 24.0f), 0, true);
    QM_Slider slider (&p);

    // The menu is built anew on each call, because its ticks show the parameter as it was at the
    // time of building. The item has this name only while the tempo set exists beside the pitch
    // set.
    auto pitchTicks = [&p] (int id)
    {
        return isTicked (*subMenuNamed (QM_Slider::buildParameterMenu (&p, false), "Pitch Quantization"), id);
    };

    QM_Slider::handleParameterMenuResult (40000 + 1257, &slider);   // min blue
    // The mask is the id less 40000. Choosing a scale also makes the pitch set the current one,
    // which the unit "semis" shows.
    EXPECT_EQ (p.getValueObject()->pitchMask, 1257);
    EXPECT_EQ (p.getUnits(), "semis");
    EXPECT_TRUE (pitchTicks (41257));
    // 40669 is 40000 plus 1 + 4 + 8 + 16 + 128 + 512, a scale close to the chosen one that must
    // stay unticked.
    EXPECT_FALSE (pitchTicks (40669));   // maj blue

    QM_Slider::handleParameterMenuResult (60007, &slider);
    EXPECT_EQ (p.getValueObject()->rangeSets[ParameterValueObject::pitchSet].baseKey, 7);

    // A rhythm mode selects the tempo set; "all ints" only makes the value whole.
    QM_Slider::handleParameterMenuResult (50004, &slider);
    EXPECT_EQ (p.getValueObject()->tempoQuantization, 4);
    EXPECT_EQ (p.getUnits(), "meas");

    QM_Slider::handleParameterMenuResult (50006, &slider);
    EXPECT_TRUE (p.getValueObject()->isInteger);
    // The whole-number choice leaves the rhythm mode at 4, so the tick below stays on 50004 and
    // does not move to 50006.
    EXPECT_EQ (p.getValueObject()->tempoQuantization, 4);
    // The menu needs a name of its own here: beat refers to a sub-menu inside it and is used in
    // later statements.
    const auto menu = QM_Slider::buildParameterMenu (&p, false);
    const auto& beat = *subMenuNamed (menu, "Beat Quantization");
    EXPECT_TRUE (isTicked (beat, 50004));
    EXPECT_FALSE (isTicked (beat, 50006));
}

TEST (ParameterMenu, LearnKeysInversionAndIdsWithoutAnEffect)
{
    Notices notices;
    MidiParam p ("Crossfade", Range (0.0f, 1.0f));
    QM_Slider slider (&p);
    p.setNormalisedValue (0.25f, true);

    QM_Slider::handleParameterMenuResult (MidiLearner::addKeyTriggerItem, &slider);
    EXPECT_TRUE (p.isKeyLearning());
    // Comparing the whole array also shows that starting to learn a key sends exactly one notice.
    EXPECT_EQ (notices.texts, juce::StringArray ({ "Press any key to map it to this parameter" }));

    // Any case of "crossfade" gets the plain inversion item.
    EXPECT_TRUE (entriesOf (QM_Slider::buildParameterMenu (&p, false)).contains ("12 Hamster Style (inverted)"));
    QM_Slider::handleParameterMenuResult (QM_Slider::invertItem, &slider);
    EXPECT_TRUE (p.isOrientationInverted());
    EXPECT_TRUE (entriesOf (QM_Slider::buildParameterMenu (&p, false)).contains ("12 Hamster Style (inverted) [x]"));
    // The item toggles, so a second choice brings back the normal orientation.
    QM_Slider::handleParameterMenuResult (QM_Slider::invertItem, &slider);
    EXPECT_FALSE (p.isOrientationInverted());

    MidiParam other ("Level", Range (0.0f, 1.0f));
    EXPECT_TRUE (entriesOf (QM_Slider::buildParameterMenu (&other, false)).contains ("12 Invert"));

    // Information items, the mapped key and unknown ids change nothing.
    const float before = p.getValue();
    const auto debugBefore = p.getValueObject()->debug;

    // 0 is also what a juce popup menu returns when it is dismissed. The debug item 1120 is left
    // out on purpose, since it does flip the flag compared below.
    for (int id : { 0, -1, 1111, 1112, 1113, 1114, 1115, 1117, 9999, 3, 4, 29999, 70000 })
        QM_Slider::handleParameterMenuResult (id, &slider);

    EXPECT_FLOAT_EQ (p.getValue(), before);
    EXPECT_EQ (p.getValueObject()->debug, debugBefore);
    EXPECT_FALSE (p.isOrientationInverted());
    // 1 is the mask of pitch class 0 alone, the one that the scale "none" has.
    EXPECT_EQ (p.getValueObject()->pitchMask, 1);
}

TEST (ParameterMenu, LearningACcThroughTheMenuLetsThatCcMoveTheParameter)
{
    Notices notices;
    ParamTestProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    QM_Slider slider (processor.drive);

    QM_Slider::handleParameterMenuResult (MidiLearner::addMidiTriggerItem, &slider);
    EXPECT_TRUE (processor.drive->isLearning());
    EXPECT_EQ (notices.texts[0], " Waiting for Midi ");

    runBlock (processor, midiOf (juce::MidiMessage::controllerEvent (1, 74, 100)));
    // The mapping need not be there when the block returns, so messages are pumped until it
    // appears. The ASSERT stops the test if it does not, as everything after this depends on it.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return processor.drive->getMapEntries().size() == 1; }, 3000));
    EXPECT_FALSE (processor.drive->isLearning());

    // The menu now lists the mapping.
    const auto learn = entriesOf (*subMenuNamed (QM_Slider::buildParameterMenu (processor.drive, false), "Learn"));
    // The first mapping has id 3, and its text describes the very message that was learned,
    // including its value 100.
    EXPECT_TRUE (learn.contains ("3 " + juce::MidiMessage::controllerEvent (1, 74, 100).getDescription())) << learn.joinIntoString (" | ");

    // 64 comes last on purpose: it leaves the parameter at 64 / 127, about 0.504, so a later
    // message of 127 that still got through would be seen as a jump to 1.
    for (int value : { 127, 0, 64 })
    {
        runBlock (processor, midiOf (juce::MidiMessage::controllerEvent (1, 74, value)));
        EXPECT_NEAR (processor.drive->getValue(), (float) value / 127.0f, 0.01f) << value;
    }

    // Another controller does nothing; clearing the triggers forgets the mapping.
    runBlock (processor, midiOf (juce::MidiMessage::controllerEvent (1, 75, 127)));
    EXPECT_NEAR (processor.drive->getValue(), 64.0f / 127.0f, 0.01f);

    QM_Slider::handleParameterMenuResult (MidiLearner::clearTriggersItem, &slider);
    runBlock (processor, midiOf (juce::MidiMessage::controllerEvent (1, 74, 127)));
    EXPECT_NEAR (processor.drive->getValue(), 64.0f / 127.0f, 0.01f);
    processor.releaseResources();
}

TEST (ParameterMenu, ParameterEditorItemOpensThePanelForTheParameter)
{
    MidiParam p ("Level", Range (0.0f, 1.0f));
    juce::Component window;
    window.setSize (600, 500);
    QM_Slider slider (&p);
    window.addAndMakeVisible (slider);

    QM_Slider::handleParameterMenuResult (QM_Slider::parameterEditorItem, &slider);

    SettingsWindow* opened = nullptr;
    // The slider is a child of the same window, so the panel is found by its type.
    for (auto* child : window.getChildren())
        if (auto* sw = dynamic_cast<SettingsWindow*> (child))
            opened = sw;

    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (opened->getTitle(), "Parameter");
    auto* editor = dynamic_cast<ParameterEditor*> (opened->getContent());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getParam(), &p);

    // A juce component does not delete its children, so the panel has to be taken out and deleted
    // by hand.
    window.removeChildComponent (opened);
    delete opened;
}

TEST (ParameterMenu, LinkSourceParametersAreOfferedAndLinked)
{
    ParamTestProcessor source;
    MidiParam p ("Mod Amount", Range (0.0f, 1.0f));
    QM_Slider slider (&p);
    slider.linkSource = &source;

    // The slider's own click menu carries the source's parameters under "Parameter".
    const auto menu = slider.buildMenuForClick();
    const auto* links = subMenuNamed (menu, "Parameter");
    ASSERT_NE (links, nullptr);

    // The index is searched for, so the test does not depend on the order of the processor's
    // parameters. If drive were not among them the loop would end at the count and the ASSERT
    // below would fail.
    int driveIndex = 0;
    while (driveIndex < source.getNumParams() && source.getParam (driveIndex) != source.drive)
        ++driveIndex;

    ASSERT_LT (driveIndex, source.getNumParams());
    // An item's id is firstMenuItemId plus the index of the parameter in the source.
    QM_Slider::handleParameterMenuResult (ObjectWithParamArray::firstMenuItemId + driveIndex, &slider);

    // It now shares the drive's value; a name starting with "Mod" keeps its own name.
    EXPECT_EQ (p.getValueObject(), source.drive->getValueObject());
    EXPECT_EQ (p.getName(), "Mod Amount");
    EXPECT_TRUE (isTicked (*subMenuNamed (slider.buildMenuForClick(), "Parameter"), ObjectWithParamArray::firstMenuItemId + driveIndex));

    // Indices past the end make parameters on demand.
    const int past = source.getNumParams() + 2;
    // The index lies two beyond the first free one, so the source has to make a parameter there
    // and not merely append the next.
    QM_Slider::handleParameterMenuResult (ObjectWithParamArray::firstMenuItemId + past, &slider);
    ASSERT_NE (source.getParam (past), nullptr);
    EXPECT_EQ (p.getValueObject(), source.getParam (past)->getValueObject());
}
