/*
 * Builds the sampler panel once for one player and later points the same children at another. The
 * constructor and setSamplePlayer fetch the same parameters, effect slot, envelope and output
 * node, so a child added to one needs its line in the other. The two text buttons open windows
 * tied to the player rather than to this panel. Null is a valid player throughout: the children
 * are then handed null and the window openers return null.
 */
#include "editor/SamplerControls.h"
#include "editor/CueControlUI.h"
#include "editor/Screen.h"
#include "effects/EffectChainEditor.h"
#include "effects/EffectsHost.h"
#include "effects/TabbedChainEditor.h"
#include "engine/SamplePlayer.h"
#include "ui/SettingsWindow.h"

namespace
{
    // A null player and an index past the player's last parameter both give null, so callers can
    // pass the result straight to a button or slider. A negative index is not checked for.
    MidiParam* paramOf (SamplePlayer* p, int index)
    {
        return p != nullptr && index < p->getNumParams() ? p->getParam (index) : nullptr;
    }

    // Null comes back both without a player and for a player that has no effects host.
    // setSamplePlayer tests the result and leaves the panel on its former slot when it is null.
    PluginReferencer::Ptr firstEffectSlotOf (SamplePlayer* p)
    {
        auto* host = p != nullptr ? p->getEffectsHost() : nullptr;
        return host != nullptr ? host->getSlot (0) : PluginReferencer::Ptr();
    }
}

SamplerControls::SamplerControls (SamplePlayer* p)
    : player (p),
      waveform (p),
      launchButton (p),
      playButton (paramOf (p, SamplePlayer::playParam)),
      stopButton (paramOf (p, SamplePlayer::stopParam)),
      recButton (paramOf (p, SamplePlayer::recordParam)),
      stackButton (paramOf (p, SamplePlayer::stackParam)),
      playModeToggle (p),
      envelope (p != nullptr ? &p->getEnvelope() : nullptr),
      volumeMeter (p != nullptr ? &p->outNode : nullptr, "Volume")
{
    effectPanel = std::make_unique<EffectPanel> (firstEffectSlotOf (p));

    // The children have different types, so the casts give the braced list the one element type
    // that the loop needs.
    for (juce::Component* c : { (juce::Component*) &waveform, (juce::Component*) &envelope, (juce::Component*) &playModeToggle,
                                (juce::Component*) &volumeMeter, (juce::Component*) effectPanel.get(), (juce::Component*) &launchButton,
                                (juce::Component*) &playButton, (juce::Component*) &stopButton, (juce::Component*) &recButton,
                                (juce::Component*) &stackButton })
        addAndMakeVisible (c);

    addAndMakeVisible (editButton);
    editButton.setTooltip ("Sampler pages\nOpen this sampler's transport, tempo & key, cues, effects rack, envelope and mixing pages");
    editButton.setWantsKeyboardFocus (false);
    // Opens as the button goes down, as "get midi" acts: the window is there when the press is.
    editButton.setTriggeredOnMouseDown (true);
    editButton.onClick = [this] { openPlayerPages(); };

    addAndMakeVisible (chainButton);
    chainButton.setTooltip ("Effects chain\nEvery slot of this sampler's effect chain, each with its presets, "
                            "its plug-in window and its controls");
    chainButton.setWantsKeyboardFocus (false);
    chainButton.setTriggeredOnMouseDown (true);
    chainButton.onClick = [this] { openPlayerChain(); };

    const int numParams = p != nullptr ? p->getNumParams() : 0;

    // The number of sliders is fixed here by the first player. They are added hidden, and
    // resized() shows the speed slider alone. A panel built without a player gets no sliders, and
    // setSamplePlayer adds none later.
    for (int i = 0; i < numParams; ++i)
        addChildComponent (parameterSliders.add (new QM_Slider (p->getParam (i))));
}

SamplerControls::~SamplerControls()
{
    // The effect panel goes first, while the other children still exist, instead of waiting for
    // its turn in member order.
    effectPanel.reset();
}

void SamplerControls::setSamplePlayer (SamplePlayer* p)
{
    // Without this test the same player would have the toggle's listener removed and added again,
    // and every child reset for nothing.
    if (p == player)
        return;

    // The outgoing player is kept so that the toggle can be taken off its listener list below.
    // That dereferences it, so the player shown must still exist when the panel moves on.
    auto* old = player;
    player = p;

    waveform.setSamplePlayer (p);
    envelope.setMod (p != nullptr ? &p->getEnvelope() : nullptr);

    // The launch button needs both: the player for its colour and icon, and the parameter that a
    // press works on.
    launchButton.player = p;
    launchButton.setParam (paramOf (p, SamplePlayer::launchParam));

    if (old != nullptr)
        old->removeChangeListener (&playModeToggle);

    // The toggle leaves the old player's list before it joins the new one, so it hears one player
    // at a time.
    playModeToggle.player = p;

    if (p != nullptr)
        p->addChangeListener (&playModeToggle);

    // The listener reports changes from now on, so the new player's present mode needs a repaint
    // of its own.
    playModeToggle.repaint();

    volumeMeter.setProcessor (p != nullptr ? &p->outNode : nullptr);

    playButton.setParam (paramOf (p, SamplePlayer::playParam));
    stopButton.setParam (paramOf (p, SamplePlayer::stopParam));
    recButton.setParam (paramOf (p, SamplePlayer::recordParam));
    stackButton.setParam (paramOf (p, SamplePlayer::stackParam));

    // A slider whose index the new player does not reach gets null. With 12 sliders and a player
    // of 10 parameters, sliders 10 and 11 are cleared.
    for (int i = 0; i < parameterSliders.size(); ++i)
        parameterSliders.getUnchecked (i)->setParam (paramOf (p, i), false);

    // The effect slot follows the player too, so the panel never mixes two players' controls.
    if (auto slot = firstEffectSlotOf (p))
        effectPanel->setPluginReferencer (slot);
}

juce::String SamplerControls::pagesTitleFor (const SamplePlayer& p)
{
    // The index counts from zero and the title from one: index 0 gives "Sample 1".
    return "Sample " + juce::String (p.index + 1);
}

SettingsWindow* SamplerControls::openPlayerPages (int tab)
{
    auto* p = player;
    auto* host = p != nullptr ? p->getEffectsHost() : nullptr;

    if (host == nullptr)
        return nullptr;

    // showWindowOnce runs this lambda before it returns, or not at all when a window with this
    // title is already open on the player, so capturing the raw host pointer is enough.
    auto* window = Screen::showWindowOnce (pagesTitleFor (*p), p, [host]
    {
        auto* pages = new TabbedChainEditor (host);

        // The window is named after its player: the cue page stays with it rather than going
        // over to whichever player was launched last.
        pages->onPageShown = [] (juce::Component& page)
        {
            if (auto* cues = dynamic_cast<CueControlUI*> (&page))
                cues->setFollowsSelection (false);
        };

        return pages;
    });

    // A new window opens on "Transport"; one already open stays on its tab unless one is named.
    if (window != nullptr)
        if (auto* pages = dynamic_cast<TabbedChainEditor*> (window->getContent()))
            pages->showTab (tab >= 0 ? tab : (pages->getShownTab() >= 0 ? pages->getShownTab() : (int) transportTab));

    return window;
}

juce::String SamplerControls::chainTitleFor (const SamplePlayer& p)
{
    // The suffix keeps this title apart from the pages' title, as showWindowOnce recognises an
    // open window by its title and player together.
    return pagesTitleFor (p) + " Effects";
}

SettingsWindow* SamplerControls::openPlayerChain()
{
    auto* p = player;
    return p != nullptr ? EffectChainEditor::openFor (p->getEffectsHost(), p, chainTitleFor (*p)) : nullptr;
}

void SamplerControls::resized()
{
    const int w = getWidth(), h = getHeight();

    volumeMeter.setBounds (0, 0, 40, h);
    // At 600 x 200 the waveform spans x 44 to 400 and is 80 high. The rest of the layout hangs on
    // its edges.
    waveform.setBounds (44, 0, 2 * w / 3 - 44, (int) ((float) h * 0.4f));

    // The envelope takes the right two fifths under the waveform: at a width of 356 it starts 213
    // in, at x 257.
    const int envelopeX = waveform.getX() + 3 * waveform.getWidth() / 5;
    const int envelopeY = waveform.getBottom() + 8;
    envelope.setBounds (envelopeX, envelopeY, waveform.getRight() - envelopeX, h - envelopeY - 8);

    // The launch button is 35 high and its neighbours 30, so starting 2.5 higher puts them on one
    // centre line, give or take the rounding to whole pixels.
    launchButton.setBounds (waveform.getX(), (int) ((float) waveform.getBottom() + 8.0f - 2.5f), 35, 35);

    const int buttonsY = waveform.getBottom() + 8;
    int x = waveform.getX() + 9;

    // x moves on before each button is placed, so the first starts 39 from the waveform's left
    // edge, just clear of the 35 wide launch button.
    for (auto* b : { &playButton, &stopButton, &recButton, &stackButton })
        b->setBounds (x += 30, buttonsY, 30, 30);

    // Beside the transport buttons, in the room before the envelope.
    {
        const int editX = stackButton.getRight() + 6;
        // The width shrinks to what is left before the envelope and never goes below zero: at 600
        // wide the button starts at 209, the envelope at 257, and 44 remain.
        editButton.setBounds (editX, buttonsY + 4, juce::jlimit (0, 56, envelope.getX() - editX - 4), 22);
    }

    const int belowLaunch = launchButton.getBottom() + 16;
    playModeToggle.setBounds ((int) ((float) launchButton.getX() + 17.5f), belowLaunch, 69, h - belowLaunch - 4);

    // Indexing an OwnedArray out of range gives null, which covers a panel built without a player.
    if (auto* speed = parameterSliders[SamplePlayer::speedParam])
    {
        speed->setBounds (recButton.getX(), belowLaunch, 50, 50);
        speed->setVisible (true);
    }

    // The chain's button heads the panel of its first slot.
    const int effectX = waveform.getRight() + 4, effectW = w - effectX - 4;
    chainButton.setBounds (effectX, 0, effectW, 18);

    if (effectPanel != nullptr)
        effectPanel->setBounds (effectX, chainButton.getBottom() + 4, effectW, h - chainButton.getBottom() - 4);
}
