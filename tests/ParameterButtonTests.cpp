// The parameter button on a real processor's parameter (toggle and momentary, learn, link mode,
// its private parameter) and the tab button.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"

#include "framework/MySharedData.h"
#include "ui/QM_Button.h"
#include "ui/QM_TabButton.h"
#include "ui/StyleSheet.h"

using namespace controltest;

namespace
{
    // Puts a button on the processor's hidden parameter while a recorder listens as the host. The
    // order of the members matters: processor comes first because the initialisers of button and
    // host read it, and it is destroyed after both.
    struct ButtonRig
    {
        explicit ButtonRig (bool momentary)
            : button (processor.hidden), host (processor)
        {
            // True makes the parameter 1 only while the button is held; false makes each click
            // flip it between 0 and 1.
            button.setToggleMode (momentary);
            button.setSize (40, 40);
            // The lambda points back at this rig, so a rig must stay where it was built.
            button.onPress = [this] { ++presses; };
            processor.hidden->setNormalisedValue (0.0f, true);
            // host is already listening when the value is reset, so whatever it has recorded is
            // dropped before a test begins.
            host.clear();
        }

        int index() const   { return processor.hidden->getParameterIndex(); }
        float value() const { return processor.hidden->getCurrentValue(); }

        ParamTestProcessor processor;
        QM_Button button;
        HostRecorder host;
        int presses = 0;
    };

    /** Holds the framework's idea of the pressed mouse buttons for the length of a scope. */
    struct HeldButtons
    {
        explicit HeldButtons (int flags) : saved (juce::ModifierKeys::currentModifiers)
        {
            // currentModifiers is a static of juce, shared by the whole process: code that asks
            // juce rather than the event sees these flags until the destructor puts the old ones
            // back.
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys (flags);
        }

        ~HeldButtons()  { juce::ModifierKeys::currentModifiers = saved; }

        juce::ModifierKeys saved;
    };
}

TEST (ParameterButton, ToggleFlipsInOneGesturePerClick)
{
    ButtonRig rig (false);

    for (float expected : { 1.0f, 0.0f, 1.0f })
    {
        rig.host.clear();
        click (rig.button, { 20, 20 });
        EXPECT_FLOAT_EQ (rig.value(), expected);
        EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");
    }

    EXPECT_EQ (rig.presses, 3);
    EXPECT_EQ (MySharedData::getInstance()->lastTouchedParam.get(), rig.processor.hidden);
}

TEST (ParameterButton, MomentaryIsOnWhileHeld)
{
    ButtonRig rig (true);

    // Press and release are sent apart so that the value and the open gesture can be checked
    // between them. The release carries empty modifiers, as no button is down by then.
    rig.button.mouseDown (mouseAt (rig.button, { 20, 20 }));
    EXPECT_FLOAT_EQ (rig.value(), 1.0f);
    EXPECT_TRUE (rig.processor.hidden->isInGesture());
    rig.button.mouseUp (mouseAt (rig.button, { 20, 20 }, {}));
    EXPECT_FLOAT_EQ (rig.value(), 0.0f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");
    EXPECT_EQ (rig.presses, 1);

    // Switched on from elsewhere (MIDI), a press turns it off and the release only ends the gesture.
    rig.processor.hidden->setNormalisedValue (1.0f, true);
    rig.host.clear();
    click (rig.button, { 20, 20 });
    EXPECT_FLOAT_EQ (rig.value(), 0.0f);
    EXPECT_TRUE (rig.host.isOneGestureWithChanges (rig.index())) << rig.host.events.joinIntoString (", ");
}

TEST (ParameterButton, RightClickAndWaitingForMidiLeaveTheValue)
{
    ButtonRig rig (false);
    juce::StringArray notices;
    MidiLearner::setNotificationHandler ([&notices] (const juce::String& t) { notices.add (t); });

    {
        // The learn menu takes the press (without a display it is not shown).
        HeldButtons right (juce::ModifierKeys::rightButtonModifier);
        click (rig.button, { 20, 20 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    }

    EXPECT_FLOAT_EQ (rig.value(), 0.0f);
    EXPECT_TRUE (rig.host.events.isEmpty()) << rig.host.events.joinIntoString (", ");

    rig.processor.hidden->startLearning();
    // startLearning may have sent a notice of its own; after clearing, notices[0] is the one
    // caused by the click.
    notices.clear();
    click (rig.button, { 20, 20 });
    EXPECT_FLOAT_EQ (rig.value(), 0.0f);
    EXPECT_TRUE (rig.host.events.isEmpty());
    EXPECT_EQ (notices[0], " Waiting for Midi ");
    EXPECT_EQ (rig.presses, 0);

    // The handler refers to the local notices, so it must be removed before the function ends.
    MidiLearner::setNotificationHandler (nullptr);
}

TEST (ParameterButton, LinkModePressOnlyPicksTheParameter)
{
    ButtonRig rig (false);
    auto shared = MySharedData::getInstance();
    shared->lastTouchedParam = nullptr;

    shared->linkMode = true;
    click (rig.button, { 20, 20 });
    // The flag belongs to the shared instance, so it is cleared before anything is checked and
    // does not leak into later tests.
    shared->linkMode = false;

    EXPECT_EQ (shared->lastTouchedParam.get(), rig.processor.hidden);
    EXPECT_FLOAT_EQ (rig.value(), 0.0f);
    EXPECT_TRUE (rig.host.events.isEmpty());
    EXPECT_EQ (rig.presses, 0);
}

TEST (ParameterButton, BindingMakesASwitchAndStyleSetsTheCorners)
{
    MidiParam level ("Level", juce::NormalisableRange<float> (0.0f, 10.0f));
    level.setValueInUnits (7.0f);
    QM_Button button (&level);
    EXPECT_EQ (button.getName(), "Level");
    EXPECT_EQ (button.getTooltip(), "Level");

    MidiParam trigger ("Trigger", juce::NormalisableRange<float> (0.0f, 4.0f));
    trigger.buttonMode = 2;
    button.setParam (&trigger);
    EXPECT_EQ (button.getName(), "Trigger");
    // Binding keeps a button mode that is already set, here 2, and still turns the range 0..4 into
    // whole numbers from 0 to 1. level, which got no mode from the test, ends up with 1.
    EXPECT_EQ (trigger.buttonMode, 2);
    EXPECT_FLOAT_EQ (trigger.getMaxRange().end, 1.0f);
    EXPECT_TRUE (trigger.getValueObject()->isInteger);

    button.setParam (&level);
    EXPECT_EQ (level.buttonMode, 1);

    button.setStyle (0);
    // A property that was not set reads as a void var, which converts to false, so style 0 passes
    // whether it clears the property or does not write it.
    EXPECT_FALSE ((bool) button.getProperties()["square"]);
    button.setStyle (3);
    EXPECT_TRUE ((bool) button.getProperties()["square"]);
}

TEST (ParameterButton, OwnsThePrivateParameterItMakes)
{
    // A weak reference becomes null when its parameter is deleted, so it shows the end of the
    // private parameter without keeping it alive.
    juce::WeakReference<MidiParam> made;

    {
        auto gone = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
        QM_Button button (gone.get());
        // Deleting the parameter leaves the button without one, the state in which
        // getOrCreateParam makes a private parameter.
        gone.reset();

        // Without a parameter the button ignores presses and paints nothing.
        click (button, { 5, 5 });
        button.setSize (30, 30);
        EXPECT_EQ (pixelsDiffering (snapshot (button), juce::Image (juce::Image::ARGB, 30, 30, true)), 0);

        auto* p = button.getOrCreateParam();
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName(), "button");
        EXPECT_EQ (button.getOrCreateParam(), p);
        made = p;

        click (button, { 15, 15 });
        EXPECT_FLOAT_EQ (p->getCurrentValue(), 1.0f);
    }

    // Nothing else referred to it: it went with the button.
    EXPECT_EQ (made.get(), nullptr);

    // Binding another parameter lets the private one go at once.
    MidiParam other ("Other", juce::NormalisableRange<float> (0.0f, 1.0f));
    auto gone = std::make_unique<MidiParam> ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f));
    QM_Button button (gone.get());
    gone.reset();
    made = button.getOrCreateParam();
    button.setParam (&other);
    EXPECT_EQ (made.get(), nullptr);
    EXPECT_EQ (button.getOrCreateParam(), &other);
}

TEST (ParameterButton, ATabClickedByCodeIsReleasedOnceDrawn)
{
    // A click triggered by code shows the tab pressed until it is drawn; a tab that drew itself
    // around Button::paint stayed pressed, its release timer running for good.
    StyleSheet style;
    QM_TabButton tab ("Learn");
    tab.setLookAndFeel (&style);
    tab.setSize (80, 24);
    int clicks = 0;
    tab.onClick = [&clicks] { ++clicks; };

    tab.triggerClick();
    // triggerClick only posts a message, so the click arrives once messages are pumped.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return clicks == 1; }, 3000));
    EXPECT_EQ (tab.getState(), juce::Button::buttonDown);

    snapshot (tab);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return tab.getState() == juce::Button::buttonNormal; }, 3000));
    // Detached before style is destroyed. If the ASSERT above returns early, the tab still goes
    // first because it was declared after style.
    tab.setLookAndFeel (nullptr);
}

TEST (ParameterButton, TabIsOpenTowardsItsPageWhenSelected)
{
    StyleSheet style;
    QM_TabButton tab ("Learn");
    tab.setLookAndFeel (&style);
    tab.setSize (80, 24);
    const auto line = style.findColour (StyleSheet::mainTextColourId);

    tab.setToggleState (false, juce::dontSendNotification);
    // The pixel is in the middle of the bottom row, x = 40 of 80 and y = 23 of 24, where a closed
    // tab shows its line in the main text colour and an open one does not.
    const auto closed = snapshot (tab).getPixelAt (40, 23);
    tab.setToggleState (true, juce::dontSendNotification);
    const auto open = snapshot (tab).getPixelAt (40, 23);

    EXPECT_NEAR (closed.getBrightness(), line.getBrightness(), 0.05f);
    EXPECT_GT (std::abs (open.getBrightness() - line.getBrightness()), 0.3f);

    // With an icon the text moves right of it; without, it is centred: both draw something.
    tab.icon.setPath (style.gridIcon.getPath());
    EXPECT_GT (pixelsDiffering (snapshot (tab), juce::Image (juce::Image::ARGB, 80, 24, true)), 0);
    tab.setLookAndFeel (nullptr);
}
