#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The program's look-and-feel.

    The whole interface is coloured from one seed colour: setColourScheme turns the seed into a
    palette, publishes it under the program's own colour ids 10000..10034 and the JUCE widget ids,
    and rebuilds the icons, some of which are drawn in palette colours.

    Icons are public DrawablePath members named after what they show; callers copy them (as button
    images, or just their paths into parameter value objects) and fit them into a rectangle. Nobody
    changes a member.

    All text is set in two embedded faces (semi-bold and its italic), loaded once and shared by every
    StyleSheet alive; whatever font a component asks for, only its height, italic style and kerning
    make a difference.
*/
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    enum ColourIds
    {
        baseColourId          = 10000,
        panelColourId         = 10001,
        hoverColourId         = 10002,
        accentColourId        = 10005,
        mainTextColourId      = 10006,
        secondaryTextColourId = 10007,
        blend25ColourId       = 10008,
        blend50ColourId       = 10009,
        blend75ColourId       = 10010,
        panelShadowColourId   = 10017,
        surfaceColourId       = 10020,
        seedColourId          = 10021,
        linkColourId          = 10023,
        redColourId           = 10024,
        greenColourId         = 10025,
        blueColourId          = 10026,
        greyColourId          = 10027,
        muteColourId          = 10028,
        soloColourId          = 10029,
        orangeRedColourId     = 10030,
        accentWashColourId    = 10031,
        accentTintColourId    = 10032,
        whiteColourId         = 10033,
        deepColourId          = 10034
    };

    /** The colours derived from one seed. */
    struct Palette
    {
        juce::Colour seedCopy, seed, base, deep, panel, surface, hover, accent,
                     mainText, secondaryText, blend25, blend50, blend75, mainTextCopy, surfaceCopy;
    };

    /** The two embedded faces, shared by every StyleSheet alive. */
    struct Typefaces
    {
        Typefaces();

        juce::Typeface::Ptr semiBold;
        juce::Typeface::Ptr semiBoldItalic;

        JUCE_DECLARE_NON_COPYABLE (Typefaces)
    };

    StyleSheet();
    ~StyleSheet() override;

    //==============================================================================
    /** Derives the palette of a seed; pure. The seed's alpha is ignored. */
    static Palette makePalette (juce::Colour seed);

    /** The seed every new style sheet starts from: sky blue, very dark and desaturated. */
    static juce::Colour getDefaultSeed();

    /** Replaces the whole scheme: palette, colour ids, icons and JUCE widget colours.
        Components are not notified; the caller sends sendLookAndFeelChange to its top level. */
    void setColourScheme (juce::Colour seed);

    /** Last step of setColourScheme: the JUCE widget colour ids from the palette. */
    void applyJuceColourIds();

    /** Rebuilds every icon from the current palette and colour ids (only setColourScheme calls it). */
    void buildIcons();

    const Palette& getPalette() const noexcept { return palette; }

    //==============================================================================
    /** The live pair of faces, loaded from the embedded resources when none is alive. Any thread. */
    static std::shared_ptr<Typefaces> getSharedTypefaces();

    /** The faces this style sheet holds. */
    const std::shared_ptr<Typefaces>& getTypefaces() const noexcept { return typefaces; }

    /** Plain, height 12, extra kerning 0.075: labels, combo boxes and menus. */
    static juce::Font getBodyFont();

    /** The text of a tooltip as laid out: a first line (before a line break) as a bold white
        heading over the rest in light grey; a text without a line break all in white. */
    static juce::AttributedString makeTooltipText (const juce::String& text);

    /** Whether a label's text must be masked: a password is never drawn as text. */
    static bool isPasswordLabel (const juce::Label& label);

    //==============================================================================
    /** The icon standing for a modulator type (0..8); ENV and CURVE share one; null for others. */
    const juce::DrawablePath* getModTypeIcon (int modType) const noexcept;

    /** The roles in which the rest of the program uses icons; each maps onto one icon member. */
    enum class IconRole
    {
        powerOn, powerOff, live, record, recordOn, play, playOn, stop, stopOn, stack,
        sliceTrigger, syncLock, mute, muteOn, sync, curveLoopOn, enable, clear, link, pin,
        showLinks, add, velocity, aftertouch, mpeX, mpeY, note, release, adsr, lfo, audio,
        envelopeFollower, sequence, window, loop
    };

    /** The icon drawable of a role (owned by this style sheet). */
    const juce::DrawablePath& getIconDrawable (IconRole role) const noexcept;

    /** A copy of the path of a role's icon (for parameter value objects, which draw it themselves). */
    juce::Path getIcon (IconRole role) const;

    /** Every icon member, in declaration order, and their member names in the same order. */
    juce::Array<juce::DrawablePath*> getAllIcons();
    static juce::StringArray getIconNames();

    static constexpr int numIcons = 105;

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;
    void playAlertSound() override {}

    int getDefaultScrollbarWidth() override { return 10; }
    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area,
                                   juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderBackground (juce::Graphics&, int x, int y, int width, int height,
                                     float sliderPos, float minSliderPos, float maxSliderPos,
                                     const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawLinearSliderThumb (juce::Graphics&, int x, int y, int width, int height,
                                float sliderPos, float minSliderPos, float maxSliderPos,
                                const juce::Slider::SliderStyle, juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver,
                                bool isMouseDown, int columnFlags) override;

    //==============================================================================
    // Written by the editor frame to the processor's settings; the palette does not use them.
    float contrast = 0.0f;
    float saturation = 0.0f;

private:
    std::shared_ptr<Typefaces> typefaces;

public:
    // The icon set, in its fixed order; each in its own coordinates (users fit them, so only
    // proportions matter). Several have no reader yet; they belong to the set all the same.
    juce::DrawablePath powerOffIcon, powerOnIcon, boltIcon, recordIcon, recordRingIcon,
                       bigDiscIcon, bigDiscOnIcon, layersIcon, playIcon, pauseIcon,
                       playLitIcon, playDisabledIcon, targetIcon, stopIcon, crossIcon,
                       skipForwardIcon, skipBackIcon, stopLitIcon, trayUpIcon, trayDownIcon,
                       folderPlusIcon, shareIcon, trayTurnedIcon, trayTurnedTwiceIcon, closeIcon,
                       loopDarkIcon, loopIcon, loopLitIcon, ringsWhiteIcon, ringsIcon,
                       ringsLitIcon, muteIcon, muteOnIcon, rampIcon, rampLitIcon,
                       invertIcon, chevronsRightIcon, chevronsRightLitIcon, chevronsLeftIcon, chevronsLeftLitIcon,
                       windowIcon, listIcon, listLitIcon, layoutIcon, keyboardIcon,
                       menuIcon, copyIcon, copyLitIcon, arrowUpIcon, arrowRightIcon,
                       arrowUpLitIcon, arrowDownIcon, arrowDownLitIcon, homeIcon, homeLitIcon,
                       globeIcon, globeLitIcon, heptagonIcon, stepsIcon, speakerIcon,
                       gridIcon, plusIcon, smallCrossIcon, diagonalArrowIcon, folderIcon,
                       documentIcon, loopModeIcon, pinIcon, lockIcon, linkIcon,
                       velocityIcon, aftertouchIcon, mpeXIcon, mpeYIcon, noteIcon,
                       releaseIcon, dollarIcon, tickIcon, searchIcon, zoomInIcon,
                       cameraIcon, cloudIcon, boxIcon, userIcon, envelopeIcon,
                       mixerIcon, noiseIcon, sineIcon, swatchIcon, dialIcon,
                       chainIcon, refreshIcon, barsIcon, jaggedLineIcon, modsIcon,
                       fallShapeIcon, riseShapeIcon, bumpShapeIcon, dipShapeIcon, dropTurnedShapeIcon,
                       dropShapeIcon, bumpDipShapeIcon, bumpArrowsShapeIcon, dipArrowsShapeIcon, bumpDipArrowsShapeIcon;

private:
    Palette palette {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
