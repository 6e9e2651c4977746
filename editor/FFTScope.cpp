/*
 * Turns an analyser's bands into a peak-held trace with fading trails on a worker thread and
 * stretches the newest frame over the scope on the message thread. A resize stores the wanted size
 * and bumps a counter; the next render pass sees the counter, remakes its buffers, then fetches
 * bands, updates the hold, draws into the hidden one of two images and flips the front index under
 * a lock. The scope compares the count of published frames to decide on a repaint. The options
 * panel reaches the renderer through an atomic flag and sets the analyser's window length
 * directly.
 */
#include "editor/FFTScope.h"
#include "editor/PageHelpers.h"
#include "engine/FFTProcessor.h"

#include <cmath>

namespace
{
    const juce::PathStrokeType traceStroke (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    /** The small spectrum of the colouring buttons. */
    juce::Path makeSpectrumIcon()
    {
        const float points[][2] = { { 0, 10 }, { 1, 8 }, { 3, 0 }, { 5, 8 }, { 6, 8 }, { 7, 3 }, { 8, 8 }, { 12, 8 }, { 13, 10 } };
        juce::Path p;
        p.startNewSubPath (points[0][0], points[0][1]);

        for (size_t i = 1; i < std::size (points); ++i)
            p.lineTo (points[i][0], points[i][1]);

        p.closeSubPath();
        return p;
    }
}

//==============================================================================
FFTGraphView::FFTGraphView (FFTProcessor* a, bool startRendering)
    : juce::Thread ("FFT_Render_Thread"),
      analyser (a)
{
    renderGradient = makeTraceGradient (500.0f);
    displayGradient = makeTraceGradient (500.0f);
    options = std::make_unique<GraphOptions> (a);
    options->onChange = [this] (int type, int) { differenceMode = type == 2; };

    if (startRendering)
    {
        // The loop starts once construction has returned and the message loop runs.
        juce::WeakReference<FFTGraphView> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            // The weak reference is empty if the view was deleted before this message came up; a
            // thread that is already running is left as it is.
            if (auto* view = weakThis.get())
                if (! view->isThreadRunning())
                    view->startThread();
        });
    }
}

FFTGraphView::~FFTGraphView()
{
    // The thread works on members of this object, so it has to end before they are destroyed. quit
    // lets run leave straight after its wait instead of starting one more pass, and stopThread
    // waits up to two seconds for a pass in progress.
    quit = true;
    stopThread (2000);
    masterReference.clear();
}

juce::ColourGradient FFTGraphView::makeTraceGradient (float endX)
{
    // Both ends are fully transparent, so the trace fades out at the sides; between them the hue
    // turns by the same fraction as the position, 0.4 of a turn at 0.4 of the width. endX must be
    // in the pixels being drawn to.
    const auto base = juce::Colour (0xff800080).withSaturation (0.7f).withBrightness (0.65f);
    juce::ColourGradient gradient (base.withAlpha (0.0f), 0.0f, 0.0f,
                                   base.withRotatedHue (0.95f).withAlpha (0.0f), endX, 0.0f, false);

    for (auto step : { 0.2f, 0.4f, 0.6f, 0.8f })
        gradient.addColour (step, base.withRotatedHue (step));

    return gradient;
}

FFTGraphView::RenderSize FFTGraphView::renderSizeFor (int width, int height)
{
    // An 800 x 300 component renders at 400 x 150 with 400 bands; one of 100 x 100 renders at 50 x
    // 50 but still gets 128 bands.
    const int w = juce::jlimit (20, 1024, width / 2);
    const int h = juce::jlimit (20, 1024, height / 2);
    return { w, h, juce::jlimit (128, 512, w) };
}

float FFTGraphView::holdValue (float held, float o, bool difference)
{
    // A louder value replaces the held one at once, otherwise the hold sinks by 0.25 a pass and
    // stops at 0: held 3 with a new 2 gives 2.75.
    if (! difference)
        return o > held ? o : juce::jmax (held - 0.25f, 0.0f);

    if (std::abs (o) > std::abs (held))
        return o;

    // Differences have a sign, so the hold moves towards 0 from either side and stops there: held
    // -3 with a new 1 gives -2.75.
    return held > 0.0f ? juce::jmax (held - 0.25f, 0.0f) : juce::jmin (held + 0.25f, 0.0f);
}

//==============================================================================
void FFTGraphView::prepareImages (int width, int height)
{
    // The sizes are stored before the counter moves, so a renderer that sees the new count also
    // sees at least these sizes. Several resizes between two passes cost one rebuild.
    requestedWidth = width;
    requestedHeight = height;

    const auto size = renderSizeFor (width, height);
    renderWidth = size.width;
    renderHeight = size.height;

    // The display gradient belongs to the message thread; everything the renderer uses is
    // remade by the renderer itself at the start of its next pass.
    displayGradient = makeTraceGradient ((float) width);
    ++wantedSize;
}

void FFTGraphView::applyWantedSize()
{
    // The count is read before the sizes: a resize that lands in between leaves the applied count
    // behind, and the next pass applies it again.
    const int wanted = wantedSize.load();

    if (wanted == appliedSize)
        return;

    appliedSize = wanted;
    const auto size = renderSizeFor (requestedWidth.load(), requestedHeight.load());
    const int w = size.width, h = size.height;

    auto makeImage = [w, h] { return createImageWithoutBackup (juce::Image::ARGB, w, h, true, juce::SoftwareImageType()); };
    workImage = makeImage();

    bins.assign ((size_t) size.bands, 0.0f);
    current.assign ((size_t) size.bands, 0.0f);
    hold.assign ((size_t) size.bands, 0.0f);
    renderGradient = makeTraceGradient ((float) w);

    auto first = makeImage(), second = makeImage();

    {
        const juce::ScopedLock sl (imageLock);
        displayImages[0] = first;
        displayImages[1] = second;
        // An empty trace and area make draw leave out the line until the next pass has built one
        // at the new size.
        traces[0].clear();
        traces[1].clear();
        traceArea[0] = traceArea[1] = {};
    }

    numBands = size.bands;
    appliedWidth = w;
    appliedHeight = h;
}

void FFTGraphView::run()
{
    while (! threadShouldExit())
    {
        wait (20);

        if (quit.load())
            return;

        renderPass();
    }
}

void FFTGraphView::buildTrace (juce::Path& trace, int w, int h) const
{
    const int n = (int) hold.size();
    const bool difference = differenceMode.load();
    trace.clear();
    trace.startNewSubPath (0.0f, 0.0f);
    trace.startNewSubPath (0.0f, 1.0f);
    bool first = true;

    for (int j = 0; j < n; ++j)
    {
        const float v = hold[(size_t) j];

        if (! std::isfinite (v))
            continue;

        // In difference mode 0 lies at mid-height and +24 at the top edge. Otherwise a held 0 lies
        // at 0.99 of the height and a held 6 at 0.24.
        const float y = difference ? (1.0f - (v - differenceMin) / (differenceMax - differenceMin)) * (float) h
                                   : (0.99f - v / 8.0f) * (float) h;
        const float x = (float) j / (float) n * (float) w;

        if (first)
        {
            // The outline starts in the bottom left corner and ends in the bottom right one, so
            // the path can be filled as an area as well as stroked.
            trace.startNewSubPath (0.0f, (float) h);
            trace.lineTo (0.0f, y);
            first = false;
        }

        trace.lineTo (x, y);
    }

    trace.lineTo ((float) w, (float) h);
}

bool FFTGraphView::renderPass()
{
    applyWantedSize();

    const int back = 1 - front.load();
    const int w = workImage.getWidth(), h = workImage.getHeight();
    const int n = (int) bins.size();

    // Nothing is fetched until a quarter of a transform of new samples is queued: 512 samples for
    // a size of 2048. Before the first prepareImages the work image is empty, so the size test
    // ends the pass as well.
    if (w < 20 || h < 20 || n == 0 || analyser == nullptr
         || analyser->getNumQueuedSamples() < analyser->getFftSize() / 4)
        return false;

    const bool difference = differenceMode.load();
    const float* fetched = difference ? analyser->getDifferenceSpectrum (n) : analyser->getSpectrum (n, true);

    if (fetched == nullptr)
        return false;

    std::copy (fetched, fetched + n, bins.begin());

    // The analyser's bands are log10 amplitudes with a full-scale sine at 0; the trace's scale
    // runs from 0 (bottom) to 8, so they are lifted by six decades: -120 dB sits at the bottom
    // and full scale a quarter below the top.
    for (int j = 0; j < n; ++j)
        current[(size_t) j] = difference ? bins[(size_t) j] : bins[(size_t) j] + spectrumLift;

    for (int j = 0; j < n; ++j)
        hold[(size_t) j] = holdValue (hold[(size_t) j], current[(size_t) j], difference);

    // The trace not on display is built without the lock; draw reads only the front one.
    auto& trace = traces[back];
    buildTrace (trace, w, h);

    const auto bounds = trace.getBounds();

    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return false;

    const auto now = (int) juce::Time::getMillisecondCounter();
    const bool isActiveNow = now - analyser->lastProcessTime.load() < 100;
    active = isActiveNow;
    float newLevel = level.load();
    // Full strength takes ten active passes from silence, 100 in steps of 10; fading out takes
    // twenty in steps of 5.
    newLevel = isActiveNow ? juce::jmin (newLevel + 10.0f, maxLevel) : juce::jmax (newLevel - 5.0f, 0.0f);
    level = newLevel;

    // Trails fade, drift up and to the right, and lose their colour while nothing plays.
    workImage.multiplyAllAlphas (juce::jmin (trailAlpha + 0.1f * juce::Random::getSystemRandom().nextFloat(), 0.98f));
    const int drift = w / 200;

    if (drift > 0)
        workImage.moveImageSection (drift, 0, 0, drift, w - drift, h - drift);

    if (! isActiveNow)
        workImage.desaturate();

    const float strength = newLevel / maxLevel;

    if (strength > 0.0f)
    {
        juce::Graphics g (workImage);
        // The opacity is set after the gradient because choosing a new fill would reset it. Each
        // pass adds a faint layer, at most 0.1 strong, and the trails build up from many of them.
        g.setGradientFill (renderGradient);

        if (difference)
        {
            g.setOpacity (0.1f * strength);
            g.strokePath (trace, traceStroke);
        }
        else
        {
            g.setOpacity (0.075f * strength);
            g.fillPath (trace);
        }
    }

    const juce::ScopedLock sl (imageLock);
    traceArea[back] = { w, h };

    if (displayImages[back].isValid())
    {
        // The image holds an earlier frame, and the partly transparent work image would blend with
        // it if it were not cleared.
        displayImages[back].clear (displayImages[back].getBounds());
        juce::Graphics g (displayImages[back]);
        g.drawImageAt (workImage, 0, 0);
    }

    // The index changes while the lock is held, so a draw under way finishes with the image and
    // trace it began with. The count moves last: a scope that sees it finds the new frame in
    // front.
    front = back;
    publishedFrames.fetch_add (1);
    return true;
}

void FFTGraphView::draw (juce::Graphics& g)
{
    const int w = requestedWidth.load(), h = requestedHeight.load();

    if (w < 50 || h < 50 || renderWidth.load() < 20 || renderHeight.load() < 20)
        return;

    const juce::ScopedLock sl (imageLock);
    const int f = front.load();
    const auto& image = displayImages[f];

    if (image.isValid())
        g.drawImage (image, 0, 0, w, h, 0, 0, image.getWidth(), image.getHeight());

    const auto area = traceArea[f];

    if (! traces[f].isEmpty() && ! area.isEmpty())
    {
        // The line is scaled as a path rather than taken from the half-size image, which keeps it
        // sharp: an area 400 wide on an 800-pixel component is stretched by 2.
        g.setGradientFill (displayGradient);
        g.setOpacity (0.85f);
        g.strokePath (traces[f], traceStroke,
                      juce::AffineTransform::scale ((float) w / (float) area.getWidth(), (float) h / (float) area.getHeight()));
    }
}

//==============================================================================
FFTGraphView::GraphOptions::GraphOptions (FFTProcessor* a)
    : analyser (a)
{
    for (auto name : { "Out", "In/Out", "Diff" })
        addAndMakeVisible (typeButtons.add (new juce::TextButton (name)));

    const auto icon = makeSpectrumIcon();
    const auto text = findColour (StyleSheet::mainTextColourId);
    const juce::Colour red (0xffff0000);

    for (int k = 0; k < 3; ++k)
    {
        static const char* const names[] = { "Spectrum", "Mono", "Highlight" };
        auto* button = colourButtons.add (new juce::DrawableButton (names[k], juce::DrawableButton::ImageFitted));
        juce::DrawablePath image;
        image.setPath (icon);

        if (k == 0)
        {
            juce::ColourGradient rainbow (red, 0.0f, 0.0f, red, 0.0f, 10.0f, false);

            for (auto step : { 0.2f, 0.4f, 0.6f, 0.8f })
                rainbow.addColour (step, red.withRotatedHue (step));

            image.setFill (rainbow);
        }
        else if (k == 1)
        {
            image.setFill (text);
        }
        else
        {
            juce::ColourGradient highlight (text, 0.0f, 0.0f, text, 0.0f, 10.0f, false);
            highlight.addColour (0.5, juce::Colour (0xffffa500));
            image.setFill (highlight);
        }

        button->setImages (&image);
        addAndMakeVisible (button);
    }

    for (auto name : { "S", "M", "L" })
        addAndMakeVisible (lengthButtons.add (new juce::TextButton (name)));

    for (int k = 0; k < 3; ++k)
    {
        typeButtons[k]->onClick = [this, k] { choose (0, k); };
        colourButtons[k]->onClick = [this, k] { choose (1, k); };
        lengthButtons[k]->onClick = [this, k] { choose (2, k); };
    }

    updateButtons();
}

void FFTGraphView::GraphOptions::choose (int row, int choice)
{
    // Row 2 goes straight to the analyser as a window length in milliseconds. The other two rows
    // set a field and report both fields together.
    if (row == 2)
    {
        length = choice;

        if (analyser != nullptr)
            analyser->setFftSizeMs (lengthMs[choice], true);
    }
    else
    {
        (row == 0 ? type : colouring) = choice;

        if (onChange)
            onChange (type, colouring);
    }

    updateButtons();
}

void FFTGraphView::GraphOptions::updateButtons()
{
    if (! isReadyToDraw())
        return;

    for (int k = 0; k < 3; ++k)
    {
        typeButtons[k]->setToggleState (type == k, juce::dontSendNotification);
        colourButtons[k]->setToggleState (colouring == k, juce::dontSendNotification);
        lengthButtons[k]->setToggleState (length == k, juce::dontSendNotification);
    }
}

void FFTGraphView::GraphOptions::resized()
{
    const int w = getWidth(), h = getHeight();
    // Each row has a gap above it that takes its label. At a height of 156 the buttons are 20 high
    // and start at 40, 84 and 128.
    const int c = (h - 36) / 6, e = (w - 8) / 3;

    auto placeRow = [c, e] (auto& row, int y)
    {
        for (int k = 0; k < row.size(); ++k)
            row[k]->setBounds (k * e + 4, y, e, c);

        return y + c;
    };

    const int typeBottom = placeRow (typeButtons, c + 20);
    const int colourBottom = placeRow (colourButtons, typeBottom + c + 4);
    placeRow (lengthButtons, colourBottom + c + 4);
}

void FFTGraphView::GraphOptions::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const int w = getWidth(), h = getHeight();
    const float factor = isMouseButtonDown (true) ? 1.5f : (isMouseOver (true) ? 1.3f : 1.0f);

    g.setColour (findColour (StyleSheet::panelColourId).withMultipliedBrightness (factor));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (findColour (StyleSheet::hoverColourId).withMultipliedBrightness (factor));
    g.drawRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 4.0f, 1.0f);

    const auto text = findColour (StyleSheet::mainTextColourId);
    g.setColour (text);
    g.setFont (pages::font (15.0f));
    g.drawText ("Spectrum", 0, 0, w, 20, juce::Justification::centred, true);

    g.setColour (text.withAlpha (0.7f));
    g.setFont (pages::font (13.0f));

    for (auto [row, label] : { std::pair<juce::Component*, const char*> { typeButtons[0], "type" },
                               { colourButtons[0], "color" }, { lengthButtons[0], "length" } })
        g.drawText (label, 0, row->getY() - 15, w, 15, juce::Justification::centred, true);
}

//==============================================================================
FFTScope::FFTScope (FFTProcessor* analyser, bool startRendering)
    : view (analyser, startRendering)
{
}

FFTScope::~FFTScope() = default;

void FFTScope::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    g.fillAll (findColour (StyleSheet::deepColourId).withAlpha (0.66f));
    view.draw (g);
}

void FFTScope::resized()
{
    view.prepareImages (getWidth(), getHeight());
}

void FFTScope::checkForChanges()
{
    // A pass that was skipped publishes nothing, so the state stays equal and no repaint is asked
    // for.
    if (shownState.changeTo (DrawnState().add (view.getNumPublishedFrames()).add (getLocalBounds()).get()))
        markChanged();
}
