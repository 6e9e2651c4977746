#include "effects/EffectsHost.h"
#include "effects/EffectRowUI.h"
#include "effects/PluginEffect.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"

namespace
{
    std::atomic<int> hostsCreated { 0 };
    constexpr int reservedMidiBytes = 4096;
}

//==============================================================================
EffectsHost::EffectsHost (InternalPlugin* owningProcessor)
    : sharedData (MySharedData::getInstance()),
      owner (owningProcessor)
{
    name = "Effect Host " + juce::String (++hostsCreated);

    fxMix.setName ("Master FX Mix", true);
    fxMix.setRange (0.0f, 100.0f);
    fxMix.setCurrentRange (0.0f, 100.0f);
    fxMix.setUnits ("%");
    fxMix.setValueInUnits (100.0f);
    fxMix.setDefaultValue (1.0f, true);

    fxEnable.makeSwitch (false);
    fxEnable.setValueInUnits (1.0f);
    fxEnable.setDefaultValue (1.0f, true);

    mixRamp.reset (1);
    mixRamp.setCurrentAndTargetValue (1.0f);

    slots.ensureStorageAllocated (maxSlots);
    slotMidi.ensureSize (reservedMidiBytes);

    addSlot();
}

EffectsHost::~EffectsHost()
{
    masterReference.clear();

    for (auto* slot : slots)
        slot->removeChangeListener (this);

    numSlots = 0;

    for (auto& p : audioSlots)
        p = nullptr;

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    const juce::ScopedLock sl (slotLock);
    slots.clear();
}

juce::Array<juce::Component*> EffectsHost::createEditorComponents()
{
    juce::Array<juce::Component*> components { new EffectsMixUI(), new ControlsContainer (this) };
    juce::ReferenceCountedArray<PluginReferencer> current;

    {
        const juce::ScopedLock sl (slotLock);
        current = slots;
    }

    for (auto* slot : current)
        components.add (createEffectRowUI (slot));

    return components;
}

//==============================================================================
void EffectsHost::swapSlots (int first, int second)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const int count = getNumSlots();

    if (first == second || ! juce::isPositiveAndBelow (first, count) || ! juce::isPositiveAndBelow (second, count))
        return;

    auto a = getSlot (first), b = getSlot (second);

    if (a == nullptr || b == nullptr)
        return;

    juce::ValueTree nodeA ("effect" + juce::String (first)), nodeB ("effect" + juce::String (second));
    a->saveState (nodeA);
    b->saveState (nodeB);
    a->loadState (nodeB);
    b->loadState (nodeA);
}

void EffectsHost::addSlot()
{
    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());

    if (! mml.lockWasGained())
        return;

    PluginReferencer::Ptr slot;

    {
        const juce::ScopedLock sl (slotLock);
        const int index = slots.size();

        if (index >= maxSlots)
            return;

        slot = new PluginReferencer (this, index + 1);
        slots.add (slot);

        audioSlots[(size_t) index].store (slot.get(), std::memory_order_release);
        numSlots.store (index + 1, std::memory_order_release);
    }

    slot->addChangeListener (this);
    sendChangeMessage();
}

PluginReferencer::Ptr EffectsHost::getSlot (int index)
{
    if (index < 0)
        return {};

    while (index >= getNumSlots())
    {
        const int before = getNumSlots();
        addSlot();

        if (getNumSlots() == before)
            break;
    }

    const juce::ScopedLock sl (slotLock);
    return index < slots.size() ? slots[index] : PluginReferencer::Ptr();
}

PluginReferencer* EffectsHost::getAudioSlot (int index) const noexcept
{
    if (index < 0 || index >= getNumSlots())
        return nullptr;

    return audioSlots[(size_t) index].load (std::memory_order_acquire);
}

PluginEffect* EffectsHost::getEffect (int index) const
{
    if (auto* slot = getAudioSlot (index))
        return slot->getEffect();

    return nullptr;
}

juce::AudioPluginInstance* EffectsHost::getPluginInstance (int index) const
{
    if (auto* effect = getEffect (index))
        return effect->getInstance();

    return nullptr;
}

void EffectsHost::addEffect (std::unique_ptr<juce::PluginDescription> description)
{
    if (description == nullptr)
        return;

    for (int i = 0;; ++i)
    {
        if (i >= getNumSlots())
        {
            addSlot();

            if (auto* slot = getAudioSlot (i))
                slot->setDescription (*description, false);

            return; // a full chain takes no more
        }

        auto* slot = getAudioSlot (i);

        if (slot != nullptr && ! slot->isLoaded())
        {
            slot->setDescription (*description, false);
            return;
        }
    }
}

bool EffectsHost::anyNativeEffectActive() const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* slot = getAudioSlot (i))
            if (slot->isNativeEffectActive())
                return true;

    return false;
}

//==============================================================================
void EffectsHost::prepareToPlay (double sampleRate, int blockSize)
{
    for (int i = 0; i < getNumSlots(); ++i)
    {
        if (auto* effect = getEffect (i))
        {
            effect->prepare (sampleRate, blockSize);

            const juce::ScopedLock sl (effect->effectLock);

            if (auto* instance = effect->getInstance())
                instance->prepareToPlay (sampleRate, blockSize);
        }
    }

    int channels = 2;

    if (owner != nullptr)
        channels = juce::jmax (channels, owner->getTotalNumInputChannels(), owner->getTotalNumOutputChannels());

    dryBuffer.setSize (juce::jmax (channels, 8), juce::jmax (1, blockSize), false, true, false);

    mixRamp.reset (juce::jmax (1, (int) std::floor (sampleRate * (double) mixRampSeconds)));
}

void EffectsHost::setPlayHead (juce::AudioPlayHead* playHead)
{
    for (int i = 0; i < getNumSlots(); ++i)
    {
        if (auto* effect = getEffect (i))
        {
            const juce::ScopedLock sl (effect->effectLock);

            if (auto* instance = effect->getInstance())
                instance->setPlayHead (playHead);
        }
    }
}

void EffectsHost::handleMidiMappings (juce::MidiBuffer& midi, juce::MidiBuffer& out)
{
    // Most blocks carry no MIDI: skip the walk over every mapped parameter.
    if (midi.isEmpty())
        return;

    for (auto* p : parameters)
        p->processMidi (midi, out, {}, -1.0f);

    for (int i = 0; i < getNumSlots(); ++i)
    {
        if (auto* slot = getAudioSlot (i))
        {
            // A slot's parameter list only changes under its effect lock.
            const juce::ScopedTryLock stl (slot->getEffect()->effectLock);

            if (stl.isLocked())
                for (auto* p : slot->parameters)
                    p->processMidi (midi, out, {}, -1.0f);
        }
    }
}

bool EffectsHost::hostsNothing() const
{
    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* effect = getEffect (i))
            if (effect->isLoaded() || effect->isNativeLoadPending())
                return false;

    return true;
}

void EffectsHost::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const bool enabled = fxEnable.getCurrentValue() != 0.0f;

    if (! enabled && mixRamp.getCurrentValue() == 0.0f)
        return; // switched off and faded out: the block passes untouched

    const float target = enabled ? fxMix.getNormalisedValue() : 0.0f;
    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (n <= 0 || numChannels <= 0)
        return;

    const bool inputClear = buffer.hasBeenCleared();
    dryBuffer.setSize (numChannels, n, false, false, true);

    if (inputClear)
    {
        dryBuffer.clear();
    }
    else
    {
        for (int c = 0; c < numChannels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, n);
    }

    // The slots' MIDI learn already ran in handleMidiMappings for this block; running it again
    // here would flip a learned toggle back. Each slot hears the block's MIDI, and whatever a
    // slot makes stays inside the chain.
    for (int i = 0; i < getNumSlots(); ++i)
    {
        auto* slot = getAudioSlot (i);

        if (slot == nullptr || isRunByOwner (i))
            continue;

        auto* effect = slot->getEffect();

        if (! effect->isLoaded() || effect->isNativeLoadPending())
            continue;

        slotMidi.clear();
        slotMidi.addEvents (midi, 0, -1, 0);
        effect->process (buffer, slotMidi);
    }

    const float g0 = mixRamp.getCurrentValue();
    mixRamp.setTargetValue (target);
    const float g1 = mixRamp.skip (n);

    for (int c = 0; c < numChannels; ++c)
    {
        if (! buffer.hasBeenCleared())
            buffer.applyGainRamp (c, 0, n, g0, g1);

        buffer.addFromWithRamp (c, 0, dryBuffer.getReadPointer (c), n, 1.0f - g0, 1.0f - g1);
    }
}

void EffectsHost::processOwnerSlot (int index, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! juce::isPositiveAndBelow (index, maxSlots))
        return;

    ownerSlots.fetch_or ((juce::uint32) 1 << index);

    auto* slot = getAudioSlot (index);

    if (slot == nullptr)
        return;

    auto* effect = slot->getEffect();

    if (effect->isLoaded() && ! effect->isNativeLoadPending())
        effect->process (buffer, midi);
}

bool EffectsHost::isRunByOwner (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, maxSlots) && (ownerSlots.load() & ((juce::uint32) 1 << index)) != 0;
}

//==============================================================================
void EffectsHost::saveState (juce::ValueTree ownerState)
{
    if (! ownerState.isValid())
        return;

    ownerState.removeChild (ownerState.getChildWithName ("effectsChain"), nullptr);

    juce::ValueTree chain ("effectsChain");
    ownerState.appendChild (chain, nullptr);

    const int count = getNumSlots();
    chain.setProperty ("numOfEffects", count, nullptr);

    for (int i = 0; i < count; ++i)
    {
        auto node = chain.getOrCreateChildWithName ("effect" + juce::String (i), nullptr);

        if (auto* slot = getAudioSlot (i))
            slot->saveState (node);
    }
}

void EffectsHost::loadState (juce::ValueTree ownerState)
{
    if (! ownerState.isValid())
        return;

    auto chain = ownerState.getOrCreateChildWithName ("effectsChain", nullptr);

    const auto stored = chain.getProperty ("numOfEffects", 1);
    const int wantedSlots = juce::jlimit (1, maxSlots, stored.isString() ? stored.toString().getIntValue() : (int) stored);

    while (getNumSlots() < wantedSlots)
    {
        if (juce::Thread::currentThreadShouldExit())
            return;

        const int before = getNumSlots();
        addSlot();

        if (getNumSlots() == before)
            return;
    }

    for (int i = wantedSlots; i < getNumSlots(); ++i)
        if (auto* slot = getAudioSlot (i))
            slot->clear();

    for (int i = getNumSlots(); --i >= 0;)
    {
        if (juce::Thread::currentThreadShouldExit())
            return;

        auto node = chain.getOrCreateChildWithName ("effect" + juce::String (i), nullptr);

        if (auto* slot = getAudioSlot (i))
            slot->loadState (node.createCopy());
    }
}

void EffectsHost::setName (const juce::String& newName)
{
    name = newName;

    for (int i = 0; i < getNumSlots(); ++i)
        if (auto* slot = getAudioSlot (i))
            slot->hostLabel = newName;
}

void EffectsHost::changeListenerCallback (juce::ChangeBroadcaster*)
{
    sendChangeMessage();
}

//==============================================================================
EffectsReferencer::EffectsReferencer (EffectsHost* h)
    : host (h)
{
    if (h != nullptr)
        h->addChangeListener (this);
}

EffectsReferencer::~EffectsReferencer()
{
    if (auto* h = host.get())
        h->removeChangeListener (this);
}

void EffectsReferencer::setHost (EffectsHost* newHost)
{
    auto* old = host.get();

    if (old == newHost)
        return;

    if (old != nullptr)
        old->removeChangeListener (this);

    host = newHost;

    if (newHost != nullptr)
        newHost->addChangeListener (this);

    if (old != nullptr)
        old->sendChangeMessage();

    sendChangeMessage();
}

juce::String EffectsReferencer::getHostName() const
{
    if (auto* h = host.get())
        return h->getDisplayText();

    return "none";
}
