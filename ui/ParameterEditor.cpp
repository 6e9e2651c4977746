/*
 * Edits one parameter through a range slider, a MIDI monitor and a mapping list, which all work on
 * the same weakly held MidiParam. A drag of a thumb goes through rangeChanged to the parameter's
 * current range. A message picked in the monitor goes through learnSelected into the parameter's
 * mappings, which the list reads afresh on each paint. Since the parameter can go at any time,
 * each handler fetches the pointer again and does nothing when it is null.
 */
#include "ui/ParameterEditor.h"
#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"
#include "framework/MidiParam.h"

ParameterEditor::ParameterEditor (MidiParam* p)
    : mapList (p),
      param (p)
{
    monitor.startTimer (monitorTimerMs);

    if (p != nullptr)
    {
        const auto maximum = p->getMaxRange();
        const auto current = p->getCurrentRange();
        // The interval of 0 lets the thumbs move without steps. With a null parameter this block
        // is skipped and the slider keeps its default range.
        rangeSlider.setRange (maximum.start, maximum.end, 0.0);
        rangeSlider.setMinValue (current.start, juce::dontSendNotification);
        rangeSlider.setMaxValue (current.end, juce::sendNotification);
    }

    rangeSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 10, 10);

    // Only the user's drags narrow the range; setting the thumbs above must not. A thumb reports
    // its moves asynchronously, so the end of a drag applies the final position itself.
    rangeSlider.onDragStart = [this] { thumbDragged = true; };
    rangeSlider.onDragEnd = [this] { rangeChanged(); thumbDragged = false; };
    rangeSlider.onValueChange = [this] { rangeChanged(); };
    learnButton.onClick = [this] { learnSelected(); };

    addAndMakeVisible (rangeSlider);
    addAndMakeVisible (learnButton);
    addAndMakeVisible (monitor);
    addAndMakeVisible (mapList);

    // The children are members and already added here, so the resize lays them out at once.
    setSize (420, 400);
    startTimer (monitorTimerMs);
}

ParameterEditor::~ParameterEditor()
{
    stopTimer();
    monitor.stopTimer();
}

MidiParam* ParameterEditor::getParam() const
{
    return param.get();
}

void ParameterEditor::resized()
{
    // Fixed positions except for the split: at the initial width of 420 the monitor spans x = 4 to
    // 206 and the list starts at 210 with a width of 202.
    rangeSlider.setBounds (10, 10, 100, 20);
    learnButton.setBounds (10, 100, 60, 20);
    monitor.setBounds (4, 120, getWidth() / 2 - 8, 200);
    mapList.setBounds (getWidth() / 2, 120, getWidth() / 2 - 8, 200);
}

void ParameterEditor::timerCallback()
{
    // Without its parameter the panel has nothing to edit: hiding it closes its window.
    if (param.get() == nullptr && isVisible())
    {
        stopTimer();
        setVisible (false);
    }
}

void ParameterEditor::rangeChanged()
{
    auto* p = param.get();

    if (p == nullptr || ! thumbDragged)
        return;

    // Thumb positions become proportions of the slider, limited so that the range keeps some
    // width. Thumbs at 0.02 and 0.05 give 0.02 to 0.1, as the upper end never goes below 0.1. Both
    // at 0.4 give 0.4 to 0.41.
    const float lo = juce::jlimit (0.0f, 0.99f, (float) rangeSlider.valueToProportionOfLength (rangeSlider.getMinValue()));
    float hi = juce::jlimit (0.1f, 1.0f, (float) rangeSlider.valueToProportionOfLength (rangeSlider.getMaxValue()));

    if (lo >= hi)
        hi = lo + 0.01f;

    const auto& range = p->getNormalisableRange();
    const float a = range.convertFrom0to1 (lo);
    const float b = range.convertFrom0to1 (hi);

    // The proportions pass through the parameter's own conversion, so its skew applies. If that
    // does not leave the ends in rising order, the current range stays as it was.
    if (a < b)
        p->setCurrentRange (a, b);

    repaint();
}

void ParameterEditor::learnSelected()
{
    auto* p = param.get();
    const auto selected = monitor.selectedMessage;

    // Other kinds of message, such as pitch bend, are ignored, and so is a monitor with no usable
    // selection.
    if (p == nullptr || ! (selected.isController() || selected.isNoteOnOrOff()))
        return;

    p->addMapEntry (new MidiMapEntry (selected, static_cast<const juce::MidiInput*> (nullptr)));
    mapList.repaint();
}

juce::Component* ParameterEditor::openFor (MidiParam* p, juce::Component* opener)
{
    if (p == nullptr)
        return nullptr;

    // A component without a parent is its own top-level component, which is how the test below
    // recognises an opener that is in no window.
    auto* top = opener != nullptr ? opener->getTopLevelComponent() : nullptr;

    if (top == opener)
        top = nullptr;   // an opener without a window of its own: the panel goes on the desktop

    if (top == nullptr && ! DisplayWindow::canShowOnDesktop())
        return nullptr;

    auto* window = new SettingsWindow ("Parameter", new ParameterEditor (p), 1.25f);

    if (top != nullptr)
    {
        top->addAndMakeVisible (window);
        window->setCentrePosition (top->getLocalBounds().getCentre());
    }
    else
    {
        SettingsWindow::moveToDesktop (window);
    }

    return window;
}

//==============================================================================
ParameterEditor::MidiMapUI::MidiMapUI (MidiParam* p)
    : param (p)
{
}

ParameterEditor::MidiMapUI::~MidiMapUI() = default;

// Only the y position is judged, so the result can lie past the last mapping and the caller must
// check it. With these constants y = 2 to 21 is row 0, y = 22 and 23 are the gap (-1), and y = 24
// starts row 1.
int ParameterEditor::MidiMapUI::getRowAt (int y)
{
    const int offset = y - firstRowY;

    if (offset < 0 || offset % rowPitch >= rowHeight)
        return -1;

    return offset / rowPitch;
}

void ParameterEditor::MidiMapUI::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::deepColourId));

    auto* p = param.get();

    if (p == nullptr)
        return;

    g.setFont (juce::Font (12.0f));
    int y = firstRowY;

    for (auto* entry : p->getMapEntries())
    {
        g.setColour (entry->fine ? juce::Colours::green : juce::Colours::white);
        g.drawText (entry->message.getDescription(), 4, y, getWidth() - 8, rowHeight, juce::Justification::centredLeft, true);
        y += rowPitch;
    }
}

void ParameterEditor::MidiMapUI::mouseDown (const juce::MouseEvent& e)
{
    auto* p = param.get();

    if (p == nullptr)
        return;

    const int row = getRowAt (e.y);
    auto& entries = p->getMapEntries();

    if (! juce::isPositiveAndBelow (row, entries.size()))
        return;

    // Message and flag are copied first, so the call does not depend on what setFine does to the
    // entries.
    const auto message = entries[row]->message;
    const bool fine = entries[row]->fine;
    p->setFine (message, ! fine);
    repaint();
}
