/*
 * Keeps the tiles and the two side panels in step with the processor's modulator lists. Change
 * messages and a 100 ms poll through needsRebuild both lead to rebuildMods, which matches tiles to
 * modulators by position and ends in resized. There the open or closed state of a tile becomes a
 * width and its glide is started. Where this code holds both locks at once, mainMods.lock is taken
 * first and tilesLock second; refreshTiles and rebuildMods avoid nesting by copying the modulator
 * list before they touch the tiles.
 */
#include "modulation/ModRow.h"
#include "modulation/MetaModPanel.h"
#include "modulation/MidiModPanel.h"
#include "modulation/ModLinkViewer.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

// With a null processor the strip stays empty. Otherwise the plain pointer is used right up to the
// destructor, which takes the listener off it, so the processor must outlive the strip.
ModRow::ModRow (InternalPlugin* processorToShow)
    : shared (MySharedData::getInstance()),
      processor (processorToShow)
{
    // Parameter controls in any editor with a strip open their links in the link viewer.
    ModLinkViewer::installAsSliderViewer();

    metaPanel = std::make_unique<MetaModPanel> (processor);
    midiPanel = std::make_unique<MidiModPanel> (processor);
    addChildComponent (*metaPanel);
    addChildComponent (*midiPanel);

    addAndMakeVisible (viewport);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, true);
    content.addAndMakeVisible (addButton);

    addButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addButton.getProperties().set ("square", true);
    addButton.getProperties().set ("alwaysOn", true);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff555555));
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffffffff));
    addButton.onClick = [this]
    {
        if (processor != nullptr)
            processor->addMod (AutoMod::MOD);

        // This only recolours and lays out the tiles that exist. A tile for a new modulator comes
        // from rebuildMods, through the change callback or the 100 ms check.
        refreshTiles();
    };

    // The true asks for presses on nested children as well, so mouseDown also hears a press on a
    // control deep inside a tile.
    removeMouseListener (this);
    addMouseListener (this, true);

    // The first build waits until the constructor has returned. The weak reference turns the call
    // into nothing if the strip is deleted before the message arrives.
    juce::MessageManager::callAsync ([weakThis = juce::WeakReference<ModRow> (this)]
    {
        if (auto* row = weakThis.get())
            row->rebuildMods();
    });

    // A size change runs resized at once, and that dereferences both panels, so they have to exist
    // by now.
    setSize (430, 210);

    if (processor != nullptr)
        processor->addChangeListener (this);

    if (shared != nullptr)
        shared->addChangeListener (this);

    ticks->add (this, *this, [this] { timerCallback(); });
    refreshTiles();
}

ModRow::~ModRow()
{
    // The tick and the weak references go first, so neither the 100 ms check nor the pending first
    // build can reach a strip that is half taken down.
    ticks->remove (this);
    masterReference.clear();

    if (processor != nullptr)
        processor->removeChangeListener (this);

    if (shared != nullptr)
        shared->removeChangeListener (this);

    removeMouseListener (this);
    midiPanel.reset();
    metaPanel.reset();
    viewport.setViewedComponent (nullptr, false);

    const juce::ScopedLock sl (tilesLock);
    tiles.clear();
}

//==============================================================================
int ModRow::getNumTiles() const
{
    const juce::ScopedLock sl (tilesLock);
    return tiles.size();
}

ModRow::ModContainer* ModRow::getTile (int index) const
{
    const juce::ScopedLock sl (tilesLock);
    return tiles[index];
}

bool ModRow::isTileOpen (const ModContainer& tile) const
{
    // Without the null check, a tile without a modulator would match an empty selection and be
    // laid out wide.
    return tile.isPinned() || (shared != nullptr && tile.getMod() != nullptr && shared->getActiveMod() == tile.getMod());
}

void ModRow::refreshTiles()
{
    if (! isReadyToDraw())
        return;

    juce::ReferenceCountedArray<AutoMod> mods;

    if (processor != nullptr)
    {
        const juce::ScopedLock sl (processor->mainMods.lock);
        mods = processor->mainMods.array;
    }

    {
        const juce::ScopedLock sl (tilesLock);

        for (int i = 0; i < tiles.size(); ++i)
        {
            auto* tile = tiles.getUnchecked (i);
            tile->setVisible (true);

            // An index past the end of the list gives null, so a surplus tile keeps its old colour
            // until rebuildMods removes it.
            if (auto* m = mods[i].get())
            {
                tile->setColour (juce::TextButton::buttonColourId, m->colour);
                tile->setColour (StyleSheet::seedColourId, m->colour);
            }

            tile->repaint();
        }
    }

    addButton.setVisible (true);
    resized();
}

void ModRow::rebuildMods()
{
    if (processor == nullptr)
        return;

    juce::ReferenceCountedArray<AutoMod> mods;

    {
        const juce::ScopedLock sl (processor->mainMods.lock);
        mods = processor->mainMods.array;
    }

    {
        const juce::ScopedLock sl (tilesLock);
        int j = 0;

        for (auto* m : mods)
        {
            if (m->getType() == AutoMod::MIDI)
                continue;

            // The index operator gives null past the end, so one loop both reuses and adds tiles.
            // With tiles for A and B and a list of A, C, D, the first tile is left alone, the
            // second is given C and a third is created for D.
            if (auto* tile = tiles[j])
            {
                if (tile->getMod() != m)
                    tile->setMod (m);
            }
            else
            {
                auto* created = tiles.add (new ModContainer (m));
                content.addAndMakeVisible (created);
                created->setMod (m);
            }

            ++j;
        }

        while (tiles.size() > j)
        {
            content.removeChildComponent (tiles.getLast());
            tiles.removeLast();
        }

        for (auto* tile : tiles)
        {
            const auto colour = tile->getMod() != nullptr ? tile->getMod()->colour : juce::Colours::grey;
            tile->setColour (juce::TextButton::buttonColourId, colour);
            tile->setColour (StyleSheet::seedColourId, colour);
            tile->applyColourScheme (colour);
            tile->rebuildIconImages();
        }
    }

    // Has to come before metaPanel->rebuild(), so that the panel is built with the meta modulators
    // added here.
    if (processor->getNumMetaMods() == 0)
    {
        const int count = (processor->pluginUid == 33 || processor->pluginUid == 34) ? 4 : 2;

        for (int i = 0; i < count; ++i)
            processor->addMetaMod();
    }

    metaPanel->rebuild();
    midiPanel->rebuild();
    resized();
    repaint();
}

//==============================================================================
void ModRow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The casts bring both pointers to the same base type, since a base class may sit at another
    // address than the whole object.
    if ((processor != nullptr && source == static_cast<juce::ChangeBroadcaster*> (processor))
         || (shared != nullptr && source == static_cast<juce::ChangeBroadcaster*> (shared.get())))
        rebuildMods();
}

bool ModRow::needsRebuild()
{
    if (processor == nullptr)
        return false;

    int tileCount = 0;

    {
        const juce::ScopedLock sl (tilesLock);
        tileCount = tiles.size();
    }

    {
        const juce::ScopedTryLock stl (processor->mainMods.lock);

        // A busy list is no reason to make the message thread wait; the next tick asks again.
        if (! stl.isLocked())
            return false;

        int k = 0;

        for (auto* m : processor->mainMods.array)
        {
            if (m->getType() == AutoMod::MIDI)
                continue;

            // Counts only modulators that are not MIDI, just as rebuildMods does, so k is the
            // index of the tile that should show m.
            auto* tile = getTile (k++);

            if (tile == nullptr || tile->getMod() != m || tile->getEditor() == nullptr)
                return true;

            if (tile->isOpen())
            {
                auto* e = tile->getEditor();
                const bool animating = juce::Desktop::getInstance().getAnimator().isAnimating (tile);

                // An open tile settles at 250 pixels, so one below 240 that is not gliding has
                // missed its layout. Without the animation test, a glide of 333 ms would set off a
                // rebuild on several ticks in a row.
                if ((tile->getWidth() < 240 && ! animating) || ! e->isVisible() || e->getWidth() == 0
                     || e->getHeight() == 0 || e->getAlpha() < 0.1f)
                    return true;
            }
        }

        // A trailing MIDI modulator has no tile: compare against the tiles that should exist.
        int withoutMidi = 0;

        for (auto* m : processor->mainMods.array)
            if (m->getType() != AutoMod::MIDI)
                ++withoutMidi;

        if (withoutMidi != tileCount)
            return true;
    }

    return metaPanel->getNumKnobs() != processor->getNumMetaMods();
}

void ModRow::timerCallback()
{
    if (needsRebuild())
        rebuildMods();
}

void ModRow::mouseDown (const juce::MouseEvent& e)
{
    // The press may have landed on any child, so the search climbs the parents to the enclosing
    // tile. It ends at the strip itself, which leaves the selection as it is for presses outside
    // the tiles.
    for (auto* c = e.originalComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        if (auto* tile = dynamic_cast<ModContainer*> (c))
        {
            if (shared != nullptr)
                shared->setActiveMod (tile->getMod());

            return;
        }
    }
}

void ModRow::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const auto c = findColour (StyleSheet::panelColourId);
    g.setGradientFill (juce::ColourGradient (c.withAlpha (0.0f), 0.0f, 0.0f, c, 0.0f, (float) getHeight(), false));
    g.fillAll();
}

void ModRow::resized()
{
    const int W = getWidth(), H = getHeight();
    int m = 0, d = 0;

    if (processor != nullptr && processor->getNumMetaMods() > 0)
    {
        m = metaPanel->collapsed ? 20 : 120;
        metaPanel->setBounds (0, 0, m, H);
        metaPanel->setVisible (true);
    }
    else
    {
        metaPanel->setVisible (false);
    }

    int midiCount = 0;

    if (processor != nullptr)
    {
        const juce::ScopedLock sl (processor->midiMods.lock);
        midiCount = processor->midiMods.array.size();
    }

    if (midiCount > 0)
    {
        d = midiPanel->collapsed ? 20 : 180;
        midiPanel->setBounds (W - d, 0, d, H);
        midiPanel->setVisible (true);
    }
    else
    {
        midiPanel->setVisible (false);
    }

    // At a width of 430 with the META panel open (120) and no MIDI panel, the viewport starts at
    // 124 and is 302 wide.
    viewport.setBounds (m + 4, 0, juce::jmax (0, W - d - m - 8), H);
    const int V = viewport.getWidth(), Hv = viewport.getHeight();

    const juce::ScopedLock sl (tilesLock);
    int S = addButtonWidth;

    for (auto* tile : tiles)
        S += isTileOpen (*tile) ? wideWidth + gap : narrowWidth + gap;

    // Rows that fit are centred: one narrow tile gives S = 20 + 102 = 122, so in a viewport of 302
    // it starts at 151 - 61 = 90. One wide and two narrow tiles give 476, so the content grows to
    // that width, x starts at 0 and the tiles get shorter to leave room for the scroll bar.
    const int contentWidth = juce::jmax (V, S);
    const int h = S > V ? Hv - viewport.getScrollBarThickness() : Hv;
    content.setSize (contentWidth, Hv);

    int x = contentWidth / 2 - S / 2;
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (auto* tile : tiles)
    {
        const int w = isTileOpen (*tile) ? wideWidth : narrowWidth;
        const juce::Rectangle<int> target (x, 0, w, h);

        // A re-layout while a tile glides must not start its glide over again.
        const bool headingThere = animator.isAnimating (tile) && animator.getComponentDestination (tile) == target;

        if (tile->getBounds() != target && ! headingThere)
        {
            // Only a tile that already has a place glides. A new one has empty bounds and is put
            // straight on its target, or it would grow out of the corner.
            if (! tile->getBounds().isEmpty())
                animator.animateComponent (tile, target, 1.0f, 333, false, 1.0, 0.5);
            else
                tile->setBounds (target);
        }

        x += w + gap;
    }

    addButton.setBounds (x, 0, addButtonWidth, h);
}
