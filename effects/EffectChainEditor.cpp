#include "effects/EffectChainEditor.h"
#include "editor/Screen.h"
#include "effects/DynamicControl.h"
#include "effects/EffectRowUI.h"
#include "ui/PanelDrawing.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"

EffectChainEditor::EffectChainEditor (EffectsHost* chain)
    : host (chain)
{
    setName ("Effects Chain");
    viewport.setViewedComponent (&column, false);
    viewport.setScrollBarsShown (true, false, true, true);
    addAndMakeVisible (viewport);

    if (chain != nullptr)
    {
        for (auto* piece : chain->createEditorComponents())
        {
            if (piece == nullptr)
                continue;

            naturalSizes.add (piece->getLocalBounds());

            // A row starts at the height a row is made with; the user's resize corner changes it.
            if (dynamic_cast<EffectRowUI*> (piece) != nullptr)
                piece->setSize (piece->getWidth(), rowHeight);

            pieces.add (piece);
            column.addAndMakeVisible (piece);
            piece->addComponentListener (this);
        }
    }

    setSize (editorWidth, editorHeight);
}

EffectChainEditor::~EffectChainEditor()
{
    layingOut = true;   // no layout while the pieces go

    // The pieces still here are the editor's; one the user removed deletes itself.
    for (auto& piece : pieces)
    {
        if (auto* p = piece.getComponent())
        {
            p->removeComponentListener (this);

            if (p->getParentComponent() == &column)
                delete p;
        }
    }

    viewport.setViewedComponent (nullptr, false);
}

SettingsWindow* EffectChainEditor::openFor (EffectsHost* chain, const InternalPlugin* owner, const juce::String& title)
{
    if (chain == nullptr)
        return nullptr;

    juce::WeakReference<EffectsHost> weak (chain);

    return Screen::showWindowOnce (title, owner, [weak]() -> juce::Component*
    {
        auto* c = weak.get();
        return c != nullptr ? new EffectChainEditor (c) : nullptr;
    });
}

juce::Array<juce::Component*> EffectChainEditor::getPieces() const
{
    juce::Array<juce::Component*> shown;

    for (auto& piece : pieces)
        if (auto* p = piece.getComponent(); p != nullptr && p->getParentComponent() == &column && p->isVisible())
            shown.add (p);

    return shown;
}

juce::Array<EffectRowUI*> EffectChainEditor::getRows() const
{
    juce::Array<EffectRowUI*> rows;

    for (auto* p : getPieces())
        if (auto* row = dynamic_cast<EffectRowUI*> (p))
            rows.add (row);

    return rows;
}

void EffectChainEditor::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    drawFloatingTile (g, *this);
}

void EffectChainEditor::resized()
{
    viewport.setBounds (getLocalBounds().reduced (margin));
    layOutPieces();
}

int EffectChainEditor::getColumnWidth() const
{
    // The scroll bar's room is kept whether it shows or not, so rows never run under it.
    return juce::jmax (0, viewport.getWidth() - viewport.getScrollBarThickness());
}

void EffectChainEditor::layOutPieces()
{
    if (layingOut)
        return;

    const juce::ScopedValueSetter<bool> busy (layingOut, true);
    const int width = getColumnWidth();
    int y = 0, widest = width;

    // Plain pages (a player's strip and transport) stand side by side in a band, the last one
    // taking what is left; a piece without a size of its own (the mix tile) is a thin band.
    juce::Array<juce::Component*> band;

    const auto placeBand = [&]
    {
        int x = 0, height = 0;

        for (auto* p : band)
            height = juce::jmax (height, naturalSizes[pieces.indexOf (p)].getHeight());

        // Each page of the band takes its height (a strip's fader grows with it).
        for (int i = 0; i < band.size(); ++i)
        {
            auto* p = band.getUnchecked (i);
            const auto natural = naturalSizes[pieces.indexOf (p)];
            const int w = i == band.size() - 1 ? juce::jmax (natural.getWidth(), width - x) : natural.getWidth();
            p->setBounds (x, y, w, height);
            x += w + gap;
        }

        if (! band.isEmpty())
            y += height + gap;

        band.clear();
    };

    for (auto* p : getPieces())
    {
        const auto natural = naturalSizes[pieces.indexOf (p)];

        if (auto* tile = dynamic_cast<DynamicControl*> (p))
        {
            placeBand();

            if (dynamic_cast<EffectRowUI*> (tile) != nullptr)
            {
                tile->setBounds (0, y, width, juce::jmax (50, tile->getHeight()));
            }
            else
            {
                // A container keeps the width it wants for its buttons or page, and grows to show
                // a page whole.
                auto* container = dynamic_cast<ControlsContainer*> (tile);
                const bool showsPage = container != nullptr && container->getShownPage() != nullptr;
                tile->setBounds (0, y, tile->getWidth(), showsPage ? juce::jmax (containerPageHeight, tile->getHeight()) : tile->getHeight());
            }

            widest = juce::jmax (widest, tile->getRight());
            y += tile->getHeight() + gap;
        }
        else if (natural.isEmpty())
        {
            placeBand();
            p->setBounds (0, y, width, bandHeight);
            y += bandHeight + gap;
        }
        else
        {
            band.add (p);
        }
    }

    placeBand();
    column.setSize (widest, juce::jmax (0, y - gap));
}
