// The strip meter with its volume fader, fed by a real mixing strip, and the MIDI activity meter
// of a processor.

#include "ControlTestKit.h"
#include "ParamTestProcessor.h"

#include "framework/AudioNode.h"
#include "ui/AudioLevelIndicator.h"
#include "ui/MidiLevelIndicator.h"
#include "ui/QM_Slider.h"

using namespace controltest;

namespace
{
    float gainOf (float db)   { return juce::Decibels::decibelsToGain (db, -200.0f); }

    /** A strip prepared with its meters switched on, as a page showing it keeps them. */
    struct MeteredStrip
    {
        MeteredStrip()
        {
            strip.prepare (48000.0, 480);
            strip.getMeterLevel (0);
            strip.getMeterLevel (1);
        }

        /** A tenth of a second of a sine at the given peak levels, left and right. */
        void play (float leftPeak, float rightPeak)
        {
            juce::AudioBuffer<float> block (2, 480);

            for (int b = 0; b < 10; ++b)
            {
                for (int i = 0; i < 480; ++i)
                {
                    const float s = std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) (b * 480 + i) / 48000.0f);
                    block.setSample (0, i, leftPeak * s);
                    block.setSample (1, i, rightPeak * s);
                }

                strip.process (block);
            }
        }

        AudioNode strip { "Beats" };
    };
}

TEST (LevelMeter, ScaleHoldAndFlash)
{
    struct Case { float linear; float expected; };
    const Case cases[] =
    {
        { 0.0f,            0.0f },
        { gainOf (-80.0f), 0.0f },
        { gainOf (-90.0f), 0.0f },
        { gainOf (-37.0f), 0.5f },
        { gainOf (6.0f),   1.0f },
        { gainOf (12.0f),  1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (AudioLevelIndicator::toProportion (c.linear, -80.0f, 6.0f), c.expected, 1e-4f) << c.linear;

    // A full-scale peak, then silence: the mark falls 5 % of its distance per paint.
    float held = AudioLevelIndicator::holdPeak (0.2f, 1.0f);
    EXPECT_FLOAT_EQ (held, 1.0f);
    held = AudioLevelIndicator::holdPeak (held, 0.0f);
    EXPECT_FLOAT_EQ (held, 0.95f);
    held = AudioLevelIndicator::holdPeak (held, 0.5f);
    EXPECT_FLOAT_EQ (held, 0.95f * 0.95f + 0.5f * 0.05f);

    EXPECT_FLOAT_EQ (AudioLevelIndicator::flashAlpha (0.975f), 0.0f);
    EXPECT_FLOAT_EQ (AudioLevelIndicator::flashAlpha (0.5f), 0.0f);
    EXPECT_NEAR (AudioLevelIndicator::flashAlpha (1.0f), 0.33f, 1e-5f);
    EXPECT_NEAR (AudioLevelIndicator::flashAlpha (0.9875f), 0.165f, 1e-5f);
}

TEST (LevelMeter, ShowsTheStripsOwnRmsAndPeak)
{
    MeteredStrip s;
    AudioLevelIndicator meter (&s.strip, "BEATS");
    meter.setSize (30, 120);
    meter.setLayoutMode (false);   // the bars alone

    // Silence: no bar, the peak mark under the bottom edge.
    snapshot (meter);
    EXPECT_FLOAT_EQ (meter.getHeldPeak (0), 0.0f);

    s.play (0.5f, 1.0f);
    EXPECT_NEAR (s.strip.getLatestPeak (0), 0.5f, 0.01f);
    EXPECT_NEAR (s.strip.getMeterLevel (0), 0.5f / std::sqrt (2.0f), 0.01f);

    const float leftPeak = AudioLevelIndicator::toProportion (s.strip.getLatestPeak (0), meter.minDb, meter.maxDb);
    const float rightPeak = AudioLevelIndicator::toProportion (s.strip.getLatestPeak (1), meter.minDb, meter.maxDb);
    EXPECT_NEAR (leftPeak, (-6.02f + 80.0f) / 86.0f, 0.01f);

    const auto loud = snapshot (meter);
    EXPECT_FLOAT_EQ (meter.getHeldPeak (0), leftPeak);
    EXPECT_FLOAT_EQ (meter.getHeldPeak (1), rightPeak);

    // The bars stand as high as the RMS levels (the left one at -9 dB), the louder right one higher.
    auto barTop = [&loud] (int x)
    {
        int y = loud.getHeight() - 10;   // the gradient fades out at the very bottom
        while (y > 0 && loud.getPixelAt (x, y - 1).getAlpha() > 0)
            --y;
        return y;
    };

    const float leftLevel = AudioLevelIndicator::toProportion (s.strip.getMeterLevel (0), meter.minDb, meter.maxDb);
    EXPECT_NEAR (leftLevel, (-9.03f + 80.0f) / 86.0f, 0.01f);
    EXPECT_NEAR ((float) barTop (4), (1.0f - leftLevel) * 120.0f, 2.0f);
    EXPECT_LT (barTop (26), barTop (4));

    // After the sound stops the held peaks fall back by 5 % per paint.
    s.play (0.0f, 0.0f);
    snapshot (meter);
    EXPECT_NEAR (meter.getHeldPeak (0), leftPeak * 0.95f, 1e-5f);
    snapshot (meter);
    EXPECT_NEAR (meter.getHeldPeak (0), leftPeak * 0.95f * 0.95f, 1e-5f);
}

TEST (LevelMeter, TheStripsVolumeLiesOverItAsAFader)
{
    MeteredStrip s;
    AudioLevelIndicator meter (&s.strip, {});
    auto* fader = meter.getVolumeSlider();
    ASSERT_NE (fader, nullptr);
    EXPECT_EQ (fader->getParam(), &s.strip.volume);
    EXPECT_EQ (fader->style, 1);
    EXPECT_EQ (meter.getName(), "Volume");   // an unnamed meter takes the parameter's name
    EXPECT_FLOAT_EQ (meter.minDb, -80.0f);
    EXPECT_FLOAT_EQ (meter.maxDb, 6.0f);

    // The fader covers the meter when there is room for it.
    for (const auto& [w, h, shown] : { std::make_tuple (30, 120, true), std::make_tuple (10, 120, false),
                                       std::make_tuple (30, 30, false), std::make_tuple (11, 31, true) })
    {
        meter.setSize (w, h);
        EXPECT_EQ (fader->isVisible(), shown) << w << "x" << h;
        EXPECT_EQ (fader->getBounds(), meter.getLocalBounds());
    }

    meter.setLayoutMode (false);
    EXPECT_FALSE (fader->isVisible());
    meter.setLayoutMode (true);

    // Alt-click resets it to unity gain; a drag moves the strip's volume in one gesture.
    meter.setSize (30, 120);
    s.strip.volume.setValueInUnits (-30.0f);
    click (*fader, { 15, 100 }, left (juce::ModifierKeys::altModifier));
    EXPECT_NEAR (s.strip.volume.getCurrentValue(), 0.0f, 1e-3f);

    clickAndDrag (*fader, { 15, 60 }, { 15, 117 });
    EXPECT_FLOAT_EQ (s.strip.volume.getValue(), (120.0f - 117.0f) / 120.0f);
    EXPECT_FALSE (s.strip.volume.isInGesture());

    // Another strip takes its place; the named meter names the new fader.
    AudioNode other ("Thru");
    AudioLevelIndicator named (&s.strip, "THRU");
    named.setProcessor (&other);
    EXPECT_EQ (named.getVolumeSlider()->getParam(), &other.volume);
    EXPECT_EQ (named.getVolumeSlider()->getName(), "THRU");
}

TEST (LevelMeter, MidiDotsLightFromTheBottom)
{
    EXPECT_EQ (MidiLevelIndicator::getNumDots (30, 60), 4);
    EXPECT_EQ (MidiLevelIndicator::getNumDots (10, 200), 12);
    EXPECT_EQ (MidiLevelIndicator::getNumDots (10, 70), 7);

    const float expected[] = { 1.0f, 1.0f, 0.0f, 0.0f };

    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (MidiLevelIndicator::getDotBrightness (0.5f, i, 4), expected[i]) << i;

    EXPECT_FLOAT_EQ (MidiLevelIndicator::getDotBrightness (0.6f, 2, 4), 0.4f);

    // A processor sending a note lights the meter that shows its MIDI output.
    ParamTestProcessor processor;
    processor.setAsMasterProcessor (true);
    processor.prepareToPlay (48000.0, 256);
    processor.extraMidiOut.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 127), 0);
    runBlock (processor, {});
    ASSERT_GT (processor.getMidiOutLevel(), 0.9f);

    MidiLevelIndicator meter;
    meter.setSize (12, 48);
    const auto dark = snapshot (meter);
    meter.source = &processor;
    const auto lit = snapshot (meter);

    const auto bottomDot = lit.getPixelAt (6, 42), topDot = lit.getPixelAt (6, 6);
    EXPECT_GT (bottomDot.getBrightness(), 0.9f);
    EXPECT_GT (topDot.getBrightness(), 0.9f);
    EXPECT_LT (dark.getPixelAt (6, 42).getBrightness(), 0.1f);

    meter.showOutput = false;   // nothing came in
    EXPECT_LT (snapshot (meter).getPixelAt (6, 42).getBrightness(), 0.1f);
    processor.releaseResources();
}
