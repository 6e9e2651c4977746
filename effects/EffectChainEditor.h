#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/EffectsHost.h"
#include "ui/ColorShiftingComponent.h"

class EffectRowUI;
class InternalPlugin;
class SettingsWindow;

/**
    A whole effect chain in a window of its own: the pieces the chain makes for an editor
    (EffectsHost::createEditorComponents: for the product's chain its mix tile and a controls
    container, for a sample player's the player's mixing strip and transport page and a controls
    container), then one row per slot, each loading, showing and saving what its slot hosts. The
    pieces stand in a column that scrolls; rows take the column's width and keep the height the
    user gives them with their resize corner.

    Who owns the pieces: the editor, until the user removes one with Delete or Backspace. A
    removed tile takes itself out and deletes itself (DynamicControl), so the editor holds every
    piece through a safe pointer, closes the gap, and deletes only the pieces still in it when it
    goes. Removing a row takes it off the window only: its slot keeps what it hosts (a row's load
    button empties a slot), and the chain's window opened again shows every piece.
*/
class EffectChainEditor : public ColorShiftingComponent,
                          private juce::ComponentListener
{
public:
    explicit EffectChainEditor (EffectsHost* host);
    ~EffectChainEditor() override;

    /** Opens the chain's editor in a window of that title over the screen, or brings the one
        open for the owner forward; the window closes when the owner goes. Null without a chain. */
    static SettingsWindow* openFor (EffectsHost* host, const InternalPlugin* owner, const juce::String& title);

    /** The pieces still in the editor, in column order. */
    juce::Array<juce::Component*> getPieces() const;

    /** The slot rows still in the editor, in slot order. */
    juce::Array<EffectRowUI*> getRows() const;

    EffectsHost* getHost() const noexcept                   { return host.get(); }

    /** The width the rows take: the viewport's, less room kept for its scroll bar. */
    int getColumnWidth() const;
    juce::Viewport& getViewport() noexcept                  { return viewport; }

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int editorWidth = 520, editorHeight = 420, margin = 6, gap = 4;
    static constexpr int rowHeight = 150, containerPageHeight = 220, bandHeight = 8;

private:
    /** The column inside the viewport: it tells the editor when a piece changes size or leaves. */
    struct Column : public juce::Component
    {
        explicit Column (EffectChainEditor& e) : editor (e) {}
        void childBoundsChanged (juce::Component*) override     { editor.layOutPieces(); }
        void childrenChanged() override                         { editor.layOutPieces(); }
        EffectChainEditor& editor;
    };

    void layOutPieces();

    // A tile going (it hides and leaves its parent before it is deleted) tells its listeners, not
    // its parent, which hears nothing of a child that is no longer showing.
    void componentVisibilityChanged (juce::Component&) override            { layOutPieces(); }
    void componentParentHierarchyChanged (juce::Component&) override       { layOutPieces(); }

    juce::WeakReference<EffectsHost> host;
    juce::Viewport viewport;
    Column column { *this };
    juce::Array<juce::Component::SafePointer<juce::Component>> pieces;
    juce::Array<juce::Rectangle<int>> naturalSizes;
    bool layingOut = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectChainEditor)
};
