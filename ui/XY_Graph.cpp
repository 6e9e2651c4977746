/*
 * Turns a drag into writes to two parameters and draws where the pair stands, with modulation
 * shown as a second dot and a fading trail. The child canvas compares a fingerprint of what is
 * visible with the previous one and repaints when they differ. An editable frame has the subclass
 * render into one image while the other is shown, then swaps them, so the picture runs one frame
 * behind the live cursor. A pad that is not editable stops rendering and swapping once it has
 * drawn. New state that affects the drawing must enter the fingerprint too, or its changes cause
 * no repaint.
 */
#include "ui/XY_Graph.h"
#include "ui/DrawingHelpers.h"
#include "ui/StyleSheet.h"
#include "framework/InternalPlugin.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"

namespace
{
    float clamp01 (float v) noexcept        { return juce::jlimit (0.0f, 1.0f, v); }

    /** A parameter's modulation colour is its master's when it has one. */
    juce::Colour modulationColourOf (const MidiParam& p)
    {
        const MidiParam* current = &p;

        // The walk ends after eight links, so masters that refer to each other in a circle cannot
        // hang the paint.
        for (int depth = 0; depth < 8; ++depth)
        {
            auto* master = current->getMasterParam();

            if (master == nullptr || master == current)
                break;

            current = master;
        }

        return current->modulationColour;
    }

    bool showsPerSampleModulation (const ParameterValueObject& vo)
    {
        // A peak can have either sign, so the larger magnitude decides.
        return juce::jmax (std::abs (vo.peakMax.load()), std::abs (vo.peakMin.load())) > 0.0f;
    }

    /** Saturation from the spread of the 8-bit channels, brightness from three quarters of the
        lightness; the hue stays the base colour's. */
    juce::Colour trailColourFrom (juce::Colour base)
    {
        const auto r = base.getRed(), g = base.getGreen(), b = base.getBlue();
        const float mx = (float) juce::jmax (r, g, b);
        const float mn = (float) juce::jmin (r, g, b);
        // Black would divide by zero, so it gets saturation 0. Channels 200, 100, 50 give a
        // saturation of 150 / 200 = 0.75 and a lightness of 250 / 510 = 0.49, hence a brightness
        // of about 0.37.
        const float saturation = mx > 0.0f ? (mx - mn) / mx : 0.0f;
        const float lightness = (mx + mn) / (2.0f * 255.0f);
        return juce::Colour::fromHSV (base.getHue(), saturation, 0.75f * lightness, 1.0f);
    }
}

//==============================================================================
void drawXYCursor (juce::Graphics& g, juce::Component& area, float x, float y, juce::Colour c)
{
    const float w = (float) area.getWidth(), h = (float) area.getHeight();

    if (w < 10.0f || h < 10.0f)
        return;

    // Screen y grows downwards, so the value is flipped: in a 200 x 100 area, x 0.5 and y 0.25 put
    // the centre at (100, 75).
    const juce::Rectangle<float> dot (w * x - 5.0f, (1.0f - y) * h - 5.0f, 10.0f, 10.0f);
    g.setColour (c.withAlpha (0.6f));
    g.fillEllipse (dot);
    g.setColour (c);
    g.drawEllipse (dot, 1.3f);
}

//==============================================================================
XY_Graph::XY_Graph (InternalPlugin* processorToUse, int xParamIndex, int yParamIndex)
    : shared (MySharedData::getInstance()),
      processor (processorToUse)
{
    if (processorToUse != nullptr && xParamIndex != -1 && yParamIndex != -1)
    {
        xParam = processorToUse->getParam (xParamIndex);
        yParam = processorToUse->getParam (yParamIndex);
    }

    // Both images are valid before the first layout; resized replaces them once the pad is large
    // enough.
    for (auto& image : images)
        image = createImageWithoutBackup (juce::Image::ARGB, 500, 500, true, juce::NativeImageType());

    // The canvas must exist before the pad gets a size, because resized uses it without a null
    // check.
    canvas = std::make_unique<GraphCanvas> (*this);

    // The mask lives in the shared data, so the first pad that finds it missing builds it and
    // later pads reuse it.
    if (shared != nullptr && ! shared->edgeMask.isValid())
        shared->edgeMask = EdgeFadeFilter::makeEdgeFadeTemplate();

    addAndMakeVisible (*canvas);

    infoButton.setClickingTogglesState (true);
    infoButton.setToggleState (true, juce::dontSendNotification);
    infoButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffd3d3d3));
    infoButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff555555));
    infoButton.onClick = [this]
    {
        showInfo = infoButton.getToggleState();
        repaint();
    };
    // The button is added hidden; a pad that offers info has to make it visible.
    addChildComponent (infoButton);
}

XY_Graph::~XY_Graph()
{
    // The canvas holds a reference to this pad, so it goes while the images and parameters it
    // reads still exist.
    canvas.reset();
}

//==============================================================================
bool XY_Graph::isEditable()
{
    if (! isEnabled())
        return false;

    // The weak reference yields null once the processor is gone, and the switch is then not
    // consulted.
    if (auto* p = processor.get())
        if (p->intPlugEnabled != nullptr && p->intPlugEnabled->getCurrentValue() == 0.0f)
            return false;

    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x == nullptr || y == nullptr)
        return true;

    return x->isInGestureOrActive() && y->isInGestureOrActive();
}

// Drags can leave the pad, so results are clamped; the minimum size of 1 avoids dividing by zero.
// At 200 x 100, the point (50, 25) gives x 0.25 and y 0.75.
float XY_Graph::xToValue (float x)      { return clamp01 (x / (float) juce::jmax (1, getWidth())); }
float XY_Graph::yToValue (float y)      { return clamp01 (1.0f - y / (float) juce::jmax (1, getHeight())); }
float XY_Graph::valueToX (float v)      { return (float) getWidth() * clamp01 (v); }
float XY_Graph::valueToY (float v)      { return (float) getHeight() * (1.0f - clamp01 (v)); }

//==============================================================================
void XY_Graph::mouseDown (const juce::MouseEvent& e)
{
    if (auto* x = xParam.get())
    {
        const float vx = xToValue (e.position.x);
        const float vy = yToValue (e.position.y);

        // The gesture opens before the first write and stays open until mouseUp, so the whole drag
        // forms one gesture. Without an x parameter, y is not moved either.
        x->beginGesture();
        x->setNormalisedValue (vx, true);

        if (auto* y = yParam.get())
        {
            y->beginGesture();
            y->setNormalisedValue (vy, true);
        }
    }

    if (auto* p = pressParam.get())
    {
        p->beginGesture();
        p->setNormalisedValue (1.0f, true);
    }
}

void XY_Graph::mouseDrag (const juce::MouseEvent& e)
{
    // The pointer stays hidden during the drag until mouseUp sets the hand cursor.
    setMouseCursor (juce::MouseCursor::NoCursor);

    if (auto* x = xParam.get())
    {
        x->setNormalisedValue (xToValue (e.position.x), true);

        if (auto* y = yParam.get())
            y->setNormalisedValue (yToValue (e.position.y), true);
    }
}

void XY_Graph::mouseUp (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    if (auto* x = xParam.get())
    {
        x->endGesture();

        if (auto* y = yParam.get())
            y->endGesture();
    }

    if (auto* p = pressParam.get())
        p->endGesture();
}

//==============================================================================
void XY_Graph::drawCursorLayer (juce::Graphics& g)
{
    auto* x = xParam.get();
    auto* y = yParam.get();

    if (x == nullptr || y == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    // This is the modulated position; the trail's offsets are added to it below and clamped again.
    const float xm = clamp01 (x->getNormalisedValue() + x->getModulationAmount());
    const float ym = clamp01 (y->getNormalisedValue() + y->getModulationAmount());

    auto* vx = x->getValueObject();
    auto* vy = y->getValueObject();

    if (vx != nullptr && vy != nullptr)
    {
        const int cx = vx->historyWriteIndex, cy = vy->historyWriteIndex;
        const int n = juce::jmax (cx, cy);

        if (n >= 1)
        {
            const auto base = showsPerSampleModulation (*vx) && showsPerSampleModulation (*vy)
                                ? vx->audioRateColour.interpolatedWith (vy->audioRateColour, 0.5f)
                                : vx->audioRateColour;
            const auto trail = trailColourFrom (base);
            // The trail covers at most the 48 newest entries, oldest first. With n = 100, i runs
            // from 0 to 47 and reads entries 52 to 99, each wrapped to the ring size.
            const int k = juce::jmin (n, 48);
            constexpr int ringSize = ParameterValueObject::historySize;

            for (int i = 0; i < k; ++i)
            {
                const int j = (i + n - k) % ringSize;
                const float dx = cx >= 1 ? vx->history[j] : 0.0f;
                const float dy = cy >= 1 ? vy->history[j] : 0.0f;

                // Entries without an offset on either axis would pile up on the modulated dot, so
                // they are skipped.
                if (dx == 0.0f && dy == 0.0f)
                    continue;

                const juce::Point<float> point (valueToX (clamp01 (xm + dx)), valueToY (clamp01 (ym + dy)));
                const float t = (float) i / (float) k;
                // Newer points are stronger and smaller: from the oldest to the newest, a0 rises
                // from 0.02 to almost 0.1 and s falls from 2.9 to about 2.5. The four stacked
                // discs make each point fade outwards.
                const float a0 = 0.02f + 0.08f * t;
                const float s = 2.5f + 0.4f * (1.0f - t);

                for (auto [r, a] : { std::pair<float, float> { 16.0f, 0.3f }, { 11.0f, 0.6f }, { 7.0f, 0.85f }, { 4.0f, 1.0f } })
                {
                    const float d = s * r;
                    g.setColour (trail.withAlpha (a0 * a));
                    g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (point));
                }
            }
        }
    }

    // The position passes through the virtual mapping, so a subclass's scale applies, and is then
    // turned back into the 0..1 fraction drawXYCursor expects.
    const float bx = valueToX (x->getNormalisedValue()) / juce::jmax (1.0f, w);
    const float by = 1.0f - valueToY (y->getNormalisedValue()) / juce::jmax (1.0f, h);
    drawXYCursor (g, *this, bx, by, findColour (StyleSheet::accentColourId));

    const float mx = valueToX (xm) / juce::jmax (1.0f, w);
    const float my = 1.0f - valueToY (ym) / juce::jmax (1.0f, h);
    const juce::Point<float> p1 (w * bx, (1.0f - by) * h), p2 (w * mx, (1.0f - my) * h);
    const float d = p1.getDistanceFrom (p2);

    auto c = modulationColourOf (*x).interpolatedWith (modulationColourOf (*y), 0.5f);
    // The colour fades in with the distance between the dots: its alpha factor is 0 at 8 pixels,
    // 0.165 at 12 and 0.33 from 16 on.
    c = c.withMultipliedAlpha (0.33f * clamp01 ((d - 8.0f) * 0.125f));

    // The line stops 7 pixels short of both centres to keep clear of the dots, so it needs more
    // than 14 pixels; at 20 it is 6 long.
    if (d > 14.0f)
    {
        const auto direction = (p2 - p1) / d;
        g.setColour (c);
        g.drawLine ({ p1 + direction * 7.0f, p1 + direction * (d - 7.0f) }, 1.0f);
    }

    // Closer than this, the two 10-pixel dots would largely overlap, so the modulated one is left
    // out.
    if (d > 8.0f)
    {
        const float W = (float) getWidth(), H = (float) getHeight();

        if (W >= 10.0f && H >= 10.0f)
        {
            const juce::Rectangle<float> dot (W * mx - 5.0f, (1.0f - my) * H - 5.0f, 10.0f, 10.0f);
            g.setColour (c.withAlpha (0.6f));
            g.fillEllipse (dot);
            g.setColour (c);
            g.drawEllipse (dot, 1.3f);
        }
    }
}

juce::uint64 XY_Graph::getShownState()
{
    DrawnState state;
    // drawnOnce is included so that the first render brings a second frame, which can show it.
    // drawIndex must stay out: it flips after each editable frame and would keep the canvas
    // repainting forever.
    state.add (getWidth()).add (getHeight()).add (isEditable()).add (isReadyToDraw()).add (showCursor).add (showInfo)
         .add (drawnOnce).add (findColour (StyleSheet::accentColourId)).add (findColour (StyleSheet::baseColourId))
         .add (findColour (StyleSheet::deepColourId));

    for (auto* p : { xParam.get(), yParam.get() })
    {
        if (p == nullptr)
        {
            // The marker makes binding or losing a parameter count as a change.
            state.add (-1);
            continue;
        }

        state.add (p->getNormalisedValue()).add (p->getModulationAmount()).add (modulationColourOf (*p));

        // The write index keeps the trail moving even while the current values stand still.
        if (auto* vo = p->getValueObject())
            state.add (vo->historyWriteIndex).add (vo->peakMax.load()).add (vo->peakMin.load()).add (vo->audioRateColour);
    }

    addPictureState (state);
    return state.get();
}

void XY_Graph::paintOverChildren (juce::Graphics& g)
{
    if (! isShowing() || getWidth() < 50 || getHeight() < 50 || shared == nullptr || ! shared->showDebug)
        return;

    // While a button is held the timing pauses and the last rate stays on display.
    if (! isMouseButtonDown())
    {
        const double now = juce::Time::getMillisecondCounterHiRes();

        if (lastPaintTime > 0.0 && now > lastPaintTime)
            fps = (float) (1000.0 / (now - lastPaintTime));

        lastPaintTime = now;
    }

    if (fps > 1.0f)
    {
        g.setColour (juce::Colours::white);
        g.setFont (30.0f);
        g.drawText ("FPS " + juce::String ((int) fps), juce::Rectangle<int> (10, 35, 100, 30),
                    juce::Justification::centredLeft, true);
    }
}

void XY_Graph::resized()
{
    const int w = getWidth(), h = getHeight();

    if (w > 40 && h > 10)
        for (auto& image : images)
        {
            // Larger pads get a capped image that is stretched when drawn: 1600 x 900 uses 1280 x
            // 720, scaled by 1.25. The old images are replaced, so no reference to them may be
            // kept across a resize.
            image = createImageWithoutBackup (juce::Image::ARGB, juce::jmin (w, maxImageWidth), juce::jmin (h, maxImageHeight),
                                              true, juce::NativeImageType());
            juce::Graphics g (image);
            g.fillAll (findColour (StyleSheet::baseColourId));
        }

    canvas->setBounds (getLocalBounds());
    canvas->toBack();
    infoButton.setBounds (0, 0, 20, 20);
}

//==============================================================================
XY_Graph::GraphCanvas::GraphCanvas (XY_Graph& padToShow)
    : pad (padToShow)
{
    // Clicks fall through to the pad, whose mouse handlers move the parameters.
    setInterceptsMouseClicks (false, false);
    setOpaque (false);
    setComponentEffect (&edgeFade);
}

void XY_Graph::GraphCanvas::checkForChanges()
{
    if (shownState.changeTo (pad.getShownState()))
        markChanged();
}

void XY_Graph::GraphCanvas::paint (juce::Graphics& g)
{
    if (getPeer() == nullptr)
        return;

    paintFrame (g);
}

void XY_Graph::GraphCanvas::paintFrame (juce::Graphics& g)
{
    // Asked once per frame, so that rendering, cursor and swap agree even if the state changes
    // meanwhile.
    const bool editable = pad.isEditable();

    if (! editable && pad.drawnOnce)
    {
        // A plain assignment would make both images share the same pixels, and later renders would
        // then draw into the shown one; hence the real copy.
        pad.images[1] = pad.images[0].createCopy();
    }
    else
    {
        pad.drawGraph();
        pad.drawnOnce = true;
    }

    // With drawIndex false, drawGraph has just filled image 1 and image 0 is shown; after the swap
    // below, the next frame shows image 1 and fills image 0.
    if (pad.drawnOnce)
        g.drawImage (pad.images[pad.drawIndex ? 1 : 0], getLocalBounds().toFloat());

    if (editable && pad.showCursor)
        pad.drawCursorLayer (g);

    if (pad.showInfo)
        pad.drawInfo (g);

    if (editable)
        pad.drawIndex = ! pad.drawIndex;

    drawLightShading (g, *this);
}
