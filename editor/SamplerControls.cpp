#include "editor/SamplerControls.h"
#include "effects/EffectsHost.h"
#include "engine/SamplePlayer.h"

namespace
{
    MidiParam* paramOf (SamplePlayer* p, int index)
    {
        return p != nullptr && index < p->getNumParams() ? p->getParam (index) : nullptr;
    }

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

    for (juce::Component* c : { (juce::Component*) &waveform, (juce::Component*) &envelope, (juce::Component*) &playModeToggle,
                                (juce::Component*) &volumeMeter, (juce::Component*) effectPanel.get(), (juce::Component*) &launchButton,
                                (juce::Component*) &playButton, (juce::Component*) &stopButton, (juce::Component*) &recButton,
                                (juce::Component*) &stackButton })
        addAndMakeVisible (c);

    const int numParams = p != nullptr ? p->getNumParams() : 0;

    for (int i = 0; i < numParams; ++i)
        addChildComponent (parameterSliders.add (new QM_Slider (p->getParam (i))));
}

SamplerControls::~SamplerControls()
{
    effectPanel.reset();
}

void SamplerControls::setSamplePlayer (SamplePlayer* p)
{
    if (p == player)
        return;

    auto* old = player;
    player = p;

    waveform.setSamplePlayer (p);
    envelope.setMod (p != nullptr ? &p->getEnvelope() : nullptr);

    launchButton.player = p;
    launchButton.setParam (paramOf (p, SamplePlayer::launchParam));

    if (old != nullptr)
        old->removeChangeListener (&playModeToggle);

    playModeToggle.player = p;

    if (p != nullptr)
        p->addChangeListener (&playModeToggle);

    playModeToggle.repaint();

    volumeMeter.setProcessor (p != nullptr ? &p->outNode : nullptr);

    playButton.setParam (paramOf (p, SamplePlayer::playParam));
    stopButton.setParam (paramOf (p, SamplePlayer::stopParam));
    recButton.setParam (paramOf (p, SamplePlayer::recordParam));
    stackButton.setParam (paramOf (p, SamplePlayer::stackParam));

    for (int i = 0; i < parameterSliders.size(); ++i)
        parameterSliders.getUnchecked (i)->setParam (paramOf (p, i), false);

    // The effect slot follows the player too, so the panel never mixes two players' controls.
    if (auto slot = firstEffectSlotOf (p))
        effectPanel->setPluginReferencer (slot);
}

void SamplerControls::resized()
{
    const int w = getWidth(), h = getHeight();

    volumeMeter.setBounds (0, 0, 40, h);
    waveform.setBounds (44, 0, 2 * w / 3 - 44, (int) ((float) h * 0.4f));

    const int envelopeX = waveform.getX() + 3 * waveform.getWidth() / 5;
    const int envelopeY = waveform.getBottom() + 8;
    envelope.setBounds (envelopeX, envelopeY, waveform.getRight() - envelopeX, h - envelopeY - 8);

    launchButton.setBounds (waveform.getX(), (int) ((float) waveform.getBottom() + 8.0f - 2.5f), 35, 35);

    const int buttonsY = waveform.getBottom() + 8;
    int x = waveform.getX() + 9;

    for (auto* b : { &playButton, &stopButton, &recButton, &stackButton })
        b->setBounds (x += 30, buttonsY, 30, 30);

    const int belowLaunch = launchButton.getBottom() + 16;
    playModeToggle.setBounds ((int) ((float) launchButton.getX() + 17.5f), belowLaunch, 69, h - belowLaunch - 4);

    if (auto* speed = parameterSliders[SamplePlayer::speedParam])
    {
        speed->setBounds (recButton.getX(), belowLaunch, 50, 50);
        speed->setVisible (true);
    }

    if (effectPanel != nullptr)
        effectPanel->setBounds (waveform.getRight() + 4, 0, w - (waveform.getRight() + 4) - 4, h);
}
