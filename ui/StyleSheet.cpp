/*
 * Turns one seed colour into the colours and icons that the whole interface draws with, and
 * supplies its fonts. makePalette() derives a small set of related shades, setColourScheme()
 * stores them under the program's own colour ids and in the V4 scheme, then applyJuceColourIds()
 * spreads them over JUCE's widget ids. That order matters, as the later steps read what the
 * earlier ones stored. The typefaces are independent of the colours and are shared by all style
 * sheets alive at once. Icons are looked up by role or modulator type, or listed as a whole beside
 * their names.
 */
#include "ui/StyleSheet.h"

#include <GrooveLatheResources.h>
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
    namespace fixed
    {
        // Opaque colours that do not move with the seed. Goldenrod and linkBase are only mixed
        // into other colours here, and skyBlue is only the starting point of the default seed.
        const juce::Colour goldenrod (0xffdaa520);
        const juce::Colour white     (0xffffffff);
        const juce::Colour red       (0xffff0000);
        const juce::Colour green     (0xff008000);
        const juce::Colour blue      (0xff0000ff);
        const juce::Colour grey      (0xff808080);
        const juce::Colour yellow    (0xffffff00);
        const juce::Colour lightBlue (0xffadd8e6);
        const juce::Colour skyBlue   (0xff87ceeb);
        const juce::Colour orangeRed (0xffff4500);
        const juce::Colour linkBase  (0xffaaaaee);
    }

    // Remembers the shared typefaces without owning them. Because the pointer is weak, the fonts
    // go with their last user and are not kept until the static holder is destroyed at exit.
    struct TypefaceHolder
    {
        juce::SpinLock lock;
        std::weak_ptr<StyleSheet::Typefaces> current;
    };

    TypefaceHolder& getTypefaceHolder()
    {
        // Built on the first call, which C++ makes thread-safe, so the holder is ready however
        // early the first style sheet is made.
        static TypefaceHolder holder;
        return holder;
    }
}

//==============================================================================
StyleSheet::Typefaces::Typefaces()
    : semiBold (juce::Typeface::createSystemTypefaceFor (BinaryData::PoppinsSemiBold_ttf,
                                                          (size_t) BinaryData::PoppinsSemiBold_ttfSize)),
      semiBoldItalic (juce::Typeface::createSystemTypefaceFor (BinaryData::PoppinsSemiBoldItalic_ttf,
                                                                (size_t) BinaryData::PoppinsSemiBoldItalic_ttfSize))
{
}

// Hands out the live pair of typefaces, or loads a new one when nobody holds it. With two style
// sheets the fonts are loaded once; when both have gone, a third loads them again. The caller must
// keep the returned pointer, since the holder's weak one does not keep the pair alive.
std::shared_ptr<StyleSheet::Typefaces> StyleSheet::getSharedTypefaces()
{
    auto& holder = getTypefaceHolder();
    // Covers both the check and the creation: otherwise two threads could each find the pointer
    // expired and each load a pair.
    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto live = holder.current.lock())
        return live;

    auto created = std::make_shared<Typefaces>();
    holder.current = created;
    return created;
}

// Chooses by slant alone. The family name and weight asked for are ignored, so "Bold" and
// "Regular" both give the upright semi-bold, while "Bold Italic" gives the italic one.
juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    const auto style = font.getTypefaceStyle();

    if (style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique"))
        return typefaces->semiBoldItalic;

    return typefaces->semiBold;
}

juce::Font StyleSheet::getBodyFont()
{
    // The kerning factor is a share of the font height, so each character gets 12 * 0.075 = 0.9
    // units of extra space.
    return juce::Font (12.0f).withExtraKerningFactor (0.075f);
}

// These three ignore the size of the widget they are asked for, so menus, combo boxes and labels
// share one text size; only text buttons scale theirs.
juce::Font StyleSheet::getPopupMenuFont()                  { return getBodyFont(); }
juce::Font StyleSheet::getComboBoxFont (juce::ComboBox&)   { return getBodyFont(); }
juce::Font StyleSheet::getLabelFont (juce::Label&)         { return getBodyFont(); }

juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // Text takes 70% of the button height up to a ceiling of 16: a 20 pixel button gets 14, while
    // one of 30 would get 21 and is held at 16.
    return juce::Font (juce::jmin (0.7f * (float) buttonHeight, 16.0f));
}

//==============================================================================
StyleSheet::StyleSheet()
    : typefaces (getSharedTypefaces())
{
    // The base class constructor has already filled in its own widget colours by now, so the ones
    // set here replace them.
    setColourScheme (getDefaultSeed());
    setDefaultSansSerifTypeface (typefaces->semiBold);
}

// Gives up this sheet's share of the typefaces; they are freed if it was the last one.
StyleSheet::~StyleSheet() = default;

juce::Colour StyleSheet::getDefaultSeed()
{
    // Keeps the hue of sky blue but lowers brightness from about 0.92 to 0.1 and saturation from
    // about 0.43 to 0.25. The result is nearly black, so makePalette() takes its dark branch.
    return fixed::skyBlue.withBrightness (0.1f).withSaturation (0.25f);
}

// Works out every shade from the seed and touches no member, so the same seed gives the same
// palette. The order of the steps counts: brightness steps first, then the text, then saturation
// and hue, and last the accent and the blends that need both text and accent.
StyleSheet::Palette StyleSheet::makePalette (juce::Colour seedColour)
{
    Palette p;
    // Any transparency of the seed is dropped, or it would carry over into every shade derived
    // from it.
    p.seed = p.seedCopy = seedColour.withAlpha (1.0f);

    const float v = p.seed.getBrightness();
    const float s = p.seed.getSaturation();

    // Bright seeds step darker from base to hover and dark seeds step brighter, so in both cases
    // surfaces and hover states move away from the background.
    if (v >= 0.5f)
    {
        // Squeezes brightness from 0.5..1 into 0.5..0.665, so a very bright seed does not give a
        // glaring background. A seed at 0.9 gives a base of 0.632, a panel near 0.57, a surface
        // near 0.46 and a hover near 0.33.
        p.base    = p.seed.withBrightness ((v - 0.5f) * 0.33f + 0.5f);
        // Deep is far darker than the other shades here, at 30% of the base, so fields filled with
        // it stand out on a bright scheme.
        p.deep    = p.base.withMultipliedBrightness (0.3f);
        p.panel   = p.base.darker (0.1f);
        p.surface = p.panel.darker (0.25f);
        p.hover   = p.surface.darker (0.4f);
    }
    else
    {
        // Squeezes brightness from 0..0.5 into 0.1..0.25, so even a black seed leaves room for a
        // darker deep shade. A seed at 0.1 gives a base of 0.13, a deep near 0.10, a panel near
        // 0.21, a surface near 0.37 and a hover near 0.42.
        p.base    = p.seed.withBrightness (v * 0.3f + 0.1f);
        p.deep    = p.base.darker (0.25f);
        p.panel   = p.base.brighter (0.1f);
        p.surface = p.panel.brighter (0.25f);
        p.hover   = p.surface.brighter (0.1f);
    }

    // Text is taken from the surface shade before the shades get their own saturation and hue.
    p.mainText = p.secondaryText = p.surface.withLightness (0.95f).withAlpha (0.9f);

    // brighter() mixes in white and so drains saturation; setting it from the seed's own value
    // undoes that. With s at 0.25, hover gets 0.25, surface and panel 0.2, base and deep 0.15. A
    // grey seed, with s at 0, keeps them all grey.
    p.hover   = p.hover.withSaturation (s);
    // Hue is counted in full turns: 0.02 is 7.2 degrees and 0.04 is 14.4, so the backgrounds drift
    // slightly from the hue of the hover shade.
    p.surface = p.surface.withSaturation (s * 0.8f).withRotatedHue (0.02f);
    p.panel   = p.panel.withSaturation (s * 0.8f).withRotatedHue (0.02f);
    p.base    = p.base.withSaturation (s * 0.6f).withRotatedHue (0.04f);
    p.deep    = p.deep.withSaturation (s * 0.6f).withRotatedHue (0.04f);

    // Half a turn gives the opposite hue. Saturation is held to at least 0.5, so the muted default
    // seed, and even a grey one, still gets a coloured accent; the 15% of goldenrod then warms it.
    p.accent = p.seed.withRotatedHue (0.5f)
                     .withSaturation (juce::jlimit (0.5f, 1.0f, s))
                     .withBrightness (0.8f)
                     .interpolatedWith (fixed::goldenrod, 0.15f);

    // The number is the accent's share: blend25 is three quarters main text and one quarter
    // accent.
    p.blend25 = p.mainText.interpolatedWith (p.accent, 0.25f);
    p.blend50 = p.mainText.interpolatedWith (p.accent, 0.5f);
    p.blend75 = p.mainText.interpolatedWith (p.accent, 0.75f);

    // Taken last because surface was changed again after its first assignment; an earlier copy
    // would hold the shade before its saturation and hue were set.
    p.mainTextCopy = p.mainText;
    p.surfaceCopy = p.surface;
    return p;
}

// Can be called again at any time to change the whole scheme. The palette member has to be
// replaced first, because applyJuceColourIds() reads that member and not the seed.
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
    // Links stay bluish for every seed and take only 30% of the main text colour.
    setColour (linkColourId,          fixed::linkBase.interpolatedWith (p.mainText, 0.3f));
    setColour (deepColourId,          p.deep);
    setColour (redColourId,           fixed::red);
    setColour (orangeRedColourId,     fixed::orangeRed);
    setColour (greenColourId,         fixed::green);
    setColour (blueColourId,          fixed::blue);
    setColour (greyColourId,          fixed::grey);
    setColour (muteColourId,          fixed::yellow);
    setColour (soloColourId,          fixed::lightBlue);
    // The wash is a see-through layer to paint over something else, while the tint below it is a
    // pale version of blend50 that keeps that blend's alpha.
    setColour (accentWashColourId,    p.blend25.withAlpha (0.15f));
    setColour (accentTintColourId,    p.blend50.withLightness (0.9f));
    setColour (panelShadowColourId,   p.panel.darker (0.4f));

    // Only the entries of the V4 scheme change; re-running its colour initialisation would
    // overwrite the widget ids set below.
    auto& scheme = getCurrentColourScheme();
    // The scheme is held by reference, so these calls change the one V4 keeps; on a copy they
    // would be lost. Popup menus also have ids of their own, which applyJuceColourIds() sets to
    // the deep shade.
    scheme.setUIColour (ColourScheme::windowBackground, p.base);
    scheme.setUIColour (ColourScheme::widgetBackground, p.base);
    scheme.setUIColour (ColourScheme::menuText, p.mainText);
    scheme.setUIColour (ColourScheme::defaultText, fixed::yellow);
    scheme.setUIColour (ColourScheme::defaultFill, fixed::green);
    scheme.setUIColour (ColourScheme::menuBackground, fixed::green);

    buildIcons();
    applyJuceColourIds();
}

// Maps the palette onto JUCE's widget ids. Ids that are not listed keep the colour the base class
// gave them. It relies on the palette and linkColourId being set already, so it belongs at the end
// of setColourScheme().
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
    // withAlpha() replaces the text's alpha of 0.9 and does not multiply it. Selected text keeps
    // its normal colour, so this wash alone marks the selection.
    setColour (TextEditor::highlightColourId, p.mainText.withAlpha (0.4f));
    setColour (TextEditor::highlightedTextColourId, p.mainText);
    setColour (TextEditor::outlineColourId, p.surface);
    setColour (TextEditor::focusedOutlineColourId, p.hover);

    setColour (ListBox::backgroundColourId, p.deep);
    setColour (ListBox::outlineColourId, p.hover);
    setColour (ListBox::textColourId, p.mainText);

    setColour (FileChooserDialogBox::titleTextColourId, p.mainText);

    setColour (TreeView::backgroundColourId, p.panel);
    // The panel hue already lies 0.02 past the seed's. Odd rows go on to 0.04 and even rows return
    // to the seed's own hue, so neighbouring rows differ in tint at the same brightness.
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
    // Thumb and track get fixed brightness values, so they stay visible against the deep
    // background for dark and bright seeds alike.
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
    // The main text is already at about 0.95 brightness or more, so the factor of 1.3 simply takes
    // it to the full 1.
    setColour (TextButton::textColourOnId, p.mainText.withMultipliedBrightness (1.3f));

    // Fixed brightness again: white keys stay light and black keys dark whatever the seed, which
    // gives them only its tint.
    setColour (MidiKeyboardComponent::whiteNoteColourId, p.surface.withBrightness (0.75f));
    setColour (MidiKeyboardComponent::blackNoteColourId, p.surface.withBrightness (0.1f));
    setColour (MidiKeyboardComponent::shadowColourId, p.deep.withAlpha (0.5f));
    setColour (MidiKeyboardComponent::keySeparatorLineColourId, p.deep.withAlpha (0.5f));
    // The overlays share one colour and differ in strength, so a held key stands out more than one
    // under the mouse.
    setColour (MidiKeyboardComponent::keyDownOverlayColourId, p.accent.withAlpha (0.7f));
    setColour (MidiKeyboardComponent::mouseOverKeyOverlayColourId, p.accent.withAlpha (0.4f));
    setColour (KeyboardComponentBase::upDownButtonBackgroundColourId, p.panel);
    setColour (KeyboardComponentBase::upDownButtonArrowColourId, p.mainText);

    setColour (TooltipWindow::backgroundColourId, p.base);
    setColour (TooltipWindow::outlineColourId, p.surface);
    setColour (TooltipWindow::textColourId, p.mainText);

    // Read back through findColour(), so linkColourId must have been set before this runs.
    setColour (HyperlinkButton::textColourId, findColour (linkColourId));
}

// Returns the address of the icon itself, so the caller must not delete it. Numbers outside 0 to 8
// give null, which the caller has to check for. Types 2 and 6 share one icon, so the icon does not
// identify the type.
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

// Several roles may share a drawable: powerOff, sliceTrigger and enable all give powerOffIcon, so
// changing that icon changes all three. The switch has no default, which lets a compiler warn when
// a new role is not handled.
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

    // Reached only by a value that matches no case; unlike getModTypeIcon(), this always has
    // something to return.
    return plusIcon;
}

// Gives a copy of the outline alone, without the drawable's fill, so the caller can scale or move
// it without changing the shared icon.
juce::Path StyleSheet::getIcon (IconRole role) const
{
    return getIconDrawable (role).getPath();
}

// The array holds plain pointers to the icons and owns nothing. Its order must match
// getIconNames() entry for entry: index 0 is powerOffIcon and index 24 is closeIcon in both.
juce::Array<juce::DrawablePath*> StyleSheet::getAllIcons()
{
    return { &powerOffIcon, &powerOnIcon, &boltIcon, &recordIcon, &recordRingIcon,
             &bigDiscIcon, &bigDiscOnIcon, &layersIcon, &playIcon, &pauseIcon,
             &playLitIcon, &playDisabledIcon, &targetIcon, &stopIcon, &crossIcon,
             &skipForwardIcon, &skipBackIcon, &stopLitIcon, &trayUpIcon, &trayDownIcon,
             &folderPlusIcon, &shareIcon, &trayTurnedIcon, &trayTurnedTwiceIcon, &closeIcon,
             &loopDarkIcon, &loopIcon, &loopLitIcon, &ringsWhiteIcon, &ringsIcon,
             &ringsLitIcon, &muteIcon, &muteOnIcon, &rampIcon, &rampLitIcon,
             &invertIcon, &chevronsRightIcon, &chevronsRightLitIcon, &chevronsLeftIcon, &chevronsLeftLitIcon,
             &windowIcon, &listIcon, &listLitIcon, &layoutIcon, &keyboardIcon,
             &menuIcon, &copyIcon, &copyLitIcon, &arrowUpIcon, &arrowRightIcon,
             &arrowUpLitIcon, &arrowDownIcon, &arrowDownLitIcon, &homeIcon, &homeLitIcon,
             &globeIcon, &globeLitIcon, &heptagonIcon, &stepsIcon, &speakerIcon,
             &gridIcon, &plusIcon, &smallCrossIcon, &diagonalArrowIcon, &folderIcon,
             &documentIcon, &loopModeIcon, &pinIcon, &lockIcon, &linkIcon,
             &velocityIcon, &aftertouchIcon, &mpeXIcon, &mpeYIcon, &noteIcon,
             &releaseIcon, &dollarIcon, &tickIcon, &searchIcon, &zoomInIcon,
             &cameraIcon, &cloudIcon, &boxIcon, &userIcon, &envelopeIcon,
             &mixerIcon, &noiseIcon, &sineIcon, &swatchIcon, &dialIcon,
             &chainIcon, &refreshIcon, &barsIcon, &jaggedLineIcon, &modsIcon,
             &fallShapeIcon, &riseShapeIcon, &bumpShapeIcon, &dipShapeIcon, &dropTurnedShapeIcon,
             &dropShapeIcon, &bumpDipShapeIcon, &bumpArrowsShapeIcon, &dipArrowsShapeIcon, &bumpDipArrowsShapeIcon };
}

// Names for the entries of getAllIcons(), paired by index only. An icon added, removed or moved in
// one list needs the same change in the other, or every later name lands on the wrong icon.
juce::StringArray StyleSheet::getIconNames()
{
    return { "powerOffIcon", "powerOnIcon", "boltIcon", "recordIcon",
             "recordRingIcon", "bigDiscIcon", "bigDiscOnIcon", "layersIcon",
             "playIcon", "pauseIcon", "playLitIcon", "playDisabledIcon",
             "targetIcon", "stopIcon", "crossIcon", "skipForwardIcon",
             "skipBackIcon", "stopLitIcon", "trayUpIcon", "trayDownIcon",
             "folderPlusIcon", "shareIcon", "trayTurnedIcon", "trayTurnedTwiceIcon",
             "closeIcon", "loopDarkIcon", "loopIcon", "loopLitIcon",
             "ringsWhiteIcon", "ringsIcon", "ringsLitIcon", "muteIcon",
             "muteOnIcon", "rampIcon", "rampLitIcon", "invertIcon",
             "chevronsRightIcon", "chevronsRightLitIcon", "chevronsLeftIcon", "chevronsLeftLitIcon",
             "windowIcon", "listIcon", "listLitIcon", "layoutIcon",
             "keyboardIcon", "menuIcon", "copyIcon", "copyLitIcon",
             "arrowUpIcon", "arrowRightIcon", "arrowUpLitIcon", "arrowDownIcon",
             "arrowDownLitIcon", "homeIcon", "homeLitIcon", "globeIcon",
             "globeLitIcon", "heptagonIcon", "stepsIcon", "speakerIcon",
             "gridIcon", "plusIcon", "smallCrossIcon", "diagonalArrowIcon",
             "folderIcon", "documentIcon", "loopModeIcon", "pinIcon",
             "lockIcon", "linkIcon", "velocityIcon", "aftertouchIcon",
             "mpeXIcon", "mpeYIcon", "noteIcon", "releaseIcon",
             "dollarIcon", "tickIcon", "searchIcon", "zoomInIcon",
             "cameraIcon", "cloudIcon", "boxIcon", "userIcon",
             "envelopeIcon", "mixerIcon", "noiseIcon", "sineIcon",
             "swatchIcon", "dialIcon", "chainIcon", "refreshIcon",
             "barsIcon", "jaggedLineIcon", "modsIcon", "fallShapeIcon",
             "riseShapeIcon", "bumpShapeIcon", "dipShapeIcon", "dropTurnedShapeIcon",
             "dropShapeIcon", "bumpDipShapeIcon", "bumpArrowsShapeIcon", "dipArrowsShapeIcon",
             "bumpDipArrowsShapeIcon" };
}
