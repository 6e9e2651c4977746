// The parameter editor panel: narrowing the range, the incoming MIDI, learning from it and the
// list of mappings.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"

#include "framework/MySharedData.h"
#include "ui/ParameterEditor.h"
#include "ui/SettingsWindow.h"

using namespace controltest;

namespace
{
    using Range = juce::NormalisableRange<float>;

    /** Drags one thumb of the panel's range slider as the user does. */
    void dragThumb (ParameterEditor& editor, float fromX, float toX)
    {
        auto& slider = editor.rangeSlider;
        const float y = (float) slider.getHeight() * 0.5f;
        slider.mouseDown (mouseAt (slider, { fromX, y }));
        slider.mouseDrag (mouseAt (slider, { toX, y }, left(), { fromX, y }, true));
        slider.mouseUp (mouseAt (slider, { toX, y }, {}, { fromX, y }, true));
    }

    float xOf (juce::Slider& slider, double value)
    {
        return slider.getPositionOfValue (value);
    }
}

TEST (ParameterEditor, ThumbDragsNarrowTheCurrentRange)
{
    MidiParam p ("Cutoff", Range (0.0f, 100.0f));
    p.setCurrentRange (0.0f, 100.0f);
    ParameterEditor editor (&p);
    auto& slider = editor.rangeSlider;
    EXPECT_DOUBLE_EQ (slider.getMinValue(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaxValue(), 100.0);

    // The upper thumb pulled to the left end keeps a tenth of the range.
    dragThumb (editor, xOf (slider, 100.0), xOf (slider, 0.0) - 20.0f);
    EXPECT_FLOAT_EQ (p.getCurrentRange().start, 0.0f);
    EXPECT_NEAR (p.getCurrentRange().end, 10.0f, 1e-3f);

    // The lower thumb pushed past the upper one leaves a hundredth between them.
    dragThumb (editor, xOf (slider, 100.0), xOf (slider, 100.0) + 20.0f);   // upper back to the top
    EXPECT_NEAR (p.getCurrentRange().end, 100.0f, 1e-3f);
    dragThumb (editor, xOf (slider, 0.0), xOf (slider, 100.0) + 20.0f);
    EXPECT_NEAR (p.getCurrentRange().start, 99.0f, 1e-3f);
    EXPECT_NEAR (p.getCurrentRange().end, 100.0f, 1e-3f);

    // Value changes outside a drag (the panel setting its thumbs, a release) change nothing.
    slider.setMinValue (20.0, juce::sendNotificationSync);
    slider.setMaxValue (50.0, juce::sendNotificationSync);
    EXPECT_NEAR (p.getCurrentRange().start, 99.0f, 1e-3f);
    EXPECT_NEAR (p.getCurrentRange().end, 100.0f, 1e-3f);
}

TEST (ParameterEditor, ShowsIncomingMidiAndLearnsTheSelectedMessage)
{
    ParamTestProcessor processor;
    processor.setAsMasterProcessor (true);
    processor.prepareToPlay (48000.0, 256);
    ParameterEditor editor (processor.drive);

    // The audio thread hands the message over; the monitor's tick takes it into the ring.
    const auto cc = juce::MidiMessage::controllerEvent (2, 21, 90);
    runBlock (processor, midiOf (cc));
    editor.monitor.timerCallback();
    EXPECT_TRUE (editor.monitor.getNewestMessage().isController());
    EXPECT_EQ (editor.monitor.getNewestMessage().getControllerNumber(), 21);

    // Nothing selected, or a message that cannot drive a parameter: learn adds nothing.
    editor.learnSelected();
    EXPECT_TRUE (processor.drive->getMapEntries().isEmpty());

    for (const auto& m : { juce::MidiMessage::programChange (1, 4), juce::MidiMessage::pitchWheel (1, 9000) })
    {
        editor.monitor.selectedMessage = m;
        editor.learnSelected();
        EXPECT_TRUE (processor.drive->getMapEntries().isEmpty()) << m.getDescription();
    }

    // Row 1 shows the newest message: click it, then "learn".
    editor.monitor.setBounds (4, 120, 200, 200);
    editor.monitor.mouseDown (mouseAt (editor.monitor, { 10.0f, (float) MidiMonitor::rowSpacing + 5.0f }));
    ASSERT_TRUE (editor.monitor.selectedMessage.isController());
    editor.learnButton.triggerClick();
    testhelpers::pumpMessages (30);

    ASSERT_EQ (processor.drive->getMapEntries().size(), 1);
    EXPECT_EQ (processor.drive->getMapEntries()[0]->message.getControllerNumber(), 21);

    // The learned controller now drives the parameter.
    runBlock (processor, midiOf (juce::MidiMessage::controllerEvent (2, 21, 127)));
    EXPECT_FLOAT_EQ (processor.drive->getValue(), 1.0f);
    runBlock (processor, midiOf (juce::MidiMessage::controllerEvent (2, 21, 0)));
    EXPECT_FLOAT_EQ (processor.drive->getValue(), 0.0f);
    processor.releaseResources();
}

TEST (ParameterEditor, MappingRowsArePickedWhereTheyAreDrawn)
{
    // Rows are 20 pixels high, 22 apart, from y = 2.
    const std::pair<int, int> rows[] = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { 2, 0 }, { 21, 0 }, { 22, -1 },
                                         { 23, -1 }, { 24, 1 }, { 43, 1 }, { 45, -1 }, { 46, 2 } };

    for (const auto& [y, row] : rows)
        EXPECT_EQ (ParameterEditor::MidiMapUI::getRowAt (y), row) << y;

    MidiParam p ("Drive", Range (0.0f, 1.0f));
    p.addMapEntry (new MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 64), static_cast<const juce::MidiInput*> (nullptr)));
    p.addMapEntry (new MidiMapEntry (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), static_cast<const juce::MidiInput*> (nullptr)));
    ParameterEditor::MidiMapUI list (&p);
    list.setSize (200, 200);

    auto fineMarks = [&p]
    {
        return juce::String (p.getMapEntries()[0]->fine ? "F" : "-") + (p.getMapEntries()[1]->fine ? "F" : "-");
    };

    // Between the rows and below the last one nothing is picked.
    for (int y : { 23, 60, 150 })
        list.mouseDown (mouseAt (list, { 10.0f, (float) y }));

    EXPECT_EQ (fineMarks(), "--");

    list.mouseDown (mouseAt (list, { 10.0f, 30.0f }));
    EXPECT_EQ (fineMarks(), "-F");
    list.mouseDown (mouseAt (list, { 10.0f, 10.0f }));
    EXPECT_EQ (fineMarks(), "FF");
    list.mouseDown (mouseAt (list, { 10.0f, 30.0f }));
    EXPECT_EQ (fineMarks(), "F-");
}

TEST (ParameterEditor, ClosesWhenItsParameterGoes)
{
    auto p = std::make_unique<MidiParam> ("Drive", Range (0.0f, 1.0f));
    juce::Component top;
    top.setSize (800, 600);
    juce::Component opener;
    top.addAndMakeVisible (opener);

    auto* window = ParameterEditor::openFor (p.get(), &opener);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getParentComponent(), &top);
    juce::Component::SafePointer<juce::Component> watch (window);

    auto* editor = dynamic_cast<ParameterEditor*> (dynamic_cast<SettingsWindow*> (window)->getContent());
    ASSERT_NE (editor, nullptr);

    // While the parameter lives the panel stays.
    testhelpers::pumpMessages (250);
    EXPECT_NE (watch.getComponent(), nullptr);

    p.reset();
    editor->learnSelected();
    dragThumb (*editor, 5.0f, 90.0f);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return watch.getComponent() == nullptr; }, 2000));
}
