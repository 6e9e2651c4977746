// The caption of the parameter slider: the value formatter the controls share, and the cycle
// between the control's name and its value.

#include "ControlTestKit.h"

#include "framework/MidiParam.h"
#include "ui/QM_Slider.h"

using namespace controltest;

namespace
{
    using Range = juce::NormalisableRange<float>;

    // A non-zero rhythmMode sends textFor down the quantization path, and units is then ignored.
    // With 0 the value is shown in units, or bare when units is empty.
    struct ParamShape
    {
        Range range;
        juce::String units;
        juce::String label;     // the text placed before a value ("1/", "1:", ":1")
        int rhythmMode = 0;
    };

    // Each call builds its own parameter, so units, prefix and rhythm mode from one row can't leak
    // into the next.
    juce::String textFor (const ParamShape& s, float value)
    {
        MidiParam p ("Param", s.range);

        if (s.rhythmMode != 0)
            p.setQuantization (s.rhythmMode);   // the tempo set, in measures
        else
            p.setUnits (s.units);

        p.extraText = s.label;
        p.setValueInUnits (value);
        return NameAndValueLabel::formatValue (p);
    }

    // The bytes are UTF-8, so they go through CharPointer_UTF8. A juce::String made straight from
    // a char pointer expects plain ASCII.
    const juce::String micro (juce::CharPointer_UTF8 ("\xc2\xb5"));
    const juce::String infinity (juce::CharPointer_UTF8 ("\xe2\x88\x9e"));
}

// The expected texts follow from simple sums. A ratio is 1 / (1 - value), so 0.75 gives 4.0:1 and
// 1.0 gives infinity. A "1/" prefix takes 1 / value, so 0.5 gives 1/2. In measures, 1/12 is two
// thirds of 1/8 (a triplet) and 0.375 is one and a half times 1/4 (dotted). Plain numbers are cut,
// not rounded: 12.7 reads 12. Texts with no unit to follow the number end in a blank, which is
// part of the expectation.
TEST (NameAndValueLabel, ValueTextTable)
{
    const ParamShape ms { Range (0.0f, 5000.0f), "ms", {}, 0 };
    const ParamShape hz { Range (20.0f, 20000.0f), "Hz", {}, 0 };
    const ParamShape measures { Range (0.015625f, 4.0f), {}, {}, 1 };   // a rhythm mode that does not snap
    const ParamShape ratio { Range (0.0f, 1.0f), {}, ":1", 0 };
    const ParamShape division { Range (0.0f, 1.0f), {}, "1/", 0 };
    // Same unit as semitones below; just the range differs. From 0 to 127 the value reads as a
    // note name (60 is C4), while from -24 to 24 it stays a number.
    const ParamShape notes { Range (0.0f, 127.0f), "semis", {}, 0 };
    const ParamShape semitones { Range (-24.0f, 24.0f), "semis", {}, 0 };
    const ParamShape plain { Range (-10.0f, 20.0f), {}, {}, 0 };

    // The setup is held by reference, so the shapes above must outlive the table.
    struct Case { const ParamShape& setup; float value; juce::String expected; };

    const Case cases[] =
    {
        { ms,        1500.0f,          "1.5 s" },
        { ms,        0.005f,           "5 " + micro + "s" },
        { ms,        250.0f,           "250 ms" },
        { hz,        2500.0f,          "2.5 kHz" },
        { hz,        440.0f,           "440 Hz" },
        { measures,  0.25f,            "1/4 " },
        { measures,  1.0f / 12.0f,     "1/8 trip" },
        { measures,  0.375f,           "1/4 dot" },
        { measures,  1.0f,             "1 meas" },
        { measures,  2.0f,             "2 meas" },
        { ratio,     0.5f,             "2.0:1 " },
        { ratio,     0.75f,            "4.0:1 " },
        { ratio,     1.0f,             infinity + ":1 " },
        { division,  0.5f,             "1/2 " },
        { division,  0.0f,             "0 " },       // no division by zero: the prefix goes
        { notes,     61.0f,            "Db4" },
        { notes,     60.0f,            "C4" },
        { semitones, 12.0f,            "12 semis" },
        { plain,     3.14159f,         "3.1 " },
        { plain,     0.25f,            "0.25 " },
        { plain,     12.7f,            "12 " },
        { plain,     -0.5f,            "0 " },       // the remainder of a negative value is negative
        { plain,     5.0f,             "5 " },
        { plain,     1.05f,            "1 " },
        { plain,     0.005f,           "0 " },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textFor (c.setup, c.value), c.expected) << c.value;
}

TEST (NameAndValueLabel, DisplayNamesStandForPositionsAlongTheRange)
{
    MidiParam p ("Wave", Range (0.0f, 2.0f));
    // Three names over 0 to 2 sit at 0, 1 and 2. The position is cut down to a name, not rounded:
    // 1.9 still reads Saw, and Square needs the very top. The last argument, 0 here and 1 below,
    // decides whether names are used for display.
    p.setValueNames ({ "Sine", "Saw", "Square" }, 0);

    for (const auto& [value, name] : { std::pair<float, const char*> { 0.0f, "Sine" }, { 1.0f, "Saw" },
                                       { 1.9f, "Saw" }, { 2.0f, "Square" } })
    {
        p.setValueInUnits (value);
        EXPECT_EQ (NameAndValueLabel::formatValue (p), name) << value;
    }

    // Names that stand for values are not used as display names.
    p.setValueNames ({ "off", "1/4", "1" }, 1);
    p.setValueInUnits (1.0f);
    // The trailing blank tells the cases apart: the number formatter gives "1 ", whereas the third
    // name would give "1" and the middle position "1/4".
    EXPECT_EQ (NameAndValueLabel::formatValue (p), "1 ");
}

TEST (NameAndValueLabel, ShowsTheValueForASecondAfterAChangeThenTheName)
{
    MidiParam p ("Drive", Range (0.0f, 10.0f));
    QM_Slider slider (&p);
    auto& caption = slider.getLabel();
    EXPECT_EQ (caption.getText(), "Drive");

    p.setValueInUnits (4.0f);
    // The caption hears of the change through the message loop, so its text is checked after
    // messages have run.
    testhelpers::pumpMessages (30);
    EXPECT_EQ (caption.getText(), "4 ");
    EXPECT_EQ (caption.getTimerInterval(), NameAndValueLabel::valueShowMs);

    // Calling the callback by hand stands in for the timer running out, so the test needn't wait.
    caption.timerCallback();
    EXPECT_EQ (caption.getText(), "Drive");
    EXPECT_FALSE (caption.isTimerRunning());

    // A change message that leaves the value where it was does not show it again.
    p.sendChangeMessage();
    testhelpers::pumpMessages (30);
    EXPECT_EQ (caption.getText(), "Drive");
    EXPECT_FALSE (caption.isTimerRunning());

    // Hovering shows the value for half a second.
    slider.mouseEnter (mouseAt (slider, { 1, 1 }));
    EXPECT_EQ (caption.getText(), "4 ");
    EXPECT_EQ (caption.getTimerInterval(), NameAndValueLabel::hoverShowMs);
}

TEST (NameAndValueLabel, NeverTakesTheTextAwayWhileItIsBeingEdited)
{
    MidiParam p ("Drive", Range (0.0f, 10.0f));
    QM_Slider slider (&p);
    slider.setSize (60, 60);
    auto& caption = slider.getLabel();

    slider.mouseDoubleClick (mouseAt (slider, { 30, 30 }));
    // Fatal on purpose: without an open editor, the checks below would prove nothing.
    ASSERT_TRUE (caption.isBeingEdited());
    caption.startTimer (NameAndValueLabel::valueShowMs);

    // A tick during editing must leave the editor open and the timer running, so that a later tick
    // can still bring the name back.
    caption.timerCallback();
    EXPECT_TRUE (caption.isBeingEdited());
    EXPECT_TRUE (caption.isTimerRunning());

    caption.hideEditor (true);
    caption.timerCallback();
    EXPECT_EQ (caption.getText(), "Drive");
}

TEST (NameAndValueLabel, TextModeShowsNameAndValueSideBySide)
{
    MidiParam p ("Steps", Range (0.0f, 16.0f));
    p.setValueInUnits (8.0f);
    QM_Slider slider (&p);
    slider.textOnly = true;
    // The size comes after textOnly, so the resize it sets off already finds the text mode chosen.
    slider.setSize (120, 24);

    // The slider paints nothing of its own; the caption covers it with name, field and value.
    const auto image = snapshot (slider);
    int inked = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

    // A low bar out of 120 x 24 = 2880 pixels: it shows that something is drawn without tying the
    // test to a font's exact shapes.
    EXPECT_GT (inked, 100);
    EXPECT_EQ (slider.getLabel().getBounds(), slider.getLocalBounds());
}
