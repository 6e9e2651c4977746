/*
 * Runs the page against a live engine: a rig plays blocks of the loop through the processor while
 * the tests press buttons, set boxes and hand over mouse events. Control goes from a control to
 * the engine, or from a transport change through played blocks and pumped messages back to the
 * page, and the result is read on the far side. What arrives by message needs the queue pumped
 * before it is checked, while synchronous changes are read at once. Selecting frames on the graphs
 * also needs the transport stopped first. Each test builds a rig of its own, but the record snap
 * is static and outlives it.
 */
#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "DrumLoopRig.h"
#include "TestHelpers.h"

#include "editor/AP_Editor.h"
#include "editor/LatheWorks_Editor.h"
#include "effects/EffectsHost.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

// The product page on the processor playing the drum loop: each mode's layout, the controls
// moving the engine, the MIDI export read back, and the page's mends (opening the page moves
// no parameter, a press picks the frame under it, the size choice follows the tempo, a failed
// export offers nothing).

using controltest::mouseAt;

namespace
{
    // Holds one processor with one open page. The members are built in the order they stand in:
    // the style first, then the loop that owns the processor, then the reference into it. The page
    // comes last because it needs all of them.
    struct PageRig
    {
        PageRig()
        {
            // Set before the page is built, so that its components find this style as the default
            // from their constructors on.
            juce::LookAndFeel::setDefaultLookAndFeel (&style);
            page = std::make_unique<LatheWorks_Editor> (&processor);
        }

        ~PageRig()
        {
            // The page goes first, while the style and the processor still exist. Only then is the
            // default handed back to JUCE, because the style itself is destroyed right after this
            // body and must not stay the default.
            page.reset();
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }

        void press (juce::Button& b)
        {
            // triggerClick only posts a message, so the button's action runs while the queue is
            // pumped. Without the pump a test would read the state from before the press.
            b.triggerClick();
            testhelpers::pumpMessages (30);
        }

        /** Stops (or starts) the transport; the shared play head learns it with the next block. */
        void setPlaying (bool shouldPlay)
        {
            loop.transport.playing = shouldPlay;
            loop.playSamples (DrumLoopRig::blockSize);
        }

        int learnedSlots()
        {
            int n = 0;

            // Counts the slots whose ready flag is set, from 0 for none to numSlots for all of
            // them.
            for (int i = 0; i < FingerprintMatcher::numSlots; ++i)
                n += processor.getMatcher().getSlot (i)->ready ? 1 : 0;

            return n;
        }

        StyleSheet style;
        DrumLoopRig loop;
        GrooveLatheProc& processor { loop.processor };
        std::unique_ptr<LatheWorks_Editor> page;
    };

    using R = juce::Rectangle<int>;

    // A component, not owned, and the bounds it should have in its parent's coordinates. For a
    // child of the sampler panel these count from the panel's corner, not the page's.
    struct Place { juce::Component* component; R bounds; };

    // The page serves only to name the mode in a failure message, so the places may belong to
    // components nested deeper. A wrong place doesn't stop the loop: the rest are still compared.
    void expectPlaces (LatheWorks_Editor& page, std::initializer_list<Place> places)
    {
        for (auto& place : places)
            EXPECT_EQ (place.component->getBounds(), place.bounds)
                << place.component->getName() << " in mode " << (int) page.getMode();
    }
}

//==============================================================================
TEST (ProductPage, IsWhatTheProcessorReturnsAndStartsInLearn)
{
    PageRig rig;
    // A second page on the same processor, made the way a host asks for it, while the rig's own
    // page stays open.
    std::unique_ptr<juce::Component> made (rig.processor.createEditorComponent());
    auto* page = dynamic_cast<LatheWorks_Editor*> (made.get());
    ASSERT_NE (page, nullptr);
    EXPECT_EQ (page->getName(), "Groove Lathe");
    EXPECT_EQ (page->getBounds(), R (0, 0, 700, 550));
    EXPECT_EQ (page->getMode(), LatheWorks_Editor::Mode::learn);
    EXPECT_TRUE (page->spectrumTab.getToggleState());
    EXPECT_EQ (page->thruMeter.getName(), "THRU");
    EXPECT_EQ (page->beatsMeter.getName(), "Beat");
    EXPECT_EQ (page->fingerprintBoxes.size(), 6);
    ASSERT_EQ (page->sampleStrips.size(), 6);
    EXPECT_EQ (page->sampleStrips[2]->getName(), "Sample 3");
    // Strips count from 0 and their names from 1: index 2 is "Sample 3" and meters the output node
    // of player 2. The addresses are compared, so a copy of the node would fail.
    EXPECT_EQ (page->sampleStrips[2]->node, &rig.processor.getPlayer (2)->outNode);
    // The pointer taken from it above dangles from here on and is not used again.
    made.reset();

    // In the editor frame, as the host and the standalone window get it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (rig.processor.createEditor());
    auto* frame = dynamic_cast<AP_Editor*> (editor.get());
    ASSERT_NE (frame, nullptr);
    EXPECT_NE (dynamic_cast<LatheWorks_Editor*> (frame->getPage()), nullptr);
}

TEST (ProductPage, EachModeShowsItsViewsAndLaysThemOut)
{
    PageRig rig;
    auto& p = *rig.page;

    // The three flags say whether the component is visible in learn, build and mix. A row of three
    // false values is a control that setMode alone leaves hidden, such as the frame row before
    // "Info" is pressed.
    struct Row { juce::Component* c; bool learn, build, mix; };
    const Row rows[] = {
        { &p.binsGraph, true, false, false }, { &p.spectrumTab, true, false, false }, { &p.infoTab, true, false, false },
        { &p.smokeGraph, true, false, false }, { &p.frameRow, false, false, false },
        { &p.matchingSlider, true, true, false }, { &p.thresholdSlider, false, false, false },
        { &p.stepGrid, false, true, false }, { &p.recordButton, false, true, false }, { &p.samplerControls, false, true, false },
        { &p.snapButton, false, true, false }, { &p.getMidiButton, false, true, false },
        { &p.thruMeter, true, true, true }, { &p.beatsMeter, true, true, true },
        { &p.refreshAllButton, true, true, true }, { p.fingerprintBoxes[5], true, true, true },
        { &p.crossfadeSlider, false, false, true }, { &p.midiMeter, false, false, true }, { &p.fx2BeatsButton, false, false, true },
        { p.sampleStrips[0], false, false, true }, { p.parameterSliders[6], false, false, true },
        { p.parameterSliders[13], false, false, true },
        { &p.effectPanel1, false, false, true }, { &p.effectPanel2, false, false, true },
        { &p.sizeBox, false, false, false }, { &p.overlapBox, false, false, false }, { &p.windowBox, false, false, false },
    };

    for (auto mode : { LatheWorks_Editor::Mode::learn, LatheWorks_Editor::Mode::build, LatheWorks_Editor::Mode::mix })
    {
        p.setMode (mode);

        for (auto& r : rows)
        {
            const bool expected = mode == LatheWorks_Editor::Mode::learn ? r.learn
                                : mode == LatheWorks_Editor::Mode::build ? r.build : r.mix;
            // isVisible reads the component's own flag and doesn't ask whether its parents are on
            // screen, so this works although the page is never put in a window.
            EXPECT_EQ (r.c->isVisible(), expected) << r.c->getName() << " in mode " << (int) mode;
        }

        // In every mode.
        expectPlaces (p, { { &p.learnTab, R (200, 5, 100, 20) }, { &p.mixTab, R (400, 5, 100, 20) },
                           { p.fingerprintBoxes[0], R (10, 284, 103, 51) }, { p.fingerprintBoxes[5], R (546, 284, 103, 51) },
                           { &p.refreshAllButton, R (653, 288, 43, 43) }, { &p.thruMeter, R (655, 46, 40, 95) },
                           { &p.beatsMeter, R (655, 168, 40, 95) }, { &p.matchingSlider, R (662, 383, 26, 138) } });
    }

    p.setMode (LatheWorks_Editor::Mode::learn);
    expectPlaces (p, { { &p.binsGraph, R (10, 29, 640, 247) }, { &p.smokeGraph, R (13, 363, 634, 183) },
                       { &p.spectrumTab, R (407, 343, 80, 17) }, { &p.infoTab, R (567, 343, 80, 17) } });

    p.setMode (LatheWorks_Editor::Mode::build);
    EXPECT_FALSE (p.stepGrid.showKeyboard);
    expectPlaces (p, { { &p.stepGrid, R (10, 53, 640, 223) }, { &p.recordButton, R (10, 31, 60, 20) },
                       { &p.snapButton, R (82, 31, 20, 20) }, { &p.getMidiButton, R (610, 31, 40, 20) },
                       { &p.samplerControls, R (13, 367, 644, 179) } });

    // Mixing strips are always 100 pixels wide.
    p.setMode (LatheWorks_Editor::Mode::mix);
    EXPECT_TRUE (p.parameterSliders[3]->getBounds().isEmpty()) << "only the band gains have a place";
    expectPlaces (p, { { p.sampleStrips[1], R (117, 50, 100, 230) }, { &p.crossfadeSlider, R (40, 455, 200, 45) },
                       { &p.midiMeter, R (670, 365, 10, 105) }, { p.parameterSliders[6], R (40, 377, 22, 66) },
                       { p.parameterSliders[10], R (151, 377, 22, 66) }, { &p.effectPanel1, R (281, 367, 150, 150) },
                       { &p.effectPanel2, R (441, 367, 150, 150) }, { &p.fx1ThruButton, R (281, 521, 75, 20) },
                       { &p.fx2BeatsButton, R (516, 521, 75, 20) } });

    // "Info" swaps the smoke graph for the frame row; "Thresholds" shows both threshold sliders
    // where they can be reached, inside the page.
    p.setMode (LatheWorks_Editor::Mode::learn);
    // The tabs are pressed in learn mode, the only one that shows them. The press replaces the
    // graph without a change of mode, so the bounds of the frame row are checked here and not in
    // the table.
    rig.press (p.infoTab);
    EXPECT_TRUE (p.frameRow.isVisible());
    EXPECT_FALSE (p.smokeGraph.isVisible());
    EXPECT_EQ (p.frameRow.getBounds(), R (10, 363, 640, 183));

    rig.press (p.thresholdsTab);
    EXPECT_EQ (p.smokeGraph.mode, (int) SmokeGraph::thresholdsMode);
    EXPECT_TRUE (p.thresholdSlider.isVisible() && p.varianceSlider.isVisible());
    EXPECT_TRUE (p.getLocalBounds().contains (p.thresholdSlider.getBounds()));
    EXPECT_TRUE (p.getLocalBounds().contains (p.varianceSlider.getBounds()));
    EXPECT_LT (p.thresholdSlider.getX(), p.varianceSlider.getX());

    // Every mode paints without trouble.
    for (auto mode : { LatheWorks_Editor::Mode::learn, LatheWorks_Editor::Mode::build, LatheWorks_Editor::Mode::mix })
    {
        p.setMode (mode);
        // The snapshot makes the page and its visible children paint into an image off screen. The
        // width only confirms that an image of the full page came back; no pixel is compared.
        EXPECT_EQ (p.createComponentSnapshot (p.getLocalBounds()).getWidth(), 700);
    }
}

//==============================================================================
TEST (ProductPage, OpeningAndClosingTheEditorChangesNoParameter)
{
    PageRig rig;
    // The page is closed first, so the values below are set with no page open that could answer to
    // them.
    rig.page.reset();

    auto& p = rig.processor;
    p.getParam (GrooveLatheProc::crossfadeParam)->setValueInUnits (-40.0f);
    p.getParam (GrooveLatheProc::beatsMidParam)->setNormalisedValue (0.3f, true);

    // Takes the current value and the default of each parameter, so a page that altered a default
    // would be noticed as well as one that moved a value.
    const auto read = [&p]
    {
        std::vector<std::pair<float, float>> values;

        for (int i = 0; i < p.getNumParams(); ++i)
            values.emplace_back (p.getParam (i)->getValue(), p.getParam (i)->getDefaultValue());

        return values;
    };

    const auto before = read();

    // The second round opens the editor on whatever the first one left behind. Pumping after
    // opening lets posted updates run while the page lives, and pumping after closing runs those
    // still in the queue.
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        testhelpers::pumpMessages (50);
        editor.reset();
        testhelpers::pumpMessages (20);
    }

    EXPECT_EQ (read(), before);
    // The comparison above would also hold if the value had never been set, so this confirms that
    // -40 got there and stayed.
    EXPECT_NEAR (p.getParam (GrooveLatheProc::crossfadeParam)->getCurrentValue(), -40.0f, 1.0e-3f);
}

TEST (ProductPage, APressOnTheSpectrumGraphPicksTheFrameUnderTheCursor)
{
    // x / width of n frames: the frame whose span holds x.
    struct Case { float x, w; int n, expected; };

    // With 640 pixels for 128 frames each frame is 5 pixels wide: 4.9 lies in frame 0 and 5.0
    // starts frame 1. Positions off either end are held to the first or last frame, so 640 gives
    // 127 and -3 gives 0. No frames or no width gives -1.
    for (auto c : { Case { 0.0f, 640.0f, 128, 0 }, Case { 4.9f, 640.0f, 128, 0 }, Case { 5.0f, 640.0f, 128, 1 },
                    Case { 639.9f, 640.0f, 128, 127 }, Case { 640.0f, 640.0f, 128, 127 }, Case { -3.0f, 640.0f, 128, 0 },
                    Case { 320.0f, 640.0f, 0, -1 }, Case { 10.0f, 0.0f, 128, -1 } })
        EXPECT_EQ (LatheWorks_Editor::frameIndexAt (c.x, c.w, c.n), c.expected) << c.x << " of " << c.w;

    PageRig rig;
    ASSERT_TRUE (rig.loop.waitForFrameGrid());
    rig.loop.play (2);
    rig.setPlaying (false);

    auto& p = *rig.page;
    // A slot is selected beforehand, so that the null selection after the press shows the press
    // released it.
    rig.processor.selectFingerprintSlot (1);

    // Stopped: the pressed frame becomes the graphs' selected frame and the slot is let go.
    p.mouseDown (mouseAt (p.binsGraph, { 2.0f, 100.0f }));
    EXPECT_EQ (p.binsGraph.getSelectedFrame(), 0);
    EXPECT_EQ (p.smokeGraph.getSelectedFrame(), 0);
    EXPECT_EQ (rig.processor.getSelectedSlot(), nullptr);

    p.mouseDown (mouseAt (p.binsGraph, { 638.0f, 100.0f }));
    EXPECT_EQ (p.binsGraph.getSelectedFrame(), 127);

    // Playing: only the frame row follows the press.
    rig.setPlaying (true);
    // Slot 2 and -1 are known starting values. Finding them unchanged after the press shows that
    // it touched neither the slot nor the graphs' selection.
    rig.processor.selectFingerprintSlot (2);
    p.binsGraph.setSelectedFrame (-1);
    p.smokeGraph.setSelectedFrame (-1);

    // As JUCE hands a press on: the graph itself first, then the page listening to it.
    const auto press = mouseAt (p.binsGraph, { 320.0f, 100.0f });
    p.binsGraph.mouseDown (press);
    p.mouseDown (press);
    EXPECT_EQ (p.binsGraph.getSelectedFrame(), -1);
    EXPECT_EQ (p.smokeGraph.getSelectedFrame(), -1);
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), 2);

    SpectralFrame expected (0);
    // 320 / 5 = 64. No block is played between the press and this copy, so the frame row and the
    // copy are taken from the same state of the engine.
    ASSERT_TRUE (rig.processor.copyFrame (64, expected));
    EXPECT_EQ (p.frameRow.frame.melBands, expected.melBands) << "frame 64 of 128 lies under the middle";
}

TEST (ProductPage, TheSizeBoxKeepsItsFractionOfTheBarWhenTheTempoChanges)
{
    PageRig rig;
    rig.loop.play (1);
    // The id is the divisor of the bar, so 64 means 1/64. With sendNotificationSync the box's
    // change handler runs before the call returns, and the engine can be read on the next line.
    rig.page->sizeBox.setSelectedId (64, juce::sendNotificationSync);
    ASSERT_EQ (rig.processor.getAnalysisFftSize(), 4096);

    // At 60 bpm the bar is twice as long: 1/64 of it is a window twice as large, and the box
    // still shows 1/64, on the open page and on one opened now.
    rig.loop.transport.bpm = 60.0;
    // The new tempo reaches the engine only with played blocks. A bar of 384000 samples divided by
    // 64 is 6000, and the next power of two is 8192.
    rig.loop.playSamples (8 * DrumLoopRig::blockSize);
    // The engine's rebuild for the new size ends some time later, so the test waits for it, then
    // pumps once more to let the open page catch up.
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! rig.processor.isRebuildPending(); }));
    testhelpers::pumpMessages (30);

    EXPECT_EQ (rig.processor.getAnalysisFftSize(), 8192);
    EXPECT_EQ (rig.page->sizeBox.getSelectedId(), 64);

    // Closed explicitly, because assigning the new page directly would build it while the old one
    // was still open.
    rig.page.reset();
    rig.page = std::make_unique<LatheWorks_Editor> (&rig.processor);
    EXPECT_EQ (rig.page->sizeBox.getSelectedId(), 64);
    EXPECT_EQ (rig.page->sizeBox.getText(), "1/64");
}

TEST (ProductPage, TheSizeChoiceFollowsTheTempo)
{
    // The way back from engine values to box ids. 88200 / 64 = 1378 rounds up to an FFT of 2048,
    // so 2048 gives 64. A hop of 689.0625 samples fits exactly 128 times into the bar, and a hop
    // of zero gives 0 instead of a division.
    EXPECT_EQ (LatheWorks_Editor::sizeIdFor (88200, 2048), 64);
    EXPECT_EQ (LatheWorks_Editor::overlapIdFor (88200, 689.0625f), 128);
    EXPECT_EQ (LatheWorks_Editor::overlapIdFor (88200, 0.0f), 0);

    PageRig rig;
    rig.loop.play (1);

    // 120 bpm at 48 kHz, processed at twice that rate: 192000 samples a bar; 1/64 of it is
    // 3000, an FFT of 4096.
    ASSERT_EQ (rig.page->sharedState->getSamplesPerBar(), 192000);
    // 192000 / 32 = 6000, which needs an FFT of 8192.
    rig.page->sizeBox.setSelectedId (32, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getAnalysisFftSize(), 8192);
    rig.page->sizeBox.setSelectedId (64, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getAnalysisFftSize(), 4096);

    // At 60 bpm the bar is twice as long: 1/128 of it is again 3000.
    rig.loop.transport.bpm = 60.0;
    rig.loop.playSamples (4 * DrumLoopRig::blockSize);
    ASSERT_EQ (rig.page->sharedState->getSamplesPerBar(), 384000);
    rig.page->sizeBox.setSelectedId (128, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getAnalysisFftSize(), 4096);

    // 384000 / 512 = 750, which rounds up to 1024.
    rig.page->sizeBox.setSelectedId (512, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getAnalysisFftSize(), 1024);

    // The overlap is a fraction of the bar too: one frame for each 1/64 of it makes 64 frames.
    rig.page->overlapBox.setSelectedId (64, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getNumFrames(), 64);

    // Box ids stand one above the engine's window index, because JUCE keeps id 0 for "nothing
    // selected".
    rig.page->windowBox.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getAnalysisWindow(), 0);
    rig.page->windowBox.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (rig.processor.getAnalysisWindow(), 1);
}

//==============================================================================
TEST (ProductPage, ItsControlsMoveTheEngine)
{
    PageRig rig;
    auto& p = *rig.page;
    auto& engine = rig.processor;
    p.setMode (LatheWorks_Editor::Mode::mix);

    // The path of each effect slot.
    struct PathCase { juce::Button* button; std::atomic<bool>* flag; bool expected; };

    // Each flag is driven to both values, so at least one press per slot has to change it,
    // whatever it held at first. Both buttons of a slot write the same flag: true puts the effect
    // on the thru path, false on the beats path.
    for (auto c : { PathCase { &p.fx1BeatsButton, &engine.firstEffectOnThru, false }, PathCase { &p.fx1ThruButton, &engine.firstEffectOnThru, true },
                    PathCase { &p.fx2ThruButton, &engine.secondEffectOnThru, true }, PathCase { &p.fx2BeatsButton, &engine.secondEffectOnThru, false } })
    {
        rig.press (*c.button);
        EXPECT_EQ (c.flag->load(), c.expected) << c.button->getButtonText();
        EXPECT_TRUE (c.button->getToggleState());
    }

    // Sliders on the processor's own parameters.
    EXPECT_EQ (p.crossfadeSlider.getParam(), engine.getParam (GrooveLatheProc::crossfadeParam));

    // The page's sliders share the processor's parameter indices. Comparing pointers proves that a
    // slider is bound to that very parameter and not to one with an equal value.
    for (int i = GrooveLatheProc::thruLoParam; i <= GrooveLatheProc::beatsHiParam; ++i)
        EXPECT_EQ (p.parameterSliders[i]->getParam(), engine.getParam (i));

    // The threshold sliders move the engine's thresholds.
    p.thresholdParam.setValueInUnits (-20.0f);
    EXPECT_NEAR (engine.getParam (GrooveLatheProc::magThresholdParam)->getCurrentValue(), -20.0f, 1.0e-3f);
    p.varianceParam.setValueInUnits (-30.0f);
    EXPECT_NEAR (engine.getParam (GrooveLatheProc::varThresholdParam)->getCurrentValue(), -30.0f, 1.0e-3f);

    // Record and snap.
    p.setMode (LatheWorks_Editor::Mode::build);
    // Required, not just expected: the presses below toggle, and from another starting state each
    // later check would be reversed.
    ASSERT_TRUE (engine.getPattern().recMidi.load());
    EXPECT_TRUE (p.recordButton.getToggleState());
    rig.press (p.recordButton);
    EXPECT_FALSE (engine.getPattern().recMidi.load());
    // The colour is opaque red in ARGB order, which the cursor must not have while recording is
    // off.
    EXPECT_EQ (p.stepGrid.getCursorColour() == juce::Colour (0xffff0000), false);
    rig.press (p.recordButton);
    EXPECT_TRUE (engine.getPattern().recMidi.load());

    ASSERT_TRUE (p.snapButton.getToggleState());
    rig.press (p.snapButton);
    EXPECT_EQ (GrooveLatheProc::recordSnap.load(), 0.0f);
    {
        // Opened while snap is off, this page must take its button state from the static value.
        // The block closes it before the next press.
        LatheWorks_Editor another (&engine);
        EXPECT_FALSE (another.snapButton.getToggleState()) << "one snap for the process";
    }
    // Also puts the static value back to 0.125. Left at 0, it would make the next page in this
    // process start with snap off, where the check above requires it on.
    rig.press (p.snapButton);
    EXPECT_EQ (GrooveLatheProc::recordSnap.load(), 0.125f);

    // A fingerprint box selects its slot; the sampler panel and "Matching" follow it.
    engine.getMatcher().getSlot (4)->matchSensitivity = 0.6f;
    auto& box = *p.fingerprintBoxes[4];
    p.mouseDown (mouseAt (box, { 10.0f, 10.0f }));

    // The panel follows the selection by message: on a loaded machine that takes a while.
    auto* player = engine.getPlayer (4);
    auto& sampler = p.samplerControls;
    // The result of the wait is not used: after a timeout the separate checks below say which part
    // failed to follow.
    testhelpers::pumpUntil ([&] { return engine.getSelectedSlotIndex() == 4 && sampler.getSamplePlayer() == player
                                          && std::abs (p.matchingParam.getCurrentValue() - 60.0f) < 1.0e-3f; });
    EXPECT_EQ (engine.getSelectedSlotIndex(), 4);
    EXPECT_EQ (sampler.getSamplePlayer(), player);
    EXPECT_EQ (sampler.launchButton.getParam(), player->getParam (SamplePlayer::launchParam));
    EXPECT_EQ (sampler.playButton.getParam(), player->getParam (SamplePlayer::playParam));
    EXPECT_EQ (sampler.stopButton.getParam(), player->getParam (SamplePlayer::stopParam));
    EXPECT_EQ (sampler.recButton.getParam(), player->getParam (SamplePlayer::recordParam));
    EXPECT_EQ (sampler.stackButton.getParam(), player->getParam (SamplePlayer::stackParam));
    EXPECT_EQ (sampler.parameterSliders[SamplePlayer::speedParam]->getParam(), player->getParam (SamplePlayer::speedParam));
    EXPECT_EQ (sampler.envelope.getMod(), &player->getEnvelope());
    EXPECT_EQ (sampler.playModeToggle.player.get(), player);
    EXPECT_TRUE (sampler.parameterSliders[SamplePlayer::speedParam]->isVisible());
    EXPECT_NEAR (p.matchingParam.getCurrentValue(), 60.0f, 1.0e-3f);

    p.matchingParam.setValueInUnits (90.0f);
    testhelpers::pumpUntil ([&] { return std::abs (engine.getMatcher().getSlot (4)->matchSensitivity - 0.9f) < 1.0e-4f; });
    EXPECT_NEAR (engine.getMatcher().getSlot (4)->matchSensitivity, 0.9f, 1.0e-4f);
    // Slot 3 keeps its 0.8, so the slider writes to the selected slot and not to its neighbour.
    EXPECT_NEAR (engine.getMatcher().getSlot (3)->matchSensitivity, 0.8f, 1.0e-4f);

    // The slots and their pattern rows share a colour of their own.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (engine.getMatcher().getSlot (i)->colour, engine.getPattern().getRow (64 + i)->colour);

    EXPECT_NE (engine.getMatcher().getSlot (0)->colour, engine.getMatcher().getSlot (1)->colour);
}

//==============================================================================
TEST (ProductPage, TheMidiExportIsAStandardFileOfThePatternOfferedForDragging)
{
    PageRig rig;
    auto& pattern = rig.processor.getPattern();
    juce::StringArray offered;
    // Takes the place of the system's drag: it keeps the offered file list and reports success, so
    // no drag session is needed.
    rig.page->startExternalDrag = [&offered] (const juce::StringArray& files) { offered = files; return true; };

    // An empty pattern gives a valid file with one track and no notes.
    ASSERT_TRUE (rig.page->exportPatternAsMidi());
    ASSERT_EQ (offered.size(), 1);
    const juce::File first (offered[0]);
    EXPECT_TRUE (first.hasFileExtension ("midi"));

    {
        // This inner block closes the stream before the next export deletes the file.
        juce::FileInputStream in (first);
        juce::MidiFile read;
        ASSERT_TRUE (read.readFrom (in));
        EXPECT_EQ (read.getNumTracks(), 1);
        // A positive time format is the number of ticks per quarter note.
        EXPECT_EQ (read.getTimeFormat(), 96);
        int notes = 0;
        for (auto* e : *read.getTrack (0))
            notes += e->message.isNoteOn() ? 1 : 0;
        EXPECT_EQ (notes, 0);
    }

    pattern.recMidi = false;
    // The row index becomes the note number, and the first argument is the start in beats. At 96
    // ticks a beat, 1.5 becomes tick 144 and 3.0 becomes tick 288.
    pattern.getRow (64)->addNote (0.0f, 0.5f, 1.0f);
    pattern.getRow (66)->addNote (1.5f, 0.25f, 0.5f);
    pattern.getRow (69)->addNote (3.0f, 0.5f, 0.8f);

    ASSERT_TRUE (rig.page->exportPatternAsMidi());
    ASSERT_EQ (offered.size(), 1);
    const juce::File second (offered[0]);
    EXPECT_NE (second, first);
    EXPECT_FALSE (first.exists()) << "a new export deletes the last one";
    EXPECT_TRUE (rig.page->getExportProblem().isEmpty());

    juce::FileInputStream in (second);
    juce::MidiFile read;
    ASSERT_TRUE (read.readFrom (in));
    ASSERT_EQ (read.getNumTracks(), 1);
    EXPECT_EQ (read.getTimeFormat(), 96);

    // The time stamps are still in ticks, because the file is read without converting them to
    // seconds. Note-offs are left out.
    std::vector<std::pair<int, int>> noteOns;     // note, tick
    for (auto* e : *read.getTrack (0))
        if (e->message.isNoteOn())
            noteOns.emplace_back (e->message.getNoteNumber(), juce::roundToInt (e->message.getTimeStamp()));

    std::sort (noteOns.begin(), noteOns.end(), [] (auto a, auto b) { return a.second < b.second; });
    const std::vector<std::pair<int, int>> expected { { 64, 0 }, { 66, 144 }, { 69, 288 } };
    EXPECT_EQ (noteOns, expected);

    rig.page.reset();
    // A juce::File is only a path, so it outlives the page and asks the disk anew.
    EXPECT_FALSE (second.exists()) << "the page takes its export with it";
}

TEST (ProductPage, AnExportThatCannotBeWrittenIsReportedAndNotOffered)
{
    PageRig rig;
    int drags = 0;
    rig.page->startExternalDrag = [&drags] (const juce::StringArray&) { ++drags; return true; };

    // A first export that works leaves the page holding a file, so the null pointer after the
    // failure shows that the earlier one was let go as well.
    ASSERT_TRUE (rig.page->exportPatternAsMidi());
    EXPECT_EQ (drags, 1);

    rig.page->exportFolder = testhelpers::testHome().getChildFile ("no such folder");
    EXPECT_FALSE (rig.page->exportPatternAsMidi());
    EXPECT_EQ (drags, 1) << "nothing is offered";
    EXPECT_EQ (rig.page->midiExportFile, nullptr);
    EXPECT_TRUE (rig.page->getExportProblem().contains ("failed"));

    // Build mode shows the MIDI button. The page is painted here while the problem is still set,
    // so that state has to draw too.
    rig.page->setMode (LatheWorks_Editor::Mode::build);
    EXPECT_EQ (rig.page->createComponentSnapshot (rig.page->getLocalBounds()).getWidth(), 700);

    // A later export that works clears the report.
    rig.page->exportFolder = testhelpers::testHome();
    EXPECT_TRUE (rig.page->exportPatternAsMidi());
    EXPECT_TRUE (rig.page->getExportProblem().isEmpty());
    EXPECT_EQ (drags, 2);
}

//==============================================================================
TEST (ProductPage, SendToTeachesASlotTheSelectedFrameAndRefreshAllForgetsEverySlot)
{
    PageRig rig;
    ASSERT_TRUE (rig.loop.waitForFrameGrid());
    rig.loop.play (4);
    // The press further down selects a frame on the graphs only while the transport is stopped.
    rig.setPlaying (false);
    auto& p = *rig.page;

    ASSERT_GT (rig.learnedSlots(), 0) << "the loop teaches the engine its sounds";

    // The frame with the loudest change of the bar: a hit.
    int hitFrame = -1;
    // Starts far below any level in dB, so the first usable frame is taken. Fresh frames and
    // frames without change data are skipped, and of equal frames the earliest stays.
    float strongest = -1.0e9f;
    rig.processor.visitFrames ([&] (int i, const SpectralFrame& f)
    {
        if (! f.fresh && f.melChange.size() > 0 && f.melChangeStats.positiveNormDb > strongest)
        {
            strongest = f.melChangeStats.positiveNormDb;
            hitFrame = i;
        }
    });
    ASSERT_GE (hitFrame, 0);

    // Pick it on the spectrum graph, then send it to slot 3 ("Send to 3").
    const auto x = ((float) hitFrame + 0.5f) * (float) p.binsGraph.getWidth() / (float) rig.processor.getNumFrames();
    p.mouseDown (mouseAt (p.binsGraph, { x, 50.0f }));
    ASSERT_EQ (p.smokeGraph.getSelectedFrame(), hitFrame);

    // The loop may have taught this slot already. Cleared first, it can only be ready again
    // through the menu.
    rig.processor.clearSlot (2);
    // The argument is the menu's result: 0 when nothing was chosen, otherwise the slot counted
    // from 1. So 3 below reaches slot index 2.
    p.smokeGraph.sendToFingerprint (0);
    EXPECT_FALSE (rig.processor.getMatcher().getSlot (2)->ready.load()) << "a dismissed menu changes nothing";

    p.smokeGraph.sendToFingerprint (3);
    EXPECT_TRUE (rig.processor.getMatcher().getSlot (2)->ready.load());
    EXPECT_EQ (rig.processor.getSelectedSlotIndex(), 2);

    SpectralFrame taught (0), frame (0);
    ASSERT_TRUE (rig.processor.copySlotFingerprint (2, taught));
    ASSERT_TRUE (rig.processor.copyFrame (hitFrame, frame));
    // The bands must match exactly: the slot takes the frame as it is, not a blend with what it
    // held before.
    EXPECT_EQ (taught.melBands, frame.melBands);

    // "refresh all".
    rig.press (p.refreshAllButton);
    // The transport is stopped and no block follows, so the loop can't teach the slots again
    // before they are counted.
    EXPECT_EQ (rig.learnedSlots(), 0);
}

TEST (ProductPage, TheSamplerPanelLaysOutItsPlayersControlsAndStandsWithoutAPlayer)
{
    PageRig rig;
    auto& sampler = rig.page->samplerControls;
    // The same size the page gives the panel in build mode, set directly because the page is still
    // in learn mode here.
    sampler.setSize (644, 179);

    expectPlaces (*rig.page, { { &sampler.volumeMeter, R (0, 0, 40, 179) }, { &sampler.waveform, R (44, 0, 385, 71) },
                               { &sampler.envelope, R (275, 79, 154, 92) }, { &sampler.launchButton, R (44, 76, 35, 35) },
                               { &sampler.playButton, R (83, 79, 30, 30) }, { &sampler.stackButton, R (173, 79, 30, 30) },
                               { &sampler.playModeToggle, R (61, 127, 69, 48) },
                               { sampler.parameterSliders[SamplePlayer::speedParam], R (143, 127, 50, 50) },
                               { &sampler.chainButton, R (433, 0, 207, 18) },
                               { sampler.effectPanel.get(), R (433, 22, 207, 157) } });
    EXPECT_EQ (sampler.volumeMeter.getName(), "Volume");

    // Only "Speed" of the player's sliders shows.
    int shown = 0;
    for (auto* slider : sampler.parameterSliders)
        shown += slider->isVisible() ? 1 : 0;
    EXPECT_EQ (shown, 1);

    // The effect slot follows the player, like everything else on the panel.
    auto* player = rig.processor.getPlayer (3);
    // Binds the panel directly, without selecting a slot, so no message has to be waited for.
    sampler.setSamplePlayer (player);
    EXPECT_EQ (sampler.effectPanel->getSlot(), player->getEffectsHost()->getSlot (0).get());

    // Without a player the panel is built unbound and stays inert.
    SamplerControls empty (nullptr);
    empty.setSize (644, 179);
    EXPECT_EQ (empty.playButton.getParam(), nullptr);
    // The sliders are made from a player's parameters, so without a player there are none. Code
    // that indexes them has to allow for the empty list.
    EXPECT_EQ (empty.parameterSliders.size(), 0);
    EXPECT_EQ (empty.createComponentSnapshot (empty.getLocalBounds()).getWidth(), 644);
}
