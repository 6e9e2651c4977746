/*
 * Shows the shared play head's tempo and current beat, and sets the tempo from two taps or from
 * typed text. Both components poll the play head on a shared 50 ms tick and compare it with what
 * they showed last. Taps and typed tempos are written to the play head alone, and the label and
 * the beat cells pick up the result from there on a later tick.
 */
#include "editor/MetronomeWidget.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

MetronomeDisplay::MetronomeDisplay()
    : sharedData (MySharedData::getInstance())
{
    ticks->add (this, *this, [this] { tick(); });
}

MetronomeDisplay::~MetronomeDisplay()
{
    // The tick's lambda holds this, so it has to be unregistered before the object goes.
    ticks->remove (this);
}

void MetronomeDisplay::tick()
{
    const auto beat = getBeat();

    // shown starts at -1 cells, which getBeat() never returns, so the first tick always repaints.
    if (beat.numCells != shown.numCells || beat.current != shown.current)
    {
        shown = beat;
        repaint();
    }
}

MetronomeDisplay::Beat MetronomeDisplay::getBeat() const
{
    const auto position = sharedData->playHead.getCurrentPosition();

    if (position.getBpm().orFallback (0.0) == 0.0)
        return {};

    const int n = juce::jmax (1, position.getTimeSignature() ? position.getTimeSignature()->numerator : 4);
    const double ppq = position.getPpqPosition().orFallback (0.0);
    // The second % n keeps positions before zero in range: in 4/4 a position of 5.7 gives beat 1,
    // and -0.5 floors to -1, which becomes 3.
    const int current = ((int) std::floor (ppq) % n + n) % n;
    return { n, current };
}

void MetronomeDisplay::paint (juce::Graphics& g)
{
    const auto beat = getBeat();

    if (beat.numCells == 0)
        return;

    const float cell = (float) getWidth() / (float) beat.numCells;
    auto colour = findColour (StyleSheet::accentColourId);
    const auto seed = getLookAndFeel().findColour (StyleSheet::seedColourId);

    // colour carries over from cell to cell, so each further beat is shifted a little more in hue
    // and is darker than the one before.
    for (int j = 0; j <= beat.current; ++j)
    {
        colour = colour.withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
        const juce::Rectangle<float> box ((float) j * cell, 0.0f, cell - 1.0f, (float) getHeight());

        g.setColour (colour);
        g.fillRect (box);

        if (seed.getBrightness() >= 0.5f)
        {
            g.setColour (seed.withMultipliedBrightness (0.5f));
            g.drawRect (box, 1.0f);
        }
    }
}

//==============================================================================
MetronomeWidget::MetronomeWidget()
    : sharedData (MySharedData::getInstance())
{
    addAndMakeVisible (tapButton);
    tapButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (StyleSheet::mainTextColourId));
    tapButton.addListener (this);

    addAndMakeVisible (display);

    addAndMakeVisible (tempoLabel);
    tempoLabel.setText ("120", juce::dontSendNotification);
    tempoLabel.setEditable (true, false, false);
    tempoLabel.addListener (this);

    ticks->add (this, *this, [this] { tick (juce::Time::getMillisecondCounterHiRes()); });
}

MetronomeWidget::~MetronomeWidget()
{
    ticks->remove (this);
    tapButton.removeListener (this);
    tempoLabel.removeListener (this);
}

void MetronomeWidget::setTapColours (bool pending)
{
    tapButton.setColour (juce::TextButton::buttonOnColourId,
                         pending ? juce::Colours::gold : findColour (StyleSheet::panelColourId));
    tapButton.setColour (juce::TextButton::textColourOffId,
                         pending ? juce::Colours::black : findColour (StyleSheet::mainTextColourId));
}

void MetronomeWidget::tap (double nowMs)
{
    if (tapTime == 0.0)
    {
        tapTime = nowMs;
        setTapColours (true);
        return;
    }

    const double elapsed = nowMs - tapTime;
    // Taps 500 ms apart give 120 bpm and 100 ms apart give 600, held to 300. Two taps at the same
    // time take the 300 branch instead of dividing by zero.
    const double bpm = elapsed > 0.0 ? juce::jlimit (20.0, 300.0, 60000.0 / elapsed) : 300.0;
    sharedData->playHead.setBpm ((float) bpm);

    // The pair is used up, so a third tap starts a new measurement.
    tapTime = 0.0;
    setTapColours (false);
}

void MetronomeWidget::buttonClicked (juce::Button*)
{
    tap (juce::Time::getMillisecondCounterHiRes());
}

void MetronomeWidget::labelTextChanged (juce::Label* label)
{
    // Text that is no number reads as 0 and so sets 20 bpm.
    sharedData->playHead.setBpm ((float) juce::jlimit (20.0, 300.0, label->getText().getDoubleValue()));
}

void MetronomeWidget::tick (double nowMs)
{
    if (auto bpm = sharedData->playHead.getCurrentPosition().getBpm())
    {
        // setText() closes an editor open on the label, so it must not run on each tick while the
        // tempo stands still.
        if (*bpm != lastShownBpm)
        {
            lastShownBpm = *bpm;
            // No notification is sent, because labelTextChanged() would write the rounded number
            // back as the tempo.
            tempoLabel.setText (juce::String (juce::roundToInt (*bpm)), juce::dontSendNotification);
        }
    }
    else
    {
        tempoLabel.setText ("120", juce::dontSendNotification);
    }

    if (tapTime != 0.0 && nowMs - tapTime > 2000.0)
    {
        tapTime = 0.0;
        setTapColours (false);
    }
}

void MetronomeWidget::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::baseColourId));
    g.setColour (findColour (StyleSheet::panelColourId));
    g.drawRect (getLocalBounds(), 1);

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (juce::Font (11.0f, juce::Font::italic));
    g.drawText ("BPM", 3, 0, 25, getHeight(), juce::Justification::centredLeft);
}

void MetronomeWidget::resized()
{
    tapButton.setBounds (25, 2, 30, getHeight() - 4);
    tempoLabel.setBounds (tapButton.getRight(), 3, 40, getHeight() - 6);
    display.setBounds (tempoLabel.getRight(), 4, getWidth() - tempoLabel.getRight() - 3, getHeight() - 8);
}
