#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class AutoMod;
class MidiParam;
class QM_Slider;
class MySharedData;

/** What a press did to a modulator's links. */
enum class LinkEdit { none, linked, reset, rearmed, removed };

/** True when shift, ctrl or alt is held: presses then toggle links and link mode stays on. */
bool isLinkModifierDown (juce::ModifierKeys mods) noexcept;

/** Whether a parameter can take a modulator at all: an audio-rate modulator only moves parameters
    whose value takes per-sample modulation. */
bool canLinkTo (const AutoMod& mod, const MidiParam& param);

/**
    The one rule by which a press links a parameter to a modulator (message thread). The link goes
    to the parameter's master when it has one. A plain press links at 50 % or resets an existing
    link to 50 %; a press with shift, ctrl or alt removes an existing link, re-arms one whose
    amount is 0, or links at 50 %. The value object's link count follows the links made and
    removed.
*/
LinkEdit toggleModLink (MidiParam* pressed, AutoMod* mod,
                        juce::ModifierKeys mods = juce::ModifierKeys::currentModifiers);

/** A press in link mode on a parameter: links it to the active modulator by the rule above when it
    can take it and, unless a link modifier is held, ends link mode and releases the link button. */
void linkPressedParam (MidiParam* param, AutoMod& active, MySharedData& shared, juce::ModifierKeys mods,
                       juce::Button& linkButton);

/** The first QM_Slider at or above a component; null when none. */
QM_Slider* findEnclosingSlider (juce::Component* c);

//==============================================================================
/** A party to link mode: the modulator tiles and the META and MIDI panels (each a component).
    Each sees every press in the windows that hold them, and while one of them wants it (see
    wantsPressesFromEveryWindow) every press of the process, in the order they registered; the
    first one that takes the press links it and the later ones are told so. */
class LinkModeListener
{
public:
    LinkModeListener();
    virtual ~LinkModeListener();

    /** A press anywhere in the process; true when this listener handled it as a link-mode press.
        alreadyHandled says an earlier listener did, so this one must not link it again. */
    virtual bool handleGlobalPress (const juce::MouseEvent& e, bool alreadyHandled) = 0;

    /** Hands a press to every listener in order, as the desktop does with a real one. */
    static void dispatchPress (const juce::MouseEvent& e);

    /** Whether this party needs presses made in any window of the process, not only its own (while
        link mode is on, a press on a control in another window links it). Asked after each press
        and by pressRoutesChanged. */
    virtual bool wantsPressesFromEveryWindow() const    { return false; }

    /** Tells the presses' routes that a party's wish above changed (message thread). */
    static void pressRoutesChanged();

    static int getNumListeners();

    /** Where presses are taken from now: the whole desktop, or a given window. */
    static bool isListeningOnDesktop();
    static bool isListeningOn (juce::Component& window);
};
