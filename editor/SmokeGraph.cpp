#include "editor/SmokeGraph.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"

#include <algorithm>

namespace
{
    const juce::Colour grey (0xff808080);
    const juce::Colour darkGrey (0xff555555);
    constexpr int maxGridFrames = 1024;

    StyleSheet* getStyle()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }
}

//==============================================================================
void SmokeGraph::CentroidAdjust::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int filled = (int) (2.0f * (float) h / 3.0f);
    const auto colour = findColour (StyleSheet::surfaceColourId);

    g.setColour (colour);
    g.fillRect (0, h - filled, w, filled);

    g.setColour (colour.withLightness (0.9f));
    g.drawLine (0.0f, (float) h - 1.0f, (float) w, (float) h - 1.0f);

    for (auto x : { 0.0f, (float) w / 2.0f, (float) w })
        g.drawLine (x, 0.0f, x, (float) h, 2.0f);
}

void SmokeGraph::CentroidAdjust::mouseMove (const juce::MouseEvent& e)
{
    if (e.x <= 9)
        setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor);
    else if (e.x > getWidth() - 10)
        setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor);
    else
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

//==============================================================================
SmokeGraph::SmokeGraph (GrooveLatheProc& p)
    : processor (p)
{
    setOpaque (true);

    // The graph drives the handle: it hears the handle's presses and drags.
    centroidAdjust.setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    centroidAdjust.addMouseListener (this, false);
    addAndMakeVisible (centroidAdjust);

    if (auto* style = getStyle())
    {
        menuButton.setImages (&style->plusIcon);
        refreshButton.setImages (&style->refreshIcon);
        testButton.setImages (&style->cameraIcon);
        chartToggle.setImages (&style->barsIcon, nullptr, nullptr, nullptr, &style->cloudIcon);
    }

    chartToggle.setClickingTogglesState (true);

    menuButton.onClick = [this] { showSendToFingerprintMenu(); };
    testButton.onClick = [this] { refreshFirstFingerprint(); };

    refreshButton.onClick = [this]
    {
        const int selected = processor.getSelectedSlotIndex();

        if (selected >= 0)
            processor.clearSlot (selected);

        repaint();
    };

    chartToggle.onClick = [this]
    {
        mode = mode == barsMode ? smokeMode : barsMode;
        chartFlag = mode == smokeMode;
        repaint();
    };

    addChildComponent (menuButton);
    addChildComponent (refreshButton);
    addChildComponent (testButton);
    addAndMakeVisible (chartToggle);

    bands.reserve (SpectralFrame::defaultNumBands);
    magnitudes.reserve (maxGridFrames);
    variances.reserve (maxGridFrames);

    startTimer (33);
}

SmokeGraph::~SmokeGraph()
{
    stopTimer();
    centroidAdjust.removeMouseListener (this);
}

void SmokeGraph::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    if (w > 0 && h > 0)
        image = image.rescaled (w, h);

    chartToggle.setBounds (6, 6, 17, 17);
    bandGradient = juce::ColourGradient (grey.withAlpha (0.2f), 0.0f, (float) h - 40.0f, grey, 0.0f, (float) h - 60.0f, false);
}

bool SmokeGraph::isTransportPlaying() const
{
    if (sharedData == nullptr)
        return false;

    const auto position = sharedData->playHead.getPosition();
    return position.hasValue() && position->getIsPlaying();
}

MidiParam* SmokeGraph::thresholdParam (bool variance) const
{
    return processor.getParam (variance ? GrooveLatheProc::varThresholdParam : GrooveLatheProc::magThresholdParam);
}

//==============================================================================
void SmokeGraph::timerCallback()
{
    const bool playing = isTransportPlaying();

    if (playing)
        selectedFrame = -1;

    const int selected = processor.getSelectedSlotIndex();
    auto* slot = selected >= 0 ? processor.getMatcher().getSlot (selected) : nullptr;

    if (slot != nullptr)
        processor.readSlot (selected, slotView);

    layOut (playing, selected, slot);

    const auto c = slot != nullptr && slot->ready ? juce::Colour (slot->colour) : grey;
    drawChart (playing, slot != nullptr ? selected : -1, c);
    repaint();
}

void SmokeGraph::layOut (bool playing, int selected, FingerprintSlot* slot)
{
    const int w = getWidth();
    const int h = getHeight();

    if (mode != thresholdsMode)
    {
        auto handle = centroidAdjust.getBounds().withY (h - 21).withHeight (12);

        if (slot != nullptr)
        {
            handle.setX ((int) (10.0f + slotView.scanLo * (float) (w - 20)));
            handle.setWidth ((int) ((slotView.scanHi - slotView.scanLo) * (float) (w - 20)));

            auto colour = grey;

            if (slot->ready)
                colour = slot->sounding ? juce::Colour (slot->colour)
                                        : juce::Colour (slot->colour).withMultipliedBrightness (0.66f);

            centroidAdjust.setColour (StyleSheet::surfaceColourId, colour);
        }
        else
        {
            centroidAdjust.setColour (StyleSheet::surfaceColourId, grey);

            if (handle.getWidth() == 0)
                handle = { w / 4, h - 21, w / 2, 12 };
        }

        centroidAdjust.setBounds (handle);
        centroidAdjust.setVisible (true);

        auto menuX = handle.getRight() + 5;

        if (menuX > w - 25)
            menuX = handle.getX() - 25;

        menuButton.setBounds (menuX, handle.getY() - 5, 20, 20);
        refreshButton.setBounds (menuButton.getBounds());
    }

    testButton.setBounds (menuButton.getX() + 5, centroidAdjust.getY() - 30, 20, 20);
    chartToggle.setVisible (mode != thresholdsMode);

    const bool debug = sharedData != nullptr && sharedData->showDebug;

    if (mode == thresholdsMode)
    {
        refreshButton.setVisible (false);
        testButton.setVisible (false);
        centroidAdjust.setVisible (false);
    }
    else
    {
        refreshButton.setVisible (playing && selected >= 0 && debug);
        testButton.setVisible (debug);
    }

    menuButton.setVisible (centroidAdjust.isVisible() && centroidAdjust.getWidth() > 0);
}

//==============================================================================
void SmokeGraph::drawChart (bool playing, int selected, juce::Colour c)
{
    image.multiplyAllAlphas (0.95f);
    juce::Graphics g (image);
    g.fillAll (findColour (StyleSheet::deepColourId).withAlpha (0.06f));

    if (mode == thresholdsMode)
    {
        drawThresholds (g, selected, c);
        return;
    }

    if (! playing)
    {
        // Nothing moves: the fingerprint or the chosen frame settles into the picture.
        if (selected >= 0)
        {
            drawBands (g, slotView.melChange, c);
        }
        else if (selectedFrame >= 0)
        {
            bands.clear();

            if (processor.visitFrame (selectedFrame, [this] (const SpectralFrame& frame)
                                      { bands.assign (frame.melChange.begin(), frame.melChange.end()); }))
                drawBands (g, bands, c);
        }

        return;
    }

    // Earlier frames drift up (and sideways as smoke) and grow a little.
    const auto w = (float) image.getWidth();
    const auto h = (float) image.getHeight();
    const auto offset = mode == smokeMode ? juce::Point<float> (random.nextFloat() * 2.0f - 1.0f, -3.5f)
                                          : juce::Point<float> (4.0f, -4.0f);

    const auto previous = image.createCopy();
    g.drawImageTransformed (previous, juce::AffineTransform::scale (1.002f, 1.001f, w / 2.0f, h)
                                                            .translated (offset.x, offset.y));

    const int count = processor.getNumFrames();
    const int displayCursor = processor.getDisplayCursor();

    if (count <= 0 || displayCursor < 0 || displayCursor >= count)
        return;

    if (frameCursor < 0 || frameCursor >= count)
        frameCursor = displayCursor;

    for (int guard = 0; frameCursor != displayCursor && guard < count; ++guard)
    {
        bands.clear();

        if (processor.visitFrame (frameCursor, [this] (const SpectralFrame& frame)
                                  { bands.assign (frame.melChange.begin(), frame.melChange.end()); }))
            drawBands (g, bands, c);

        frameCursor = (frameCursor + 1) % count;
    }
}

void SmokeGraph::drawBands (juce::Graphics& g, const std::vector<float>& values, juce::Colour c)
{
    const int n = (int) values.size();
    const auto w = (float) getWidth();
    const auto iw = (float) image.getWidth();
    const auto h = (float) image.getHeight();

    if (n <= 0 || w <= 0.0f)
        return;

    // The free band range, in bands.
    const auto rangeStart = (float) centroidAdjust.getX() * (float) n / w;
    const auto rangeEnd = (float) centroidAdjust.getRight() * (float) n / w;
    const bool hasRange = centroidAdjust.getWidth() > 0;

    auto gradient = bandGradient;

    for (int i = 0; i < n; ++i)
    {
        const auto value = values[(size_t) i];
        const auto v = juce::jlimit (0.0f, 1.0f, value);

        if (v < 0.04f)
            continue;

        auto colour = c.withMultipliedSaturation (1.0f + v / 2.0f)
                       .withMultipliedLightness (v + 0.4f)
                       .withRotatedHue (v / 5.0f - 0.1f);

        if (hasRange && ((float) i < rangeStart || (float) i > rangeEnd))
        {
            colour = colour.withMultipliedBrightness (0.33f).withSaturation (0.0f);
        }
        else
        {
            colour = colour.withMultipliedBrightness (1.33f);
        }

        gradient.clearColours();
        gradient.addColour (0.0, colour.withAlpha (0.0f));
        gradient.addColour (1.0, colour.withAlpha (1.0f));
        g.setGradientFill (gradient);

        const auto x = 10.0f + (iw - 20.0f) * (float) i / (float) n;
        const auto s = 25.0f * value;

        if (mode == barsMode)
            g.drawLine (x, h - 30.0f - 2.0f * s, x, h - 30.0f, 2.0f);
        else
            g.fillEllipse (x - 0.75f * s, h - 40.0f - s, 1.5f * s, 1.5f * s);
    }
}

void SmokeGraph::drawThresholds (juce::Graphics& g, int selected, juce::Colour c)
{
    const auto iw = (float) image.getWidth();
    const auto ih = (float) image.getHeight();

    g.fillAll (findColour (StyleSheet::deepColourId));

    // The two quantities the hit detection compares with the thresholds, in the bar's order.
    magnitudes.clear();
    variances.clear();

    const int count = processor.visitFrames ([this] (int, const SpectralFrame& frame)
    {
        magnitudes.push_back (frame.melChangeStats.positiveNormDb);
        variances.push_back (frame.getMelChangeVarianceDb());
    });

    if (count > 0)
    {
        std::rotate (magnitudes.begin(), magnitudes.end() - 1, magnitudes.end());
        std::rotate (variances.begin(), variances.end() - 1, variances.end());
    }

    auto* magParam = thresholdParam (false);
    auto* varParam = thresholdParam (true);

    if (magParam != nullptr && varParam != nullptr && count > 0)
    {
        const auto magRange = magParam->getCurrentRange().getRange();
        const auto varRange = varParam->getCurrentRange().getRange();
        const auto magThreshold = selected >= 0 ? slotView.magnitudeThreshold : magParam->getCurrentValue();
        const auto varThreshold = selected >= 0 ? slotView.varianceThreshold : varParam->getCurrentValue();

        drawDetectionCurve (g, magnitudes, magRange, magThreshold, { 4.0f, 4.0f, iw - 8.0f, ih / 2.0f - 8.0f }, c, 0.1f);
        drawDetectionCurve (g, variances, varRange, varThreshold, { 4.0f, ih / 2.0f + 4.0f, iw - 8.0f, ih / 2.0f - 8.0f }, c, -0.1f);
    }

    for (auto bottom : { ih / 2.0f, ih })
    {
        g.setGradientFill (juce::ColourGradient (juce::Colours::black, 0.0f, bottom, juce::Colours::transparentBlack, 0.0f, bottom - 50.0f, false));
        g.fillRect (0.0f, bottom - 50.0f, iw, 50.0f);
    }

    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    g.drawText ("Threshold", juce::Rectangle<float> (8.0f, ih / 2.0f - 19.0f, 100.0f, 15.0f), juce::Justification::centredLeft);
    g.drawText ("Variance", juce::Rectangle<float> (8.0f, ih - 19.0f, 100.0f, 15.0f), juce::Justification::centredLeft);

    if (sharedData != nullptr)
    {
        const auto x = iw * (float) GrooveLatheProc::getBarPhase (sharedData->playHead.getPosition());
        g.setColour (juce::Colour (0xffffd700).withAlpha (0.5f));
        g.drawLine (x, 0.0f, x, ih);
    }
}

void SmokeGraph::drawDetectionCurve (juce::Graphics& g, const std::vector<float>& values, juce::Range<float> range,
                                     float threshold, juce::Rectangle<float> area, juce::Colour c, float hueShift)
{
    const int count = (int) values.size();

    // Drawn against the parameter's range whatever the frames hold, so the threshold line keeps its place.
    juce::Path curve;
    curve.startNewSubPath (0.0f, -range.getStart());

    for (int i = 0; i < count; ++i)
        curve.lineTo ((float) i, -range.clipValue (values[(size_t) i]));

    curve.lineTo ((float) juce::jmax (0, count - 1), -range.getStart());
    curve.startNewSubPath (0.0f, -range.getEnd());

    if (! (curve.getBounds().getHeight() > 0.01f) || area.isEmpty())
        return;

    const auto toArea = curve.getTransformToScaleToFit (area, false);
    curve.applyTransform (toArea);
    const auto y = juce::Point<float> (0.0f, -threshold).transformedBy (toArea).y;

    g.setColour (c);
    g.strokePath (curve, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.setGradientFill (juce::ColourGradient (c.withMultipliedBrightness (0.8f), 0.0f, y - 5.0f,
                                             c.withMultipliedBrightness (0.3f).withRotatedHue (hueShift), 0.0f, y + 5.0f, false));
    g.fillPath (curve);

    g.setColour (c.interpolatedWith (findColour (StyleSheet::accentColourId), 0.33f));
    g.drawLine (4.0f, y, (float) getWidth() - 8.0f, y);
}

//==============================================================================
void SmokeGraph::paint (juce::Graphics& g)
{
    updateColoursFromParent();

    g.setGradientFill (juce::ColourGradient (findColour (StyleSheet::surfaceColourId), 0.0f, 0.0f,
                                             juce::Colours::transparentBlack, 0.0f, (float) getHeight(), false));
    g.fillAll();
    g.drawImageAt (image, 0, 0);

    drawLightShading (g, *this);
    drawEdgeLighting (g, *this);
}

void SmokeGraph::paintOverChildren (juce::Graphics& g)
{
    auto* slot = processor.getSelectedSlot();

    if (slot == nullptr || slot->ready || ! centroidAdjust.isVisible())
        return;

    const auto area = centroidAdjust.getBounds();
    g.setColour (darkGrey.withAlpha (0.66f));
    g.fillRect (area);

    const auto dots = juce::String::repeatedString (".", (int) ((juce::Time::getMillisecondCounter() / 450) % 3));
    g.setColour (findColour (StyleSheet::mainTextColourId));
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    g.drawText (dots + " scan " + dots, area.translated (-(area.getHeight() + 2), 0), juce::Justification::centred);
}

//==============================================================================
void SmokeGraph::mouseDown (const juce::MouseEvent& e)
{
    const auto w = (float) getWidth();

    if (e.eventComponent == &centroidAdjust)
    {
        const int selected = processor.getSelectedSlotIndex();

        if (selected >= 0 && processor.readSlot (selected, slotView))
        {
            pressCentre = (slotView.scanLo + slotView.scanHi) * 0.5f;
            pressWidth = slotView.scanHi - slotView.scanLo;
        }
        else if (w > 0.0f)
        {
            const auto handle = centroidAdjust.getBounds().toFloat();
            pressCentre = handle.getCentreX() / w;
            pressWidth = handle.getWidth() / w;
        }

        return;
    }

    if (mode != thresholdsMode || e.eventComponent != this)
        return;

    const bool variance = e.position.y >= (float) getHeight() * 0.5f;
    auto* param = thresholdParam (variance);

    if (param == nullptr)
        return;

    const auto range = param->getCurrentRange();
    const int selected = processor.getSelectedSlotIndex();
    float value = 0.0f;

    if (selected >= 0 && processor.readSlot (selected, slotView))
    {
        value = range.convertTo0to1 (range.snapToLegalValue (variance ? slotView.varianceThreshold : slotView.magnitudeThreshold));
    }
    else
    {
        value = param->getNormalisedValue();
        draggedParam = param;
        param->beginGesture();
    }

    (variance ? pressVariance : pressMagnitude) = value;
}

void SmokeGraph::mouseDrag (const juce::MouseEvent& e)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    if (w <= 0.0f || h <= 0.0f)
        return;

    const auto dx = (float) e.getDistanceFromDragStartX();
    const auto dy = (float) e.getDistanceFromDragStartY();

    if (e.eventComponent == &centroidAdjust)
    {
        if (pressCentre < 0.0f)
            return;

        const auto centre = pressCentre + dx / w;

        if (centre < 0.0f || centre > 1.0f)
            return;

        // Dragging up widens.
        const auto width = juce::jlimit (0.05f, 0.9f, pressWidth - dy / h);
        const int selected = processor.getSelectedSlotIndex();

        if (selected >= 0)
            processor.setSlotScanRange (selected, centre - width * 0.5f, centre + width * 0.5f);
        else
            centroidAdjust.setBounds ((int) ((centre - width * 0.5f) * w), centroidAdjust.getY(),
                                      (int) (width * w), centroidAdjust.getHeight());

        return;
    }

    if (mode != thresholdsMode || (pressMagnitude < 0.0f && pressVariance < 0.0f))
        return;

    const bool variance = pressVariance >= 0.0f;
    const auto value = juce::jlimit (0.0f, 1.0f, (variance ? pressVariance : pressMagnitude) - 2.0f * dy / h);
    auto* param = thresholdParam (variance);

    if (param == nullptr)
        return;

    if (draggedParam != nullptr)
        draggedParam->setNormalisedValue (value, true);
    else if (const int selected = processor.getSelectedSlotIndex(); selected >= 0)
        processor.setSlotThreshold (selected, variance, param->getCurrentRange().convertFrom0to1 (value));
}

void SmokeGraph::mouseUp (const juce::MouseEvent&)
{
    if (draggedParam != nullptr)
        draggedParam->endGesture();

    draggedParam = nullptr;
    pressCentre = pressWidth = pressMagnitude = pressVariance = -1.0f;
}

void SmokeGraph::mouseMove (const juce::MouseEvent& e)
{
    if (mode == thresholdsMode && e.eventComponent == this)
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
}

//==============================================================================
void SmokeGraph::showSendToFingerprintMenu()
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("Send To FingerPrint");

    for (int i = 1; i <= FingerprintMatcher::numSlots; ++i)
        menu.addItem (i, "Send to " + juce::String (i));

    auto* target = getParentComponent() != nullptr ? getParentComponent() : this;
    juce::Component::SafePointer<SmokeGraph> safeThis (this);

    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target),
                        [safeThis] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->sendToFingerprint (result);
                        });
}

void SmokeGraph::sendToFingerprint (int menuResult)
{
    const auto width = (float) getWidth();

    if (menuResult <= 0 || menuResult > FingerprintMatcher::numSlots || width <= 0.0f)
        return;

    const int slot = menuResult - 1;
    const auto start = (float) centroidAdjust.getX() / width;
    const auto end = juce::jmax ((float) centroidAdjust.getRight() / width, start);

    processor.learnSlotFromFrameIndex (slot, selectedFrame);
    processor.setSlotScanRange (slot, start, end);
    processor.centreSlotOnScanRange (slot);
    processor.selectFingerprintSlot (slot);
}

void SmokeGraph::refreshFirstFingerprint()
{
    processor.selectFingerprintSlot (0);
    processor.getMatcher().updateSlotFingerprint (0);
    repaint();
}
