#include "ui/StyleSheet.h"
#include "ui/DrawingHelpers.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <iostream>

namespace
{
    namespace fixed
    {
        const juce::Colour grey        (0xff808080);
        const juce::Colour lightGrey   (0xffd3d3d3);
        const juce::Colour silver      (0xffc0c0c0);
        const juce::Colour white       (0xffffffff);
        const juce::Colour gold        (0xffffd700);
        const juce::Colour goldenrod   (0xffdaa520);
        const juce::Colour yellow      (0xffffff00);
        const juce::Colour orange      (0xffffa500);
        const juce::Colour salmon      (0xfffa8072);
        const juce::Colour red         (0xffff0000);
        const juce::Colour darkRed     (0xff8b0000);
        const juce::Colour green       (0xff008000);
        const juce::Colour darkGreen   (0xff006400);
        const juce::Colour lightGreen  (0xff90ee90);
        const juce::Colour yellowGreen (0xff9acd32);
        const juce::Colour lightBlue   (0xffadd8e6);
        const juce::Colour skyBlue     (0xff87ceeb);
        const juce::Colour blue        (0xff0000ff);
        const juce::Colour darkBlue    (0xff00008b);
        const juce::Colour orangeRed   (0xffff4500);
        const juce::Colour linkBase    (0xffaaaaee);
    }

    constexpr float pi = juce::MathConstants<float>::pi;

    /** Adds the outline of a stroked line drawing, so thin strokes become fillable areas. */
    void addStroked (juce::Path& dest, const juce::Path& lines, float width,
                     juce::PathStrokeType::EndCapStyle caps = juce::PathStrokeType::rounded)
    {
        juce::Path outline;
        juce::PathStrokeType (width, juce::PathStrokeType::curved, caps).createStrokedPath (outline, lines);
        dest.addPath (outline);
    }

    void addLine (juce::Path& dest, float x1, float y1, float x2, float y2, float width)
    {
        juce::Path line;
        line.startNewSubPath (x1, y1);
        line.lineTo (x2, y2);
        addStroked (dest, line, width);
    }

    void addPolyline (juce::Path& dest, std::initializer_list<juce::Point<float>> points, float width)
    {
        juce::Path line;
        bool first = true;

        for (auto p : points)
        {
            if (first)
                line.startNewSubPath (p);
            else
                line.lineTo (p);

            first = false;
        }

        addStroked (dest, line, width, juce::PathStrokeType::butt);
    }

    void setIcon (juce::DrawablePath& icon, const juce::Path& path, juce::Colour fill)
    {
        icon.setPath (path);
        icon.setFill (fill);
        icon.setStrokeFill (juce::Colours::black);
        icon.setStrokeType (juce::PathStrokeType (0.0f));
    }

    void setIcon (juce::DrawablePath& icon, const juce::Path& path, juce::Colour fill,
                  juce::Colour outline, float outlineWidth)
    {
        setIcon (icon, path, fill);
        icon.setStrokeFill (outline);
        icon.setStrokeType (juce::PathStrokeType (outlineWidth, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }
}

//==============================================================================
StyleSheet::StyleSheet()
{
    std::cout << " ::::::: StyleSheet()" << std::endl;
    setColourScheme (getDefaultSeed());
}

StyleSheet::~StyleSheet() = default;

juce::Colour StyleSheet::getDefaultSeed()
{
    return fixed::skyBlue.withBrightness (0.1f).withSaturation (0.25f);
}

StyleSheet::Palette StyleSheet::makePalette (juce::Colour seedColour)
{
    Palette p;
    p.seed = p.seedCopy = seedColour.withAlpha (1.0f);

    const float v = p.seed.getBrightness();
    const float s = p.seed.getSaturation();

    if (v >= 0.5f)
    {
        p.base    = p.seed.withBrightness ((v - 0.5f) * 0.33f + 0.5f);
        p.deep    = p.base.withMultipliedBrightness (0.3f);
        p.panel   = p.base.darker (0.1f);
        p.surface = p.panel.darker (0.25f);
        p.hover   = p.surface.darker (0.4f);
    }
    else
    {
        p.base    = p.seed.withBrightness (v * 0.3f + 0.1f);
        p.deep    = p.base.darker (0.25f);
        p.panel   = p.base.brighter (0.1f);
        p.surface = p.panel.brighter (0.25f);
        p.hover   = p.surface.brighter (0.1f);
    }

    // Text is taken from the surface shade before the shades get their own saturation and hue.
    p.mainText = p.secondaryText = p.surface.withLightness (0.95f).withAlpha (0.9f);

    p.hover   = p.hover.withSaturation (s);
    p.surface = p.surface.withSaturation (s * 0.8f).withRotatedHue (0.02f);
    p.panel   = p.panel.withSaturation (s * 0.8f).withRotatedHue (0.02f);
    p.base    = p.base.withSaturation (s * 0.6f).withRotatedHue (0.04f);
    p.deep    = p.deep.withSaturation (s * 0.6f).withRotatedHue (0.04f);

    p.accent = p.seed.withRotatedHue (0.5f)
                     .withSaturation (juce::jlimit (0.5f, 1.0f, s))
                     .withBrightness (0.8f)
                     .interpolatedWith (fixed::goldenrod, 0.15f);

    p.blend25 = p.mainText.interpolatedWith (p.accent, 0.25f);
    p.blend50 = p.mainText.interpolatedWith (p.accent, 0.5f);
    p.blend75 = p.mainText.interpolatedWith (p.accent, 0.75f);

    p.mainTextCopy = p.mainText;
    p.surfaceCopy = p.surface;
    return p;
}

void StyleSheet::setColourScheme (juce::Colour seedColour)
{
    palette = makePalette (seedColour);
    const auto& p = palette;

    setColour (seedColourId,          p.seed);
    setColour (baseColourId,          p.base);
    setColour (panelColourId,         p.panel);
    setColour (surfaceColourId,       p.surface);
    setColour (hoverColourId,         p.hover);
    setColour (accentColourId,        p.accent);
    setColour (mainTextColourId,      p.mainText);
    setColour (secondaryTextColourId, p.secondaryText);
    setColour (blend25ColourId,       p.blend25);
    setColour (blend50ColourId,       p.blend50);
    setColour (blend75ColourId,       p.blend75);
    setColour (whiteColourId,         fixed::white);
    setColour (linkColourId,          fixed::linkBase.interpolatedWith (p.mainText, 0.3f));
    setColour (deepColourId,          p.deep);
    setColour (redColourId,           fixed::red);
    setColour (orangeRedColourId,     fixed::orangeRed);
    setColour (greenColourId,         fixed::green);
    setColour (blueColourId,          fixed::blue);
    setColour (greyColourId,          fixed::grey);
    setColour (muteColourId,          fixed::yellow);
    setColour (soloColourId,          fixed::lightBlue);
    setColour (accentWashColourId,    p.blend25.withAlpha (0.15f));
    setColour (accentTintColourId,    p.blend50.withLightness (0.9f));
    setColour (panelShadowColourId,   p.panel.darker (0.4f));

    // Only the entries of the V4 scheme change; re-running its colour initialisation would
    // overwrite the widget ids set below.
    auto& scheme = getCurrentColourScheme();
    scheme.setUIColour (ColourScheme::windowBackground, p.base);
    scheme.setUIColour (ColourScheme::widgetBackground, p.base);
    scheme.setUIColour (ColourScheme::menuText, p.mainText);
    scheme.setUIColour (ColourScheme::defaultText, fixed::yellow);
    scheme.setUIColour (ColourScheme::defaultFill, fixed::green);
    scheme.setUIColour (ColourScheme::menuBackground, fixed::green);

    buildIcons();
    applyJuceColourIds();
}

void StyleSheet::applyJuceColourIds()
{
    using namespace juce;
    const auto& p = palette;
    const auto none = Colours::transparentBlack;

    setColour (ResizableWindow::backgroundColourId, p.surface);
    setColour (DocumentWindow::textColourId, p.mainText);

    setColour (AlertWindow::backgroundColourId, p.base);
    setColour (AlertWindow::textColourId, p.mainText);
    setColour (AlertWindow::outlineColourId, p.surface);

    setColour (ProgressBar::backgroundColourId, p.base);
    setColour (CaretComponent::caretColourId, p.mainText);

    setColour (TextEditor::backgroundColourId, p.base);
    setColour (TextEditor::textColourId, p.mainText);
    setColour (TextEditor::highlightColourId, p.mainText.withAlpha (0.4f));
    setColour (TextEditor::highlightedTextColourId, p.mainText);
    setColour (TextEditor::outlineColourId, p.surface);
    setColour (TextEditor::focusedOutlineColourId, p.hover);

    setColour (ListBox::backgroundColourId, p.deep);
    setColour (ListBox::outlineColourId, p.hover);
    setColour (ListBox::textColourId, p.mainText);

    setColour (FileChooserDialogBox::titleTextColourId, p.mainText);

    setColour (TreeView::backgroundColourId, p.panel);
    setColour (TreeView::oddItemsColourId, p.panel.withRotatedHue (0.02f));
    setColour (TreeView::evenItemsColourId, p.panel.withRotatedHue (-0.02f));
    setColour (TreeView::selectedItemBackgroundColourId, p.surface);

    setColour (DirectoryContentsDisplayComponent::highlightColourId, p.panel);
    setColour (DirectoryContentsDisplayComponent::textColourId, p.mainText.withBrightness (0.8f));
    setColour (FileSearchPathListComponent::backgroundColourId, p.surface);

    setColour (ScrollBar::backgroundColourId, none);
    setColour (ScrollBar::trackColourId, none);
    setColour (ScrollBar::thumbColourId, p.surface);

    setColour (ComboBox::backgroundColourId, p.deep.withAlpha (0.75f));
    setColour (ComboBox::textColourId, p.mainText.withBrightness (0.8f));
    setColour (ComboBox::outlineColourId, p.hover);
    setColour (ComboBox::buttonColourId, p.hover);
    setColour (ComboBox::arrowColourId, p.surface);

    setColour (TabbedButtonBar::frontTextColourId, p.accent);
    setColour (TabbedButtonBar::frontOutlineColourId, p.panel.withMultipliedBrightness (1.3f));
    setColour (TabbedButtonBar::tabTextColourId, p.mainText);
    setColour (TabbedButtonBar::tabOutlineColourId, p.panel);
    setColour (TabbedComponent::backgroundColourId, none);
    setColour (TabbedComponent::outlineColourId, none);

    setColour (Label::backgroundColourId, none);
    setColour (Label::outlineColourId, none);
    setColour (Label::textColourId, p.mainText);

    setColour (PopupMenu::backgroundColourId, p.deep.withAlpha (0.99f));
    setColour (PopupMenu::textColourId, p.mainText);
    setColour (PopupMenu::headerTextColourId, p.mainText.brighter (0.4f));
    setColour (PopupMenu::highlightedTextColourId, p.mainText.brighter (0.4f));
    setColour (PopupMenu::highlightedBackgroundColourId, p.hover.withAlpha (0.5f));

    setColour (Slider::backgroundColourId, p.deep);
    setColour (Slider::thumbColourId, p.base.withBrightness (0.8f));
    setColour (Slider::trackColourId, p.base.withBrightness (0.66f));
    setColour (Slider::rotarySliderFillColourId, p.panel.brighter (0.4f));
    setColour (Slider::rotarySliderOutlineColourId, p.panel.brighter (0.4f));
    setColour (Slider::textBoxBackgroundColourId, p.base.darker (0.4f).withAlpha (0.85f));
    setColour (Slider::textBoxTextColourId, p.mainText.darker (0.4f).withAlpha (0.85f));
    setColour (Slider::textBoxHighlightColourId, p.mainText.darker (0.4f).withAlpha (0.85f));
    setColour (Slider::textBoxOutlineColourId, p.surface.darker (0.4f).withAlpha (0.85f));

    setColour (TextButton::buttonColourId, p.surface.withAlpha (0.5f));
    setColour (TextButton::buttonOnColourId, p.surface);
    setColour (TextButton::textColourOffId, p.mainText);
    setColour (TextButton::textColourOnId, p.mainText.withMultipliedBrightness (1.3f));

    setColour (MidiKeyboardComponent::whiteNoteColourId, p.surface.withBrightness (0.75f));
    setColour (MidiKeyboardComponent::blackNoteColourId, p.surface.withBrightness (0.1f));
    setColour (MidiKeyboardComponent::shadowColourId, p.deep.withAlpha (0.5f));
    setColour (MidiKeyboardComponent::keySeparatorLineColourId, p.deep.withAlpha (0.5f));
    setColour (MidiKeyboardComponent::keyDownOverlayColourId, p.accent.withAlpha (0.7f));
    setColour (MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.accent.withAlpha (0.4f));
    setColour (KeyboardComponentBase::upDownButtonBackgroundColourId, p.panel);
    setColour (KeyboardComponentBase::upDownButtonArrowColourId, p.mainText);

    setColour (TooltipWindow::backgroundColourId, p.base);
    setColour (TooltipWindow::outlineColourId, p.surface);
    setColour (TooltipWindow::textColourId, p.mainText);

    setColour (HyperlinkButton::textColourId, findColour (linkColourId));
}

//==============================================================================
void StyleSheet::buildIcons()
{
    using juce::Path;
    const auto& p = palette;
    Path path;

    // Power symbol: an open ring with a bar through its gap.
    path.clear();
    {
        Path ring;
        ring.addCentredArc (10.0f, 11.0f, 8.0f, 8.0f, 0.0f, pi / 6.0f, 2.0f * pi - pi / 6.0f, true);
        addStroked (path, ring, 2.5f);
        addLine (path, 10.0f, 1.5f, 10.0f, 10.0f, 2.5f);
    }
    setIcon (powerOffIcon, path, fixed::grey);
    setIcon (powerOnIcon, path, fixed::gold);

    // Lightning bolt.
    path.clear();
    path.startNewSubPath (12.0f, 0.0f);
    path.lineTo (3.0f, 11.5f);
    path.lineTo (9.0f, 11.5f);
    path.lineTo (6.5f, 20.0f);
    path.lineTo (17.0f, 7.5f);
    path.lineTo (11.0f, 7.5f);
    path.lineTo (13.5f, 0.0f);
    path.closeSubPath();
    setIcon (boltIcon, path, fixed::lightBlue, fixed::lightBlue.withAlpha (0.3f), 2.0f);

    // Record: a disc.
    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (recordIcon, path, fixed::darkRed, fixed::darkRed.withAlpha (0.5f), 4.0f);
    setIcon (recordRingIcon, path, fixed::darkRed, fixed::red, 4.0f);

    // Layers: a rhombus with two chevrons stacked below it.
    path.clear();
    path.startNewSubPath (10.0f, 0.0f);
    path.lineTo (20.0f, 5.0f);
    path.lineTo (10.0f, 10.0f);
    path.lineTo (0.0f, 5.0f);
    path.closeSubPath();
    addPolyline (path, { { 1.0f, 9.5f }, { 10.0f, 14.0f }, { 19.0f, 9.5f } }, 1.5f);
    addPolyline (path, { { 1.0f, 14.0f }, { 10.0f, 18.5f }, { 19.0f, 14.0f } }, 1.5f);
    setIcon (layersIcon, path, fixed::darkRed, fixed::red.withAlpha (0.5f), 2.0f);

    // Play: a triangle pointing right.
    path.clear();
    path.addTriangle (2.0f, 0.0f, 18.0f, 10.0f, 2.0f, 20.0f);
    setIcon (playIcon, path, fixed::green, fixed::darkGreen, 3.0f);
    setIcon (playLitIcon, path, fixed::green, fixed::lightGreen, 3.0f);

    // Stop: a square.
    path.clear();
    path.addRectangle (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (stopIcon, path, fixed::blue, fixed::darkBlue, 3.0f);
    setIcon (stopLitIcon, path, fixed::skyBlue, fixed::blue, 3.0f);

    // Close: two strokes that enclose no area; only a wide outline shows.
    path.clear();
    path.startNewSubPath (0.0f, 0.0f);
    path.lineTo (20.0f, 20.0f);
    path.startNewSubPath (20.0f, 0.0f);
    path.lineTo (0.0f, 20.0f);
    setIcon (closeIcon, path, p.mainText);
    closeIcon.setStrokeType (juce::PathStrokeType (6.0f));

    // Loop: a disc with a small wedge on either side.
    path.clear();
    path.addEllipse (4.0f, 4.0f, 12.0f, 12.0f);
    path.addTriangle (0.0f, 10.0f, 4.5f, 5.5f, 4.5f, 14.5f);
    path.addTriangle (20.0f, 10.0f, 15.5f, 5.5f, 15.5f, 14.5f);
    setIcon (loopIcon, path, p.mainText);
    setIcon (loopLitIcon, path, fixed::yellowGreen);

    // Mute: a ring crossed by a diagonal bar.
    path.clear();
    {
        Path ring;
        ring.addEllipse (2.0f, 2.0f, 16.0f, 16.0f);
        addStroked (path, ring, 3.0f);
        addLine (path, 4.5f, 15.5f, 15.5f, 4.5f, 3.0f);
    }
    setIcon (muteIcon, path, p.mainText);
    setIcon (muteOnIcon, path, fixed::red);

    // Window: a square frame with a smaller square inside.
    path.clear();
    {
        Path frame;
        frame.addRectangle (1.0f, 1.0f, 18.0f, 18.0f);
        addStroked (path, frame, 2.0f, juce::PathStrokeType::square);
        path.addRectangle (6.0f, 6.0f, 8.0f, 8.0f);
    }
    setIcon (windowIcon, path, p.mainText);

    // Speaker: a cone with two sound waves.
    path.clear();
    path.startNewSubPath (0.0f, 7.0f);
    path.lineTo (5.0f, 7.0f);
    path.lineTo (11.0f, 2.0f);
    path.lineTo (11.0f, 18.0f);
    path.lineTo (5.0f, 13.0f);
    path.lineTo (0.0f, 13.0f);
    path.closeSubPath();
    {
        Path waves;
        waves.addCentredArc (11.0f, 10.0f, 4.0f, 4.0f, 0.0f, pi * 0.25f, pi * 0.75f, true);
        waves.addCentredArc (11.0f, 10.0f, 8.0f, 8.0f, 0.0f, pi * 0.25f, pi * 0.75f, true);
        addStroked (path, waves, 1.5f);
    }
    setIcon (speakerIcon, path, fixed::salmon, fixed::salmon.withBrightness (0.5f), 1.5f);

    // Plus.
    path.clear();
    path.addRectangle (8.0f, 0.0f, 4.0f, 20.0f);
    path.addRectangle (0.0f, 8.0f, 20.0f, 4.0f);
    setIcon (plusIcon, path, p.mainText);

    // Loop mode: a tall tapering outline crossed by a diagonal line.
    path.clear();
    {
        Path taper;
        taper.startNewSubPath (5.0f, 1.0f);
        taper.lineTo (15.0f, 1.0f);
        taper.lineTo (12.0f, 19.0f);
        taper.lineTo (8.0f, 19.0f);
        taper.closeSubPath();
        addStroked (path, taper, 1.5f);
        addLine (path, 3.0f, 16.0f, 17.0f, 4.0f, 1.5f);
    }
    setIcon (loopModeIcon, path, fixed::gold, fixed::gold.withAlpha (0.5f), 1.33f);

    // Pin: a vertical line (a thin bar, padded to a square so it is not stretched when fitted).
    path.clear();
    path.addRectangle (9.25f, 0.0f, 1.5f, 20.0f);
    path.startNewSubPath (0.0f, 0.0f);
    path.startNewSubPath (20.0f, 20.0f);
    setIcon (pinIcon, path, fixed::silver);

    // Padlock: body and shackle.
    path.clear();
    path.addRoundedRectangle (2.0f, 9.0f, 16.0f, 11.0f, 2.0f);
    {
        Path shackle;
        shackle.startNewSubPath (5.5f, 10.0f);
        shackle.lineTo (5.5f, 6.0f);
        shackle.addCentredArc (10.0f, 6.0f, 4.5f, 4.5f, 0.0f, -pi * 0.5f, pi * 0.5f);
        shackle.lineTo (14.5f, 10.0f);
        addStroked (path, shackle, 2.5f, juce::PathStrokeType::butt);
    }
    setIcon (lockIcon, path, fixed::gold, fixed::gold.withAlpha (0.5f), 2.0f);

    // Link: a push-pin on a short stem.
    path.clear();
    path.addEllipse (5.0f, 0.0f, 10.0f, 7.0f);
    path.addRectangle (7.0f, 5.0f, 6.0f, 6.0f);
    path.addRoundedRectangle (3.0f, 10.5f, 14.0f, 2.5f, 1.0f);
    path.addRectangle (9.25f, 12.5f, 1.5f, 7.5f);
    setIcon (linkIcon, path, fixed::white);

    // MIDI sources.
    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    setIcon (velocityIcon, path, fixed::white);

    path.clear();
    path.addRectangle (0.0f, 16.0f, 20.0f, 4.0f);
    path.addArrow ({ 10.0f, 0.0f, 10.0f, 15.0f }, 3.0f, 9.0f, 6.0f);
    setIcon (aftertouchIcon, path, fixed::white);

    path.clear();
    path.addArrow ({ 10.0f, 10.0f, 0.0f, 10.0f }, 3.0f, 9.0f, 6.0f);
    path.addArrow ({ 10.0f, 10.0f, 20.0f, 10.0f }, 3.0f, 9.0f, 6.0f);
    setIcon (mpeXIcon, path, fixed::white);

    path.clear();
    path.addArrow ({ 10.0f, 10.0f, 10.0f, 0.0f }, 3.0f, 9.0f, 6.0f);
    path.addArrow ({ 10.0f, 10.0f, 10.0f, 20.0f }, 3.0f, 9.0f, 6.0f);
    setIcon (mpeYIcon, path, fixed::white);

    path.clear();
    path.addEllipse (0.0f, 13.0f, 9.0f, 7.0f);
    path.addRectangle (7.5f, 0.0f, 1.5f, 16.5f);
    {
        Path flag;
        flag.startNewSubPath (8.5f, 0.5f);
        flag.quadraticTo (16.0f, 4.0f, 13.5f, 10.0f);
        addStroked (path, flag, 2.0f);
    }
    setIcon (noteIcon, path, fixed::white);

    path.clear();
    path.addEllipse (0.0f, 0.0f, 20.0f, 20.0f);
    path.addEllipse (6.0f, 6.0f, 8.0f, 8.0f); // the hole keeps it apart from the velocity disc
    path.setUsingNonZeroWinding (false);
    setIcon (releaseIcon, path, fixed::white);
    path.setUsingNonZeroWinding (true);

    // Envelope: attack, decay, sustain and release.
    path.clear();
    addPolyline (path, { { 0.0f, 19.0f }, { 4.0f, 1.0f }, { 9.0f, 8.0f }, { 15.0f, 8.0f }, { 20.0f, 19.0f } }, 1.5f);
    setIcon (envelopeIcon, path, fixed::orange);

    // Sine: one period of amplitude 10 over 20 units; the empty sub-paths widen the bounds to
    // +-12 so a fitted sine keeps a margin above and below.
    path.clear();
    path.startNewSubPath (0.0f, 0.0f);
    for (int k = 0; k <= 20; ++k)
        path.lineTo ((float) k, 10.0f * std::sin ((float) k * pi / 10.0f));
    path.startNewSubPath (0.0f, 12.0f);
    path.startNewSubPath (0.0f, -12.0f);
    setIcon (sineIcon, path, fixed::white, juce::Colours::transparentBlack, 1.5f);

    // Chain: two links joined by a diagonal.
    path.clear();
    {
        Path links;
        links.addRoundedRectangle (1.0f, 6.5f, 9.0f, 7.0f, 3.5f);
        links.addRoundedRectangle (10.0f, 6.5f, 9.0f, 7.0f, 3.5f);
        addStroked (path, links, 2.0f);
        addLine (path, 6.0f, 10.0f, 14.0f, 10.0f, 2.0f);
        path.applyTransform (juce::AffineTransform::rotation (-pi * 0.25f, 10.0f, 10.0f));
    }
    setIcon (chainIcon, path, fixed::lightBlue.withMultipliedBrightness (1.2f));

    // Bars of a bar chart.
    path.clear();
    path.addRectangle (0.0f, 10.0f, 4.0f, 10.0f);
    path.addRectangle (5.3f, 4.0f, 4.0f, 16.0f);
    path.addRectangle (10.6f, 12.0f, 4.0f, 8.0f);
    path.addRectangle (16.0f, 7.0f, 4.0f, 13.0f);
    setIcon (barsIcon, path, fixed::lightGreen, fixed::green, 1.0f);

    // Jagged line.
    path.clear();
    addPolyline (path, { { 0.0f, 15.0f }, { 4.0f, 5.0f }, { 8.0f, 12.0f }, { 12.0f, 2.0f }, { 16.0f, 14.0f }, { 20.0f, 8.0f } }, 1.5f);
    setIcon (jaggedLineIcon, path, fixed::lightGrey.withAlpha (0.8f));
}

juce::Array<juce::DrawablePath*> StyleSheet::getAllIcons()
{
    return { &powerOffIcon, &powerOnIcon, &boltIcon, &recordIcon, &recordRingIcon, &layersIcon,
             &playIcon, &playLitIcon, &stopIcon, &stopLitIcon, &closeIcon, &loopIcon, &loopLitIcon,
             &muteIcon, &muteOnIcon, &windowIcon, &speakerIcon, &plusIcon, &loopModeIcon, &pinIcon,
             &lockIcon, &linkIcon, &velocityIcon, &aftertouchIcon, &mpeXIcon, &mpeYIcon, &noteIcon,
             &releaseIcon, &envelopeIcon, &sineIcon, &chainIcon, &barsIcon, &jaggedLineIcon };
}

const juce::DrawablePath* StyleSheet::getModTypeIcon (int modType) const noexcept
{
    switch (modType)
    {
        case 0:  return &plusIcon;        // plain modulator
        case 1:  return &sineIcon;        // LFO
        case 2:  return &jaggedLineIcon;  // ENV
        case 3:  return &envelopeIcon;    // ADSR
        case 4:  return &barsIcon;        // SEQ
        case 5:  return &powerOnIcon;     // META
        case 6:  return &jaggedLineIcon;  // CURVE
        case 7:  return &powerOffIcon;    // MIDI
        case 8:  return &speakerIcon;     // AUDIO
        default: return nullptr;
    }
}

const juce::DrawablePath& StyleSheet::getIconDrawable (IconRole role) const noexcept
{
    switch (role)
    {
        case IconRole::powerOn:          return powerOnIcon;
        case IconRole::powerOff:         return powerOffIcon;
        case IconRole::live:             return boltIcon;
        case IconRole::record:           return recordIcon;
        case IconRole::recordOn:         return recordRingIcon;
        case IconRole::play:             return playIcon;
        case IconRole::playOn:           return playLitIcon;
        case IconRole::stop:             return stopIcon;
        case IconRole::stopOn:           return stopLitIcon;
        case IconRole::stack:            return layersIcon;
        case IconRole::sliceTrigger:     return powerOffIcon;
        case IconRole::syncLock:         return lockIcon;
        case IconRole::mute:             return muteIcon;
        case IconRole::muteOn:           return muteOnIcon;
        case IconRole::sync:             return loopModeIcon;
        case IconRole::curveLoopOn:      return loopLitIcon;
        case IconRole::enable:           return powerOffIcon;
        case IconRole::clear:            return closeIcon;
        case IconRole::link:             return linkIcon;
        case IconRole::pin:              return pinIcon;
        case IconRole::showLinks:        return chainIcon;
        case IconRole::add:              return plusIcon;
        case IconRole::velocity:         return velocityIcon;
        case IconRole::aftertouch:       return aftertouchIcon;
        case IconRole::mpeX:             return mpeXIcon;
        case IconRole::mpeY:             return mpeYIcon;
        case IconRole::note:             return noteIcon;
        case IconRole::release:          return releaseIcon;
        case IconRole::adsr:             return envelopeIcon;
        case IconRole::lfo:              return sineIcon;
        case IconRole::audio:            return speakerIcon;
        case IconRole::envelopeFollower: return jaggedLineIcon;
        case IconRole::sequence:         return barsIcon;
        case IconRole::window:           return windowIcon;
        case IconRole::loop:             return loopIcon;
    }

    return plusIcon;
}

juce::Path StyleSheet::getIcon (IconRole role) const
{
    return getIconDrawable (role).getPath();
}

//==============================================================================
void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                       bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    ::drawButtonBackground (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& button,
                                     bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The button shows its images itself; there is no text label.
    ::drawButtonBackground (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown, button.getToggleState());
}
