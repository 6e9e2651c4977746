// The knob face of the parameter slider: its artwork, the angle of a value, the shared body frames
// and which layers are rendered again when.

#include "ControlTestKit.h"

#include "framework/MidiParam.h"
#include "ui/KnobRenderer.h"
#include "ui/QM_Slider.h"

using namespace controltest;

namespace
{
    using Range = juce::NormalisableRange<float>;
    constexpr float pi = juce::MathConstants<float>::pi;
}

TEST (KnobRenderer, ValuesTurnTheKnobThroughThreeQuartersOfATurn)
{
    // Angles are in radians, clockwise with twelve o'clock at 2 pi. Value v stands at (1.25 + 1.5
    // v) pi, so 0.25 gives 1.625 pi.
    struct Case { float value; float angle; int frame; };

    const Case cases[] =
    {
        { 0.0f,  1.25f * pi, 0 },      // half past seven
        { 0.5f,  2.0f * pi,  64 },     // twelve o'clock
        { 1.0f,  2.75f * pi, 127 },    // half past four
        { 0.25f, 1.625f * pi, 32 },
    };

    for (const auto& c : cases)
    {
        EXPECT_NEAR (KnobRenderer::angleOf (c.value), c.angle, 1e-5f) << c.value;
        // The frame is picked from the angle, not from the value, so an error in angleOf shows up
        // here as well.
        EXPECT_EQ (KnobRenderer::frameFor (KnobRenderer::angleOf (c.value)), c.frame) << c.value;
    }

    // Angles outside the knob's travel of 1.25 pi to 2.75 pi are held at the end frames: 0 lies
    // before the start, 10 pi far past the end.
    EXPECT_EQ (KnobRenderer::frameFor (0.0f), 0);
    EXPECT_EQ (KnobRenderer::frameFor (10.0f * pi), 127);
}

TEST (KnobRenderer, TheFourDrawingsParseAtTheirCanvasSizes)
{
    const std::pair<int, juce::Rectangle<float>> canvases[] =
    {
        { KnobRenderer::trackLayer,     { 0.0f, 0.0f, 161.0f, 160.0f } },
        { KnobRenderer::bodyLayer,      { 0.0f, 0.0f, 133.0f, 133.0f } },
        { KnobRenderer::highlightLayer, { 0.0f, 0.0f, 133.0f, 133.0f } },
        { KnobRenderer::pointerLayer,   { 0.0f, 0.0f, 133.0f, 133.0f } },
    };

    for (const auto& [layer, canvas] : canvases)
    {
        auto drawing = KnobRenderer::parseDrawing (layer);
        // Has to stop the test on null, because the lines below dereference the drawing.
        ASSERT_NE (drawing, nullptr) << layer;
        EXPECT_EQ (KnobRenderer::canvasOf (*drawing), canvas) << layer;

        // Starts fully transparent, so whatever differs from a second clear image was painted by
        // the drawing. This catches a drawing that parses but shows nothing.
        juce::Image image (juce::Image::ARGB, 133, 133, true);
        juce::Graphics g (image);
        drawing->drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        EXPECT_GT (pixelsDiffering (image, juce::Image (juce::Image::ARGB, 133, 133, true)), 200) << layer;
    }

    // The track is a band open at the bottom: its area misses the bottom centre.
    const auto outline = KnobRenderer::enclosedArea (*KnobRenderer::parseDrawing (KnobRenderer::trackLayer));
    // This point and the one in the bottom gap both lie 72 units from the centre at 80.4, so only
    // the opening of the band can tell them apart.
    EXPECT_TRUE (outline.contains (80.4f, 8.4f));     // top of the band
    EXPECT_FALSE (outline.contains (80.4f, 152.4f));  // bottom gap
    EXPECT_FALSE (outline.contains (80.4f, 80.4f));   // centre
}

TEST (KnobRenderer, TintKeepsBrightnessAndAlphaOnly)
{
    // Cleared on creation; the third pixel is never set and must still be transparent after the
    // tint.
    juce::Image image (juce::Image::ARGB, 3, 1, true);
    image.setPixelAt (0, 0, juce::Colour::greyLevel (0.5f).withAlpha (0.8f));
    image.setPixelAt (1, 0, juce::Colours::white);

    KnobRenderer::tint (image, juce::Colours::red);

    const auto grey = image.getPixelAt (0, 0);
    // Grey has no hue of its own, so the hue found here can only come from the tint. The
    // tolerances leave room for rounding to 8-bit channels.
    EXPECT_NEAR (grey.getHue(), juce::Colours::red.getHue(), 0.01f);
    EXPECT_NEAR (grey.getBrightness(), 0.5f, 0.02f);
    EXPECT_NEAR (grey.getFloatAlpha(), 0.8f, 0.01f);
    EXPECT_EQ (image.getPixelAt (1, 0), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (2, 0).getAlpha(), 0);
}

TEST (KnobRenderer, BodyFramesAreSharedAndFollowTheValue)
{
    // Both sliders show one parameter, so a single change of value moves the two of them, at
    // different sizes.
    MidiParam p ("Level", Range (0.0f, 1.0f));
    QM_Slider a (&p), b (&p);
    a.setSize (60, 60);
    b.setSize (80, 80);

    p.setNormalisedValue (0.0f, true);
    const auto atZero = snapshot (a);
    EXPECT_EQ (a.getKnobRenderer().getLastFrame(), 0);

    // The first knob filled the process's frames; the second finds them ready.
    auto cache = SharedKnobCache::getInstance();
    // Checked before b is drawn, so b cannot be the one that filled the cache.
    EXPECT_TRUE (cache->filled);
    snapshot (b);
    EXPECT_EQ (b.getKnobRenderer().getLastFrame(), 0);

    p.setNormalisedValue (1.0f, true);
    const auto atOne = snapshot (a);
    EXPECT_EQ (a.getKnobRenderer().getLastFrame(), 127);
    EXPECT_GT (pixelsDiffering (atZero, atOne), 50);

    // The body image is the frame scaled to three quarters of the knob square.
    const auto& body = a.getKnobRenderer().getLayerImage (KnobRenderer::bodyLayer);
    // Width loses 18 pixels and height 8, and the smaller remainder is the square: 42 here. Three
    // quarters of that is 31.5, which rounds to 32.
    const int square = juce::jmin (60 - 18, 60 - 8);
    EXPECT_EQ (body.getWidth(), juce::roundToInt (square * 0.75f));
}

TEST (KnobRenderer, NarrowedRangeShowsOverTheTrack)
{
    MidiParam p ("Level", Range (0.0f, 100.0f));
    // 50 lies inside both the full and the narrowed range, so narrowing has no need to move the
    // value and the picture changes through the range display.
    p.setValueInUnits (50.0f);
    QM_Slider slider (&p);
    slider.setSize (70, 70);

    const auto full = snapshot (slider);
    // Two drawings of an unchanged slider must match exactly, otherwise the comparison after the
    // range is restored would prove nothing.
    EXPECT_EQ (pixelsDiffering (full, snapshot (slider)), 0);

    p.setCurrentRange (25.0f, 75.0f);
    EXPECT_GT (pixelsDiffering (full, snapshot (slider)), 50);

    p.setCurrentRange (0.0f, 100.0f);
    EXPECT_EQ (pixelsDiffering (full, snapshot (slider)), 0);
}

TEST (KnobRenderer, MovingAKnobRendersOnlyItsRimLightAgain)
{
    MidiParam p ("Level", Range (0.0f, 1.0f));
    juce::Component panel;
    panel.setSize (400, 300);
    QM_Slider slider (&p);
    panel.addAndMakeVisible (slider);
    slider.setBounds (10, 10, 60, 60);

    auto& knob = slider.getKnobRenderer();
    // Drawing renders the dirty layers, which gives the clean state that the later checks start
    // from.
    snapshot (slider);

    for (int layer : { KnobRenderer::trackLayer, KnobRenderer::highlightLayer, KnobRenderer::pointerLayer })
        EXPECT_FALSE (knob.isDirty (layer)) << layer;

    // The size stays the same, so only what depends on the knob's place may become dirty.
    slider.setTopLeftPosition (200, 100);
    EXPECT_TRUE (knob.isDirty (KnobRenderer::highlightLayer));
    EXPECT_FALSE (knob.isDirty (KnobRenderer::trackLayer));
    EXPECT_FALSE (knob.isDirty (KnobRenderer::pointerLayer));

    // The same when the panel moves: the slider's timer sees its new place on the screen.
    snapshot (slider);
    // JUCE does not call a child's moved() when its parent moves, hence the timer, called by hand
    // here. This first call lets the slider take note of its present place and the snapshot after
    // it renders anything that became dirty, so the next call can only react to the panel's move.
    slider.timerCallback();
    snapshot (slider);
    panel.setTopLeftPosition (50, 50);
    slider.timerCallback();
    EXPECT_TRUE (knob.isDirty (KnobRenderer::highlightLayer));
    EXPECT_FALSE (knob.isDirty (KnobRenderer::trackLayer));

    // A new size renders everything but the body's shared frames again.
    snapshot (slider);
    slider.setSize (90, 90);
    EXPECT_TRUE (knob.isDirty (KnobRenderer::trackLayer));
    EXPECT_TRUE (knob.isDirty (KnobRenderer::pointerLayer));
}

TEST (KnobRenderer, LayerImagesAreCutAt120Pixels)
{
    MidiParam p ("Level", Range (0.0f, 1.0f));
    QM_Slider slider (&p);
    // With the margins used above the square would be 182 pixels, well over the limit.
    slider.setSize (200, 200);
    snapshot (slider);

    for (int layer : { KnobRenderer::trackLayer, KnobRenderer::highlightLayer, KnobRenderer::pointerLayer })
    {
        const auto& image = slider.getKnobRenderer().getLayerImage (layer);
        EXPECT_EQ (image.getWidth(), KnobRenderer::maxLayerSize) << layer;
        EXPECT_EQ (image.getHeight(), KnobRenderer::maxLayerSize) << layer;
    }

    // Knobs of 25 pixels or less draw no face at all.
    QM_Slider small (&p);
    // A new slider is needed: -1 means that no frame was drawn yet, and one drawn earlier at a
    // larger size could still report its old frame.
    small.setSize (25, 25);
    snapshot (small);
    EXPECT_EQ (small.getKnobRenderer().getLastFrame(), -1);
}
