// Paints the modulation strip, every modulator panel, the curve and envelope editors and both
// views of the link viewer into PNG files for a reviewer to look at (see GalleryOutput.h).

#include "GalleryOutput.h"
#include "ModEditorRig.h"

#include "framework/MidiParam.h"
#include "modulation/ADSR_GenGraph.h"
#include "modulation/CurveEditor.h"
#include "modulation/MidiMod.h"
#include "modulation/ModLinkViewer.h"
#include "modulation/WaveGenModUI.h"
#include "ui/StyleSheet.h"

using namespace modtest;

namespace
{
    /** A tile as the strip shows it, with the wave of an LFO panel drawn in (its pad only draws
        on screen). */
    juce::Image paintTile (ModRow::ModContainer& tile)
    {
        auto image = controltest::snapshot (tile);

        // Other panels make the cast null, and their snapshot is returned as it is.
        if (auto* lfo = dynamic_cast<WaveGenModUI*> (tile.getEditor()))
        {
            auto& graph = lfo->getGraph();
            // Filled by hand before painting, because the pad does not do its own drawing while it
            // is off screen.
            graph.fillRing();
            juce::Graphics g (image);
            // paintWave draws in the graph's own coordinates. The graph lies inside the panel,
            // which lies inside the tile, so the origin moves to the graph's top left corner as
            // measured in the tile.
            g.setOrigin (tile.getLocalArea (&graph, graph.getLocalBounds()).getPosition());
            graph.paintWave (g);
        }

        return image;
    }

    // Text too long for the area is cut off with an ellipsis. The colour and font stay set on g
    // afterwards.
    void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
    {
        g.setColour (juce::Colours::white.withAlpha (0.8f));
        g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
        g.drawText (text, area, juce::Justification::centredLeft, true);
    }
}

TEST (ModulationGallery, TheStripWithEveryKindAndBothPanels)
{
    // Seven wide tiles need 7 * 252 + 20 = 1784 pixels, which the rig's usual 900 could show only
    // by scrolling.
    StripRig rig (1900);
    const int kinds[] = { AutoMod::LFO, AutoMod::ADSR, AutoMod::SEQ, AutoMod::CURVE, AutoMod::ENV, AutoMod::AUDIO, AutoMod::MOD };
    rig.processor.setModType (0, kinds[0]);

    // Starts at 1 because the processor's existing modulator has just become kind 0.
    for (int i = 1; i < (int) std::size (kinds); ++i)
        rig.processor.addMod (kinds[i]);

    // A MIDI modulator shows the strip's right-hand panel.
    MidiMod::Ptr midi (new MidiMod());
    {
        // The modulators and their states change together, so both locks are held until the two
        // lists match again.
        const juce::ScopedLock a (rig.processor.midiMods.lock), b (rig.processor.midiStates.lock);
        rig.processor.midiMods.array.add (midi.get());
        InternalPlugin::syncModStates (rig.processor.midiStates, rig.processor.midiMods);
    }

    // The MIDI list was changed directly, so the strip is told by hand. The pumping after it lets
    // the strip build its tiles before they are used below.
    rig.processor.sendChangeMessage();
    testhelpers::pumpMessages (40);

    // Some audio for the histories; one tile narrow with its history line, one selected.
    rig.runBlocks (200, 0.6f);
    // New tiles start pinned, so one click unpins this one and makes it narrow.
    clickButton (rig.row->getTile (2)->getPinButton());
    rig.shared->setActiveMod (rig.row->getTile (0)->getMod());
    // Tiles glide to a new width for about a third of a second; an earlier snapshot would catch
    // them halfway.
    testhelpers::pumpMessages (500);

    auto image = controltest::snapshot (*rig.row);
    EXPECT_TRUE (gallery::writePng (image, "modulation-strip.png"));

    // Every tile on its own, wide, in its modulator's colours.
    const int tileCount = rig.row->getNumTiles();
    // Cells are 260 by 180, four to a row, and the row count is rounded up: 7 tiles give (7 + 3) /
    // 4 = 2 rows, a sheet of 1040 by 360.
    juce::Image sheet (juce::Image::ARGB, 4 * 260, ((tileCount + 3) / 4) * 180, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff101418));

    for (int i = 0; i < tileCount; ++i)
    {
        auto* tile = rig.row->getTile (i);
        // Tile 5, for example, lands in column 1 of row 1, at 265, 200. The 20 pixels above each
        // tile hold its caption.
        const juce::Point<int> at ((i % 4) * 260 + 5, (i / 4) * 180 + 20);
        caption (g, tile->getMod()->getDisplayName(), { at.x, at.y - 18, 250, 16 });
        g.drawImageAt (paintTile (*tile), at.x, at.y);
    }

    EXPECT_TRUE (gallery::writePng (sheet, "modulation-tiles.png"));
}

TEST (ModulationGallery, EditorsAndTheLinkViewer)
{
    MasterRig rig;
    auto lfo = rig.processor.addMod (AutoMod::LFO);
    auto seq = rig.processor.addMod (AutoMod::SEQ);
    auto meta = rig.processor.addMetaMod();
    lfo->addLink (rig.processor.cutoff, 0.6f);
    lfo->addLink (rig.processor.drive, -0.3f);
    seq->addLink (rig.processor.cutoff, 0.25f);
    // Third link on "Cutoff", so the parameter view shows three rows, while the LFO's own view
    // shows two.
    meta->addLink (rig.processor.cutoff, 1.0f);
    rig.runBlocks (20);

    ModLinkViewer byParam (&rig.processor, rig.processor.cutoff);
    ModLinkViewer byMod (&rig.processor, lfo);
    // The check covers only the writing of the file; how it looks is judged by eye.
    EXPECT_TRUE (gallery::writePng (controltest::snapshot (byParam), "link-viewer-parameter.png"));
    EXPECT_TRUE (gallery::writePng (controltest::snapshot (byMod), "link-viewer-modulator.png"));

    Curve curve;
    curve.points.getFirst()->y = 0.2f;
    curve.points.add (new CurvePoint { false, 0.35f, 0.9f, 0.5f, 0.2f, 1 });
    curve.points.add (new CurvePoint { false, 0.7f, 0.4f, 0.5f, 0.8f, 1 });
    // The points were edited directly, so the curve is rebuilt before the editor draws it.
    curve.rebuild();
    curve.playPosition = 0.55f;
    // The editor is given a pointer to the curve, which is declared first and therefore outlives
    // it.
    CurveEditor curveEditor (&curve);
    curveEditor.setSize (300, 150);
    curveEditor.setSelection ({ curve.points[1] });
    EXPECT_TRUE (gallery::writePng (controltest::snapshot (curveEditor), "curve-editor.png"));

    ADSRMod::Ptr adsr (new ADSRMod());
    // Attack and release get slopes near opposite ends of the 0 to 1 range, so that the two bends
    // can be told apart in the picture.
    adsr->getAttackSlopeParam()->setNormalisedValue (0.1f, false);
    adsr->getReleaseSlopeParam()->setNormalisedValue (0.9f, false);
    ADSR_ControlUI envelope (adsr.get());
    envelope.setSize (200, 200);
    EXPECT_TRUE (gallery::writePng (controltest::snapshot (envelope), "envelope-editor.png"));
}
