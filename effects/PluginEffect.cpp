/*
 * Hosts one audio effect in a slot: it loads or swaps the plug-in, runs audio through it and
 * blends the result with the dry signal. loadPlugin, setInstance and unloadPlugin exchange the
 * instance under effectLock; process merely tries that lock, so a block passes through dry while
 * an exchange runs. For outside plug-ins, linkParameters sets up proxy parameters,
 * audioProcessorParameterChanged carries changes from plug-in to proxy and changeListenerCallback
 * carries them back. Native effects have their parameters linked directly. New instances are
 * prepared before the swap and old ones deleted after it, outside effectLock.
 */
#include "effects/PluginEffect.h"
#include "effects/EffectsHost.h"
#include "effects/PluginReferencer.h"
#include "effects/PluginWindow.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "ui/StyleSheet.h"


namespace
{
    const juce::Colour gold (0xffffd700);
    const juce::Colour lightBlue (173, 216, 230);

    /** Takes a lock by trying, sleeping 100 ms between tries, and gives up when the calling
        thread is asked to exit first. Off the audio thread only. */
    class PatientLock
    {
    public:
        explicit PatientLock (juce::CriticalSection& l) : lock (l)
        {
            // On a thread that is not a juce::Thread the exit test is false, so there the wait
            // lasts until the lock is free.
            while (! (locked = lock.tryEnter()))
            {
                if (juce::Thread::currentThreadShouldExit())
                    return;

                juce::Thread::sleep (100);
            }
        }

        ~PatientLock()
        {
            if (locked)
                lock.exit();
        }

        // Callers must test this before touching guarded data, since the constructor can return
        // without the lock.
        bool isLocked() const noexcept { return locked; }

    private:
        juce::CriticalSection& lock;
        bool locked = false;

        JUCE_DECLARE_NON_COPYABLE (PatientLock)
    };

    juce::String filteredName (const juce::String& name)
    {
        // Drops spaces and punctuation so that the name can serve as a tree node's type: "Tape
        // Echo 2" becomes TapeEcho2.
        return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
    }

    bool isNumberText (const juce::String& text)
    {
        // Accepts "-24.0" but not "20 Hz", "Off" or an empty text.
        return text.isNotEmpty() && text.containsOnly ("0123456789.-");
    }
}

//==============================================================================
PluginEffect::PluginEffect (EffectsHost* owningHost)
    : AudioNode (juce::String()),
      sharedData (MySharedData::getInstance()),
      host (owningHost)
{
    // Starting at zero makes the first hosted effect fade in from the dry signal.
    mixRamp.reset (mixRampSamples);
    mixRamp.setCurrentAndTargetValue (0.0f);
    localMidi.ensureSize (4096);

    auto* style = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    enabled.setValueInUnits (1.0f);
    enabled.makeSwitch (false);
    enabled.setActive (true);
    enabled.setDefaultValue (1.0f, true);
    enabled.getValueObject()->setColour (gold, false);

    mix.setRange (0.0f, 100.0f);
    mix.setCurrentRange (0.0f, 100.0f);
    mix.setUnits ("%");
    mix.setValueInUnits (100.0f);
    mix.setDefaultValue (1.0f, true);

    live.setValueInUnits (0.0f);
    live.makeSwitch (false);
    live.getValueObject()->setColour (lightBlue, false);

    if (style != nullptr)
    {
        enabled.getValueObject()->setIcons (style->getIcon (StyleSheet::IconRole::powerOff),
                                            style->getIcon (StyleSheet::IconRole::powerOff));
        live.getValueObject()->setIcon (style->getIcon (StyleSheet::IconRole::live));
    }

    // The proxies exist before a plug-in does and stay when it changes; the proxy at index i
    // stands for the plug-in's parameter i.
    for (int i = 0; i < initialProxies; ++i)
    {
        auto* proxy = addParam (new MidiParam ("plugEffectParam" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));
        proxy->setName ({}, false);
        proxy->addChangeListener (this);
    }

    enabled.addChangeListener (this);
    live.addChangeListener (this);
}

PluginEffect::~PluginEffect()
{
    enabled.removeChangeListener (this);
    live.removeChangeListener (this);

    // Matches the constructor: proxies added later by linkParameters were not given this listener.
    for (int i = 0; i < juce::jmin (initialProxies, getNumParams()); ++i)
        if (auto* p = getParam (i))
            p->removeChangeListener (this);

    if (instance != nullptr)
    {
        // Callbacks and windows refer to the instance, so both go before it is stopped and
        // deleted.
        instance->removeListener (this);
        closeWindowsOf (instance.get());
        instance->suspendProcessing (true);
        instance->releaseResources();
        instance.reset();
    }
}

//==============================================================================
bool PluginEffect::isLoaded() const
{
    return hasInstance.load();
}

bool PluginEffect::isNative() const
{
    return nativeCategory;
}

bool PluginEffect::isNativeLoadPending() const
{
    // A busy lock also gives false, so a false answer does not prove that the load is done.
    const juce::ScopedTryLock stl (effectLock);
    return stl.isLocked() && nativeProcessor != nullptr && nativeProcessor->loading.load();
}

// Must run under effectLock after each change of instance, as the three exchanging methods do. It
// refreshes the flag that process reads without the lock, and the raw nativeProcessor pointer,
// which would otherwise outlive its object. A Native category on a class other than InternalPlugin
// leaves that pointer null, and linkParameters then takes the route for outside plug-ins.
void PluginEffect::rememberInstanceKind()
{
    hasInstance.store (instance != nullptr);
    nativeCategory = instance != nullptr && instance->getPluginDescription().category == "Native";
    nativeProcessor = nativeCategory ? dynamic_cast<InternalPlugin*> (instance.get()) : nullptr;

    if (nativeProcessor != nullptr)
        nativeProcessor->setSlotLock (&effectLock);
}

juce::String PluginEffect::getName() const
{
    return instance != nullptr ? instance->getName() : juce::String ("Effect");
}

juce::PluginDescription PluginEffect::getPluginDescription() const
{
    return instance != nullptr ? instance->getPluginDescription() : juce::PluginDescription();
}

int PluginEffect::getSlotIndex() const
{
    if (host == nullptr)
        return -1;

    for (int i = 0; i < host->getNumSlots(); ++i)
        if (host->getEffect (i) == this)
            return i;

    return -1;
}

ParameterValueObject* PluginEffect::getParamValueObject (int index) const
{
    if (instance == nullptr)
        return nullptr;

    if (auto* p = getParam (index))
        return p->getValueObject();

    return nullptr;
}

//==============================================================================
void PluginEffect::prepare (double sampleRate, int blockSize)
{
    // Waits for the lock, unlike process, because it resizes the buffer that process works in.
    const juce::ScopedLock sl (effectLock);
    preparedRate = sampleRate;
    preparedBlockSize = juce::jmax (1, blockSize);

    int channels = 2;

    if (instance != nullptr)
        channels = juce::jmax (channels, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());

    // Room for any block the owner sends, so the audio thread only ever shrinks the view.
    wetBuffer.setSize (juce::jmax (channels, 8), preparedBlockSize, false, true, false);
    AudioNode::prepare (sampleRate, preparedBlockSize);
}

void PluginEffect::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (! hasInstance.load())
        return;

    // The instance is tested again under the lock, because it may have gone since the flag was
    // read.
    const juce::ScopedTryLock stl (effectLock);

    if (! stl.isLocked() || instance == nullptr)
        return; // a load or relink is running: pass the block through

    const int n = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (n <= 0)
        return;

    // The plug-in may rewrite the MIDI buffer it is given, so it gets a copy of the events.
    localMidi.clear();
    localMidi.addEvents (midi, 0, -1, 0);

    mix.processMidi (localMidi, midi, {}, -1.0f);
    enabled.processMidi (localMidi, midi, {}, -1.0f);

    for (auto* proxy : parameters)
        proxy->processMidi (localMidi, midi, {}, -1.0f);

    const int wetChannels = juce::jmax (numChannels, instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    // The channel count covers the wider of the block and the plug-in's buses, and memory that is
    // already large enough is kept. Channels beyond the block's own are cleared below, so no sound
    // from an earlier block reaches the plug-in.
    wetBuffer.setSize (wetChannels, n, false, false, true);

    for (int c = 0; c < wetChannels; ++c)
    {
        if (c < numChannels)
            wetBuffer.copyFrom (c, 0, buffer, c, 0, n);
        else
            wetBuffer.clear (c, 0, n);
    }

    // Runs during bypass and at a mix of zero too, so the plug-in's tails and internal state keep
    // moving.
    instance->processBlock (wetBuffer, localMidi);

    // What the plug-in leaves in the local buffer replaces the block's MIDI when it makes MIDI;
    // adding it to the block's own events would deliver every input event twice.
    if (instance->producesMidi())
    {
        midi.clear();
        midi.addEvents (localMidi, 0, -1, 0);
    }

    float target = mix.getNormalisedValue();

    // Bypass and a loading native effect count as a mix of zero, so they fade rather than click.
    if (enabled.getCurrentValue() == 0.0f || (nativeProcessor != nullptr && nativeProcessor->isLoading()))
        target = 0.0f;

    const float g0 = mixRamp.getCurrentValue();
    // Setting an unchanged target does not restart the ramp. With g0 = 0.2 and g1 = 0.3 the dry
    // gain runs from 0.8 to 0.7 while the wet gain runs from 0.2 to 0.3, so the two add up to one
    // throughout.
    mixRamp.setTargetValue (target);
    const float g1 = mixRamp.skip (n);

    // Channels past the second keep their dry signal.
    for (int c = 0; c < juce::jmin (2, numChannels); ++c)
    {
        if (! buffer.hasBeenCleared())
            buffer.applyGainRamp (c, 0, n, 1.0f - g0, 1.0f - g1);

        buffer.addFromWithRamp (c, 0, wetBuffer.getReadPointer (c), n, g0, g1);
    }

    AudioNode::process (wetBuffer);
}

//==============================================================================
void PluginEffect::prepareInstance (juce::AudioPluginInstance& newInstance)
{
    const bool isInstrument = newInstance.getPluginDescription().isInstrument;

    juce::AudioProcessor::BusesLayout layout;

    if (! isInstrument)
        layout.inputBuses.add (juce::AudioChannelSet::stereo());

    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    newInstance.setBusesLayout (layout); // a refusal keeps the plug-in's own layout

    // Until the slot itself has been prepared, the shared device settings stand in.
    const double rate = preparedRate > 0.0 ? preparedRate : (double) sharedData->getSampleRate();
    const int block = preparedBlockSize > 0 ? preparedBlockSize : juce::jmax (1, sharedData->deviceSetup.bufferSize);

    // Layout, rate and block size are set before prepareToPlay, which lets the plug-in allocate
    // for all three. Listening starts last, so reports made during preparation do not reach the
    // proxies.
    newInstance.setRateAndBufferSizeDetails (rate, block);
    newInstance.prepareToPlay (rate, block);
    newInstance.setPlayHead (&sharedData->playHead);
    newInstance.addListener (this);
}

void PluginEffect::closeWindowsOf (juce::AudioPluginInstance* oldInstance)
{
    // Asking without creating avoids bringing a message manager to life where none exists.
    if (oldInstance != nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        PluginWindow::closeWindowsFor (oldInstance);
}

// Replaces the hosted effect by the one that identifier names; an unknown identifier changes
// nothing. Creation and preparation can be slow, so they happen before the lock is taken.
void PluginEffect::loadPlugin()
{
    auto description = sharedData->findEffectType (identifier);

    if (description == nullptr)
        return;

    juce::String error;
    const double rate = preparedRate > 0.0 ? preparedRate : (double) sharedData->getSampleRate();
    const int block = preparedBlockSize > 0 ? preparedBlockSize : juce::jmax (1, sharedData->deviceSetup.bufferSize);
    std::unique_ptr<juce::AudioPluginInstance> newInstance;

    // The program's own effects are made by the program; outside plug-ins by their format.
    if (description->category == "Native")
    {
        newInstance = sharedData->createNativeEffect (identifier);

        if (newInstance == nullptr)
            error = description->name + " is not one of this program's effects.";
    }
    else
    {
        newInstance = sharedData->formatManager.createPluginInstance (*description, rate, block, error);
    }

    // An error text counts as a failure even when an instance came back; that instance is deleted
    // on return.
    if (newInstance == nullptr || error.isNotEmpty())
    {
        const auto text = "Sorry, Plugin cannot load.\n\n" + error;

        if (juce::MessageManager::existsAndIsCurrentThread() && DisplayWindow::canShowOnDesktop())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", text);
        else
            juce::Logger::writeToLog ("Effect " + identifier + ": " + text.replace ("\n\n", " "));

        return; // whatever the slot hosted stays, still listened to
    }

    prepareInstance (*newInstance);

    if (instance != nullptr)
    {
        closeWindowsOf (instance.get());
        instance->removeListener (this);
    }

    {
        // Pointer, flags and buffer change together, so process sees either the old set or the new
        // one. After the swap newInstance holds the old effect.
        const juce::ScopedLock sl (effectLock);
        std::swap (instance, newInstance);
        rememberInstanceKind();
        enabled.setActive (true);

        // Room for the new instance's channels before the audio thread sees it.
        wetBuffer.setSize (juce::jmax (wetBuffer.getNumChannels(), instance->getTotalNumInputChannels(),
                                       instance->getTotalNumOutputChannels()),
                           juce::jmax (wetBuffer.getNumSamples(), block), false, true, false);
    }

    newInstance.reset(); // the replaced instance, deleted outside the lock

    if (! juce::Thread::currentThreadShouldExit())
    {
        linkParameters();
        instance->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
    }

    sendChangeMessage();
}

// Takes over a ready-made instance, or empties the slot when given null. Where loadPlugin reads
// identifier, this stores the one passed in.
void PluginEffect::setInstance (std::unique_ptr<juce::AudioPluginInstance> newInstance, const juce::String& newIdentifier)
{
    if (newInstance != nullptr)
        prepareInstance (*newInstance);

    {
        const juce::ScopedLock sl (effectLock);

        if (instance != nullptr)
        {
            closeWindowsOf (instance.get());
            instance->removeListener (this);
        }

        std::swap (instance, newInstance);
        rememberInstanceKind();
        identifier = newIdentifier;
        enabled.setActive (instance != nullptr);

        if (instance != nullptr)
            wetBuffer.setSize (juce::jmax (wetBuffer.getNumChannels(), instance->getTotalNumInputChannels(),
                                           instance->getTotalNumOutputChannels()),
                               juce::jmax (wetBuffer.getNumSamples(), preparedBlockSize), false, true, false);
    }

    newInstance.reset();

    if (instance != nullptr)
        linkParameters();

    sendChangeMessage();
}

void PluginEffect::linkParameters()
{
    if (instance == nullptr || juce::Thread::currentThreadShouldExit())
        return;

    // Keeps process and parameter reports out while the proxy list may grow. A thread told to stop
    // gives up here and leaves the links as they were.
    const PatientLock patient (effectLock);

    if (! patient.isLocked())
        return;

    if (auto* native = nativeProcessor)
    {
        if (native->intPlugEnabled != nullptr)  enabled.linkTo (native->intPlugEnabled.get(), true, true);
        if (native->live != nullptr)            live.linkTo (native->live.get(), true, true);
        if (native->mix != nullptr)             mix.linkTo (native->mix.get(), true, true);

        linkParamsTo (native);
        native->sendChangeMessage();
    }
    else
    {
        const auto& pluginParams = instance->getParameters();

        // Proxies are added when the plug-in has more parameters than the slot; surplus ones from
        // an earlier plug-in are not touched.
        for (int i = 0; i < pluginParams.size(); ++i)
        {
            auto* source = pluginParams.getUnchecked (i);
            auto* proxy = getParam (i);

            if (proxy == nullptr)
            {
                proxy = addParam (new MidiParam ("plugEffectParam" + juce::String (i + 1), juce::NormalisableRange<float> (0.0f, 1.0f)));
                proxy->setName ({}, false);
            }

            // The texts at both ends of the travel reveal the range: "-24.0" and "24.0" give -24
            // to 24. A unit in the text, a word such as Off, or ends that are equal or reversed
            // lead to the plain 0 to 1 range.
            const auto low = source->getText (0.0f, 10);
            const auto high = source->getText (1.0f, 10);
            const auto paramName = source->getName (10);

            // Only the shown label follows the plug-in: the proxy's own name keys its learned MIDI,
            // its saved state and the host's list, whatever the slot hosts.
            if (isNumberText (low) && isNumberText (high) && low.getFloatValue() < high.getFloatValue())
            {
                proxy->setName (paramName, false);
                proxy->setRange (low.getFloatValue(), high.getFloatValue());
                proxy->setCurrentRange (low.getFloatValue(), high.getFloatValue());
                proxy->setDefaultValue (source->getDefaultValue(), true);
                proxy->setSkew (1.0);
                proxy->setUnits (source->getLabel());
            }
            else
            {
                proxy->setName (paramName, false);
                proxy->setRange (0.0f, 1.0f);
                proxy->setCurrentRange (0.0f, 1.0f);
                proxy->setSkew (1.0);
                proxy->setUnits ({});
            }

            proxy->setNormalisedValue (source->getValue(), false);
            proxy->setActive (enabled.getCurrentValue() != 0.0f);
        }
    }

    // This slot listens to the instance, so the call comes back through audioProcessorChanged and
    // goes out as a change message.
    instance->updateHostDisplay (juce::AudioProcessor::ChangeDetails().withParameterInfoChanged (true));
}

void PluginEffect::unloadPlugin()
{
    if (instance == nullptr)
        return;

    // The message lock comes first because closing windows needs it, and effectLock is taken
    // inside it. If the thread is told to exit while waiting, the effect stays loaded.
    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());

    if (! mml.lockWasGained())
        return;

    enabled.setNormalisedValue (0.0f, false);
    enabled.setActive (false);

    std::unique_ptr<juce::AudioPluginInstance> old;

    {
        const juce::ScopedLock sl (effectLock);

        // Another thread may have emptied the slot during the wait for the locks.
        if (instance == nullptr)
            return;

        instance->suspendProcessing (true);
        closeWindowsOf (instance.get());
        instance->removeListener (this);
        std::swap (old, instance);
        rememberInstanceKind();
    }

    // Deleted after effectLock is released, so a slow destructor does not hold up the audio
    // thread.
    old.reset();
    identifier = {};
    sendChangeMessage();
}

//==============================================================================
void PluginEffect::saveState (juce::ValueTree slotNode)
{
    enabled.saveState (slotNode);
    mix.saveState (slotNode);
    live.saveState (slotNode);

    // An empty name marks an empty slot; the plug-in's own state is not written by this method.
    if (instance == nullptr)
        slotNode.setProperty ("pluginName", "", nullptr);
}

void PluginEffect::loadState (juce::ValueTree slotNode)
{
    if (instance == nullptr || juce::Thread::currentThreadShouldExit())
        return;

    const PatientLock patient (effectLock);

    if (! patient.isLocked())
        return;

    // Tested again, since the effect may have been unloaded during the wait.
    if (instance == nullptr)
        return;

    enabled.loadState (slotNode);
    mix.loadState (slotNode);
    live.loadState (slotNode);
    setLiveMode (live.getCurrentValue() != 0.0f);

    if (auto* native = nativeProcessor)
    {
        // The child's presence is just the test for saved state; the effect is handed the whole
        // slot node.
        const auto child = slotNode.getChildWithName (filteredName (native->getName()));

        if (child.isValid())
        {
            native->loading = true; // fades its output to dry until the state is applied
            native->applyStateTree (slotNode);
        }

        return;
    }

    const auto hex = slotNode.getProperty ("state").toString();

    // A missing state, or one without usable digits, leaves the plug-in as it is.
    if (hex.isNotEmpty())
    {
        // Only hexadecimal digits count; the framework's decoder would read any letter as one.
        juce::MemoryBlock data;
        data.loadFromHexString (hex.retainCharacters ("0123456789abcdefABCDEF"));

        if (data.getSize() > 0)
            instance->setStateInformation (data.getData(), (int) data.getSize());
    }
}

void PluginEffect::setLiveMode (bool isLive)
{
    // Written on a difference alone: a change of live calls back here with its own value, and the
    // equality then ends the round.
    if ((live.getCurrentValue() != 0.0f) != isLive)
        live.setNormalisedValue (isLive ? 1.0f : 0.0f, false);

    enabled.makeSwitch (isLive);
    enabled.getValueObject()->setColour (isLive ? lightBlue : gold, false);
    // Comes back to changeListenerCallback as a change of enabled, which refreshes the active
    // state of the proxies.
    enabled.sendChangeMessage();
}

//==============================================================================
void PluginEffect::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    if (isNative())
        return;

    // The proxy list only grows under the effect lock; a plug-in reporting from its audio thread
    // during a relink simply skips this report.
    const juce::ScopedTryLock stl (effectLock);

    if (! stl.isLocked())
        return;

    // The comparison stops an echo: changeListenerCallback sends a proxy's value to the plug-in,
    // which may report it here while the proxy already holds it. An index without a proxy is
    // ignored.
    if (auto* proxy = getParam (parameterIndex))
        if (proxy->getNormalisedValue() != newValue)
            proxy->setNormalisedValue (newValue, true);
}

void PluginEffect::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    sendChangeMessage();
}

void PluginEffect::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // Handled before the instance test, so live mode can also be switched in an empty slot.
    if (source == &live)
    {
        setLiveMode (live.getCurrentValue() != 0.0f);
        return;
    }

    if (instance == nullptr)
        return;

    if (source == &enabled)
    {
        const bool on = enabled.getCurrentValue() != 0.0f;

        for (auto* proxy : parameters)
            proxy->setActive (on);

        return;
    }

    if (isNative())
        return;

    const auto& pluginParams = instance->getParameters();

    // Covers the proxies that this object listens to; one with no plug-in parameter behind it
    // falls through without effect.
    for (int i = 0; i < juce::jmin (initialProxies, getNumParams()); ++i)
    {
        if (source == getParam (i) && i < pluginParams.size())
        {
            const float value = getParam (i)->getNormalisedValue();

            // The other half of the echo guard: a value that came from the plug-in is not sent
            // back to it.
            if (pluginParams.getUnchecked (i)->getValue() != value)
                pluginParams.getUnchecked (i)->setValueNotifyingHost (value);

            return;
        }
    }
}
