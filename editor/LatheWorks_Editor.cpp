/*
 * Builds the product's page and keeps its views in step with the processor. The mode, learn, build
 * or mix, lives only in the toggle states of the three tabs. A tab click or a processor change
 * leads to refreshViews, which sets values and visibility, then calls resized to place the current
 * mode's components, then repaints. Clicks on the spectrum graph and the fingerprint boxes arrive
 * through a mouse listener and choose what the detail views show. Captions and panels come from
 * paintBackground, drawn under the key that getBackgroundKey builds, so those two have to change
 * together.
 */
#include "editor/LatheWorks_Editor.h"
#include "effects/EffectChainEditor.h"
#include "editor/PageHelpers.h"
#include "editor/Screen.h"
#include "effects/EffectsHost.h"
#include "framework/MySharedData.h"
#include "framework/WholeFileWriter.h"
#include "ui/DrawingHelpers.h"
#include "ui/DrawnState.h"
#include "ui/StyleSheet.h"

#include <cmath>

juce::Component* GrooveLatheProc::createEditorComponent()
{
    return new LatheWorks_Editor (this);
}

namespace
{
    // An empty pointer when there is no processor or no effects host; the effect panels are built
    // with whatever this returns.
    PluginReferencer::Ptr effectSlotOf (GrooveLatheProc* p, int index)
    {
        auto* host = p != nullptr ? p->getEffectsHost() : nullptr;
        return host != nullptr ? host->getSlot (index) : PluginReferencer::Ptr();
    }

    // Null past the last parameter, so callers test the result. A negative index is not caught.
    MidiParam* paramOf (GrooveLatheProc* p, int index)
    {
        return p != nullptr && index < p->getNumParams() ? p->getParam (index) : nullptr;
    }

    /** A style-sheet icon filled with one colour, for a drawable button's image. */
    std::unique_ptr<juce::Drawable> filledIcon (juce::DrawablePath StyleSheet::* member, juce::Colour fill)
    {
        auto* style = pages::defaultStyle();

        // An empty drawable instead of null, so callers can hand on the result without a test.
        if (style == nullptr)
            return std::make_unique<juce::DrawablePath>();

        // Works on a copy, because filling the style sheet's own icon would recolour it wherever
        // else it is drawn.
        std::unique_ptr<juce::Drawable> icon ((style->*member).createCopy());

        if (auto* path = dynamic_cast<juce::DrawablePath*> (icon.get()))
            path->setFill (fill);

        return icon;
    }

    // The power of two next to x, used as a combo box item id: 5 gives 8 rounded up and 4 rounded
    // down, while an exact power such as 64 stays 64 either way.
    int powerOfTwoId (double x, bool roundUp)
    {
        // Written as a negated comparison so that NaN is turned away along with zero and negative
        // values. Id 0 means no selection in a combo box.
        if (! (x > 0.0) || ! std::isfinite (x))
            return 0;

        const auto exponent = roundUp ? std::ceil (std::log2 (x)) : std::floor (std::log2 (x));
        return (int) std::pow (2.0, exponent);
    }

    void addDivisionItems (juce::ComboBox& box)
    {
        // The item id is the divisor itself, so the handlers can calculate with the selected id
        // directly.
        for (int id : { 32, 64, 128, 256, 512 })
            box.addItem ("1/" + juce::String (id), id);
    }

    // Spacings of the mixer's band gains, about 22.2, 77.8 and 111.1 pixels: from slider to
    // slider, from the sliders' top down to the crossfade, and from the thru group to the beats
    // group.
    constexpr float ninth200 = 200.0f / 9.0f, ninth700 = 700.0f / 9.0f, ninth1000 = 1000.0f / 9.0f;
}

//==============================================================================
LatheWorks_Editor::LatheWorks_Editor (GrooveLatheProc* p)
    : processor (p),
      sharedState (MySharedData::getInstance()),
      binsGraph (*p),
      smokeGraph (*p),
      frameRow (*p),
      stepGrid (p->keyboardState, p->getPattern()),
      effectPanel1 (effectSlotOf (p, 0)),
      effectPanel2 (effectSlotOf (p, 1)),
      thruMeter (&p->getThruNode(), "THRU"),
      beatsMeter (&p->getBeatsNode(), "BEATS"),
      matchingSlider (&matchingParam),
      varianceSlider (&varianceParam),
      thresholdSlider (&thresholdParam),
      samplerControls (p->getPlayer (0)),
      crossfadeSlider (paramOf (p, GrooveLatheProc::crossfadeParam))
{
    // Kept in a replaceable function, which exportPatternAsMidi calls only if it is set. The true
    // allows the drop target to move the file instead of copying it.
    startExternalDrag = [this] (const juce::StringArray& files)
    {
        return juce::DragAndDropContainer::performExternalDragDropOfFiles (files, true, this);
    };

    exportFolder = juce::File::getSpecialLocation (juce::File::tempDirectory);

    setName ("Groove Lathe");

    // Modes.
    for (auto* tab : { &learnTab, &buildTab, &mixTab })
    {
        addAndMakeVisible (tab);
        tab->onClick = [this, tab] { selectTab (*tab); };
    }

    // Set silently: a click here would run refreshViews before the rest of the page has been
    // built.
    learnTab.setToggleState (true, juce::dontSendNotification);

    // Which path each effect slot processes.
    for (auto* b : { &fx1ThruButton, &fx1BeatsButton, &fx2ThruButton, &fx2BeatsButton })
        addAndMakeVisible (b);

    fx1ThruButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    fx2ThruButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    fx1BeatsButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    fx2BeatsButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    // Each handler only writes the processor's flag. refreshViews then sets both buttons of the
    // pair from it, so exactly one of them is on.
    fx1ThruButton.onClick  = [this] { processor->firstEffectOnThru = true;   refreshViews(); };
    fx1BeatsButton.onClick = [this] { processor->firstEffectOnThru = false;  refreshViews(); };
    fx2ThruButton.onClick  = [this] { processor->secondEffectOnThru = true;  refreshViews(); };
    fx2BeatsButton.onClick = [this] { processor->secondEffectOnThru = false; refreshViews(); };

    // Each pair of band gains opens its equaliser's page.
    for (auto* b : { &thruEqButton, &beatsEqButton })
    {
        addAndMakeVisible (b);
        b->setWantsKeyboardFocus (false);
        b->setTriggeredOnMouseDown (true);
    }

    thruEqButton.setTooltip ("Thru equaliser\nOpen the Thru path's equaliser: its band gains over the live spectrum");
    beatsEqButton.setTooltip ("Beats equaliser\nOpen the Beats path's equaliser: its band gains over the live spectrum");
    thruEqButton.onClick = [this] { openEqualiserPage (0); };
    beatsEqButton.onClick = [this] { openEqualiserPage (1); };

    // Over the two effect panels: the whole chain they are the first two slots of.
    addAndMakeVisible (chainButton);
    chainButton.setWantsKeyboardFocus (false);
    chainButton.setTriggeredOnMouseDown (true);
    chainButton.setTooltip ("Effects chain\nEvery slot of the product's effect chain, each with its presets, "
                            "its plug-in window and its controls");
    chainButton.onClick = [this] { openEffectsChain(); };

    // Snap of recorded hits.
    {
        auto off = filledIcon (&StyleSheet::gridIcon, juce::Colour (0xff555555));
        auto on = filledIcon (&StyleSheet::gridIcon, juce::Colour (0xffffa500));
        // The button keeps its own copies of the images, so the two local icons may go at the end
        // of this block.
        snapButton.setImages (off.get(), nullptr, nullptr, nullptr, on.get());
    }

    addAndMakeVisible (snapButton);
    snapButton.setClickingTogglesState (true);
    snapButton.setTooltip ("Snap to grid");
    // recordSnap belongs to the class, not to this processor, so every instance in the process
    // shares it. Zero is off; any other value shows the button as on, and clicking it on writes
    // 0.125.
    snapButton.setToggleState (GrooveLatheProc::recordSnap.load() != 0.0f, juce::dontSendNotification);
    snapButton.onClick = [this] { GrooveLatheProc::recordSnap = snapButton.getToggleState() ? 0.125f : 0.0f; };

    addAndMakeVisible (effectPanel1);
    addAndMakeVisible (effectPanel2);

    {
        auto icon = filledIcon (&StyleSheet::documentIcon, juce::Colour (0xffd3d3d3));
        getMidiButton.setImages (icon.get());
    }

    addAndMakeVisible (getMidiButton);
    // Acts on the press, so the file drag that the export starts begins while the mouse button is
    // still held down.
    getMidiButton.setTriggeredOnMouseDown (true);
    getMidiButton.onClick = [this] { exportPatternAsMidi(); };

    // The crossfade is shown as it stands: the page never moves it, so opening the editor
    // leaves what the user or the host set.
    addAndMakeVisible (crossfadeSlider);
    crossfadeSlider.hideNameLabel();

    addAndMakeVisible (midiMeter);
    midiMeter.source = processor;

    addAndMakeVisible (recordButton);
    recordButton.setClickingTogglesState (true);
    recordButton.setToggleState (processor->getPattern().recMidi.load(), juce::dontSendNotification);
    recordButton.setColour (juce::TextButton::textColourOnId, juce::Colour (0xffff0000).withSaturation (0.5f));
    recordButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff8b0000).withAlpha (0.15f));
    recordButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xffff0000).withSaturation (0.05f));
    recordButton.setColour (juce::TextButton::buttonColourId, juce::Colours::black.withAlpha (0.15f));
    recordButton.getProperties().set ("alwaysOn", true);
    recordButton.onClick = [this]
    {
        processor->getPattern().recMidi = recordButton.getToggleState();
        refreshViews();
    };

    addAndMakeVisible (smokeGraph);

    // The title over the chart names the selected frame, which the chart drops once playing.
    smokeGraph.onSelectedFrameCleared = [this] { repaint(); };

    for (auto* tab : { &spectrumTab, &thresholdsTab, &infoTab })
    {
        addAndMakeVisible (tab);
        tab->onClick = [this, tab] { selectSubTab (*tab); };
    }

    spectrumTab.setToggleState (true, juce::dontSendNotification);

    // Without the style sheet the button simply has no icon.
    if (auto* style = pages::defaultStyle())
        refreshAllButton.setImages (&style->refreshIcon);

    refreshAllButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                        | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    refreshAllButton.setColour (StyleSheet::surfaceColourId, juce::Colour (0xffff0000));
    refreshAllButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff0000ff));
    refreshAllButton.setTooltip ("Forget every learned sound");
    addAndMakeVisible (refreshAllButton);
    refreshAllButton.onClick = [this]
    {
        // Clears every slot on a single click, with no second click asked for as on the boxes.
        for (int i = 0; i < numSlots(); ++i)
            processor->clearSlot (i);

        repaint();
    };

    addAndMakeVisible (binsGraph);
    addAndMakeVisible (stepGrid);
    stepGrid.showKeyboard = false;
    stepGrid.resized();
    addAndMakeVisible (frameRow);

    for (int i = 0; i < numSlots(); ++i)
    {
        // Box i, strip i, player i and matcher slot i belong together; the layout and the painting
        // match them up by this index.
        addAndMakeVisible (fingerprintBoxes.add (new FingerprintBox (*processor, i)));

        auto* player = processor->getPlayer (i);
        addAndMakeVisible (sampleStrips.add (new AudioNodeUI (player != nullptr ? &player->outNode : nullptr,
                                                              "Sample " + juce::String (i + 1))));
    }

    // One slider for each parameter in the processor's order, so a parameter's index also finds
    // its slider in refreshViews and layOutMix.
    for (int i = 0; i < processor->getNumParams(); ++i)
        addAndMakeVisible (parameterSliders.add (new QM_Slider (processor->getParam (i))));

    addAndMakeVisible (thruMeter);
    beatsMeter.setName ("Beat");
    addAndMakeVisible (beatsMeter);

    sizeBox.setTextWhenNothingSelected ("size");
    addDivisionItems (sizeBox);
    addAndMakeVisible (sizeBox);
    sizeBox.onChange = [this]
    {
        // A fraction of the bar: the processor sizes the window for whatever tempo it plays.
        if (const int id = sizeBox.getSelectedId(); id > 0)
            processor->setAnalysisSizeDivision (id);
    };

    overlapBox.setTextWhenNothingSelected ("overlap");
    addDivisionItems (overlapBox);
    addAndMakeVisible (overlapBox);
    overlapBox.onChange = [this]
    {
        // The divisor becomes a fraction of the bar: item 64 sets 1/64.
        if (const int id = overlapBox.getSelectedId(); id > 0)
            processor->setFrameDivision (1.0f / (float) id);
    };

    windowBox.setTextWhenNothingSelected ("window");
    windowBox.addItem ("Rect", 1);
    windowBox.addItem ("Hanning", 2);
    addAndMakeVisible (windowBox);
    // The processor's window value 1 is item 2, "Hanning"; any other value shows as item 1,
    // "Rect". The handler below maps them back to 1 and 0.
    windowBox.setSelectedId (processor->getAnalysisWindow() == 1 ? 2 : 1, juce::dontSendNotification);
    windowBox.onChange = [this] { processor->setAnalysisWindow (windowBox.getSelectedId() != 1 ? 1 : 0); };

    // Has to follow the filling of the size and overlap boxes, since it selects among their items.
    updateAnalysisChoices();

    addAndMakeVisible (samplerControls);
    addAndMakeVisible (matchingSlider);
    addAndMakeVisible (varianceSlider);
    addAndMakeVisible (thresholdSlider);

    // The slider works in percent: 50 to 100 stands for a matchSensitivity of 0.5 to 1.
    matchingParam.setCurrentRange (50.0f, 100.0f);
    matchingParam.addChangeListener (this);
    // The true also brings in the events of nested children; mouseDown sorts them by the component
    // they came from.
    addMouseListener (this, true);
    processor->addChangeListener (this);

    // The slider's parameter is handed the value object of the processor's own parameter, so no
    // code here has to carry changes between the two. A missing parameter leaves the slider on its
    // own value.
    if (auto* mag = paramOf (processor, GrooveLatheProc::magThresholdParam))
        thresholdParam.setValueObject (mag->getValueObject(), true);

    if (auto* var = paramOf (processor, GrooveLatheProc::varThresholdParam))
        varianceParam.setValueObject (var->getValueObject(), true);

    recolourSlots();
    // setSize runs resized, which places the children, so it comes after all of them have been
    // added. refreshViews then settles which of them show.
    setSize (700, 550);
    refreshViews();
}

// The processor lives on after the page, so it must not keep a listener that is gone.
LatheWorks_Editor::~LatheWorks_Editor()
{
    processor->removeChangeListener (this);
    matchingParam.removeChangeListener (this);
    removeMouseListener (this);
}

//==============================================================================
int LatheWorks_Editor::numSlots() const
{
    return FingerprintMatcher::numSlots;
}

int LatheWorks_Editor::numFrames() const
{
    // Only the count is read under the lock. The grid may change once it is released, which is why
    // showFrameFromGraph still checks whether showFrame found its frame.
    const juce::ScopedLock sl (processor->getFramesLock());
    return processor->getFrames().size();
}

bool LatheWorks_Editor::isTransportPlaying() const
{
    // With no position from the host the transport counts as stopped.
    const auto position = sharedState->playHead.getPosition();
    return position.hasValue() && position->getIsPlaying();
}

// With a width of 640 and 32 frames, x = 100 falls in frame 5. The right edge, x = 640, would give
// 32 and is held at 31, and an x left of the graph gives 0. Only a graph with no frames or no
// width returns -1.
int LatheWorks_Editor::frameIndexAt (float x, float width, int n)
{
    if (n <= 0 || ! (width > 0.0f))
        return -1;

    return juce::jlimit (0, n - 1, (int) std::floor (x / width * (float) n));
}

// The bar is divided by the window in whole numbers and then rounded up: 88200 samples and a
// window of 1024 give 86, so id 128. A window longer than the bar gives 0, no selection.
int LatheWorks_Editor::sizeIdFor (int samplesPerBar, int fftSize)
{
    return fftSize > 0 ? powerOfTwoId ((double) (samplesPerBar / fftSize), true) : 0;
}

// Rounds down where sizeIdFor rounds up: 88200 samples with a hop of 1000 give 88.2, so id 64.
int LatheWorks_Editor::overlapIdFor (int samplesPerBar, float hop)
{
    return hop > 0.0f ? powerOfTwoId ((double) samplesPerBar / (double) hop, false) : 0;
}

void LatheWorks_Editor::updateAnalysisChoices()
{
    const int s = sharedState->getSamplesPerBar();
    // Set silently, since a notification would run onChange and send the choice back to the
    // processor as if the user had made it.
    sizeBox.setSelectedId (processor->getAnalysisSizeDivision(), juce::dontSendNotification);

    // Before the first bar the grid's hop is not known yet: the frame count tells it.
    auto hop = processor->getAnalysisFftHop();

    // The same ratio reached another way: 64 frames in a bar of 88200 samples make a hop of
    // 1378.125, which overlapIdFor turns back into 64.
    if (! (hop > 0.0f) && processor->getNumFrames() > 0)
        hop = (float) s / (float) processor->getNumFrames();

    overlapBox.setSelectedId (overlapIdFor (s, hop), juce::dontSendNotification);
}

// Read from the tabs each time; with neither learn nor build on, the answer is mix.
LatheWorks_Editor::Mode LatheWorks_Editor::getMode() const
{
    if (learnTab.getToggleState())
        return Mode::learn;

    return buildTab.getToggleState() ? Mode::build : Mode::mix;
}

void LatheWorks_Editor::setMode (Mode mode)
{
    selectTab (mode == Mode::learn ? learnTab : mode == Mode::build ? buildTab : mixTab);
}

void LatheWorks_Editor::selectTab (QM_TabButton& tab)
{
    // Makes the three tabs exclusive by comparing addresses. No notification is sent, as that
    // would call onClick and come back here.
    for (auto* t : { &learnTab, &buildTab, &mixTab })
        t->setToggleState (t == &tab, juce::dontSendNotification);

    refreshViews();
}

void LatheWorks_Editor::selectSubTab (QM_TabButton& tab)
{
    for (auto* t : { &spectrumTab, &thresholdsTab, &infoTab })
        t->setToggleState (t == &tab, juce::dontSendNotification);

    // The info tab leaves the chart's mode alone: refreshViews hides the chart behind the frame
    // detail, and the next tab chosen sets the mode again.
    if (&tab == &spectrumTab)
        smokeGraph.mode = smokeGraph.chartFlag ? SmokeGraph::smokeMode : SmokeGraph::barsMode;
    else if (&tab == &thresholdsTab)
        smokeGraph.mode = SmokeGraph::thresholdsMode;

    refreshViews();
}

void LatheWorks_Editor::refreshViews()
{
    // The page is brought up to date even off screen (it is cheap: visibility and bounds), so
    // it opens in its mode; only the repaint waits until it can be seen.
    if (auto* slot = processor->getSelectedSlot())
    {
        // From the slot's fraction to the slider's percent, the reverse of what
        // changeListenerCallback does: 0.85 shows as 85.
        matchingParam.setValueInUnits (slot->matchSensitivity * 100.0f);

        const int index = processor->getSelectedSlotIndex();

        // With no slot selected, or no player for it, the sampler controls keep the player they
        // had.
        if (auto* player = index >= 0 ? processor->getPlayer (index) : nullptr)
            samplerControls.setSamplePlayer (player);
    }

    const bool L = learnTab.getToggleState(), B = buildTab.getToggleState(), M = mixTab.getToggleState();
    const bool thresholdsOn = thresholdsTab.getToggleState(), infoOn = infoTab.getToggleState();

    for (juce::Component* c : { (juce::Component*) &binsGraph, (juce::Component*) &spectrumTab,
                                (juce::Component*) &thresholdsTab, (juce::Component*) &infoTab })
        c->setVisible (L);

    // The one slider that learn and build share; mix hides it.
    matchingSlider.setVisible (L || B);
    varianceSlider.setVisible (L && thresholdsOn);
    thresholdSlider.setVisible (L && thresholdsOn);

    for (juce::Component* c : { (juce::Component*) &stepGrid, (juce::Component*) &recordButton,
                                (juce::Component*) &samplerControls, (juce::Component*) &snapButton,
                                (juce::Component*) &getMidiButton })
        c->setVisible (B);

    thruMeter.setVisible (true);
    beatsMeter.setVisible (true);

    for (juce::Component* c : { (juce::Component*) &sizeBox, (juce::Component*) &overlapBox, (juce::Component*) &windowBox,
                                (juce::Component*) &crossfadeSlider, (juce::Component*) &midiMeter,
                                (juce::Component*) &fx1ThruButton, (juce::Component*) &fx1BeatsButton,
                                (juce::Component*) &fx2ThruButton, (juce::Component*) &fx2BeatsButton,
                                (juce::Component*) &effectPanel1, (juce::Component*) &effectPanel2,
                                (juce::Component*) &thruEqButton, (juce::Component*) &beatsEqButton,
                                (juce::Component*) &chainButton })
        c->setVisible (M);

    for (auto* strip : sampleStrips)
        strip->setVisible (M);

    // Relies on the band gain parameters being numbered without gaps from thruLoParam to
    // beatsHiParam. The size check guards against a processor with fewer parameters.
    for (int i = GrooveLatheProc::thruLoParam; i <= GrooveLatheProc::beatsHiParam && i < parameterSliders.size(); ++i)
        parameterSliders.getUnchecked (i)->setVisible (M);

    // The two lie in the same place under the fingerprint boxes, so at most one of them may show.
    frameRow.setVisible (L && infoOn);
    smokeGraph.setVisible (L && ! infoOn);

    fx1ThruButton.setToggleState (processor->firstEffectOnThru.load(), juce::dontSendNotification);
    fx1BeatsButton.setToggleState (! processor->firstEffectOnThru.load(), juce::dontSendNotification);
    fx2ThruButton.setToggleState (processor->secondEffectOnThru.load(), juce::dontSendNotification);
    fx2BeatsButton.setToggleState (! processor->secondEffectOnThru.load(), juce::dontSendNotification);

    // Called by hand because a change of mode does not change the page's size. It has to follow
    // the visibility above: layOutMix hides again the three analysis boxes that the mix list has
    // just shown.
    resized();

    if (isReadyToDraw())
        repaint();
}

void LatheWorks_Editor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == processor)
    {
        // The processor may have a new bar length, window or hop, so the choices are worked out
        // afresh before the views.
        updateAnalysisChoices();
        refreshViews();
        return;
    }

    if (source == &matchingParam)
        if (auto* slot = processor->getSelectedSlot())
            slot->matchSensitivity = matchingParam.getCurrentValue() / 100.0f;
}

//==============================================================================
void LatheWorks_Editor::showFrameFromGraph (float x)
{
    // x is in the graph's own coordinates, so it is the graph's width, not the page's, that maps
    // it to a frame.
    const int index = frameIndexAt (x, (float) binsGraph.getWidth(), numFrames());

    if (index < 0 || ! frameRow.showFrame (index))
        return;

    // While the transport plays the graphs keep moving: only the detail view shows the frame.
    if (! isTransportPlaying())
    {
        binsGraph.setSelectedFrame (index);
        smokeGraph.setSelectedFrame (index);
        // Deselects the slot, so the title and the section colour speak of the frame and not of a
        // fingerprint.
        processor->selectFingerprintSlot (-1);
        repaint();
    }

    frameRow.repaint();
}

void LatheWorks_Editor::showSlotFingerprint (int slot)
{
    // The graphs give up their selected frame, because sectionColour and the title put a selected
    // frame before a selected slot.
    frameRow.showSlotFingerprint (slot);
    binsGraph.setSelectedFrame (-1);
    smokeGraph.setSelectedFrame (-1);
    frameRow.repaint();
    repaint();
}

void LatheWorks_Editor::mouseDown (const juce::MouseEvent& e)
{
    // The component actually clicked. A press on a box's enable button reports the button, not the
    // box, and so switches the slot without selecting it.
    auto* c = e.eventComponent;

    if (auto* box = dynamic_cast<FingerprintBox*> (c); box != nullptr && fingerprintBoxes.contains (box))
    {
        // The box's own mouseDown has already run by now and has seen the selection as it was
        // before the click. That keeps a click that selects a box from also counting as its offer
        // to clear.
        processor->selectFingerprintSlot (box->getSlotIndex());
        showSlotFingerprint (box->getSlotIndex());
        return;
    }

    if (c == &binsGraph)
        showFrameFromGraph (e.getEventRelativeTo (&binsGraph).position.x);
}

void LatheWorks_Editor::lookAndFeelChanged()
{
    // The slot colours are derived from the accent colour, so a new look has to work them out
    // again.
    recolourSlots();
    repaint();
}

void LatheWorks_Editor::recolourSlots()
{
    const auto accent = findColour (StyleSheet::accentColourId);
    auto& pattern = processor->getPattern();

    for (int i = 0; i < numSlots(); ++i)
    {
        // The slots differ in hue alone: the accent's hue is turned by 0.30 of the circle for the
        // first slot and by 0.65 for the sixth, while lightness and saturation are set to fixed
        // values.
        const auto c = accent.withRotatedHue (0.3f + 0.07f * (float) i).withLightness (0.75f).withSaturation (0.66f);

        if (auto* slot = processor->getMatcher().getSlot (i))
            slot->colour = c.getARGB();

        // The pattern's rows from lowestNote upwards match the slots, and each gets its slot's
        // colour.
        if (auto* row = pattern.getRow (pattern.lowestNote + i))
            row->colour = c.getARGB();
    }
}

//==============================================================================
void LatheWorks_Editor::resized()
{
    const int w = getWidth(), h = getHeight();
    const bool L = learnTab.getToggleState(), B = buildTab.getToggleState(), M = mixTab.getToggleState();

    // Three tabs of 100 pixels, centred as a block; several positions below are measured from
    // their bottom edge.
    learnTab.setBounds (w / 2 - 150, 5, 100, 20);
    buildTab.setBounds (w / 2 - 50, 5, 100, 20);
    mixTab.setBounds (w / 2 + 50, 5, 100, 20);

    // The boxes sit under the spectrum graph's place, which every mode keeps.
    const auto graphBottom = learnTab.getBottom() + 4 + (int) ((float) h * 0.45f);
    // At a width of 700 each box is about 103 wide and half as high, and they start about 107
    // apart. The last one ends at 649, which leaves 43 pixels for the refresh button after the
    // gaps.
    const auto bw = (float) (w - 80) / 6.0f, bh = bw / 2.0f;

    for (int i = 0; i < fingerprintBoxes.size(); ++i)
        fingerprintBoxes.getUnchecked (i)->setBounds ((int) (10.0f + (float) i * (bw + 4.0f)), graphBottom + 8, (int) bw, (int) bh);

    if (auto* last = fingerprintBoxes.getLast())
    {
        const int x = last->getRight() + 4;
        refreshAllButton.setBounds (x, graphBottom + 12, w - x - 4, (int) (bh - 8.0f));
    }

    // Only the current mode's components are placed; those of the other modes are hidden and keep
    // their old bounds until their tab is chosen.
    if (L)
        layOutLearn (w, h);
    else if (B)
        layOutBuild (w, h);
    else if (M)
        layOutMix (w, h);

    // Measured from the chart's bounds, so it has to come after layOutLearn, which sets them.
    matchingSlider.setBounds (w - 38, smokeGraph.getY() + 20, 26, smokeGraph.getHeight() - 45);
    thruMeter.setBounds (w - 45, mixTab.getBottom() + 21, 40, (int) ((float) h * 0.2f - 15.0f));
    beatsMeter.setBounds (w - 45, (int) ((float) mixTab.getBottom() + 21.0f + (float) h * 0.2f + 12.0f), 40,
                          (int) ((float) h * 0.2f - 15.0f));
}

void LatheWorks_Editor::layOutLearn (int w, int h)
{
    binsGraph.setBounds (10, learnTab.getBottom() + 4, w - 60, (int) ((float) h * 0.45f));

    // At 700 by 550 the boxes end at 335, so this is 363 and the chart is 183 high. With the
    // threshold strip it is 154, the strip being a gap of 4 and sliders of 25.
    const int t = (fingerprintBoxes.isEmpty() ? binsGraph.getBottom() : fingerprintBoxes.getLast()->getBottom()) + 28;

    // With "Thresholds" the two threshold sliders take a strip under the graph.
    const int sliderStrip = thresholdsTab.getToggleState() ? 29 : 0;
    smokeGraph.setBounds (13, t, w - 66, h - t - 4 - sliderStrip);
    // The frame detail uses the full height, as the threshold sliders never show together with it.
    frameRow.setBounds (10, t, w - 60, h - t - 4);

    const int half = smokeGraph.getWidth() / 2;
    thresholdSlider.setBounds (smokeGraph.getX(), smokeGraph.getBottom() + 4, half, 25);
    varianceSlider.setBounds (smokeGraph.getX() + half, smokeGraph.getBottom() + 4, half, 25);

    // Three tabs of 80 pixels make 240, so the last one ends flush with the chart's right edge.
    int x = smokeGraph.getRight() - 240;

    for (auto* tab : { &spectrumTab, &thresholdsTab, &infoTab })
    {
        tab->setBounds (x, smokeGraph.getY() - 20, 80, 17);
        x += 80;
    }
}

void LatheWorks_Editor::layOutBuild (int w, int h)
{
    // Starts 24 pixels lower than the spectrum graph and is 24 shorter, which makes room for the
    // row of buttons above it and still ends just over the boxes.
    stepGrid.setBounds (10, learnTab.getBottom() + 28, w - 60, (int) ((float) h * 0.45f - 24.0f));
    recordButton.setBounds (10, stepGrid.getY() - 22, 60, 20);
    snapButton.setBounds (recordButton.getRight() + 12, recordButton.getY(), 20, 20);
    getMidiButton.setBounds (stepGrid.getRight() - 40, recordButton.getY(), 40, 20);

    const int t = (fingerprintBoxes.isEmpty() ? stepGrid.getBottom() : fingerprintBoxes.getLast()->getBottom()) + 32;
    samplerControls.setBounds (13, t, w - 56, h - t - 4);
}

void LatheWorks_Editor::layOutMix (int w, int h)
{
    auto* first = fingerprintBoxes.getFirst();

    if (first == nullptr)
        return;

    for (int i = 0; i < sampleStrips.size() && i < fingerprintBoxes.size(); ++i)
    {
        const auto* box = fingerprintBoxes.getUnchecked (i);
        // From 50 pixels below the top down to 4 pixels above the strip's own box, at the same x
        // and width.
        sampleStrips.getUnchecked (i)->setBounds (box->getX(), 50, box->getWidth(), first->getY() - 54);
    }

    midiMeter.setBounds (w - 30, first->getBottom() + 30, 10, (int) ((float) h * 0.2f - 5.0f));
    crossfadeSlider.setBounds (first->getX() + 30, first->getBottom() + 120, 200, 45);

    // The left edge of the thru group. The crossfade is 200 wide, so this is its own left edge: 40
    // in the default layout, with the beats group starting at 151.
    const auto a = (float) crossfadeSlider.getBounds().getCentreX() - 100.0f;
    const auto bandY = (int) ((float) crossfadeSlider.getY() - ninth700);

    for (int k = 0; k < 4; ++k)
    {
        // A parameter the processor does not have gives no slider and is skipped; its place stays
        // empty.
        if (auto* thru = parameterSliders[GrooveLatheProc::thruLoParam + k])
            thru->setBounds ((int) (a + (float) k * ninth200), bandY, 22, 66);

        if (auto* beats = parameterSliders[GrooveLatheProc::beatsLoParam + k])
            beats->setBounds ((int) (a + ninth1000 + (float) k * ninth200), bandY, 22, 66);
    }

    // Over each group of four, a button as wide as the group.
    const auto groupWidth = (int) (3.0f * ninth200) + 22;
    // From the first slider's left edge to the fourth's right edge: 66 pixels of spacing and a
    // slider of 22 make 88.
    thruEqButton.setBounds ((int) a, bandY - 22, groupWidth, 18);
    beatsEqButton.setBounds ((int) (a + ninth1000), bandY - 22, groupWidth, 18);

    effectPanel1.setBounds ((int) (a + ninth1000 + 130.0f), bandY - 10, 150, 150);
    effectPanel2.setBounds (effectPanel1.getX() + 160, effectPanel1.getY(), 150, 150);
    // Spans both effect panels and the gap between them: 310 pixels.
    chainButton.setBounds (effectPanel1.getX(), effectPanel1.getY() - 22, effectPanel2.getRight() - effectPanel1.getX(), 18);

    fx1ThruButton.setBounds (effectPanel1.getX(), effectPanel1.getBottom() + 4, 75, 20);
    fx1BeatsButton.setBounds (effectPanel1.getX() + 75, effectPanel1.getBottom() + 4, 75, 20);
    fx2ThruButton.setBounds (effectPanel2.getX(), effectPanel2.getBottom() + 4, 75, 20);
    fx2BeatsButton.setBounds (effectPanel2.getX() + 75, effectPanel2.getBottom() + 4, 75, 20);

    sizeBox.setBounds (200, h - 22, 70, 15);
    overlapBox.setBounds (279, h - 22, 70, 15);
    windowBox.setBounds (408, h - 22, 70, 15);

    // The analysis choices are kept off the mixer; their labels and handlers stay for a layout
    // that shows them.
    sizeBox.setVisible (false);
    overlapBox.setVisible (false);
    windowBox.setVisible (false);
}

//==============================================================================
juce::Colour LatheWorks_Editor::sectionColour() const
{
    // A selected frame comes before a selected slot, the same order in which paintBackground picks
    // the title.
    if (smokeGraph.getSelectedFrame() >= 0)
        return juce::Colour (0xff555555);

    if (auto* slot = processor->getSelectedSlot())
        return juce::Colour (slot->colour);

    return findColour (StyleSheet::deepColourId);
}

juce::Rectangle<float> LatheWorks_Editor::titleBand() const
{
    const auto s = smokeGraph.getBounds().toFloat();
    // Reaches 3 pixels past the chart on each side and ends 2 pixels above it. A chart lower than
    // 20 pixels makes the band lower too.
    return { s.getX() - 3.0f, s.getY() - 22.0f, s.getWidth() + 6.0f, juce::jmin (20.0f, s.getHeight()) };
}

void LatheWorks_Editor::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    crossfadeSlider.hideNameLabel();

    background.draw (g, getLocalBounds(), getBackgroundKey(), [this] (juce::Graphics& bg) { paintBackground (bg); });
}

// Whatever paintBackground comes to read has to be added here, or a picture drawn from the old
// value may stay on screen.
juce::uint64 LatheWorks_Editor::getBackgroundKey()
{
    // Everything paintBackground reads.
    const bool L = learnTab.getToggleState(), B = buildTab.getToggleState(), M = mixTab.getToggleState();
    DrawnState key;
    key.add (getWidth()).add (getHeight()).add (getY()).add (L).add (B).add (M)
       .add (findColour (StyleSheet::panelColourId)).add (findColour (StyleSheet::mainTextColourId))
       .add (findColour (StyleSheet::deepColourId))
       .add (learnTab.getBounds()).add (mixTab.getBounds()).add (smokeGraph.getBounds())
       .add (sectionColour()).add (smokeGraph.getSelectedFrame()).add (processor->getSelectedSlotIndex())
       .add (exportProblem);

    // Components whose captions or surroundings belong to the background: moving, showing or
    // hiding one of them changes the picture.
    for (juce::Component* c : { (juce::Component*) &midiMeter, (juce::Component*) &matchingSlider,
                                (juce::Component*) &getMidiButton, (juce::Component*) &spectrumTab,
                                (juce::Component*) &crossfadeSlider })
        key.add (c->isVisible()).add (c->getBounds());

    // The strips' backing is painted only in mix, so in the other modes their bounds and colours
    // need not count.
    if (M)
    {
        for (int i = 0; i < sampleStrips.size(); ++i)
        {
            auto* slot = processor->getMatcher().getSlot (i);
            key.add (sampleStrips.getUnchecked (i)->getBounds()).add (slot != nullptr ? slot->colour : 0u);
        }
    }

    return key.get();
}

// Paints from back to front: base, heading line, section, captions, mode's own parts, mixer panel,
// and a shade over the lot. Children lie on top, so the captions sit beside them.
void LatheWorks_Editor::paintBackground (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto text = findColour (StyleSheet::mainTextColourId);
    const bool L = learnTab.getToggleState(), B = buildTab.getToggleState(), M = mixTab.getToggleState();

    drawGlowBox (g, getLocalBounds().toFloat(), findColour (StyleSheet::panelColourId).withMultipliedBrightness (0.6f));

    {
        // One gradient serves both pieces of the line, left and right of the tabs. At a width of
        // 700 it runs from 87.5 to 612.5 and is at full strength from 192.5 to 507.5, so the line
        // is solid where it meets the tabs at 200 and 500.
        juce::ColourGradient line (text.withAlpha (0.0f), w / 8.0f, 0.0f, text.withAlpha (0.0f), 7.0f * w / 8.0f, 0.0f, false);
        line.addColour (0.2, text);
        line.addColour (0.8, text);
        g.setGradientFill (line);
        const auto y = (float) learnTab.getBottom() - 1.0f;
        g.fillRect (0.0f, y, (float) learnTab.getX(), 1.0f);
        g.fillRect ((float) mixTab.getRight(), y, w - (float) mixTab.getRight(), 1.0f);
    }

    g.setColour (text);
    g.setFont (pages::font (12.0f, false));

    if (midiMeter.isVisible())
        g.drawText ("MIDI", midiMeter.getBounds().withY (midiMeter.getY() - 15).withHeight (15).expanded (15, 0),
                    juce::Justification::centred);

    const auto x = sectionColour();
    const auto band = titleBand();

    // The mixer has no chart below the boxes, so it gets neither title band nor section panel.
    if (! M)
    {
        g.setGradientFill (juce::ColourGradient (x.withAlpha (0.66f), 0.0f, 0.0f, x.withAlpha (0.15f), w, 0.0f, false));
        g.fillRect (band);
        g.setColour (x.withAlpha (0.15f));
        g.fillRect (band.getX(), (float) smokeGraph.getY(), band.getWidth(), h - (float) getY() - 4.0f);
        g.setColour (x);
        g.fillRect (band.getX(), band.getY(), 3.0f, h - 4.0f - band.getY());
    }

    if (matchingSlider.isVisible())
    {
        g.setColour (text);
        g.setFont (pages::font (12.0f));
        const auto s = matchingSlider.getBounds().expanded (5, 0);
        g.drawText ("exact", s.withY (s.getY() - 20).withHeight (20), juce::Justification::centred);
        g.drawText ("loose", s.withY (s.getBottom()).withHeight (20), juce::Justification::centred);
    }

    if (getMidiButton.isVisible())
    {
        g.setColour (text);
        g.setFont (pages::font (12.0f, false));
        g.drawText ("MIDI", getMidiButton.getX() - 47, getMidiButton.getY(), 45, getMidiButton.getHeight(),
                    juce::Justification::centredRight);

        if (exportProblem.isNotEmpty())
        {
            g.setColour (juce::Colours::red.withSaturation (0.6f));
            // The message ends 50 pixels left of the button, clear of the "MIDI" caption that
            // starts 47 pixels left of it.
            g.drawText (exportProblem, getMidiButton.getX() - 350, getMidiButton.getY(), 300, getMidiButton.getHeight(),
                        juce::Justification::centredRight);
        }
    }

    // The title gets the left half of the band; in learn mode the sub-tabs stand over its right
    // end.
    const auto titleArea = juce::Rectangle<float> (band.getX() + 4.0f, band.getY(), band.getWidth() / 2.0f, band.getHeight());
    g.setFont (pages::font (12.0f, false));

    if (L)
    {
        juce::String title ("Input Viewer");

        // Frames and slots are counted from zero in the code and from one on the page.
        if (const int frame = smokeGraph.getSelectedFrame(); frame >= 0)
            title = "Frame " + juce::String (frame + 1);
        else if (const int slot = processor->getSelectedSlotIndex(); slot >= 0)
            title = "Fingerprint " + juce::String (slot + 1);

        g.setColour (x.withLightness (0.85f));
        g.drawText (title, titleArea, juce::Justification::centredLeft);

        if (spectrumTab.isVisible())
        {
            g.setGradientFill (juce::ColourGradient (text.withAlpha (0.0f), 140.0f, 0.0f, text, 220.0f, 0.0f, false));
            g.fillRect (100.0f, (float) spectrumTab.getBottom() - 1.0f, (float) spectrumTab.getX() - 100.0f, 1.0f);
        }
    }
    else if (B)
    {
        if (const int slot = processor->getSelectedSlotIndex(); slot >= 0)
        {
            g.setFont (pages::font (12.0f));
            g.setColour (x.withLightness (0.75f));
            g.drawText ("Sample " + juce::String (slot + 1), titleArea, juce::Justification::centredLeft);
        }
    }
    else if (M)
    {
        for (int i = 0; i < sampleStrips.size(); ++i)
        {
            auto* slot = processor->getMatcher().getSlot (i);
            const auto c = juce::Colour (slot != nullptr ? slot->colour : 0xff808080);
            const auto r = sampleStrips.getUnchecked (i)->getBounds().toFloat();
            g.setColour (c.withBrightness (0.15f).withAlpha (0.7f));
            g.fillRect (r);
            g.setColour (c);
            g.drawLine (r.getX() + 1.5f, r.getY(), r.getX() + 1.5f, r.getBottom(), 3.0f);
        }
    }

    if (crossfadeSlider.isVisible())
    {
        const auto s = crossfadeSlider.getBounds().toFloat();
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        // Tall enough for the equaliser buttons over the band gains.
        g.fillRoundedRectangle (s.getX() - 30.0f, s.getY() - 108.0f, s.getWidth() + 60.0f, s.getHeight() + 122.0f, 8.0f);

        g.setColour (text.withAlpha (0.75f));
        g.setFont (pages::font (15.0f));

        const auto drawUpwards = [&g] (const juce::String& label, juce::Point<float> corner)
        {
            // Restores the graphics state on return, so the rotation of one label does not carry
            // over into the next or into the shading below.
            juce::Graphics::ScopedSaveState state (g);
            // A quarter turn anticlockwise about the corner, so the text runs upwards from that
            // point.
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, corner.x, corner.y));
            g.drawText (label, juce::Rectangle<float> (corner.x, corner.y, 100.0f, 20.0f), juce::Justification::centredLeft);
        };

        drawUpwards ("THRU", s.getTopLeft().translated (-30.0f, 0.0f));
        drawUpwards ("BEATS", s.getTopRight().translated (10.0f, 0.0f));
    }

    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.15f), 0.0f, 0.0f,
                                             juce::Colours::black.withAlpha (0.45f), 0.0f, h, false));
    // A sheen from faint white at the top to darker at the bottom, laid last so that it tints
    // everything painted above.
    g.fillAll();
}

void LatheWorks_Editor::paintOverChildren (juce::Graphics& g)
{
    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (pages::font (12.0f, false));

    const std::pair<juce::ComboBox*, const char*> labels[] = { { &sizeBox, "Size" }, { &overlapBox, "Hops" }, { &windowBox, "Windowing" } };

    // Each label belongs to a box, so a hidden box leaves no stray caption behind.
    for (auto& [box, label] : labels)
        if (box->isVisible())
            g.drawText (label, box->getX(), box->getY() - 20, box->getWidth(), 17, juce::Justification::centred);
}

//==============================================================================
juce::String LatheWorks_Editor::equaliserTitle (int equaliser)
{
    return equaliser == 0 ? "Thru EQ" : "Beats EQ";
}

SettingsWindow* LatheWorks_Editor::openEqualiserPage (int equaliser)
{
    // Only equalisers 0 and 1 have a page; any other number opens nothing and returns null.
    if (equaliser != 0 && equaliser != 1)
        return nullptr;

    auto* eq = &processor->getEqualiser (equaliser);
    // The window's factory captures the equaliser and not this page, so it does not depend on the
    // page still being there.
    return Screen::showWindowOnce (equaliserTitle (equaliser), eq, [eq] { return eq->createEditorComponent(); });
}

SettingsWindow* LatheWorks_Editor::openEffectsChain()
{
    return EffectChainEditor::openFor (processor->getEffectsHost(), processor, chainTitle);
}

//==============================================================================
bool LatheWorks_Editor::exportPatternAsMidi()
{
    juce::MidiFile midi;
    processor->getPattern().toMidiFile (midi);

    // Held in a member because the drag's target may read the file after this function has
    // returned. The file goes with the next export or with the page.
    midiExportFile = std::make_unique<juce::TemporaryFile> (exportFolder.getChildFile ("Groove Lathe pattern.midi"));
    const auto file = midiExportFile->getFile();
    bool written = false;

    {
        // The block closes the writer before the file is checked below. The chain stops at the
        // first failure, so a file that was not fully written is never committed.
        WholeFileWriter out (file);
        written = out.openedOk() && midi.writeTo (out, 1) && out.commit().wasOk();
    }

    midi.clear();

    // Besides the writer's own report, the file has to exist and hold something.
    if (! written || ! file.existsAsFile() || file.getSize() == 0)
    {
        // Nothing half-written is offered to a host: the drag would hand over a broken file.
        midiExportFile.reset();
        exportProblem = "MIDI export failed: could not write " + file.getFullPathName();
        juce::Logger::writeToLog (exportProblem);
        repaint();
        return false;
    }

    // A good export takes down the message of an earlier failed one.
    exportProblem.clear();
    repaint();

    if (startExternalDrag)
        startExternalDrag (juce::StringArray (file.getFullPathName()));

    // True says that the file was written, not that anything accepted the drag.
    return true;
}

//==============================================================================
void LatheWorks_Editor::RecordButton::paint (juce::Graphics& g)
{
    const auto h = (float) getHeight(), w = (float) getWidth();
    const bool on = getToggleState();

    drawButtonBackground (g, *this, isOver(), on, isEnabled());

    juce::Colour dot, ring;

    if (on)
    {
        // The fraction of the current second, rising from 0 to just under 1 and then starting
        // over. At 250 ms the dot has brightness 0.375 and the ring 0.625. The pulse moves only as
        // often as the button is repainted.
        const auto m = (float) (juce::Time::getCurrentTime().toMilliseconds() % 1000) / 1000.0f;
        dot = juce::Colour (0xffff0000).withBrightness (0.25f + 0.5f * m);
        ring = juce::Colours::white.withBrightness (0.5f + 0.5f * m);
    }
    else
    {
        dot = juce::Colour (0xff8b0000).withSaturation (0.33f).withBrightness (0.1f);
        ring = juce::Colour (0xff8b0000).withSaturation (0.66f).withBrightness (0.5f);
    }

    const auto circle = juce::Rectangle<float> (4.0f, 4.0f, h - 8.0f, h - 8.0f);
    g.setColour (dot);
    g.fillEllipse (circle);
    g.setColour (ring.withAlpha (0.5f));
    g.drawEllipse (circle, 2.0f);

    // The text takes the right two thirds: on a button of 60 by 20 it runs from 24 to 56, clear of
    // the dot, which spans 4 to 16.
    const auto share = juce::jmin (w, 2.0f * w / 3.0f);
    g.setFont (getLookAndFeel().getTextButtonFont (*this, getHeight()));
    g.setColour (findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId));
    g.drawText ("REC", juce::Rectangle<float> (w - share + 4.0f, 4.0f, share - 8.0f, h - 8.0f), juce::Justification::centred);
}
