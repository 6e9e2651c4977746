#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's look-and-feel.

    The whole interface is coloured from one seed colour: setColourScheme turns the seed into a
    palette, publishes it under the program's own colour ids 10000..10034 and the JUCE widget ids,
    and rebuilds the icons, some of which are drawn in palette colours.

    Icons are public DrawablePath members named after their role; callers copy them (as button
    images, or just their paths into parameter value objects) and fit them into a rectangle.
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

    StyleSheet();
    ~StyleSheet() override;

    /** Derives the palette of a seed; pure. The seed's alpha is ignored. */
    static Palette makePalette (juce::Colour seed);

    /** The seed every new style sheet starts from: sky blue, very dark and desaturated. */
    static juce::Colour getDefaultSeed();

    /** Replaces the whole scheme: palette, colour ids, icons and JUCE widget colours.
        Components are not notified; the caller sends sendLookAndFeelChange to its top level. */
    void setColourScheme (juce::Colour seed);

    /** Last step of setColourScheme: the JUCE widget colour ids from the palette. */
    void applyJuceColourIds();

    /** Rebuilds every icon from the current palette and colour ids. */
    void buildIcons();

    const Palette& getPalette() const noexcept { return palette; }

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

    //==============================================================================
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void playAlertSound() override {}

    //==============================================================================
    // Written by the editor frame to the processor's settings; the palette does not use them.
    float contrast = 0.0f;
    float saturation = 0.0f;

    // Icons, each in its own coordinates; only proportions matter since users fit them.
    juce::DrawablePath powerOffIcon;       // enable switches (off), "Slice Trigger", MIDI modulators
    juce::DrawablePath powerOnIcon;        // enable switches (on), META modulators
    juce::DrawablePath boltIcon;           // "Live"
    juce::DrawablePath recordIcon;         // "Record"
    juce::DrawablePath recordRingIcon;     // "Record" while on
    juce::DrawablePath layersIcon;         // "Stack"
    juce::DrawablePath playIcon;           // "Launch" and "Play"
    juce::DrawablePath playLitIcon;        // "Launch" and "Play" while on
    juce::DrawablePath stopIcon;           // "Stop"
    juce::DrawablePath stopLitIcon;        // "Stop" while on
    juce::DrawablePath closeIcon;          // clear buttons; outline only
    juce::DrawablePath loopIcon;           // play mode 0
    juce::DrawablePath loopLitIcon;        // CURVE "Loop Mode" while on
    juce::DrawablePath muteIcon;           // mute buttons (off)
    juce::DrawablePath muteOnIcon;         // strip "Mute"
    juce::DrawablePath windowIcon;         // "Desktop" button of floating windows
    juce::DrawablePath speakerIcon;        // AUDIO modulators
    juce::DrawablePath plusIcon;           // add buttons, plain modulators
    juce::DrawablePath loopModeIcon;       // modulator "Sync" switch, one processor switch
    juce::DrawablePath pinIcon;            // pin button of modulator tiles
    juce::DrawablePath lockIcon;           // "Sync Lock"
    juce::DrawablePath linkIcon;           // link button of modulator tiles
    juce::DrawablePath velocityIcon;       // MIDI sources
    juce::DrawablePath aftertouchIcon;
    juce::DrawablePath mpeXIcon;
    juce::DrawablePath mpeYIcon;
    juce::DrawablePath noteIcon;
    juce::DrawablePath releaseIcon;
    juce::DrawablePath envelopeIcon;       // ADSR
    juce::DrawablePath sineIcon;           // LFO
    juce::DrawablePath chainIcon;          // link buttons of META/MIDI panels, show-links of tiles
    juce::DrawablePath barsIcon;           // SEQ
    juce::DrawablePath jaggedLineIcon;     // ENV and CURVE

    /** Every icon member, in declaration order (for code that treats the set as a whole). */
    juce::Array<juce::DrawablePath*> getAllIcons();

private:
    Palette palette {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
