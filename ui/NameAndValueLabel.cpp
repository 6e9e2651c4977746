/*
 * Shows a control's name and, when the parameter's value changes, puts the value in its place for
 * a while. A change message leads to showValueIfChanged, which sets the value text and starts a
 * timer; the timer brings the stored name back. lastValue, written by getValueText, tells a real
 * change from a repeated message. paint chooses a layout by the owner's shape, or hands over to
 * paintTextMode for a text-only slider.
 */
#include "ui/NameAndValueLabel.h"
#include "ui/PanelDrawing.h"
#include "ui/QM_Slider.h"
#include "framework/MidiParam.h"

#include <cmath>

namespace
{
    bool isPowerOfTwoAtLeast (double x, double minimum)
    {
        // The lower limit also keeps out 0, which would pass the bit test, and the upper one keeps
        // the cast in range. 8 & 7 is 0, so 8 passes; 6 & 5 is 4, so 6 does not.
        if (x < minimum || x > 1.0e9)
            return false;

        const auto n = (juce::int64) x;
        return (n & (n - 1)) == 0;
    }

    /** The number as the controls print it (step 11 of the formatter). */
    juce::String formatNumber (float v)
    {
        // Larger numbers get fewer decimals: 12.7 prints as 12, 2.5 as 2.5 and 0.25 as 0.25. A
        // very small fraction is dropped, so 2.05 prints as 2.
        if (v == std::floor (v))
            return juce::String ((juce::int64) v);

        const float whole = std::trunc (v);
        const float fraction = std::fmod (v, 1.0f);   // keeps the sign of v

        if (std::abs (v) > 10.0f)
            return juce::String ((juce::int64) whole);

        if (std::abs (v) > 1.0f)
            return fraction >= 0.1f ? juce::String (v, 1) : juce::String ((juce::int64) whole);

        return fraction >= 0.01f ? juce::String (v, 2) : juce::String ((juce::int64) whole);
    }
}

//==============================================================================
NameAndValueLabel::NameAndValueLabel (juce::Component* ownerToUse, const juce::String& name)
    : juce::Label (name, name),
      owner (ownerToUse),
      storedName (name)
{
    setJustificationType (juce::Justification::centred);
    setEditable (false, false, false);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setFont (fontWithHeight (juce::Font (12.0f), 0.075f));
    setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus (false);

    juce::Component::setName (name);
    setText (name, juce::sendNotification);
    setSize (50, 10);

    if (auto* slider = dynamic_cast<QM_Slider*> (owner))
        listenTo (slider->getParam());
}

NameAndValueLabel::~NameAndValueLabel()
{
    // Both sources of callbacks are cut off here, so neither the timer nor the parameter can call
    // a label that is gone.
    stopTimer();
    listenTo (nullptr);
}

void NameAndValueLabel::setName (const juce::String& newName)
{
    storedName = newName;
    juce::Component::setName (newName);
    setText (newName, juce::sendNotification);
}

void NameAndValueLabel::listenTo (MidiParam* newParam)
{
    // The same parameter is not registered twice, and the old one is released before the pointer
    // to it is overwritten.
    if (auto* old = param.get())
    {
        if (old == newParam)
            return;

        old->removeChangeListener (this);
    }

    param = newParam;

    if (newParam != nullptr)
        newParam->addChangeListener (this);
}

MidiParam* NameAndValueLabel::getParam() const
{
    return param.get();
}

//==============================================================================
void NameAndValueLabel::showValueIfChanged()
{
    auto* p = param.get();

    if (p == nullptr || p->getValue() == lastValue)
        return;

    setText (getValueText(), juce::dontSendNotification);
    // Starting a running timer begins its interval anew, so the name returns a full valueShowMs
    // after the last change.
    startTimer (valueShowMs);
}

void NameAndValueLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    showValueIfChanged();
}

// During editing the timer keeps running and tries again at the next interval; it stops once the
// name is back.
void NameAndValueLabel::timerCallback()
{
    // The name never replaces what the user is typing.
    if (isBeingEdited())
        return;

    setText (storedName, juce::sendNotification);
    stopTimer();
}

juce::String NameAndValueLabel::getValueText()
{
    auto* p = param.get();

    if (p == nullptr)
        return {};

    lastValue = p->getValue();
    return formatValue (*p);
}

// The order of the steps matters: prefixes may turn the value into its reciprocal and replace the
// units, and the later steps test the value and units left by the earlier ones. A value that is
// not finite gives an empty text.
juce::String NameAndValueLabel::formatValue (const MidiParam& p)
{
    float v = p.getCurrentValue();

    if (! std::isfinite (v))
        return {};

    juce::String prefix = p.extraText;
    juce::String units = p.getUnits();
    auto* vo = p.getValueObject();

    // Display-only value names stand for positions along the range.
    const auto& names = p.getValueNames();

    if (names.size() > 0 && p.getValueNameMode() == 0)
    {
        // The position is cut, not rounded: with five names, 0.5 gives index 2 and 0.99 gives 3,
        // so the last name needs the very top of the range.
        const float t = juce::jlimit (0.0f, 1.0f, p.getNormalisableRange().convertTo0to1 (v));
        return names[(int) ((float) (names.size() - 1) * t)];
    }

    if (units == "meas")
        prefix = (vo != nullptr && vo->tempoQuantization != 0) ? "1/" : "";

    bool ratio = false;

    if (prefix == "1/" || prefix == "1:")
    {
        // The sign moves into the prefix so that the steps below work on a positive number: -0.25
        // becomes -1/4.
        if (v < 0.0f)
        {
            v = -v;
            prefix = "-" + prefix;
        }

        // Values near 0 would give a huge reciprocal, and those from about 1 up are no fraction,
        // so both are printed as plain numbers with their units.
        if (v < 0.0001f || v + 0.0001f > 1.0f)
        {
            prefix = {};
        }
        else
        {
            v = 1.0f / v;
            units = {};

            // A triplet lasts two thirds of its plain note: 1/12 gives v = 12, 12 / 3 = 4 is a
            // power of two, and 2 * 12 / 3 = 8 prints as 1/8 trip.
            if (isPowerOfTwoAtLeast (std::round (v / 3.0f), 2.0))
            {
                v = std::round (2.0f * v / 3.0f);
                units = "trip";
            }

            // A dotted note lasts one and a half times its plain note: 3/8 gives v = 2.667, three
            // times that is 8, and 1.5 * 2.667 = 4 prints as 1/4 dot.
            if (isPowerOfTwoAtLeast (std::round (3.0f * v), 2.0))
            {
                v = std::round (1.5f * v);
                units = "dot";
            }
        }
    }
    else if (prefix == ":1")
    {
        // 0.75 gives 1 / 0.25 and prints as 4.0:1. At exactly 1 the division yields infinity,
        // which gets a symbol instead of a number.
        const float r = 1.0f / (1.0f - v);
        prefix = (std::isinf (r) && r > 0.0f ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e"))
                                              : juce::String (r, 1)) + ":";
        v = 1.0f;
        ratio = true;
    }

    // 2500 with the unit Hz becomes 2.5 kHz, while 1500 ms becomes 1.5 s.
    if (! ratio && v >= 1000.0f)
    {
        units = units == "ms" ? juce::String ("s") : "k" + units;
        v /= 1000.0f;
    }

    if (units == "ms" && v <= 0.01f)
    {
        v *= 1000.0f;
        units = juce::CharPointer_UTF8 ("\xc2\xb5s");
    }

    // Removes float error just below a whole number: 11.9995 becomes 12, where formatNumber would
    // cut it to 11.
    if (std::abs (1.0f - std::fmod (v, 1.0f)) < 0.001f)
        v = std::round (v);

    const auto maxRange = p.getMaxRange();

    // Semitones over a wide range without negative values are read as note numbers, with 60 as C4
    // and flats for the black keys, so 61 prints as Db4.
    if (units == "semis" && maxRange.start >= 0.0f && maxRange.end > 24.0f)
        return juce::MidiMessage::getMidiNoteName ((int) v, false, true, 4);

    return prefix + formatNumber (v) + " " + units;
}

//==============================================================================
void NameAndValueLabel::paint (juce::Graphics& g)
{
    auto c = findColour (juce::Label::textColourId);
    g.setFont (getFont());

    // During editing the text is drawn fully transparent, so it does not show behind the editor.
    if (owner != nullptr && ! owner->isEnabled())
        c = c.withMultipliedSaturation (0.5f).withAlpha (0.4f);
    else if (isBeingEdited())
        c = c.withAlpha (0.0f);

    g.setColour (c);
    auto text = getText();
    auto* slider = dynamic_cast<QM_Slider*> (owner);

    if (slider != nullptr && slider->textOnly)
    {
        paintTextMode (g, c, text);
        return;
    }

    if (owner == nullptr || owner->getHeight() <= 0)
        return;

    // The owner's shape decides, not the label's: nearly square puts the text at the bottom, twice
    // as wide as high centres it, and a tall owner takes one of the last two branches.
    const float a = (float) owner->getWidth() / (float) owner->getHeight();
    const int w = getWidth(), h = getHeight();

    if (a > 0.5f && a < 2.0f)
    {
        g.drawText (text, getLocalBounds(), juce::Justification::centredBottom, true);
    }
    else if (a >= 2.0f)
    {
        if (w < 20 || h <= 9)
            return;

        // The name itself stays readable, since a text containing the word is not masked; anything
        // else under such a name turns into stars of the same number.
        if (getName().containsIgnoreCase ("password") && ! text.containsIgnoreCase ("password"))
            text = juce::String::repeatedString ("*", text.length());

        g.drawFittedText (text, getLocalBounds().reduced (3), juce::Justification::centred,
                          juce::jmax (1, h - 6), getMinimumHorizontalScale());
    }
    else if (slider == nullptr || slider->style == 7)
    {
        // Reads upwards along a vertical bar.
        g.saveState();
        // The text box is h wide and w high, and a quarter turn about this point lays it exactly
        // over the label. For 20 x 100 the box at 0, 80 turns about 10, 90 and covers 0..20 by
        // 0..100.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                         (float) w * 0.5f, (float) h - (float) w * 0.5f));
        g.drawFittedText (text, 0, h - w, h, w, juce::Justification::centred, 1, getMinimumHorizontalScale());
        g.restoreState();
    }
    else
    {
        g.setFont (getFont().withHeight ((float) juce::jmin (12, h)));
        g.drawText (text, getLocalBounds(), juce::Justification::centred, false);
    }
}

void NameAndValueLabel::paintTextMode (juce::Graphics& g, juce::Colour c, const juce::String& text)
{
    if (text.isEmpty())
        return;

    const int w = getWidth(), h = getHeight();
    const bool wide = (float) w >= 1.5f * (float) h;

    const auto nameFont = fontWithHeight (juce::Font (9.0f), 0.075f);
    const int x = nameFont.getStringWidth (getName());

    g.setColour (c.withMultipliedAlpha (0.7f));
    g.setFont (nameFont);

    if (wide)
        g.drawText (getName(), 0, 0, x, h, juce::Justification::centredLeft, false);
    else
        g.drawText (getName(), 0, 0, w, h / 2 - 2, juce::Justification::centredBottom, false);

    // In the wide layout the field takes what the name leaves: 90 pixels with a name of 25 give a
    // field from 27, 61 wide. Otherwise the name has the upper half and the field the lower.
    const auto field = wide ? juce::Rectangle<int> (x + 2, 0, w - x - 4, h)
                            : juce::Rectangle<int> (0, h / 2 + 2, w, h / 2 - 2);

    g.setColour (c.withAlpha (0.1f));
    g.fillRect (field);

    g.setColour (c);
    g.setFont (fontWithHeight (juce::Font (11.0f), 0.075f));
    // Cutting at the first space drops the units, so 2.5 kHz shows as 2.5. getValueText also
    // stores lastValue, so a value painted here no longer counts as new in showValueIfChanged.
    g.drawText (getValueText().upToFirstOccurrenceOf (" ", false, false), field, juce::Justification::centred, true);
}
