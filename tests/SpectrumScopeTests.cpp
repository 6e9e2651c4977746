// The spectrum scope and the equaliser page: render sizes and band counts, the fade-in and fade-out
// of the trace, a render thread that starts and stops with its view, and resizing while the thread
// renders (the case the render thread's hand-over of sizes exists for; run it under
// ThreadSanitizer too).

#include <gtest/gtest.h>

#include "ControlTestKit.h"

#include "editor/FFTScope.h"
#include "ui/StyleSheet.h"
#include "editor/MultiBandEQ_UI.h"
#include "engine/FFTProcessor.h"
#include "engine/MultiBandEQProcessor.h"

#include <thread>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    /** Blocks of a sine through a processor as its owner runs it, under its callback lock: an
        analyser's own process (its owner calls that), any other processor's processBlock. */
    void feed (juce::AudioProcessor& p, int numBlocks, float level = 0.5f)
    {
        auto* analyser = dynamic_cast<FFTProcessor*> (&p);
        static double phase = 0.0;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int i = 0; i < block; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, level * (float) std::sin (phase));

            const juce::ScopedLock sl (p.getCallbackLock());

            if (analyser != nullptr)
                analyser->process (buffer, midi);
            else
                p.processBlock (buffer, midi);
        }
    }

    struct Analyser
    {
        Analyser()
        {
            fft.prepareToPlay (rate, block);
        }

        FFTProcessor fft;
    };
}

TEST (SpectrumScope, RenderSizesAndBandCounts)
{
    const struct { int w, h, rw, rh, bands; } cases[] = {
        { 100, 60, 50, 30, 128 },          // the band count never falls below 128
        { 3000, 3000, 1024, 1024, 512 },   // nor the render size above 1024 or the bands above 512
        { 30, 30, 20, 20, 128 },
        { 600, 400, 300, 200, 300 },
    };

    for (const auto& c : cases)
    {
        const auto size = FFTGraphView::renderSizeFor (c.w, c.h);
        EXPECT_EQ (size.width, c.rw);
        EXPECT_EQ (size.height, c.rh);
        EXPECT_EQ (size.bands, c.bands);
    }

    // The view takes a new size at the start of its next pass, not on the message thread.
    Analyser a;
    FFTGraphView view (&a.fft, false);
    view.prepareImages (100, 60);
    EXPECT_EQ (view.getWorkImageBounds(), juce::Rectangle<int>());
    view.renderPass();
    EXPECT_EQ (view.getWorkImageBounds(), juce::Rectangle<int> (50, 30));
    EXPECT_EQ (view.getNumBands(), 128);
}

TEST (SpectrumScope, HoldValuesFallBackSlowly)
{
    const struct { float held, current; bool difference; float expected; } cases[] = {
        { 1.0f, 2.0f, false, 2.0f },    // a higher value takes over
        { 1.0f, 0.5f, false, 0.75f },   // else the hold falls by 0.25
        { 0.1f, 0.0f, false, 0.0f },    // but not below 0
        { -3.0f, 5.0f, true, 5.0f },    // difference: the larger magnitude takes over
        { -3.0f, 1.0f, true, -2.75f },  // else the hold moves 0.25 towards 0
        { 0.1f, 0.0f, true, 0.0f },     // without crossing it
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (FFTGraphView::holdValue (c.held, c.current, c.difference), c.expected);
}

TEST (SpectrumScope, TheTraceFadesInWithAudioAndOutWithout)
{
    Analyser a;
    FFTGraphView view (&a.fft, false);
    view.prepareImages (200, 100);

    // Nothing queued: no pass.
    EXPECT_FALSE (view.renderPass());

    for (int pass = 1; pass <= 12; ++pass)
    {
        feed (a.fft, 8);
        ASSERT_TRUE (view.renderPass()) << pass;
        EXPECT_FLOAT_EQ (view.getLevel(), juce::jmin (100.0f, 10.0f * (float) pass));
        EXPECT_TRUE (view.isActive());
    }

    const auto& hold = view.getHoldValues();
    EXPECT_TRUE (std::any_of (hold.begin(), hold.end(), [] (float v) { return v > 0.0f; }));

    // The analyser stops: passes over samples still queued more than 100 ms later fade the trace
    // by 5 and grey the trails (the new, faint trace goes on top of them).
    auto meanSaturation = [&view]
    {
        const auto& image = view.getWorkImage();
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        double sum = 0.0, weight = 0.0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = pixels.getPixelColour (x, y);
                sum += c.getSaturation() * c.getFloatAlpha();
                weight += c.getFloatAlpha();
            }

        return weight > 0.0 ? sum / weight : 0.0;
    };

    const double colourful = meanSaturation();
    ASSERT_GT (colourful, 0.2);

    feed (a.fft, 8);
    a.fft.lastProcessTime = (int) juce::Time::getMillisecondCounter() - 500;
    ASSERT_TRUE (view.renderPass());
    EXPECT_FALSE (view.isActive());
    EXPECT_FLOAT_EQ (view.getLevel(), 95.0f);
    EXPECT_LT (meanSaturation(), colourful * 0.5);

    // A new size remakes the bands (and their hold values) at the next pass.
    view.prepareImages (300, 100);
    view.renderPass();
    EXPECT_EQ (view.getNumBands(), 150);
    EXPECT_EQ (view.getHoldValues().size(), 150u);
    EXPECT_EQ (view.getWorkImageBounds(), juce::Rectangle<int> (150, 50));
}

TEST (SpectrumScope, SmallScopesDrawOnlyTheirBackground)
{
    Analyser a;
    FFTScope scope (&a.fft, false);
    scope.setSize (49, 49);
    feed (a.fft, 8);
    scope.getView().renderPass();

    juce::Image onlyBackground (juce::Image::ARGB, 49, 49, true);
    {
        juce::Graphics g (onlyBackground);
        g.fillAll (scope.findColour (StyleSheet::deepColourId).withAlpha (0.66f));
    }

    EXPECT_EQ (controltest::pixelsDiffering (controltest::snapshot (scope), onlyBackground), 0);
}

TEST (SpectrumScope, TheRenderThreadStartsOnTheMessageLoopAndStopsWithItsView)
{
    Analyser a;

    // Gone before the message loop ran: the pending start finds no view.
    {
        FFTGraphView early (&a.fft);
    }

    testhelpers::pumpMessages (50);

    auto view = std::make_unique<FFTGraphView> (&a.fft);
    EXPECT_FALSE (view->isThreadRunning());
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return view->isThreadRunning(); }, 2000));
    EXPECT_EQ (view->getThreadName(), "FFT_Render_Thread");
    view.reset();
}

TEST (SpectrumScope, ResizingWhileTheThreadRendersIsSafe)
{
    Analyser a;
    FFTScope scope (&a.fft);
    scope.setSize (400, 200);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return scope.getView().isThreadRunning(); }, 2000));

    // Audio keeps arriving from another thread while the message thread resizes and paints.
    std::atomic<bool> stop { false };
    std::thread audio ([&]
    {
        while (! stop.load())
        {
            feed (a.fft, 2);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    juce::Image canvas (juce::Image::ARGB, 1200, 800, true);
    const auto end = juce::Time::getMillisecondCounter() + 1500;
    int step = 0;

    while (juce::Time::getMillisecondCounter() < end)
    {
        ++step;
        scope.setSize (60 + (step * 97) % 1100, 40 + (step * 53) % 700);
        juce::Graphics g (canvas);
        scope.paintEntireComponent (g, false);
        testhelpers::pumpMessages (3);
    }

    stop = true;
    audio.join();

    // The renderer ends up at the last size.
    scope.setSize (600, 300);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return scope.getView().getWorkImageBounds() == juce::Rectangle<int> (300, 150); }, 2000));
}

TEST (SpectrumScope, OptionsPanelChangesTheLengthAndTheMode)
{
    Analyser a;
    FFTGraphView view (&a.fft, false);
    auto& options = *view.options;

    EXPECT_EQ (options.typeButtons.size(), 3);
    EXPECT_EQ (options.colourButtons[0]->getName(), "Spectrum");

    options.lengthButtons[1]->triggerClick();
    testhelpers::pumpMessages (20);
    EXPECT_EQ (options.length, 1);
    EXPECT_EQ (a.fft.getFftSize(), 8192);   // 100 ms at 48 kHz, rounded up to a power of two

    options.typeButtons[2]->triggerClick();
    testhelpers::pumpMessages (20);
    EXPECT_EQ (options.type, 2);
    EXPECT_TRUE (view.differenceMode.load());

    options.setSize (150, 120);
    EXPECT_EQ (options.typeButtons[1]->getBounds(), juce::Rectangle<int> (51, 34, 47, 14));
    EXPECT_EQ (options.lengthButtons[0]->getY(), 34 + 14 + 14 + 4 + 14 + 14 + 4);
}

TEST (EqualiserPage, BandsUnderTheSpectrum)
{
    MultiBandEQProcessor eq;
    eq.prepareToPlay (rate, block);
    MultiBandEQ_UI page (&eq);

    EXPECT_EQ (page.getName(), "MultiBand EQ");
    EXPECT_EQ (page.scope.getBounds(), juce::Rectangle<int> (0, 0, 450, 137));

    const std::pair<QM_Slider*, int> bands[] = { { &page.lowSlider, MultiBandEQProcessor::lowParam },
                                                 { &page.midSlider, MultiBandEQProcessor::midParam },
                                                 { &page.midHiSlider, MultiBandEQProcessor::midHiParam },
                                                 { &page.hiSlider, MultiBandEQProcessor::hiParam } };

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (bands[i].first->getParam(), eq.getParam (bands[i].second));
        EXPECT_EQ (bands[i].first->getBounds(), juce::Rectangle<int> (112 * i, 141, 112, 108));
    }

    // A width that is not a multiple of 4 leaves the rest free at the right.
    for (int w : { 451 })
    {
        page.setSize (w, 250);
        EXPECT_EQ (page.hiSlider.getBounds(), juce::Rectangle<int> (336, 141, 112, 108)) << w;
    }

    // The scope shows the equaliser's own output; its renderer follows the page's size.
    page.setSize (450, 250);
    feed (eq, 8);
    EXPECT_TRUE (testhelpers::pumpUntil ([&] { return page.scope.getView().getWorkImageBounds() == juce::Rectangle<int> (225, 68); }, 3000));
    EXPECT_TRUE (page.isTimerRunning());
}
