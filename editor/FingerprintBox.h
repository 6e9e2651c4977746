#pragma once

#include "ui/ColorShiftingComponent.h"
#include "ui/SharedTicker.h"
#include "engine/GrooveLatheProc.h"

/**
    One of the six fingerprint slots: its name, its learned fingerprint as a small grid, a flash
    each time its sound is triggered, and whether it is enabled and selected.

    A click selects the slot. On the selected box, a click on the right half offers to forget what
    the slot learned, and only a second click there while the offer shows clears it. Sounds
    dropped on the box load into the sample player that plays the slot's hits.

    The flash fades by repainting; the 25 ms tick repaints the box only while something it shows
    would change: a flash waiting, a fade under way, or new slot state. The tick comes from a timer
    shared with every view of that period.
*/
class FingerprintBox : public ColorShiftingComponent,
                       public juce::FileDragAndDropTarget,
                       public juce::DragAndDropTarget
{
public:
    FingerprintBox (GrooveLatheProc& processor, int slotIndex);
    ~FingerprintBox() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

    /** The 25 ms tick: the enable button shows while the mouse is over the box, an offer to clear
        that was not taken lapses, and the box repaints when it would show something new. */
    void timerCallback();

    /** Whether a paint now would draw anything other than the last paint drew. */
    bool wouldDrawSomethingNew();

    bool isInterestedInFileDrag (const juce::StringArray&) override    { return true; }
    void fileDragEnter (const juce::StringArray&, int, int) override;
    void fileDragExit (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int, int) override;

    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** The drag descriptions the box takes: "File Tree", "Sample", "drum", an absolute file
        path or a web address. */
    static bool isAcceptedDescription (const juce::var& description);

    /** True while the offer to forget the slot's fingerprint shows. */
    bool isClearOffered() const noexcept                { return clearOffered; }

    juce::Colour getBoxColour() const noexcept          { return boxColour; }

    /** Whether the last paint drew a learned fingerprint rather than the empty square. */
    bool isShowingFingerprint() const noexcept          { return showingFingerprint; }
    int getSlotIndex() const noexcept                   { return slotIndex; }

    /** How long an offer to clear stands. */
    static constexpr juce::uint32 clearOfferMs = 3000;

    juce::DrawableButton enableButton { "enable", juce::DrawableButton::ImageFitted };

private:
    bool isOnRightHalf (float x) const noexcept         { return x > (float) getWidth() * 0.5f; }
    void withdrawClearOffer();
    void drawFingerprint (juce::Graphics&, bool learned);
    void drawClearOverlay (juce::Graphics&, bool offered);
    juce::Colour nextBoxColour (bool flashed, bool enabled, bool learned, juce::Colour slotColour) const;
    juce::uint64 shownState (FingerprintSlot& slot);

    GrooveLatheProc& processor;
    const int slotIndex;
    juce::Colour boxColour { 0xff808080 };
    GrooveLatheProc::SlotView slotView;
    juce::Optional<juce::Point<float>> hoverPosition;
    bool clearOffered = false;
    juce::uint32 clearOfferedAt = 0;
    bool dragOver = false;
    bool showingFingerprint = false;
    juce::uint64 paintedState = 0;
    juce::SharedResourcePointer<SharedTickerOf<25>> ticks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FingerprintBox)
};
