#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "browser/SearchLayout.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/** The details line under the browser's results: the focused preset, clip or pack in one line
    (title, pack, author) and, for a preset or clip, a "Load" button. */
class PropertiesBox : public ColorShiftingComponent,
                      public juce::Button::Listener,
                      private juce::Timer
{
public:
    explicit PropertiesBox (InternalPlugin* processor);
    ~PropertiesBox() override;

    /** Shows the item; "Load" only for a preset or a clip. */
    void setItem (juce::ValueTree item);

    /** Shows the item again after it changed (bought: "Load Preview" becomes "Load"). */
    void refreshItem()      { setItem (item); }

    /** The one line drawn for an item: title, then "     Pack: " pack, then "     By: " author. */
    static juce::String describe (const juce::ValueTree& item);

    /** Whether an item can be loaded (a preset or a clip, not a pack). */
    static bool isLoadable (const juce::ValueTree& item);

    /** The caption of the load button for an item: "Load", or "Load Preview" for a clip that is
        priced and not bought (its preview is all there is to load). */
    static juce::String getLoadCaption (const juce::ValueTree& item, int kind);

    /** The note drawn after the item's line: its price, or that it is owned (priced items). */
    static juce::String getPriceNote (const juce::ValueTree& item);

    /** Loads the item as "Load" does (a priced preset not bought is first offered for sale). */
    void loadItem (juce::ValueTree item);

    /** An item whose file is fetched before it loads: while it is on its way the line says so and
        its button waits; once the processor holds it, the browser hides as for an item loaded
        at once (or, when another item is shown by then, a notice says it is loaded). */
    void awaitLoad (const juce::ValueTree& item);

    /** "Loading "Snare"..." while the shown item is on its way to the processor; empty otherwise. */
    juce::String getLoadingText() const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    juce::ValueTree item;
    juce::TextButton loadButton { "Load" };
    InternalPlugin* processor = nullptr;

private:
    SearchLayout* findSearchLayout() const;
    bool isAwaited (const juce::ValueTree& t) const;
    void endAwaiting();
    void timerCallback() override;

    juce::ValueTree awaited;            // a copy of the item on its way
    juce::File loadedBefore;            // what the processor held when it was asked
    juce::uint32 awaitedSince = 0;
    static constexpr juce::uint32 awaitLimitMs = 60000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesBox)
};

/** The browser window's content for one processor: the search layout above and, below it while
    something is focused, the details box. The opening views put it in a settings window on a
    Screen; a load hides it. */
class PresetBrowserLayout : public ColorShiftingComponent
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processor);
    ~PresetBrowserLayout() override;

    /** Shows the focused tree in the details box, or hides the box for an invalid tree. */
    void showProperties (juce::ValueTree focusedItem);

    /** Opens the browser of a processor in a settings window (scale 1.25) on a Screen, titled
        "<name> Presets" unless a title is given, or brings the one already open to the front. */
    static juce::Component* openFor (InternalPlugin* processor, const juce::String& title = {});

    /** The title of a processor's browser window. */
    static juce::String getWindowTitle (const InternalPlugin& processor);

    /** What loading a result item came to. */
    enum class Load { loaded, fetching, toBuy, nothing };

    /** Loads a result item into the processor, the way "Load" and a double-click do. A preset:
        by its record (its file fetched first when the user may have it and it is not here yet).
        A clip: its file on this computer when it has one, else its full audio when the user owns
        it (or it is free), else its preview; the record goes with it, so a sample player knows
        what it holds. A file not here yet is fetched and loaded when it arrives (fetching). A
        priced preset not bought is not loaded (toBuy). */
    static Load loadResultItem (InternalPlugin& processor, const juce::ValueTree& item, int kind);

    /** Whether loading the item waits for its purchase: a priced preset the user has not bought,
        whose file is not here. */
    static bool mustBuyFirst (InternalPlugin& processor, const juce::ValueTree& item, int kind);

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

    InternalPlugin* processor = nullptr;
    SearchLayout searchLayout;
    PropertiesBox properties;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};
