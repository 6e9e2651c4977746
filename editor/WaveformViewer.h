#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

#include "ui/DrawnState.h"
#include "ui/SharedTicker.h"
#include "ui/SyncRepaintComponent.h"

class SamplePlayer;
class WaveNavigator;

/** The marker of one hot cue on a waveform view: its number over a line at the cue. It can be
    dragged along the view, and Delete or Backspace unsets its cue while it has the focus. */
class PositionIndicator : public juce::Component,
                          public juce::KeyListener
{
public:
    PositionIndicator (SamplePlayer* player, int index);

    /** Places the marker over its cue inside the parent's 4-pixel inset and shows it, or hides it
        when the cue is unset or outside the view window. */
    void updatePosition (float viewStart, float viewLength);

    /** The colour of cue index's marker, from the accent colour. */
    static juce::Colour cueColour (juce::Colour accent, int index, bool selected, bool underMouse);

    /** Where the cue's number is written, in the marker: inside the viewer at either end of it. */
    juce::Rectangle<int> getLabelArea() const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    using juce::Component::keyPressed;
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    juce::WeakReference<SamplePlayer> player;
    bool selected = false;
    std::function<void()> onClick;
    const int index;

private:
    float viewStart = 0.0f, viewLength = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PositionIndicator)
};

/**
    The waveform of one sample player's clip: a colour-graded outline that follows the loudness,
    the play head with a trail whose length follows the playback rate, the clip's title, the eight
    cue markers and, for clips over a minute, a zoom navigator along the bottom quarter.

    A press auditions the clip from the mouse and a drag scrubs it; dragging far out of the view
    offers the clip's file to other programs. Audio files from the desktop, files from the
    program's browsers, and web addresses (looked up in, or downloaded into, the download folder
    through the player's web client) can be dropped on it. The load button clears a player that
    holds something, and otherwise lets the user pick an audio file.

    Thirty pixels high or less, the view is a thin progress bar.

    On each display blank it compares what it would draw with what it drew: a moving play head
    repaints the stretch around it, anything else the whole view, and a view with nothing new
    (no clip playing) costs nothing. The timer polls every 10 ms only while the mouse scrubs,
    every 100 ms otherwise.

    Everything runs on the message thread; the player's fields are read without locks.
*/
class WaveformViewer : public SyncRepaintComponent,
                       public juce::DragAndDropTarget,
                       public juce::FileDragAndDropTarget,
                       public juce::ChangeListener,
                       public juce::AsyncUpdater,
                       public juce::Button::Listener,
                       public juce::Timer
{
public:
    explicit WaveformViewer (SamplePlayer* player);
    ~WaveformViewer() override;

    /** Binds another player (null, or the bound one, changes nothing). */
    void setSamplePlayer (SamplePlayer* newPlayer);
    SamplePlayer* getSamplePlayer() const;

    /** Brings navigator, view window, markers and load button up to date, while on screen. */
    void refresh();

    /** The same work whether on screen or not. */
    void updateView();

    /** Rebuilds the outline unless its inputs equal those of the last build; only while showing. */
    void rebuildWaveformPath();

    /** Builds the outline from the clip now, on screen or not (the build key is still honoured). */
    void buildWaveformPath();

    /** The play head's x in pixels; -1 when the player neither plays nor records, or the head is
        outside the view window. */
    float getPlayHeadX() const;

    /** A clip that has finished loading and is not empty. */
    bool hasLoadedClip() const;

    /** The clip position (samples) under an x of the view. */
    double clipPositionForX (float x) const;

    /** The drag descriptions the view takes: "File Tree", "Sample" or "drum", an absolute file
        path, or a web address. */
    static bool isAcceptedDescription (const juce::String& description);

    /** Loads what an accepted drag description stands for (see isAcceptedDescription); true when
        a file was loaded or a download started. */
    bool loadDescription (const juce::String& description, juce::Component* source);

    /** Loads an audio file into the player (a missing file changes nothing). */
    void clipChosen (const juce::File& file);

    /** Asks whether to buy the clip whose preview the player holds (the "Purchase Audio"
        button): bought, the player fetches the full clip in place of the preview. */
    void buyClip();

    /** The title of the content browser the load button opens for an empty player. */
    static constexpr const char* browserTitle = "Browse Audio";

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleAsyncUpdate() override;
    void buttonClicked (juce::Button*) override;

    bool isInterestedInFileDrag (const juce::StringArray&) override     { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;
    bool shouldDrawDragImageWhenOver() override             { return true; }

    //==============================================================================
    juce::DrawableButton purchaseButton { "unlock", juce::DrawableButton::ImageFitted };
    int shownPrice = -1;                // the price the purchase button's images show
    juce::ColourGradient waveformGradient;
    juce::Colour waveformColour;
    juce::WeakReference<SamplePlayer> player;
    juce::Path waveformPath;
    juce::DrawableButton loadButton { "load", juce::DrawableButton::ImageFitted };
    double scrubTarget = -1.0;
    int timerTicks = 0;
    void idleTick();
    juce::SharedResourcePointer<SharedTickerOf<100>> idleTicks;     // at idleTimerMs
    std::unique_ptr<WaveNavigator> navigator;
    juce::OwnedArray<PositionIndicator> indicators;
    bool dragHover = false;
    int selectedIndicator = 0;
    float viewStart = 0.0f, viewLength = 1.0f;

    /** What the last outline was built from; an equal build is skipped. */
    struct BuildKey
    {
        float width = -1.0f, height = -1.0f, viewStart = -1.0f, viewLength = -1.0f;
        int clipLength = -1;
        juce::String file;
        bool recording = false;

        bool operator== (const BuildKey& o) const
        {
            return width == o.width && height == o.height && viewStart == o.viewStart && viewLength == o.viewLength
                && clipLength == o.clipLength && file == o.file && recording == o.recording;
        }
    };

    BuildKey lastBuild;
    int numPathBuilds = 0;      // counts builds that ran (the key skips the rest)

    static constexpr int compactHeight = 30;
    static constexpr int externalDragDistance = 200;

    /** While the mouse scrubs, the timer runs at the first period and the player chases it;
        otherwise the timer is off and the shared tick of the second looks for outline rebuilds
        while the view can be seen. */
    static constexpr int scrubTimerMs = 10, idleTimerMs = 100;

protected:
    /** Recording, stacking, or armed so that the next launch records: the outline then changes
        while it is shown. */
    bool isRecordingOrArmed() const;

    /** Feeds in what the view shows apart from its play head; a view that draws more adds it. */
    virtual void addShownState (DrawnState& state);

    void checkForChanges() override;

    /** Shows the purchase button, with the price, while the player holds a preview not bought. */
    void layOutPurchaseButton();

    /** On a window of the desktop, with every parent visible (asks the window system nothing). */
    bool isOnScreen() const;

    /** The layout of the viewer proper (load button, navigator, markers, outline). */
    void layOutViewer();

    void drawDropHover (juce::Graphics&);

private:
    BuildKey makeBuildKey() const;
    bool isPathCurrent (const BuildKey& key) const;
    void selectIndicator (int index);
    void updateLoadButtonImages();
    void drawPlayHeadGlow (juce::Graphics&, float x);
    void showMetaMenu();
    void openBrowser();
    juce::uint64 getHeadState (float headX) const;
    void markPlayHead (float x, float trail);
    void listenTo (SamplePlayer* p, bool shouldListen);

    bool externalDragStarted = false;
    bool pressStartedHere = false;
    juce::uint64 shownWhole = 0, shownHead = 0;
    float shownHeadX = -1.0f, shownTrail = 0.0f;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WaveformViewer)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformViewer)
};
