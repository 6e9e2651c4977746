// Paints the sample-player pages with a real drum loop loaded, the equaliser page over the spectrum
// of that loop, and the effect rack and row with a real outside plug-in, into PNG files beside the
// look-and-feel gallery ($GL_UI_GALLERY_DIR, else "ui-gallery" under the working directory). They
// are for looking at; the test checks only that each file was written.

#include <gtest/gtest.h>

#include "ControlTestKit.h"
#include "GalleryOutput.h"
#include "PlayerRig.h"
#include "PluginModuleKeeper.h"

#include "editor/AudioNodeUI.h"
#include "editor/CueControlUI.h"
#include "editor/MultiBandEQ_UI.h"
#include "editor/SamplePlayerUI.h"
#include "editor/SyncControl.h"
#include "editor/WaveformViewer.h"
#include "effects/DynamicControl.h"
#include "effects/EffectPanel.h"
#include "effects/EffectRowUI.h"
#include "engine/MultiBandEQProcessor.h"
#include "framework/MySharedData.h"
#include "modulation/ADSR_GenGraph.h"

namespace
{
    /** Paints the component (and then whatever over is given) into the named PNG file. */
    bool writeGalleryImage (juce::Component& component, const juce::String& name,
                            std::function<void (juce::Graphics&)> over = {})
    {
        // A dark backdrop, as the pages sit on the editor's panels.
        juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);

        {
            juce::Graphics g (image);
            g.fillAll (component.getLookAndFeel().findColour (StyleSheet::baseColourId));
            component.paintEntireComponent (g, false);

            if (over)
                over (g);
        }

        return gallery::writePng (image, name);
    }

    /** Two bars of the drum loop as a clip file. */
    juce::File writeDrumLoop()
    {
        const auto bar = DrumLoop::renderBar (playertest::rate);
        juce::AudioBuffer<float> audio (2, 2 * bar.getNumSamples());

        for (int ch = 0; ch < 2; ++ch)
        {
            audio.copyFrom (ch, 0, bar, ch, 0, bar.getNumSamples());
            audio.copyFrom (ch, bar.getNumSamples(), bar, ch, 0, bar.getNumSamples());
        }

        auto file = testhelpers::testHome().getChildFile ("Drum Loop.wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file),
                                                                              playertest::rate, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }
}

TEST (PagesGallery, SamplePlayerPagesWithARealClip)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";

    playertest::PlayerRig rig;
    auto& player = rig.player;
    ASSERT_TRUE (player.loadFileNow (writeDrumLoop()));
    player.getCues().setDefaultCues();
    player.getCues().setCue (4, 0.6f);

    // Playing, a third of the way in.
    player.trigger (0, 1.0f, false);
    for (int i = 0; i < 130; ++i)
        rig.run();

    ASSERT_TRUE (player.isPlaying());

    SamplePlayerUI transport (&player);
    transport.setSize (360, 200);
    transport.waveform->updateView();
    transport.waveform->buildWaveformPath();
    EXPECT_TRUE (writeGalleryImage (transport, "page-transport.png"));

    CueControlUI cues (&player);
    cues.setSize (420, 180);
    cues.waveform->updateView();
    cues.waveform->buildWaveformPath();
    cues.waveform->mouseDown (controltest::mouseAt (*cues.waveform, { 0.6f * 420.0f + 2.0f, 40.0f }));
    EXPECT_TRUE (writeGalleryImage (cues, "page-cues.png"));

    SyncControl sync (&player);
    sync.setSize (240, 170);
    EXPECT_TRUE (writeGalleryImage (sync, "page-tempo-and-key.png"));

    AudioNodeUI strip (&player.outNode, player.getEffectsHost()->getDisplayText());
    strip.setSize (100, 220);
    EXPECT_TRUE (writeGalleryImage (strip, "page-mixing.png"));

    ADSR_ControlUI envelope (&player.getEnvelope());
    envelope.setSize (280, 160);
    EXPECT_TRUE (writeGalleryImage (envelope, "page-envelope.png"));

    ControlsContainer controls (player.getEffectsHost());
    EXPECT_TRUE (writeGalleryImage (controls, "page-tabs.png"));

    // A view of the waveform alone, wider, with its markers.
    WaveformViewer wide (&player);
    wide.setSize (640, 140);
    wide.updateView();
    wide.buildWaveformPath();
    EXPECT_TRUE (writeGalleryImage (wide, "waveform.png"));
}

TEST (PagesGallery, EqualiserPageOverTheSpectrumOfADrumLoop)
{
    if (! DrumLoop::isAvailable())
        GTEST_SKIP() << "hydrogen-drumkits is not installed";

    MultiBandEQProcessor eq;
    eq.prepareToPlay (playertest::rate, playertest::block);
    eq.getParam (MultiBandEQProcessor::lowParam)->setValueInUnits (6.0f);
    eq.getParam (MultiBandEQProcessor::hiParam)->setValueInUnits (-12.0f);

    MultiBandEQ_UI page (&eq);
    page.setSize (540, 300);

    const auto bar = DrumLoop::renderBar (playertest::rate);
    int position = 0;

    // The loop plays into the equaliser while its scope renders, until the trace is at full strength.
    auto playSome = [&]
    {
        juce::AudioBuffer<float> block (2, playertest::block);
        juce::MidiBuffer midi;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < playertest::block; ++i)
                block.setSample (ch, i, bar.getSample (ch, (position + i) % bar.getNumSamples()));

        position += playertest::block;
        const juce::ScopedLock sl (eq.getCallbackLock());
        eq.processBlock (block, midi);
    };

    EXPECT_TRUE (testhelpers::pumpUntil ([&] { playSome(); return page.scope.getView().getLevel() >= 100.0f; }, 10000));
    EXPECT_TRUE (writeGalleryImage (page, "page-equaliser.png"));
}

TEST (PagesGallery, EffectRackAndRowWithARealPlugin)
{
    auto shared = MySharedData::getInstance();
    juce::AudioPluginFormat* vst = nullptr;

    for (auto* format : shared->formatManager.getFormats())
        if (format->getName() == "VST")
            vst = format;

    const juce::String path ("/usr/lib/vst/lsp-plugins/compressor-stereo.so");
    juce::OwnedArray<juce::PluginDescription> found;

    testhelpers::keepPluginModuleMappedForTheLeakCheck (path);

    if (vst != nullptr && juce::File (path).existsAsFile())
        shared->knownPlugins.scanAndAddFile (path, true, found, *vst);

    if (found.isEmpty())
        GTEST_SKIP() << "lsp-plugins-vst is not installed";

    EffectsHost host (nullptr);
    host.prepareToPlay (playertest::rate, playertest::block);
    EffectsRack rack (&host);
    host.getSlot (0)->setDescription (*found[0], true);
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return host.getSlot (0)->isLoaded(); }, 30000));

    rack.setSize (400, 220);      // tall panels show their sliders
    rack.rebindPanels();
    EXPECT_TRUE (writeGalleryImage (rack, "effects-rack.png"));

    rack.setSize (880, 220);        // square panels show the pad
    rack.rebindPanels();

    // Pads draw through the display's frames; off screen their picture is painted in by hand.
    EXPECT_TRUE (writeGalleryImage (rack, "effects-rack-pads.png", [&rack] (juce::Graphics& g)
    {
        for (auto* panel : rack.panels)
        {
            juce::Graphics::ScopedSaveState save (g);
            const auto area = panel->pad.getBounds() + panel->getPosition();
            g.reduceClipRegion (area);
            g.setOrigin (area.getPosition());
            panel->pad.drawPicture (g, area.getWidth(), area.getHeight());
        }
    }));

    std::unique_ptr<EffectRowUI> row (createEffectRowUI (host.getSlot (0)));
    row->setSize (520, 150);
    EXPECT_TRUE (writeGalleryImage (*row, "effect-row.png"));
}
