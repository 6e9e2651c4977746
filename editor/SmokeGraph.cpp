/*
 * Draws the analysed bands, or the detection thresholds, into an image that lives on from tick to
 * tick, so that older drawings fade and drift like smoke. Each tick copies the selected slot into
 * slotView, lays out the handle and buttons, and only then draws, because the drawing reads both.
 * Painting lays the finished chart between a cached background and cached lighting and changes
 * nothing in it. Drawing rests once the picture has stopped changing, until an input differs or a
 * frame brings bands. The mouse moves the scan range in the chart modes and the detection
 * thresholds in the thresholds mode.
 */
#include "editor/SmokeGraph.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/DrawingHelpers.h"
#include "ui/DrawnState.h"
#include "ui/StyleSheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The chart's pixel loops run 30 times a second over the whole chart: where the processor has
// wider vector units they get a copy built for them, picked once when the program loads.
// Sanitizer builds keep one copy: the copies are picked by a resolver that runs while the
// program is still being loaded, before the sanitizer's runtime is ready.
#if defined (__GNUC__) && ! defined (__clang__) && defined (__x86_64__) && defined (__linux__) \
     && ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
 #define SMOKE_PIXEL_LOOP __attribute__ ((target_clones ("avx2", "default")))
#else
 #define SMOKE_PIXEL_LOOP
#endif

namespace
{
    const juce::Colour grey (0xff808080);
    const juce::Colour darkGrey (0xff555555);
    // Space reserved for the threshold curves, not a limit: more frames still fit, at the price of
    // an allocation while drawing.
    constexpr int maxGridFrames = 1024;

    // Null when the default look and feel is of another class. The constructor then leaves the
    // buttons without icons.
    StyleSheet* getStyle()
    {
        return dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    }

    /** Copies the pixels of one ARGB image into another of the same size, made when it is not. */
    void copyPixels (const juce::Image& from, juce::Image& to)
    {
        // The target is made again only when its size or format differs, so the copies made on
        // each tick reuse the same memory.
        if (! to.isValid() || to.getWidth() != from.getWidth() || to.getHeight() != from.getHeight()
             || to.getFormat() != from.getFormat())
            to = juce::Image (from.getFormat(), from.getWidth(), from.getHeight(), false);

        const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData target (to, juce::Image::BitmapData::writeOnly);
        // Rows are copied one by one because an image may pad its lines, and the padding may
        // differ between the two images.
        const auto rowBytes = (size_t) (source.width * source.pixelStride);

        for (int y = 0; y < source.height; ++y)
            std::memcpy (target.getLinePointer (y), source.getLinePointer (y), rowBytes);
    }

    /** A premultiplied pixel over another, as PixelARGB::blend does it. */
    inline juce::uint32 blendPixels (juce::uint32 dest, juce::uint32 src) noexcept
    {
        // The four channels are split into two words with eight empty bits above each one. A
        // product with a factor of up to 256 then stays clear of its neighbour, and two channels
        // are worked out in one multiplication.
        auto evens = src & 0x00ff00ffu;
        auto odds = (src >> 8) & 0x00ff00ffu;
        // The destination's share is 256 minus the source's alpha. Alpha 0 gives 256 and leaves
        // the destination as it was; alpha 255 gives 1, which the shift by eight rounds down to
        // nothing.
        const auto alpha = 0x100u - (odds >> 16);

        evens += juce::maskPixelComponents ((dest & 0x00ff00ffu) * alpha);
        odds += juce::maskPixelComponents (((dest >> 8) & 0x00ff00ffu) * alpha);

        // Rounding can push a sum past 255. Clamping stops it there, where it would otherwise
        // spill into the next channel.
        return juce::clampPixelComponents (evens) | (juce::clampPixelComponents (odds) << 8);
    }

    /** The chart's fade of one tick in one pass over its pixels: every pixel loses 5 % of its
        alpha (as PixelARGB::multiplyAlpha), then the tint is blended over it (as a fillAll). The
        loop is plain arithmetic on packed pixels, which the compiler turns into vector code. */
    SMOKE_PIXEL_LOOP void fadeChart (juce::Image& image, juce::Colour tint)
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        // The loop below reads each pixel as one 32-bit word, which holds for ARGB images and not
        // for the narrower formats.
        if (pixels.pixelFormat != juce::Image::ARGB)
            return;

        const auto over = tint.getPixelARGB().getNativeARGB();
        // 0.95 * 255 is 242.25, cut to 242, plus one is 243, and 243/256 is about 0.95. A channel
        // of 200 becomes 189. The result is always rounded down, which lets a faint pixel go on
        // sinking.
        const juce::uint32 keep = (juce::uint32) (int) (0.95f * 255.0f) + 1;

        const int width = pixels.width, height = pixels.height;

        for (int y = 0; y < height; ++y)
        {
            auto* __restrict p = reinterpret_cast<juce::uint32*> (pixels.getLinePointer (y));

            for (int x = 0; x < width; ++x)
            {
                const auto v = p[x];
                // The pixels are premultiplied, so losing alpha means scaling all four channels
                // alike. The upper pair is shifted down before the product and so already lands in
                // its final place; the lower pair is shifted back afterwards.
                const auto faded = ((keep * ((v >> 8) & 0x00ff00ffu)) & 0xff00ff00u)
                                 | (((keep * (v & 0x00ff00ffu)) >> 8) & 0x00ff00ffu);
                p[x] = blendPixels (faded, over);
            }
        }
    }

    /** Where each pixel of a row or column takes its sample: the first source pixel and the
        weight of the second in 1/256, or -1 where the pixel's centre falls outside the source. */
    void mapSamples (std::vector<int>& first, std::vector<int>& weight, int size, float scale, float anchor, float offset)
    {
        first.resize ((size_t) size);
        weight.resize ((size_t) size);

        for (int i = 0; i < size; ++i)
        {
            // This runs the transform backwards, from a target pixel's centre to the place in the
            // source it came from. At scale 1 and offset -3.5, pixel 10 has its centre at 10.5 and
            // samples the source at 14.
            const float centre = ((float) i + 0.5f - offset - anchor) / scale + anchor;

            if (centre < 0.0f || centre >= (float) size)
            {
                // The weight is left unset here, so a caller has to test for -1 before it reads
                // one.
                first[(size_t) i] = -1;
                continue;
            }

            // The renderer samples from the pixel's centre, half a pixel up and left.
            const float t = centre - 0.5f;
            int k = (int) std::floor (t);
            // Centre 14 gives t 13.5, so k is 13 and f is 128: half of pixel 13 and half of pixel
            // 14.
            int f = (int) ((t - (float) k) * 256.0f);

            // Both ends are pulled in so that k and k + 1 lie inside the source. The last pixel is
            // reached as the second of its pair at full weight. This needs a size of at least 2,
            // which driftChart checks.
            if (k < 0)              { k = 0; f = 0; }
            else if (k >= size - 1) { k = size - 2; f = 256; }

            first[(size_t) i] = k;
            weight[(size_t) i] = f;
        }
    }

    /** The mix of two packed pixels, weight (0..256) of the second: both pairs of 8-bit channels at
        once, the way the software renderer mixes them. */
    inline juce::uint32 mixPixels (juce::uint32 a, juce::uint32 b, juce::uint32 weight) noexcept
    {
        // The two weights add up to 256, so a channel's sum is at most 255 * 256 and fits its 16
        // bits. Mixing 100 and 200 at weight 64 gives (100 * 192 + 200 * 64) / 256 = 125.
        const juce::uint32 keep = 256 - weight;
        const auto evens = (((a & 0x00ff00ffu) * keep + (b & 0x00ff00ffu) * weight) >> 8) & 0x00ff00ffu;
        const auto odds = ((((a >> 8) & 0x00ff00ffu) * keep + ((b >> 8) & 0x00ff00ffu) * weight) >> 8) & 0x00ff00ffu;
        return evens | (odds << 8);
    }

    /** Draws the faded chart over the chart grown by scale about anchor and moved by offset, with
        bilinear sampling: the chart's drift of one tick. It is what drawImageTransformed does
        with that transform, made for this one case: the transform only scales and moves, so each
        row and column maps to its source once, a source row is resampled across once for all the
        rows that use it, and each sample is blended where it is made. */
    SMOKE_PIXEL_LOOP void driftChart (const juce::Image& faded, juce::Image& image, juce::Point<float> scale, juce::Point<float> anchor,
                     juce::Point<float> offset, std::vector<int> (&maps)[4], std::vector<juce::uint32> (&rows)[2])
    {
        const juce::Image::BitmapData source (faded, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData target (image, juce::Image::BitmapData::readWrite);
        const int w = source.width, h = source.height;

        // Bilinear sampling needs two pixels each way, and the loops below trust equal sizes and
        // 32-bit pixels. Otherwise the chart simply does not drift on this tick.
        if (w < 2 || h < 2 || target.width != w || target.height != h
             || source.pixelFormat != juce::Image::ARGB || target.pixelFormat != juce::Image::ARGB)
            return;

        auto& xs = maps[0];
        auto& fxs = maps[1];
        auto& ys = maps[2];
        auto& fys = maps[3];
        // The four maps belong to the caller, so their memory is kept between ticks. They hold the
        // column sources and weights, then the same for the rows.
        mapSamples (xs, fxs, w, scale.x, anchor.x, offset.x);
        mapSamples (ys, fys, h, scale.y, anchor.y, offset.y);

        // The columns that take a sample lie together (the transform only scales and moves).
        int first = 0, end = w;

        // Trimming both ends spares the inner loops a test per pixel. With bars at a width of 400,
        // shifted right by 4, columns 0 to 3 have no source and first becomes 4.
        while (first < w && xs[(size_t) first] < 0)
            ++first;

        while (end > first && xs[(size_t) end - 1] < 0)
            --end;

        // Source rows resampled across, kept while the next target row needs them too.
        int rowOf[2] = { -1, -1 };

        const auto resampledRow = [&] (int sourceRow) -> const juce::uint32*
        {
            for (int k = 0; k < 2; ++k)
                if (rowOf[k] == sourceRow)
                    return rows[k].data();

            // The caller may still be reading the row just above this one, so the other buffer is
            // overwritten. When rows 7 and 8 are held and 9 is wanted, 8 stays and 7 is replaced.
            const int k = rowOf[0] == sourceRow - 1 ? 1 : 0;
            auto& row = rows[k];
            // The two buffers are separate vectors, so resizing one leaves a pointer into the
            // other valid. Columns outside first to end are not filled and must not be read.
            row.resize ((size_t) w);
            const auto* in = reinterpret_cast<const juce::uint32*> (source.getLinePointer (sourceRow));

            for (int x = first; x < end; ++x)
            {
                const int sx = xs[(size_t) x];
                row[(size_t) x] = mixPixels (in[sx], in[sx + 1], (juce::uint32) fxs[(size_t) x]);
            }

            rowOf[k] = sourceRow;
            return row.data();
        };

        for (int y = 0; y < h; ++y)
        {
            const int sy = ys[(size_t) y];

            // A target row with no source keeps the faded pixels it already has.
            if (sy < 0)
                continue;

            // The upper row has to be fetched first: the choice of buffer in resampledRow then
            // keeps it while the lower one is made. sy + 1 is inside the image because mapSamples
            // stops at h - 2.
            const auto* __restrict top = resampledRow (sy);
            const auto* __restrict bottom = resampledRow (sy + 1);
            const auto fy = (juce::uint32) fys[(size_t) y];
            auto* __restrict out = reinterpret_cast<juce::uint32*> (target.getLinePointer (y));

            // The target still holds the faded chart in its old place, and the moved copy is
            // blended over that, so a shape leaves a trail behind it.
            for (int x = first; x < end; ++x)
                out[x] = blendPixels (out[x], mixPixels (top[x], bottom[x], fy));
        }
    }


    /** The background, the chart and the lighting blended over black into the opaque picture shown. */
    SMOKE_PIXEL_LOOP void composeLayers (const juce::Image& backgroundImage, const juce::Image& image, const juce::Image& lightingImage,
                                         juce::Image& display, std::vector<juce::uint32>& composedRow)
    {
        // All sizes come from the chart, and the other layers are read as 32-bit pixels at the
        // same positions. composeDisplay makes sure that the sizes agree before it calls this.
        const int w = image.getWidth(), h = image.getHeight();
        const juce::Image::BitmapData under (backgroundImage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData chart (image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData over (lightingImage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData out (display, juce::Image::BitmapData::writeOnly);
        composedRow.resize ((size_t) w);

        for (int y = 0; y < h; ++y)
        {
            const auto* __restrict b = reinterpret_cast<const juce::uint32*> (under.getLinePointer (y));
            const auto* __restrict c = reinterpret_cast<const juce::uint32*> (chart.getLinePointer (y));
            const auto* __restrict l = reinterpret_cast<const juce::uint32*> (over.getLinePointer (y));
            auto* __restrict row = composedRow.data();

            for (int x = 0; x < w; ++x)
                row[x] = blendPixels (blendPixels (b[x], c[x]), l[x]);

            // The blended colours are premultiplied, so dropping their alpha gives the same result
            // as laying them over black. The pointer moves by the image's own stride, since an RGB
            // pixel need not take four bytes.
            auto* pixel = out.getLinePointer (y);

            for (int x = 0; x < w; ++x, pixel += out.pixelStride)
                reinterpret_cast<juce::PixelRGB*> (pixel)->setARGB (255, (juce::uint8) (row[x] >> 16), (juce::uint8) (row[x] >> 8),
                                                                    (juce::uint8) row[x]);
        }
    }

    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Images of different shape count as different, which also keeps the row comparison below
        // inside both of them.
        if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight() || a.getFormat() != b.getFormat())
            return false;

        const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
        // Only the pixels of a row are compared. Padding at the end of a line may hold anything
        // and would report differences that nobody can see.
        const auto rowBytes = (size_t) (first.width * first.pixelStride);

        for (int y = 0; y < first.height; ++y)
            if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), rowBytes) != 0)
                return false;

        return true;
    }
}

//==============================================================================
void SmokeGraph::CentroidAdjust::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // The lower two thirds are filled: at a height of 12 the block covers y 4 to 12, and the three
    // upright marks stand out above it.
    const int filled = (int) (2.0f * (float) h / 3.0f);
    // layOut sets this colour on the handle from the selected slot's state, so the handle needs no
    // knowledge of slots.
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
    // Only the cursor depends on where the pointer is within the handle. The drag itself works
    // from the distance moved, wherever the press was.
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
    // The handle's events arrive with the handle as eventComponent, which is how the mouse methods
    // below tell them from the graph's own. The destructor takes the listener off again.
    centroidAdjust.addMouseListener (this, false);
    addAndMakeVisible (centroidAdjust);

    if (auto* style = getStyle())
    {
        menuButton.setImages (&style->plusIcon);
        refreshButton.setImages (&style->refreshIcon);
        testButton.setImages (&style->cameraIcon);
        // The fifth image is the one for the button's "on" state, so the toggle shows the bars
        // when off and the cloud when on.
        chartToggle.setImages (&style->barsIcon, nullptr, nullptr, nullptr, &style->cloudIcon);
    }

    chartToggle.setClickingTogglesState (true);

    menuButton.onClick = [this] { showSendToFingerprintMenu(); };
    testButton.onClick = [this] { refreshFirstFingerprint(); };

    refreshButton.onClick = [this]
    {
        const int selected = processor.getSelectedSlotIndex();

        // No selected slot is reported as a negative index, which must not reach clearSlot.
        if (selected >= 0)
            processor.clearSlot (selected);

        repaint();
    };

    chartToggle.onClick = [this]
    {
        // From any mode but bars the click leads to bars. layOut hides this button in the
        // thresholds mode, so in use it alternates between bars and smoke.
        mode = mode == barsMode ? smokeMode : barsMode;
        chartFlag = mode == smokeMode;
        repaint();
    };

    // These three start hidden, and layOut decides on each tick which of them show.
    addChildComponent (menuButton);
    addChildComponent (refreshButton);
    addChildComponent (testButton);
    addAndMakeVisible (chartToggle);

    bands.reserve (SpectralFrame::defaultNumBands);
    magnitudes.reserve (maxGridFrames);
    variances.reserve (maxGridFrames);

    // The callback holds a plain pointer to this graph, so the destructor must remove the
    // registration made here.
    ticks->add (this, *this, [this] { timerCallback(); });
}

SmokeGraph::~SmokeGraph()
{
    ticks->remove (this);
    centroidAdjust.removeMouseListener (this);
}

void SmokeGraph::visibilityChanged()
{
    // A tick would miss a graph that was hidden and shown again between two ticks, so the fact is
    // noted here. The next visible tick acts on it.
    if (! isVisible())
        wasHidden = true;
}

void SmokeGraph::resized()
{
    const int w = getWidth();
    const int h = getHeight();

    // The chart is stretched to the new size rather than cleared, so the smoke survives a resize.
    // A size of zero is passed over and the old image kept.
    if (w > 0 && h > 0)
        image = image.rescaled (w, h);

    // paint() composes the layers again only when its key changes, and this count is part of that
    // key.
    ++chartVersion;

    chartToggle.setBounds (6, 6, 17, 17);
    // drawBands keeps the end points of this gradient and swaps the colours. At a height of 300 it
    // runs from y 260 up to y 240.
    bandGradient = juce::ColourGradient (grey.withAlpha (0.2f), 0.0f, (float) h - 40.0f, grey, 0.0f, (float) h - 60.0f, false);
}

bool SmokeGraph::isTransportPlaying() const
{
    // Without shared data, or while the host gives no position, the transport counts as stopped.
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
    // Hidden behind another tab or mode there is nothing to show. Back on screen, the chart goes
    // on from the frames analysed from then on.
    if (! isVisibleInTree (*this))
    {
        // This covers a hidden parent, for which the graph's own visibilityChanged is not called.
        wasHidden = true;
        return;
    }

    if (wasHidden)
    {
        wasHidden = false;
        // With no cursor of its own, the graph starts again at the display cursor. Otherwise all
        // the frames missed while hidden would be drawn at once.
        frameCursor = -1;
        settledTicks = 0;
    }

    const bool playing = isTransportPlaying();

    if (playing && selectedFrame >= 0)
    {
        // A hand-picked frame is shown only while the transport stands still. The index is cleared
        // before the callback, so code called from it already finds no frame selected.
        selectedFrame = -1;

        if (onSelectedFrameCleared != nullptr)
            onSelectedFrameCleared();
    }

    const int selected = processor.getSelectedSlotIndex();
    auto* slot = selected >= 0 ? processor.getMatcher().getSlot (selected) : nullptr;

    // slotView is this tick's copy of the slot. The layout, the input digest and the drawing below
    // all take their numbers from it, so it has to be filled first.
    if (slot != nullptr)
        processor.readSlot (selected, slotView);

    // The layout comes before the digest and the drawing: the digest includes the handle's bounds,
    // and drawBands takes the free band range from them.
    layOut (playing, selected, slot);

    const auto c = slot != nullptr && slot->ready ? juce::Colour (slot->colour) : grey;
    // The drawing gets -1 when the matcher has no such slot, so selected >= 0 in the methods below
    // means that a slot was found on this tick.
    const int drawnSlot = slot != nullptr ? selected : -1;

    // Any change to what the chart depends on starts the count afresh, which wakes a picture that
    // had settled.
    if (lastInputs.changeTo (chartInputs (playing, drawnSlot, c)))
        settledTicks = 0;

    // A settled picture stays as it is until a frame brings bands to draw.
    const bool settled = isSettled() && ! (playing && mode != thresholdsMode && hasNewBandsToDraw());

    if (! settled)
    {
        if (drawChart (playing, drawnSlot, c))
        {
            // A changed picture needs all three: the count restarts, the new version makes paint()
            // compose again, and the repaint asks for it.
            settledTicks = 0;
            ++chartVersion;
            repaint();
        }
        else
        {
            // A tick that left every pixel as it was counts towards settling. Once isSettled()
            // agrees, the fading and comparing stop as well.
            ++settledTicks;
        }
    }

    // The label's dots move on by the clock, so they are looked after even while the chart itself
    // rests.
    repaintScanLabel();
}

juce::uint64 SmokeGraph::chartInputs (bool playing, int selected, juce::Colour c) const
{
    DrawnState inputs;
    // Whatever the drawing reads has to be added here or it will not wake a settled chart. The
    // handle's bounds belong to it because bands outside them are drawn grey.
    inputs.add (mode).add (playing).add (c).add (selected).add (selectedFrame)
          .add (image.getWidth()).add (image.getHeight()).add (centroidAdjust.getBounds()).add (centroidAdjust.isVisible())
          .add (findColour (StyleSheet::deepColourId)).add (findColour (StyleSheet::mainTextColourId))
          .add (findColour (StyleSheet::accentColourId));

    // Standing still, the same bands are drawn into the picture on every tick.
    if (! playing && mode != thresholdsMode)
    {
        // While playing, the bands are left out of the digest because hasNewBandsToDraw already
        // watches for them.
        if (selected >= 0)
            for (auto v : slotView.melChange)
                inputs.add (v);
        else
            processor.visitFrame (selectedFrame, [&inputs] (const SpectralFrame& frame)
                                  { for (auto v : frame.melChange) inputs.add (v); });
    }

    if (mode == thresholdsMode)
    {
        // The ends of the range count as well as the value, since the curves are scaled to the
        // range.
        for (bool variance : { false, true })
            if (auto* param = thresholdParam (variance))
                inputs.add (param->getCurrentValue()).add (param->getCurrentRange().start).add (param->getCurrentRange().end);

        if (selected >= 0)
            inputs.add (slotView.magnitudeThreshold).add (slotView.varianceThreshold);
    }

    return inputs.get();
}

bool SmokeGraph::hasNewBandsToDraw()
{
    // Beyond answering the question this moves frameCursor on past frames that would draw nothing.
    // It stops at the first frame with something to draw without using it up, and drawChart starts
    // from there.
    const int count = processor.getNumFrames();
    const int displayCursor = processor.getDisplayCursor();

    if (count <= 0 || displayCursor < 0 || displayCursor >= count)
        return false;

    // Starting at the display cursor means that nothing is waiting yet; drawing begins with the
    // next frame analysed.
    if (frameCursor < 0 || frameCursor >= count)
        frameCursor = displayCursor;

    // Frames whose bands all stay under what drawBands draws are passed over here.
    for (int guard = 0; frameCursor != displayCursor && guard < count; ++guard)
    {
        bool draws = false;

        processor.visitFrame (frameCursor, [&draws] (const SpectralFrame& frame)
        {
            // This limit has to match the one in drawBands. A higher one here would pass over
            // frames that drawBands would have drawn.
            for (auto v : frame.melChange)
                if (juce::jlimit (0.0f, 1.0f, v) >= 0.04f)
                    draws = true;
        });

        if (draws)
            return true;

        // The frames form a ring: with 100 of them, 99 is followed by 0.
        frameCursor = (frameCursor + 1) % count;
    }

    return false;
}

void SmokeGraph::repaintScanLabel()
{
    auto* slot = processor.getSelectedSlot();
    // -1 stands for no label. Going from -1 to a number or back counts as a change too, so the
    // label is also repainted when it appears and when it goes.
    int dots = -1;

    // The number of dots steps through 0, 1, 2 every 450 ms: at 1000 ms it is 2, at 1350 ms it is
    // 0 again. paintOverChildren works it out the same way.
    if (slot != nullptr && ! slot->ready && centroidAdjust.isVisible())
        dots = (int) ((juce::Time::getMillisecondCounter() / 450) % 3);

    if (dots != scanDots)
    {
        scanDots = dots;
        const auto area = centroidAdjust.getBounds();
        // The label lies on the handle's area moved left by the handle's height plus 2, so both
        // places are repainted. paintOverChildren uses the same shift, and the two must stay
        // alike.
        repaint (area.getUnion (area.translated (-(area.getHeight() + 2), 0)));
    }
}

void SmokeGraph::layOut (bool playing, int selected, FingerprintSlot* slot)
{
    const int w = getWidth();
    const int h = getHeight();

    if (mode != thresholdsMode)
    {
        // The position across and the width are carried over from the last tick. Without a slot,
        // the handle's own bounds are the one place where the chosen range is kept.
        auto handle = centroidAdjust.getBounds().withY (h - 21).withHeight (12);

        // The handle draws in this colour: a new one repaints it.
        const auto setHandleColour = [this] (juce::Colour colour)
        {
            // This runs on every tick, so an unchanged colour must not cause a repaint.
            if (centroidAdjust.findColour (StyleSheet::surfaceColourId) != colour)
            {
                centroidAdjust.setColour (StyleSheet::surfaceColourId, colour);
                centroidAdjust.repaint();
            }
        };

        if (slot != nullptr)
        {
            // The range 0 to 1 is spread between margins of 10 pixels. At a width of 420, a scan
            // from 0.25 to 0.75 puts the handle at x 110 with a width of 200.
            handle.setX ((int) (10.0f + slotView.scanLo * (float) (w - 20)));
            handle.setWidth ((int) ((slotView.scanHi - slotView.scanLo) * (float) (w - 20)));

            auto colour = grey;

            // A slot that is not ready stays grey. A ready one has its own colour, at two thirds
            // of the brightness while it is not sounding.
            if (slot->ready)
                colour = slot->sounding ? juce::Colour (slot->colour)
                                        : juce::Colour (slot->colour).withMultipliedBrightness (0.66f);

            setHandleColour (colour);
        }
        else
        {
            setHandleColour (grey);

            // A handle without width has not been placed yet and starts as the middle half of the
            // graph. Later ticks leave it where the user dragged it.
            if (handle.getWidth() == 0)
                handle = { w / 4, h - 21, w / 2, 12 };
        }

        centroidAdjust.setBounds (handle);
        centroidAdjust.setVisible (true);

        auto menuX = handle.getRight() + 5;

        // The button needs 25 pixels to the right of the handle. At a width of 420 a handle ending
        // at 400 leaves too little, so the button goes to its left.
        if (menuX > w - 25)
            menuX = handle.getX() - 25;

        menuButton.setBounds (menuX, handle.getY() - 5, 20, 20);
        // Both buttons share one place. The refresh button was added later and therefore lies on
        // top when both are visible.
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

    // This comes last because it depends on the handle's visibility, which both branches above may
    // have changed.
    menuButton.setVisible (centroidAdjust.isVisible() && centroidAdjust.getWidth() > 0);
}

//==============================================================================
bool SmokeGraph::drawChart (bool playing, int selected, juce::Colour c)
{
    // While the analysis brings bands to draw the picture changes for certain: nothing to compare.
    const bool compare = ! (playing && mode != thresholdsMode && hasNewBandsToDraw());

    // The old picture is kept only when a comparison will follow, which saves a full copy on ticks
    // that are sure to change it.
    if (compare)
        copyPixels (image, before);

    {
        // The fade comes before any drawing, so this tick's bands go in at full strength and older
        // ones have faded once for every tick since.
        fadeChart (image, findColour (StyleSheet::deepColourId).withAlpha (0.06f));

        if (playing && mode != thresholdsMode)
        {
            // Earlier frames drift up (and sideways as smoke) and grow a little.
            const auto w = (float) image.getWidth();
            const auto h = (float) image.getHeight();
            // Smoke rises 3.5 pixels a tick and sways by up to one to either side. Bars move 4
            // right and 4 up.
            const auto offset = mode == smokeMode ? juce::Point<float> (random.nextFloat() * 2.0f - 1.0f, -3.5f)
                                                  : juce::Point<float> (4.0f, -4.0f);

            // driftChart reads from this copy while it writes into the image. Reading from the
            // image itself would pick up pixels already moved on this tick.
            copyPixels (image, faded);
            driftChart (faded, image, { 1.002f, 1.001f }, { w / 2.0f, h }, offset, sampleMaps, sampleRows);
        }

        juce::Graphics g (image);

        if (mode == thresholdsMode)
        {
            drawThresholds (g, selected, c);
        }
        else if (! playing)
        {
            // Nothing moves: the fingerprint or the chosen frame settles into the picture.
            if (selected >= 0)
            {
                // The same bands go over the fading picture on each tick until what is added
                // balances what fades. From then on the pixels stay equal and the chart can
                // settle.
                drawBands (g, slotView.melChange, c);
            }
            else if (selectedFrame >= 0)
            {
                bands.clear();

                // The values are copied out during the visit and drawn after it, so the frame is
                // held no longer than the copy takes. A frame that cannot be visited draws
                // nothing.
                if (processor.visitFrame (selectedFrame, [this] (const SpectralFrame& frame)
                                          { bands.assign (frame.melChange.begin(), frame.melChange.end()); }))
                    drawBands (g, bands, c);
            }
        }
        else
        {
            const int count = processor.getNumFrames();
            const int displayCursor = processor.getDisplayCursor();

            if (count > 0 && displayCursor >= 0 && displayCursor < count)
            {
                if (frameCursor < 0 || frameCursor >= count)
                    frameCursor = displayCursor;

                // All frames analysed since the last tick are drawn in one go, so a slow tick
                // loses none of them that the ring still holds. The guard ends the walk after one
                // round at most.
                for (int guard = 0; frameCursor != displayCursor && guard < count; ++guard)
                {
                    bands.clear();

                    if (processor.visitFrame (frameCursor, [this] (const SpectralFrame& frame)
                                              { bands.assign (frame.melChange.begin(), frame.melChange.end()); }))
                        drawBands (g, bands, c);

                    frameCursor = (frameCursor + 1) % count;
                }
            }
        }
    }

    // The Graphics went out of scope with the block above, so the drawing has finished before the
    // pixels are compared.
    return ! compare || ! samePixels (image, before);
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
    // The handle's pixels are turned into band numbers: x 100 in a graph 400 wide with 40 bands is
    // band 10.
    const auto rangeEnd = (float) centroidAdjust.getRight() * (float) n / w;
    const bool hasRange = centroidAdjust.getWidth() > 0;

    // A local copy, because its colours are replaced for each band while bandGradient stays as
    // resized() made it.
    auto gradient = bandGradient;

    for (int i = 0; i < n; ++i)
    {
        const auto value = values[(size_t) i];
        const auto v = juce::jlimit (0.0f, 1.0f, value);

        // Bands this quiet are left out. hasNewBandsToDraw uses the same limit and has to change
        // together with this one.
        if (v < 0.04f)
            continue;

        // Louder bands are lighter, more saturated and turned in hue. At v 0.5 the hue stays put,
        // at 1 it is turned by 0.1 and near 0 by almost -0.1.
        auto colour = c.withMultipliedSaturation (1.0f + v / 2.0f)
                       .withMultipliedLightness (v + 0.4f)
                       .withRotatedHue (v / 5.0f - 0.1f);

        if (hasRange && ((float) i < rangeStart || (float) i > rangeEnd))
        {
            // Bands outside the handle's range lose their colour and two thirds of their
            // brightness, so the range stands out.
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

        // The bands keep the handle's margins of 10 pixels: in an image 420 wide, band 20 of 40
        // sits at x 210.
        const auto x = 10.0f + (iw - 20.0f) * (float) i / (float) n;
        // The size follows the unclamped value, while the colour stops at 1. A value of 1 gives a
        // bar 50 long or a puff 37.5 across, and a louder band still grows.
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

    // The curves are drawn afresh each time, so the ground is filled first and no trail builds up.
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
        // The last value moves to the front: a, b, c, d becomes d, a, b, c. The count is tested
        // first because an empty vector has no last element.
        std::rotate (magnitudes.begin(), magnitudes.end() - 1, magnitudes.end());
        std::rotate (variances.begin(), variances.end() - 1, variances.end());
    }

    auto* magParam = thresholdParam (false);
    auto* varParam = thresholdParam (true);

    if (magParam != nullptr && varParam != nullptr && count > 0)
    {
        const auto magRange = magParam->getCurrentRange().getRange();
        const auto varRange = varParam->getCurrentRange().getRange();
        // A selected slot has thresholds of its own; without one the parameters' values are shown.
        // mouseDown and mouseDrag make the same choice.
        const auto magThreshold = selected >= 0 ? slotView.magnitudeThreshold : magParam->getCurrentValue();
        const auto varThreshold = selected >= 0 ? slotView.varianceThreshold : varParam->getCurrentValue();

        // Each curve gets one half less a margin of 4. At a height of 200 the upper runs from y 4
        // to 96 and the lower from 104 to 196.
        drawDetectionCurve (g, magnitudes, magRange, magThreshold, { 4.0f, 4.0f, iw - 8.0f, ih / 2.0f - 8.0f }, c, 0.1f);
        drawDetectionCurve (g, variances, varRange, varThreshold, { 4.0f, ih / 2.0f + 4.0f, iw - 8.0f, ih / 2.0f - 8.0f }, c, -0.1f);
    }

    for (auto bottom : { ih / 2.0f, ih })
    {
        // A dark band rises 50 pixels from the foot of each half, so that the label drawn there
        // stays readable over the curve.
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
    // Values are negated because y grows downwards on screen. The path starts at the bottom of the
    // range, which gives the filled shape a level base.
    curve.startNewSubPath (0.0f, -range.getStart());

    for (int i = 0; i < count; ++i)
        curve.lineTo ((float) i, -range.clipValue (values[(size_t) i]));

    curve.lineTo ((float) juce::jmax (0, count - 1), -range.getStart());
    // A lone point at the top of the range stretches the path's bounds to the full range. Without
    // it, quiet frames would be scaled up to fill the area.
    curve.startNewSubPath (0.0f, -range.getEnd());

    // A range without height cannot be scaled to the area. Written with "not greater", the test
    // also turns away a height that is not a number.
    if (! (curve.getBounds().getHeight() > 0.01f) || area.isEmpty())
        return;

    const auto toArea = curve.getTransformToScaleToFit (area, false);
    // The points are transformed before the stroke is made, so the line has the same thickness
    // everywhere, however unevenly the curve was stretched.
    curve.applyTransform (toArea);
    // The threshold takes the same way as the curve. With a range of -60 to 0 and an area from y
    // 4, 92 high, a threshold of -30 lands at y 50.
    const auto y = juce::Point<float> (0.0f, -threshold).transformedBy (toArea).y;

    g.setColour (c);
    g.strokePath (curve, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The change of colour is squeezed into 10 pixels around the threshold, so parts of the curve
    // above the line look bright and those below it dark.
    g.setGradientFill (juce::ColourGradient (c.withMultipliedBrightness (0.8f), 0.0f, y - 5.0f,
                                             c.withMultipliedBrightness (0.3f).withRotatedHue (hueShift), 0.0f, y + 5.0f, false));
    g.fillPath (curve);

    g.setColour (c.interpolatedWith (findColour (StyleSheet::accentColourId), 0.33f));
    g.drawLine (4.0f, y, (float) getWidth() - 8.0f, y);
}

//==============================================================================
void SmokeGraph::paint (juce::Graphics& g)
{
    // The colours are brought up to date first, because the keys below are made from them.
    updateColoursFromParent();

    // The background and the lighting stay the same from frame to frame: they are kept as images.
    const auto surface = findColour (StyleSheet::surfaceColourId);
    const auto backgroundKey = (juce::uint64) surface.getARGB();
    const auto lightingKey = getLightingKey (*this);

    const auto renderBackground = [this, surface] (juce::Graphics& bg)
    {
        bg.setGradientFill (juce::ColourGradient (surface, 0.0f, 0.0f, juce::Colours::transparentBlack, 0.0f, (float) getHeight(), false));
        bg.fillAll();
    };

    const auto renderLighting = [this] (juce::Graphics& lg)
    {
        drawLightShading (lg, *this);
        drawEdgeLighting (lg, *this);
    };

    // At the display's own scale the three layers are blended once for each new picture and
    // then only copied. The graph is opaque: what the layers leave transparent shows black.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f
         && image.getWidth() == getWidth() && image.getHeight() == getHeight())
    {
        // Both layers are prepared before the key is made: their render counts have to include a
        // render that takes place right here.
        const auto& backgroundImage = background.prepare (getLocalBounds(), 1.0f, backgroundKey, renderBackground);
        const auto& lightingImage = lighting.prepare (getLocalBounds(), 1.0f, lightingKey, renderLighting);
        const auto key = DrawnState().add (chartVersion).add (background.getNumRenders()).add (lighting.getNumRenders()).get();

        if (key != displayKey || display.getBounds() != image.getBounds())
        {
            composeDisplay (backgroundImage, lightingImage);
            displayKey = key;
        }

        g.drawImageAt (display, 0, 0);
        return;
    }

    // At any other scale the layers are drawn separately, in the same order as composeLayers
    // blends them.
    background.draw (g, getLocalBounds(), backgroundKey, renderBackground);
    g.drawImageAt (image, 0, 0);
    lighting.draw (g, getLocalBounds(), lightingKey, renderLighting);
}

void SmokeGraph::composeDisplay (const juce::Image& backgroundImage, const juce::Image& lightingImage)
{
    const int w = image.getWidth(), h = image.getHeight();

    // An RGB image has no alpha, which suits a component that declares itself opaque.
    if (display.getBounds() != image.getBounds())
        display = juce::Image (juce::Image::RGB, w, h, false);

    // composeLayers walks every layer by the chart's size, so a layer of another size must not
    // reach it.
    if (backgroundImage.getBounds() != image.getBounds() || lightingImage.getBounds() != image.getBounds())
        return;

    composeLayers (backgroundImage, image, lightingImage, display, composedRow);
}

void SmokeGraph::paintOverChildren (juce::Graphics& g)
{
    auto* slot = processor.getSelectedSlot();

    // The same conditions decide in repaintScanLabel whether the label needs repainting, and the
    // two must agree.
    if (slot == nullptr || slot->ready || ! centroidAdjust.isVisible())
        return;

    const auto area = centroidAdjust.getBounds();
    g.setColour (darkGrey.withAlpha (0.66f));
    // The veil covers the handle, which is a child component, so it can only be drawn after the
    // children.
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
            // The press is stored as centre and width, since a drag moves the one and resizes the
            // other. A scan from 0.2 to 0.6 gives 0.4 for both.
            pressCentre = (slotView.scanLo + slotView.scanHi) * 0.5f;
            pressWidth = slotView.scanHi - slotView.scanLo;
        }
        else if (w > 0.0f)
        {
            // Without a slot the handle's own bounds are the range, taken here as fractions of the
            // graph's whole width.
            const auto handle = centroidAdjust.getBounds().toFloat();
            pressCentre = handle.getCentreX() / w;
            pressWidth = handle.getWidth() / w;
        }

        return;
    }

    if (mode != thresholdsMode || e.eventComponent != this)
        return;

    // The upper half belongs to the magnitude and the lower to the variance, as drawThresholds
    // lays them out.
    const bool variance = e.position.y >= (float) getHeight() * 0.5f;
    auto* param = thresholdParam (variance);

    if (param == nullptr)
        return;

    const auto range = param->getCurrentRange();
    const int selected = processor.getSelectedSlotIndex();
    float value = 0.0f;

    if (selected >= 0 && processor.readSlot (selected, slotView))
    {
        // The slot stores its threshold in the parameter's units. It is snapped into the range
        // first, as convertTo0to1 expects a legal value.
        value = range.convertTo0to1 (range.snapToLegalValue (variance ? slotView.varianceThreshold : slotView.magnitudeThreshold));
    }
    else
    {
        value = param->getNormalisedValue();
        // A parameter kept here means that the drag goes to it; null means that it goes to the
        // slot. The gesture begun here is ended in mouseUp.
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

    // Distances are measured from the press, so each drag event starts again from the stored press
    // values and rounding errors do not add up.
    const auto dx = (float) e.getDistanceFromDragStartX();
    const auto dy = (float) e.getDistanceFromDragStartY();

    if (e.eventComponent == &centroidAdjust)
    {
        if (pressCentre < 0.0f)
            return;

        const auto centre = pressCentre + dx / w;

        // A centre outside the graph is ignored, so the range stays at its last valid place until
        // the pointer comes back.
        if (centre < 0.0f || centre > 1.0f)
            return;

        // Dragging up widens.
        const auto width = juce::jlimit (0.05f, 0.9f, pressWidth - dy / h);
        // The width just worked out grows by the part of the height dragged: 60 up in a graph 300
        // high takes 0.4 to 0.6. It is held between 0.05 and 0.9.
        const int selected = processor.getSelectedSlotIndex();

        if (selected >= 0)
            processor.setSlotScanRange (selected, centre - width * 0.5f, centre + width * 0.5f);
        else
            centroidAdjust.setBounds ((int) ((centre - width * 0.5f) * w), centroidAdjust.getY(),
                                      (int) (width * w), centroidAdjust.getHeight());

        return;
    }

    // Negative press values mean that no threshold was taken hold of, for instance when the press
    // found no parameter.
    if (mode != thresholdsMode || (pressMagnitude < 0.0f && pressVariance < 0.0f))
        return;

    const bool variance = pressVariance >= 0.0f;
    // Each curve has half of the height, so the distance counts double: dragging 50 up in a graph
    // 400 high adds 0.25.
    const auto value = juce::jlimit (0.0f, 1.0f, (variance ? pressVariance : pressMagnitude) - 2.0f * dy / h);
    auto* param = thresholdParam (variance);

    if (param == nullptr)
        return;

    // While a parameter is held the slot is left alone, even if one has been selected since the
    // press.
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
    // -1 marks every press value as unused, which mouseDrag relies on to ignore a drag that has no
    // valid press.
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

    // Item numbers start at 1 because a popup menu reports 0 when it is dismissed without a
    // choice.
    for (int i = 1; i <= FingerprintMatcher::numSlots; ++i)
        menu.addItem (i, "Send to " + juce::String (i));

    auto* target = getParentComponent() != nullptr ? getParentComponent() : this;
    // The menu answers later from the message loop, when the graph may already be gone, so the
    // callback holds a pointer that turns null on deletion.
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

    // Result 0 is a dismissed menu. The width is tested because the handle's edges are divided by
    // it below.
    if (menuResult <= 0 || menuResult > FingerprintMatcher::numSlots || width <= 0.0f)
        return;

    const int slot = menuResult - 1;
    const auto start = (float) centroidAdjust.getX() / width;
    // The end is never placed before the start, so the slot gets a range that is in order.
    const auto end = juce::jmax ((float) centroidAdjust.getRight() / width, start);

    processor.learnSlotFromFrameIndex (slot, selectedFrame);
    // The range goes into the slot before centreSlotOnScanRange, which is given only the slot's
    // number and has to find the new range there.
    processor.setSlotScanRange (slot, start, end);
    processor.centreSlotOnScanRange (slot);
    processor.selectFingerprintSlot (slot);
}

void SmokeGraph::refreshFirstFingerprint()
{
    // This works on slot 0 whichever slot is selected, and selects it so that the chart shows the
    // slot being updated.
    processor.selectFingerprintSlot (0);
    processor.getMatcher().updateSlotFingerprint (0);
    repaint();
}
