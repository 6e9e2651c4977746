/*
 * Shows one slot and turns clicks, hovering and drops on it into calls on the processor and on the
 * slot's sample player. On each shared tick wouldDrawSomethingNew decides whether a repaint is
 * due; paint then takes the waiting flash, moves the fade on by one step and stores a key of what
 * it drew in paintedState, which later ticks compare with. Both go through nextBoxColour and
 * shownState, so a change to what paint draws must also reach those two. The slot is looked up by
 * index at each use and may be null.
 */
#include "editor/FingerprintBox.h"
#include "ui/DrawnState.h"
#include "ui/StyleSheet.h"

#include <cmath>

namespace
{
    const juce::Colour darkGrey (0xff555555);
    const juce::Colour warningColour (0xffff4500);

    // Null when the default look-and-feel is of another class; callers then go without the icons.
    StyleSheet* getStyle()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }
}

//==============================================================================
FingerprintBox::FingerprintBox (GrooveLatheProc& p, int index)
    : processor (p), slotIndex (index)
{
    if (auto* style = getStyle())
        enableButton.setImages (&style->powerOffIcon, nullptr, nullptr, nullptr, &style->powerOnIcon);

    enableButton.setClickingTogglesState (true);

    // Set without a notification, so that showing the slot's state does not run onClick and write
    // it back.
    if (auto* slot = processor.getMatcher().getSlot (slotIndex))
        enableButton.setToggleState (slot->enabled.load(), juce::dontSendNotification);

    enableButton.onClick = [this]
    {
        if (auto* slot = processor.getMatcher().getSlot (slotIndex))
            slot->enabled = enableButton.getToggleState();
    };

    // Added hidden: the tick shows the button while the mouse is over the box.
    addChildComponent (enableButton);
    setOpaque (true);
    ticks->add (this, *this, [this] { timerCallback(); });
}

FingerprintBox::~FingerprintBox()
{
    // The ticker's callback captures this, and the ticker is shared, so it can outlive the box:
    // the callback must go first.
    ticks->remove (this);
}

void FingerprintBox::resized()
{
    enableButton.setBounds (4, getHeight() - 27, 25, 25);
}

void FingerprintBox::timerCallback()
{
    // Passing true counts the children too, so the button does not vanish as the mouse moves onto
    // it.
    enableButton.setVisible (isMouseOver (true));

    // A loaded session may switch the slot too.
    if (auto* slot = processor.getMatcher().getSlot (slotIndex))
        enableButton.setToggleState (slot->enabled.load(), juce::dontSendNotification);

    // The unsigned difference stays right when the millisecond counter wraps round to zero.
    if (clearOffered && juce::Time::getMillisecondCounter() - clearOfferedAt > clearOfferMs)
        withdrawClearOffer();

    if (wouldDrawSomethingNew())
        repaint();
}

bool FingerprintBox::wouldDrawSomethingNew()
{
    auto* slot = processor.getMatcher().getSlot (slotIndex);

    if (slot == nullptr)
        return paintedState != 0;

    // A flash to take, or a fade or desaturation still moving.
    if (slot->triggered.load())
        return true;

    const bool enabled = slot->enabled.load(), learned = slot->ready.load();

    // Asks for the next colour without storing it. Once a step leaves the colour as it is, the
    // fade has come to rest and this stops asking for repaints.
    if (nextBoxColour (false, enabled, learned, juce::Colour (slot->colour)) != boxColour)
        return true;

    // shownState reads slotView, so the copy has to be refreshed before the keys are compared.
    processor.readSlot (slotIndex, slotView);
    return shownState (*slot) != paintedState;
}

// One step of the fade. The initial grey, of brightness about 0.50, goes to about 0.45, 0.41 and
// 0.36 and then rests, being no longer above 0.4. A disabled slot gets no flash.
juce::Colour FingerprintBox::nextBoxColour (bool flashed, bool enabled, bool learned, juce::Colour slotColour) const
{
    auto colour = boxColour;

    if (enabled && flashed)
        colour = slotColour.withLightness (0.9f).withSaturation (0.5f);
    else if (colour.getBrightness() > 0.4f)
        colour = colour.withMultipliedBrightness (0.9f);

    // Applied again at each step, so the colour drains quickly: a saturation of 0.5 falls to about
    // 0.17 and then 0.05.
    if (! learned || ! enabled)
        colour = colour.withMultipliedSaturation (0.33f);

    return colour;
}

// Boils down what the box shows to one number. The mouse position goes in only as "on the right
// half of a selected box", so moving within one half causes no repaint. The caller must have
// refreshed slotView.
juce::uint64 FingerprintBox::shownState (FingerprintSlot& slot)
{
    const bool selected = processor.getSelectedSlot() == &slot;
    const bool learned = slot.ready.load();

    DrawnState state;
    state.add (getWidth()).add (getHeight()).add (boxColour).add (juce::Colour (slot.colour))
         .add (slot.enabled.load()).add (learned).add (selected).add (dragOver)
         .add (clearOffered && selected && learned).add (findColour (StyleSheet::accentColourId))
         .add (selected && hoverPosition.hasValue() && isOnRightHalf (hoverPosition->x))
         .add (slotView.name).add (slotView.fingerprintDeviation).add (slotView.cepstrumNorm).add (slotView.cepstrumDeviation);

    for (auto c : slotView.cepstrum)
        state.add (c);

    return state.get();
}

//==============================================================================
void FingerprintBox::mouseDown (const juce::MouseEvent& e)
{
    // A click on an unselected box only selects it, so it can never count as the first of the two
    // clicks that clear.
    if (processor.getSelectedSlotIndex() != slotIndex)
    {
        withdrawClearOffer();
        processor.selectFingerprintSlot (slotIndex);
        return;
    }

    auto* slot = processor.getMatcher().getSlot (slotIndex);

    // Forgetting a learned sound takes a second click on the offer the first one shows.
    if (slot == nullptr || ! isOnRightHalf (e.position.x) || ! slot->ready)
    {
        withdrawClearOffer();
        return;
    }

    if (! clearOffered)
    {
        clearOffered = true;
        clearOfferedAt = juce::Time::getMillisecondCounter();
        repaint();
        return;
    }

    // Reached only with an offer standing, on a selected, learned slot and a click on the right
    // half.
    processor.clearSlot (slotIndex);
    withdrawClearOffer();
}

void FingerprintBox::mouseMove (const juce::MouseEvent& e)
{
    // Only stored here: the next tick sees through shownState whether the overlay has to change.
    hoverPosition = e.position;
}

void FingerprintBox::mouseExit (const juce::MouseEvent&)
{
    hoverPosition.reset();
}

void FingerprintBox::withdrawClearOffer()
{
    if (clearOffered)
    {
        clearOffered = false;
        repaint();
    }
}

//==============================================================================
void FingerprintBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    auto* slot = processor.getMatcher().getSlot (slotIndex);

    if (slot == nullptr)
    {
        g.fillAll (boxColour);
        return;
    }

    // Reads and resets the flag in one step, so each flash is taken once and a hit arriving just
    // after it stays set for the next paint.
    const bool flashed = slot->triggered.exchange (false);
    const bool enabled = slot->enabled.load();
    const bool learned = slot->ready.load();
    const juce::Colour slotColour (slot->colour);

    boxColour = nextBoxColour (flashed, enabled, learned, slotColour);

    g.fillAll (boxColour);

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (learned || enabled ? slotColour : darkGrey);
    g.drawLine (1.5f, 0.0f, 1.5f, h, 3.0f);

    processor.readSlot (slotIndex, slotView);
    drawFingerprint (g, learned);

    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    g.drawText (slotView.name, juce::Rectangle<float> (8.0f, 4.0f, w / 2.0f - 4.0f, 20.0f),
                juce::Justification::centredLeft, true);

    const bool selected = processor.getSelectedSlot() == slot;

    // An offer stands only for the selected box's learned sound.
    clearOffered = clearOffered && selected && learned;

    if (selected)
    {
        g.setColour (findColour (StyleSheet::accentColourId).withAlpha (0.75f));
        g.drawRect (getLocalBounds(), 2);

        const bool hoveringRight = hoverPosition.hasValue() && isOnRightHalf (hoverPosition->x);

        if (learned && (clearOffered || hoveringRight))
            drawClearOverlay (g, clearOffered);
    }

    if (dragOver)
    {
        g.setColour (juce::Colours::greenyellow);
        g.drawRect (getLocalBounds(), 2);
    }

    // Has to come last, when boxColour, slotView and clearOffered hold what was drawn.
    paintedState = shownState (*slot);
}

void FingerprintBox::drawFingerprint (juce::Graphics& g, bool learned)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // Without any spread there is no standard score to draw, so a learned slot with zero deviation
    // shows the empty square as well.
    showingFingerprint = learned && slotView.fingerprintDeviation > 0.0f;

    if (! showingFingerprint)
    {
        const auto side = h - 8.0f;
        g.setColour (juce::Colour (0xffd3d3d3).withAlpha (0.25f));
        g.fillRect (w - side - 4.0f, 4.0f, side, side);
        return;
    }

    // Each coefficient's standard score as the brightness of a cell of the box's colour.
    const auto& cepstrum = slotView.cepstrum;
    const int n = (int) cepstrum.size();
    // The largest whole square that fits: 20 coefficients give a 4 by 4 grid and the last four are
    // not drawn. An empty cepstrum still gives one cell, which is why the loop checks i against n.
    const int side = juce::jmax (1, (int) std::sqrt ((double) n));
    const auto cell = (h - 8.0f) / (float) side;
    const int left = (int) (w - (float) side * cell - 4.0f);
    const auto mean = n > 0 ? slotView.cepstrumNorm / (float) n : 0.0f;
    const auto deviation = slotView.cepstrumDeviation;

    for (int i = 0; i < side * side; ++i)
    {
        const auto c = i < n ? cepstrum[(size_t) i] : 0.0f;
        // With mean 2 and deviation 4, a coefficient of 5 scores 0.75 and one of -6 scores -2. The
        // first gets brightness 0.75; the second is capped at 1, and only the hue, turned the
        // other way, shows its sign.
        const auto z = deviation > 0.0f ? (c - mean) / deviation : 0.0f;

        g.setColour (boxColour.withBrightness (juce::jmin (1.0f, std::abs (z))).withRotatedHue (0.02f * z));
        g.fillRect (left + (int) ((float) (i % side) * cell), 4 + (int) ((float) (i / side) * cell),
                    (int) cell, (int) cell);
    }
}

void FingerprintBox::drawClearOverlay (juce::Graphics& g, bool offered)
{
    // The same square at the right edge that drawFingerprint fills, so the overlay covers the
    // grid.
    const int side = (int) (getHeight() - 8.0f);
    const int x = (int) ((float) getWidth() - (float) side - 4.0f);
    const juce::Rectangle<int> square (x, 4, side, side);

    g.setColour (juce::Colours::black.withAlpha (offered ? 0.8f : 0.66f));
    g.fillRect (square);

    if (auto* style = getStyle())
    {
        const auto inner = juce::Rectangle<float> ((float) x + 6.0f, 10.0f, (float) juce::jmax (side - 12, 0),
                                                   (float) juce::jmax (side - 12, 0));

        style->refreshIcon.drawWithin (g, inner, juce::RectanglePlacement::centred, offered ? 1.0f : 0.66f);
    }

    if (! offered)
        return;

    g.setColour (warningColour);
    g.drawRect (square, 2);
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    // The text takes the room left of the square. In a box of 103 by 51 the square starts at 56
    // and the text gets 44 pixels; the limits keep a tiny box from giving negative sizes.
    g.drawFittedText ("Click again to forget", juce::Rectangle<int> (8, 24, juce::jmax (0, x - 12), juce::jmax (0, getHeight() - 28)),
                      juce::Justification::topLeft, 2);
}

//==============================================================================
void FingerprintBox::fileDragEnter (const juce::StringArray&, int, int)
{
    dragOver = true;
    repaint();
}

void FingerprintBox::fileDragExit (const juce::StringArray&)
{
    dragOver = false;
    repaint();
}

void FingerprintBox::filesDropped (const juce::StringArray& files, int, int)
{
    // A drop may come without a fileDragExit after it, so the highlight is taken off here too.
    dragOver = false;

    // Only the first of several dropped files is loaded.
    if (auto* player = processor.getPlayer (slotIndex))
        if (! files.isEmpty())
            player->loadFile (files[0]);

    repaint();
}

bool FingerprintBox::isAcceptedDescription (const juce::var& description)
{
    const auto text = description.toString();

    return text == "File Tree" || text == "Sample" || text == "drum"
        || juce::File::isAbsolutePath (text) || juce::URL::isProbablyAWebsiteURL (text);
}

bool FingerprintBox::isInterestedInDragSource (const SourceDetails& details)
{
    return isAcceptedDescription (details.description);
}

void FingerprintBox::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void FingerprintBox::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void FingerprintBox::itemDropped (const SourceDetails& details)
{
    const auto text = details.description.toString();

    if (auto* player = processor.getPlayer (slotIndex))
    {
        if (text == "File Tree")
        {
            // The source component may be gone by now, or not be a file tree; the cast then gives
            // null and nothing is loaded.
            if (auto* tree = dynamic_cast<juce::FileTreeComponent*> (details.sourceComponent.get()))
                if (const auto file = tree->getSelectedFile (0); file != juce::File())
                    player->loadFile (file.getFullPathName());
        }
        else if (juce::File::isAbsolutePath (text))
        {
            player->loadFile (text);
        }
        else if (juce::URL::isProbablyAWebsiteURL (text) && player->api != nullptr)
        {
            // Fetched once: a web address already downloaded loads from its local copy.
            const auto local = player->api->getLocalFileForUrl (text, false);

            if (local.existsAsFile())
                player->loadFile (local.getFullPathName());
            else
                player->api->downloadFile (juce::URL (text));
        }
    }

    // Done whether or not something was loaded, so the highlight cannot stay behind.
    dragOver = false;
    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint();
}
