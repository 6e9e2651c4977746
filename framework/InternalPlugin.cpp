#include "framework/InternalPlugin.h"
#include "modulation/AudioMod.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MessageThreadIdler.h"
#include "framework/MySharedData.h"
#include "framework/SimpleLimiter.h"
#include "framework/CustomPlayHead.h"
#include "framework/DataRoot.h"
#include "effects/EffectsHost.h"
#include "effects/PluginEffect.h"
#include "effects/PluginWindow.h"
#include "content/API_Adaptor.h"
#include "browser/AudioPlayer.h"
#include "editor/AP_Editor.h"
#include "ui/StyleSheet.h"
#include "ui/SettingsWindow.h"

namespace
{
    // The processor that is currently building others on this thread (see exchangeCreatingParent).
    thread_local juce::WeakReference<InternalPlugin> creatingParent;

    // Parameters are told to the host on the message thread; asking for the account once per
    // process is enough.
    std::atomic<bool> accountRefreshRequested { false };

    // The master oversamples by up to two while per-sample buffers hold 8192 values, so no chunk
    // handed down the road may be longer than this many host samples.
    constexpr int maxHostChunk = 4096;

    float gainFromDecibels (float db) noexcept
    {
        return db <= -100.0f ? 0.0f : std::pow (10.0f, db / 20.0f);
    }

    bool runningInsideValidationTool()
    {
        const auto name = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
        return name.containsIgnoreCase ("auval") || name.containsIgnoreCase ("auvaltool");
    }
}

//==============================================================================
InternalPlugin::InternalPlugin (const BusesProperties& buses)
    : juce::AudioPluginInstance (buses)
{
    for (int i = 0; i < 10; ++i)
        favourites.add ({});

    api = std::make_unique<API_Adaptor>();
    shared = MySharedData::getInstance();

    intPlugEnabled = std::make_unique<MidiParam> ("intPlugEnabled", juce::NormalisableRange<float> (0.0f, 1.0f));
    gain = std::make_unique<MidiParam> ("Gain", juce::NormalisableRange<float> (0.0f, 1.0f));
    mix  = std::make_unique<MidiParam> ("Mix", juce::NormalisableRange<float> (0.0f, 1.0f));
    live = std::make_unique<MidiParam> ("Live", juce::NormalisableRange<float> (0.0f, 1.0f));

    limiter = std::make_unique<SimpleLimiter>();
    limiter->setThreshold (0.0f);
    limiter->setAttack (44.1f);
    limiter->setRelease (4410.0f);

    if (auto* p = creatingParent.get())
        parent = p;

    if (! runningInsideValidationTool())
        shared->installStyleSheet();

    inNode.setName ("Plugin");
    outNode.setName ("Plugin");

    auto* styleSheet = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());

    intPlugEnabled->setName ("Enabled");
    intPlugEnabled->setValueInUnits (1.0f);
    if (styleSheet != nullptr)
        intPlugEnabled->getValueObject()->setIcons (styleSheet->getIcon (StyleSheet::IconRole::powerOn),
                                                   styleSheet->getIcon (StyleSheet::IconRole::powerOff));
    intPlugEnabled->getValueObject()->setColour (juce::Colours::gold, false);
    intPlugEnabled->makeSwitch (false);
    intPlugEnabled->setDefaultValue (1.0f, true);
    intPlugEnabled->saveMode = 1;

    gain->setName ("Gain");
    gain->setValueInUnits (1.0f);
    gain->setRange (-20.0f, 20.0f);
    gain->setCurrentRange (-20.0f, 20.0f);
    gain->setUnits ("dB");

    mix->setName ("Mix");
    mix->setRange (0.0f, 100.0f);
    mix->setCurrentRange (0.0f, 100.0f);
    mix->setValueInUnits (100.0f);
    mix->setDefaultValue (1.0f, true);
    mix->setUnits ("%");

    live->setName ("Live");
    live->setValueInUnits (0.0f);
    live->makeSwitch (false);
    if (styleSheet != nullptr)
        live->getValueObject()->setIcons (styleSheet->getIcon (StyleSheet::IconRole::live), {});
    live->getValueObject()->setColour (juce::Colour (173, 216, 230), false);
    live->setDefaultValue (0.0f, true);
    live->onChange = [this] { setLiveMode (live->getCurrentValue() != 0.0f); };

    loadSave = std::make_unique<PlugLoadSave> (*this);
    presetSearcher = std::make_unique<PresetSearcher> (*this);
    loadsDefaultPreset = true;

    // The audio thread copies the lists into these without allocating, up to this many entries.
    for (auto* list : { &audioMainMods, &audioMetaMods, &audioMidiMods })
        list->array.ensureStorageAllocated (maxModsPerList);

    for (auto* list : { &audioMainStates, &audioMetaStates, &audioMidiStates })
        list->array.ensureStorageAllocated (maxModsPerList);

    {
        const juce::ScopedLock a (mainMods.lock), b (mainStates.lock);
        mainMods.array.add (new AutoMod());

        // States are made here rather than by the audio side, which must not allocate.
        syncModStates (mainStates, mainMods);
    }

    API_Adaptor::setUserData (shared->userData);
    shared->registerProcessor (this);

    juce::WeakReference<InternalPlugin> weakThis (this);
    api->onResponse = [weakThis]
    {
        if (auto* p = weakThis.get())
            p->onApiResponses();
    };
}

InternalPlugin::~InternalPlugin()
{
    // Panels working on this processor go before it does.
    closePanels();

    shared->unregisterProcessor (this);

    // The worker threads call into this processor (the connection thread through onResponse):
    // they stop before anything they use goes. A derived processor has stopped them already.
    stopWorkerThreads();
    api->onResponse = nullptr;

    if (isMaster)
        PluginWindow::closeAllCurrentlyOpenWindows();

    if (effects != nullptr)
        effects->removeChangeListener (this);

    masterReference.clear();
    meta.removeListener (this);
    state.removeListener (this);
    cancelPendingUpdate();

    if (isMaster)
    {
        SettingsWindow::removeAllFromDesktop();
        saveSettings();
    }

    // The host's parameter list owns every registered parameter; this list only points at them.
    // Parameters made after registration (on demand, by index) are still this list's own.
    const auto& hostParams = getParameters();

    for (int i = parameters.size(); --i >= 0;)
        if (hostParams.contains (parameters.getUnchecked (i)))
            parameters.remove (i, false);

    parameters.clear (true);
}

//==============================================================================
void InternalPlugin::setAsMasterProcessor (bool shouldBeMaster)
{
    isMaster = shouldBeMaster;

    if (isMaster)
        shared->registerProcessor (this);

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            p->isMaster = isMaster;

    // Linked copies elsewhere forward their learning to the master's parameter; let them find it.
    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            p->updateMasterParam();

    if (isMaster && effects == nullptr)
    {
        effects = std::make_unique<EffectsHost> (this);
        effects->setName ("FXHost");
        effects->setDisplayText ("Effects Host");

        while (effects->getNumSlots() < 4)
            effects->addSlot();
    }

    if (isMaster && (wrapperType == wrapperType_VST3 || wrapperType == wrapperType_VST))
        messageThreadIdler = MessageThreadIdler::getInstance();

    if (isMaster)
    {
        presetSearcher->wake();

        juce::WeakReference<InternalPlugin> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            if (auto* p = weakThis.get())
                p->loadSettingsAsync();
        });
    }
}

void InternalPlugin::registerHostParameters()
{
    const auto& hostParams = getParameters();

    for (int i = 0; i < getNumParams(); ++i)
    {
        auto* p = getParam (i);

        if (p != nullptr && ! hostParams.contains (p))
        {
            // The host's list owns the parameter from here on; the own list only points at it.
            addHostedParameter (std::unique_ptr<HostedParameter> (p));
            p->addListener (this);
        }
    }

    const auto email = shared->getUserEmail();

    if (email != MySharedData::placeholderEmail && ! accountRefreshRequested.exchange (true))
        if (email.isNotEmpty() && ! shared->userData.hasProperty ("userId"))
            api->getUserInfo (email, false);
}

EffectsHost* InternalPlugin::getEffectsHost()
{
    if (isMaster && effects == nullptr)
    {
        effects = std::make_unique<EffectsHost> (this);
        effects->setName ("FXHost");
    }

    return effects.get();
}

void InternalPlugin::setLiveMode (bool isLive)
{
    intPlugEnabled->getValueObject()->setColour (isLive ? juce::Colour (173, 216, 230) : juce::Colours::gold, false);
    live->setNormalisedValue (isLive ? 1.0f : 0.0f, false);
    intPlugEnabled->makeSwitch (isLive);
}

juce::WeakReference<InternalPlugin> InternalPlugin::exchangeCreatingParent (InternalPlugin* newParent)
{
    auto previous = creatingParent;
    creatingParent = newParent;
    return previous;
}

void InternalPlugin::restoreCreatingParent (juce::WeakReference<InternalPlugin> previous)
{
    creatingParent = previous;
}

//==============================================================================
bool InternalPlugin::addEffect (std::unique_ptr<juce::PluginDescription> description)
{
    if (auto* fx = getEffectsHost())
    {
        fx->addEffect (std::move (description));
        return true;
    }

    return false;
}

bool InternalPlugin::isLoading()
{
    const auto job = loadSave->getRunningJob();

    if (job == loadSessionJob || job == loadSettingsJob || settingsHandOver.load())
        return true;

    return effects != nullptr && effects->anyNativeEffectActive();
}

bool InternalPlugin::isSaving()
{
    const auto job = loadSave->getRunningJob();
    return job == savePresetJob || job == idleSaveJob;
}

juce::Array<InternalPlugin::AudioSourceInfo> InternalPlugin::getAudioSources()
{
    juce::Array<AudioSourceInfo> sources;
    sources.add (AudioSourceInfo { "input", "Input", 0 });
    sources.add (AudioSourceInfo { "sidechain", "Sidechain", 2 });
    return sources;
}

juce::String InternalPlugin::getPresetVersionText()
{
    return getMeta().getProperty ("plugin_version", juce::String (getVersionNumber(), 2)).toString();
}

//==============================================================================
bool InternalPlugin::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && ! in.isDisabled() && in.size() > 0 && in.size() <= 2;
}

juce::AudioProcessorEditor* InternalPlugin::createEditor()
{
    return new AP_Editor (createEditorComponent(), *this);
}

const juce::String InternalPlugin::getParameterName (int index)
{
    auto* p = getParam (index);

    if (p == nullptr)
        return {};

    auto name = p->getName (1024).substring (0, 10);

    if (effects != nullptr)
    {
        for (int slot = 0; slot < juce::jmin (4, effects->getNumSlots()); ++slot)
            if (auto* instance = effects->getPluginInstance (slot))
                if (instance->getParameters().contains (p))
                    name = "(" + instance->getName() + ") " + name;
    }

    return name;
}

void InternalPlugin::fillInPluginDescription (juce::PluginDescription& d) const
{
    d.name = getName();
    d.descriptiveName = getName();
    d.fileOrIdentifier = getName();
    d.pluginFormatName = "custom";
    d.category = "Native";
    d.manufacturerName = "Quillmoor Software";
    d.version = JucePlugin_VersionString;
    d.uniqueId = pluginUid;
    d.deprecatedUid = pluginUid;
    d.lastFileModTime = juce::Time (0);
    d.numInputChannels = getTotalNumInputChannels();
    d.numOutputChannels = getTotalNumOutputChannels();
    d.isInstrument = getTotalNumInputChannels() == 0 || wrapperType == wrapperType_Standalone;
}

void InternalPlugin::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (newPlayHead == nullptr || newPlayHead == storedPlayHead.load())
        return;

    storedPlayHead = newPlayHead;
    juce::AudioPluginInstance::setPlayHead (newPlayHead);
}

//==============================================================================
void InternalPlugin::prepareToPlay (double rate, int block)
{
    const juce::ScopedLock sl (getCallbackLock());

    if (isMaster && rate < oversamplingMaxRate)
        oversamplingFactor = juce::jmax (2, oversamplingFactor);

    const int factor = isMaster ? oversamplingFactor : 1;
    const int chunk = juce::jmin (juce::jmax (1, block), maxHostChunk);
    processingRate = rate * factor;
    processingBlock = chunk * factor;
    preparedHostBlock = chunk;

    const int feed = juce::jmax (1, juce::roundToInt (0.002 * processingRate));
    inNode.feedInterval = feed;
    outNode.feedInterval = feed;
    hostSampleRate = (float) rate;

    const int channels = juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels());

    if (workBuffer.getNumChannels() != channels || workBuffer.getNumSamples() != 4 * chunk)
        workBuffer.setSize (channels, 4 * chunk);

    setRateAndBufferSizeDetails (rate, block);

    outputFade.reset ((int) std::floor (0.05 * processingRate));
    outputFade.setCurrentAndTargetValue (-100.0f);
    outputFadeLevel = -100.0f;

    if (dryBuffer.getNumChannels() != channels || dryBuffer.getNumSamples() != 2 * processingBlock)
        dryBuffer.setSize (channels, 2 * processingBlock);

    mixRamp.reset ((int) std::floor (0.005 * rate));
    mixRamp.setCurrentAndTargetValue (mix->getCurrentValue() / 100.0f);

    for (auto* m : { &processMidiCopy, &chunkMidi, &chunkMidiOut, &learnMidiCopy, &fxScratchMidi })
        m->ensureSize (4096);

    if (isMaster)
    {
        if (factor > 1)
            rebuildOversampler (channels, chunk);

        if (juce::PluginHostType().isBitwigStudio())
            MidiParam::directGestures = false;

        shared->setProcessingDetails ((float) processingRate, processingBlock);
        shared->getAudioPlayer()->prepareToPlay (processingBlock, processingRate);

        hostHasConnected();
    }

    if (auto* fx = getEffectsHost())
    {
        fx->prepareToPlay (processingRate, processingBlock);
        fx->addChangeListener (this);
    }

    inNode.prepare (processingRate, processingBlock);
    outNode.prepare (processingRate, processingBlock);

    dryDelayLine.setSize (0, 0);
    dryDelayWrite = 0;
    prepare (processingRate, processingBlock);
    keyboardState.reset();

    if (loadsDefaultPreset)
    {
        juce::WeakReference<InternalPlugin> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            auto* p = weakThis.get();

            if (p == nullptr || p->suppressDefaultPreset)
                return;

            if (p->presetLoadRequested.load() || p->getCurrentPresetName().isNotEmpty())
                return;

            p->loadPreset ("Default", false);
        });
    }
}

void InternalPlugin::rebuildOversampler (int numChannels, int hostBlock)
{
    oversamplingFactor = juce::jmax (2, oversamplingFactor);
    const auto order = (size_t) std::round (std::log2 ((double) oversamplingFactor));

    oversampler = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) numChannels, order,
                     juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler->initProcessing ((size_t) hostBlock);
    oversamplerChannels = numChannels;
    oversamplerBlock = hostBlock;
    upSampledChannels = upSampledLength = 0;
    silentUpRun = silentDownRun = 0;
}

void InternalPlugin::prepareDryDelay (int maximumDelay)
{
    const int channels = juce::jmax (2, getTotalNumInputChannels(), getTotalNumOutputChannels());
    dryDelayLine.setSize (channels, juce::jmax (0, maximumDelay) + juce::jmax (1, processingBlock));
    dryDelayLine.clear();
    dryDelayWrite = 0;
}

void InternalPlugin::delayDryCopy (int numSamples)
{
    const int length = dryDelayLine.getNumSamples();

    if (numSamples > length)
    {
        // More than the room holds: silence, never the input early.
        dryBuffer.clear();
        return;
    }

    const int delay = juce::jlimit (0, length - numSamples, getDryDelay (numSamples));
    const int readStart = (dryDelayWrite - delay + length) % length;
    const int channels = juce::jmin (dryBuffer.getNumChannels(), dryDelayLine.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
    {
        // In first, then out: a delay of 0 gives the block back as it came.
        const int firstIn = juce::jmin (numSamples, length - dryDelayWrite);
        dryDelayLine.copyFrom (ch, dryDelayWrite, dryBuffer, ch, 0, firstIn);
        if (firstIn < numSamples)
            dryDelayLine.copyFrom (ch, 0, dryBuffer, ch, firstIn, numSamples - firstIn);

        const int firstOut = juce::jmin (numSamples, length - readStart);
        dryBuffer.copyFrom (ch, 0, dryDelayLine, ch, readStart, firstOut);
        if (firstOut < numSamples)
            dryBuffer.copyFrom (ch, firstOut, dryDelayLine, ch, 0, numSamples - firstOut);
    }

    for (int ch = channels; ch < dryBuffer.getNumChannels(); ++ch)
        dryBuffer.clear (ch, 0, numSamples);

    dryDelayWrite = (dryDelayWrite + numSamples) % length;
}

//==============================================================================
void InternalPlugin::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const int total = buffer.getNumSamples();
    const int chunkLimit = preparedHostBlock > 0 ? preparedHostBlock : maxHostChunk;

    if (total <= chunkLimit)
    {
        processChunk (buffer, midi);
        return;
    }

    // Hosts may hand over longer blocks than announced; the road works on chunks it was prepared
    // for, each with the MIDI that falls into it.
    chunkMidiOut.clear();

    for (int start = 0; start < total; start += chunkLimit)
    {
        const int len = juce::jmin (chunkLimit, total - start);
        juce::AudioBuffer<float> part (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, len);

        chunkMidi.clear();
        for (const auto m : midi)
            if (m.samplePosition >= start && m.samplePosition < start + len)
                chunkMidi.addEvent (m.data, m.numBytes, m.samplePosition - start);

        processChunk (part, chunkMidi);
        chunkMidiOut.addEvents (chunkMidi, 0, len, start);
    }

    midi.swapWith (chunkMidiOut);
}

void InternalPlugin::processChunk (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    if (shared->noAudioProcessing)
    {
        midi.clear();
        buffer.clear();
        return;
    }

    if (getSampleRate() <= 0.0)
    {
        // Not prepared: the host-facing processor has nothing it could send yet, and its input
        // is not what it promises to send.
        if (isMaster)
            buffer.clear();

        return;
    }

    const juce::ScopedNoDenormals noDenormals;
    const int hostSamples = buffer.getNumSamples();

    keyboardState.processNextMidiBuffer (midi, 0, hostSamples, true);

    for (const auto m : midi)
    {
        const auto msg = m.getMessage();
        if (msg.isNoteOn())
            ++heldNotes;
        else if (msg.isNoteOff())
            --heldNotes;
    }

    // Up-sampling (master only)
    const bool oversampling = isMaster && oversamplingFactor > 1;

    if (oversampling)
    {
        if (oversampler == nullptr || buffer.getNumChannels() != oversamplerChannels || hostSamples > oversamplerBlock)
            rebuildOversampler (buffer.getNumChannels(), juce::jmax (hostSamples, oversamplerBlock));

        // The half-band filters decay geometrically and flush to zero (no denormals here): after
        // a long run of exact zeros their state is zero, and silence up-sampled is silence.
        const bool silentIn = isExactlySilent (buffer, hostSamples);
        silentUpRun = silentIn ? silentUpRun + hostSamples : 0;

        const bool upRests = silentIn && letOversamplerRest.load() && silentUpRun > oversamplerRingOut()
                              && upSampledLength >= hostSamples * oversamplingFactor;
        oversamplerRested = upRests;

        if (upRests)
        {
            // The road works in the up-sampler's own buffer as ever (the down-sampler reads from
            // it): the channels of its last output.
            for (int ch = 0; ch < upSampledChannels; ++ch)
                juce::FloatVectorOperations::clear (oversampledChannels[ch], hostSamples * oversamplingFactor);

            workBuffer.setDataToReferTo (oversampledChannels, upSampledChannels, hostSamples * oversamplingFactor);
        }
        else
        {
            juce::dsp::AudioBlock<float> hostBlock (buffer);
            auto up = oversampler->processSamplesUp (hostBlock);
            const int channels = juce::jmin ((int) up.getNumChannels(), 64);

            for (int ch = 0; ch < channels; ++ch)
                oversampledChannels[ch] = up.getChannelPointer ((size_t) ch);

            upSampledChannels = channels;
            upSampledLength = (int) up.getNumSamples();
            workBuffer.setDataToReferTo (oversampledChannels, channels, (int) up.getNumSamples());
        }
    }
    else
    {
        if (workBuffer.getNumChannels() != buffer.getNumChannels() || workBuffer.getNumSamples() != hostSamples)
            workBuffer.setSize (buffer.getNumChannels(), hostSamples, false, false, true);

        if (buffer.hasBeenCleared())
            workBuffer.clear();
        else
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                workBuffer.copyFrom (ch, 0, buffer, ch, 0, hostSamples);
    }

    const int n = workBuffer.getNumSamples();

    if (n == 0)
        return;

    inNode.process (workBuffer);

    if (isMaster)
    {
        if (auto* ph = getPlayHead())
        {
            auto& sharedPlayHead = shared->playHead;

            if (wrapperType == wrapperType_Standalone)
                sharedPlayHead.advance (hostSamples, (float) getSampleRate());
            else if (copyHostPosition && ph != &sharedPlayHead)
                sharedPlayHead.copyFrom (ph);
        }
    }

    processMidiCopy.clear();
    processMidiCopy.addEvents (midi, 0, -1, 0);

    processMidi (workBuffer, midi);

    const bool loadingNow = isLoading() || loading.load();

    const bool delaysDry = dryDelayLine.getNumSamples() > 0;

    if (isMaster || loadingNow || delaysDry || outputFade.isSmoothing() || outputFade.getCurrentValue() < 0.0f)
    {
        if (dryBuffer.getNumChannels() != workBuffer.getNumChannels() || dryBuffer.getNumSamples() != n)
            dryBuffer.setSize (workBuffer.getNumChannels(), n, false, false, true);

        if (workBuffer.hasBeenCleared())
            dryBuffer.clear();
        else
            for (int ch = 0; ch < workBuffer.getNumChannels(); ++ch)
                dryBuffer.copyFrom (ch, 0, workBuffer, ch, 0, n);

        // Every block, so the delay holds the input without gaps.
        if (delaysDry)
            delayDryCopy (n);
    }

    if (loadingNow)
    {
        outputFade.setTargetValue (-100.0f);

        // The own step is skipped: what is left in the block is the input as it came, which a
        // processor with a latency must not let out; the delayed copy goes on in its place.
        if (delaysDry)
            for (int ch = 0; ch < workBuffer.getNumChannels(); ++ch)
                workBuffer.copyFrom (ch, 0, dryBuffer, ch % dryBuffer.getNumChannels(), 0, n);
    }
    else
    {
        outputFade.setTargetValue (fadeOutRequested.load() ? -100.0f : 0.0f);
        processMods (workBuffer);
        processAudioMods (workBuffer);

        copyMidiScaled (midi, processMidiCopy, oversampling ? oversamplingFactor : 1, 1);
        process (workBuffer, processMidiCopy);

        // Audio-rate modulators that did not run in this block leave neither meters nor
        // per-sample values behind. Targets another audio-rate modulator wrote this block keep them.
        {
            auto resetIdle = [n] (juce::ReferenceCountedArray<AutoMod>& mods)
            {
                for (auto* mod : mods)
                {
                    auto* audioMod = dynamic_cast<AudioMod*> (mod);

                    if (audioMod == nullptr || mod->getType() != AutoMod::AUDIO || audioMod->meterReady.load())
                        continue;

                    audioMod->resetMeters();

                    // An editor changing this modulator's links now costs these meters one block.
                    const juce::ScopedTryLock links (mod->linksLock);

                    if (! links.isLocked())
                        continue;

                    for (const auto& link : mod->links)
                    {
                        auto* target = link.target.get();
                        auto* vo = target != nullptr ? target->getValueObject() : nullptr;

                        if (vo == nullptr || ! vo->isPerSampleModulationEnabled() || vo->getPerSampleInput() == nullptr
                             || vo->perSampleInputWritten)
                            continue;

                        vo->peakMax = 0.0f;
                        vo->peakMin = 0.0f;
                        vo->preparePerSampleModulation (n);
                    }
                }
            };

            if (isMaster)
            {
                const juce::ScopedLock sl (audioMainMods.lock);
                resetIdle (audioMainMods.array);
            }
            else
            {
                const juce::ScopedTryLock stl (mainMods.lock);

                if (stl.isLocked())
                    resetIdle (mainMods.array);
            }
        }

        if (isMaster && ! isSaving() && dryBuffer.getNumChannels() > 0)
        {
            const float wet = intPlugEnabled->getCurrentValue() == 0.0f ? 0.0f : mix->getCurrentValue() / 100.0f;

            if (! (wet == 1.0f && ! mixRamp.isSmoothing() && mixRamp.getCurrentValue() == 1.0f))
            {
                mixRamp.setTargetValue (wet);
                const float s = mixRamp.getCurrentValue();
                mixRamp.skip (n);
                const float e = mixRamp.getCurrentValue();

                for (int ch = 0; ch < workBuffer.getNumChannels(); ++ch)
                {
                    workBuffer.applyGainRamp (ch, 0, n, s, e);
                    workBuffer.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch % dryBuffer.getNumChannels()), n, 1.0f - s, 1.0f - e);
                }
            }
        }

        if (isMaster)
        {
            juce::AudioSourceChannelInfo info (&workBuffer, 0, n);
            shared->getAudioPlayer()->getNextAudioBlock (info);
        }
    }

    {
        const float u = outputFade.getCurrentValue();
        outputFade.skip (n);
        const float d = outputFade.getCurrentValue();
        outputFadeLevel = d;
        blocksProcessed.fetch_add (1, std::memory_order_relaxed);
        const float startGain = gainFromDecibels (u);
        const float endGain = gainFromDecibels (d);

        if ((startGain != 1.0f || endGain != 1.0f) && dryBuffer.getNumChannels() > 0)
        {
            for (int ch = 0; ch < workBuffer.getNumChannels(); ++ch)
            {
                workBuffer.applyGainRamp (ch, 0, n, startGain, endGain);
                workBuffer.addFromWithRamp (ch, 0, dryBuffer.getReadPointer (ch % dryBuffer.getNumChannels()), n,
                                            1.0f - startGain, 1.0f - endGain);
            }
        }
    }

    if (effects != nullptr)
    {
        fxScratchMidi.clear();
        effects->handleMidiMappings (midi, fxScratchMidi);
        effects->processBlock (workBuffer, midi);
    }

    if (isMaster)
    {
        if (hasActiveModulators())
            applyModulationToParameters();
        else
            numBlockTargets = 0;

        for (int i = 0; i < getNumParams(); ++i)
            if (auto* p = getParam (i))
                if (auto* vo = p->getValueObject())
                    vo->publishModulationAmount();

        limiter->process (workBuffer);

        midi.clear();
        copyMidiScaled (processMidiCopy, midi, 1, oversampling ? oversamplingFactor : 1, n);
        updateMidiLevel (midi, midiOutLevel);
    }

    outNode.process (workBuffer);

    if (oversampling)
    {
        buffer.clear();
        const bool silentOut = isExactlySilent (workBuffer, n);
        silentDownRun = silentOut ? silentDownRun + hostSamples : 0;

        // The down-sampler's filters ring out as well: then silence comes out as it is.
        const bool downRests = silentOut && letOversamplerRest.load() && silentDownRun > oversamplerRingOut();

        if (! downRests)
        {
            oversamplerRested = false;
            juce::dsp::AudioBlock<float> hostBlock (buffer);
            oversampler->processSamplesDown (hostBlock);
        }
    }
    else
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, workBuffer, ch % juce::jmin (2, workBuffer.getNumChannels()), 0, hostSamples);
    }
}

bool InternalPlugin::isExactlySilent (const juce::AudioBuffer<float>& b, int numSamples)
{
    if (b.hasBeenCleared())
        return true;

    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        if (b.getMagnitude (ch, 0, numSamples) != 0.0f)
            return false;

    return true;
}

juce::int64 InternalPlugin::oversamplerRingOut() const noexcept
{
    // Two seconds of host samples: the filters' slowest pole falls below the smallest normal
    // float in far fewer.
    return (juce::int64) (2.0 * hostSampleRate);
}

void InternalPlugin::copyMidiScaled (const juce::MidiBuffer& source, juce::MidiBuffer& dest,
                                     int multiplier, int divisor, int limit)
{
    // The subclass works in processing samples, the host in its own: with oversampling, event
    // positions are scaled on the way in and out so notes keep their time.
    dest.clear();

    for (const auto m : source)
        if (limit < 0 || m.samplePosition < limit)
            dest.addEvent (m.data, m.numBytes, m.samplePosition * multiplier / divisor);
}

void InternalPlugin::updateMidiLevel (const juce::MidiBuffer& midi, std::atomic<float>& level)
{
    float current = level.load();

    if (midi.isEmpty())
    {
        current *= 0.9f;
        level = current < 0.1f ? 0.0f : current;
        return;
    }

    float candidate = 0.0f;

    for (const auto m : midi)
    {
        const auto msg = m.getMessage();

        if (msg.isNoteOn())                candidate = msg.getFloatVelocity();
        else if (msg.isController())       candidate = (float) msg.getControllerValue() / 127.0f;
        else if (msg.isPitchWheel())       candidate = (float) msg.getPitchWheelValue() / 16129.0f;
        else if (msg.isAftertouch())       candidate = (float) msg.getAfterTouchValue() / 127.0f;
    }

    current = candidate > current ? candidate : 0.9f * current + 0.1f * candidate;
    level = current < 0.05f ? 0.0f : current;
}

void InternalPlugin::processMidi (juce::AudioBuffer<float>&, juce::MidiBuffer& midi)
{
    learnMidiCopy.clear();
    learnMidiCopy.addEvents (midi, 0, -1, 0);
    fxScratchMidi.clear();
    outNode.processMidiLearn (learnMidiCopy, fxScratchMidi);

    updateMidiLevel (midi, midiInLevel);

    if (isMaster)
    {
        for (const auto m : midi)
        {
            const auto msg = m.getMessage();

            if (msg.isProgramChange())
            {
                const int p = msg.getProgramChangeNumber();

                if (lastProgram != -1)
                {
                    const int step = p - lastProgram;
                    juce::WeakReference<InternalPlugin> weakThis (this);

                    if (step >= 1 && step <= 10)
                        juce::MessageManager::callAsync ([weakThis] { if (auto* pl = weakThis.get()) pl->nextPreset(); });
                    else if (step <= -1 && step >= -10)
                        juce::MessageManager::callAsync ([weakThis] { if (auto* pl = weakThis.get()) pl->previousPreset(); });
                }

                lastProgram = p;
            }

            shared->pushRecentMidi (msg);
        }
    }

    if (! midi.isEmpty())
    {
        for (int i = 0; i < getNumParams(); ++i)
            if (auto* p = getParam (i))
                p->processMidi (midi, {}, p->getValue());
    }
}

//==============================================================================
void InternalPlugin::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    cancelPendingUpdate();

    if (source == effects.get() && effects != nullptr)
        if (auto* ph = getPlayHead())
            effects->setPlayHead (ph);
}

void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&)
{
    {
        const juce::ScopedLock sl (treeLock);

        if (state != restoredState)
            return;
    }

    if (isBusy())
        return;

    for (int i = 0; i < getNumParams(); ++i)
        if (auto* p = getParam (i))
            if (! p->isMetaParameter() && p->parameterState == tree)
            {
                sendChangeMessage();
                return;
            }
}

void InternalPlugin::valueTreeRedirected (juce::ValueTree&)
{
    sendChangeMessage();
}

void InternalPlugin::parameterValueChanged (int, float)
{
    // Loads and saves drive parameters themselves; nothing else to follow here.
}

//==============================================================================
void InternalPlugin::claimActiveProcessor()
{
    if (shared->getActiveProcessor() != this)
    {
        shared->setActiveProcessor (this);
        sendChangeMessage();
    }
}

void InternalPlugin::closePanels()
{
    SettingsWindow::closeAllFor (this);
}

bool InternalPlugin::isActiveProcessor() const
{
    return shared->getActiveProcessor() == this;
}

void InternalPlugin::startUsageSession()
{
    if (! isMaster || usageSessionStarted)
        return;

    usageSessionStarted = true;
    api->startSession (getName(), (float) getVersionNumber());

    // The account lists the products installed here, each with its version, under its name in
    // letters, digits and "_": the update panel compares them with the service's.
    shared->noteInstalledProduct (getNameAsIdentifier(), juce::String (getVersionNumber(), 2));
}

double InternalPlugin::getVersionNumber() const
{
    juce::PluginDescription d;
    fillInPluginDescription (d);
    return d.version.getDoubleValue();
}
