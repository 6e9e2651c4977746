#include "engine/SamplePlayerMidiAdaptor.h"
#include "framework/MySharedData.h"

/** Marks the calling thread as the one acting for the adaptor, so that parameters its action
    sets do not act again. Only the message thread runs actions that set parameters; a lock-free
    action running meanwhile on another thread simply does not take the mark. */
struct SamplePlayerMidiAdaptor::ActingScope
{
    explicit ActingScope (SamplePlayerMidiAdaptor& a) : adaptor (a)
    {
        juce::Thread::ThreadID expected = nullptr;
        owns = adaptor.actingThread.compare_exchange_strong (expected, juce::Thread::getCurrentThreadId());
    }

    ~ActingScope()
    {
        if (owns)
            adaptor.actingThread.store (nullptr);
    }

    SamplePlayerMidiAdaptor& adaptor;
    bool owns = false;

    JUCE_DECLARE_NON_COPYABLE (ActingScope)
};

namespace
{
    using P = SamplePlayer;

    bool isClearCue (int index)
    {
        return index >= P::clearCue1Param && index < P::clearCue1Param + CueControl::numCues;
    }

    bool hasAction (int index)
    {
        switch (index)
        {
            case P::syncLockParam: case P::resyncParam:
            case P::tempoParam: case P::pitchSemisParam: case P::speedParam:
            case P::recordParam: case P::stopParam: case P::stackParam: case P::clearParam:
            case P::measureLengthParam:
                return true;
            default:
                return isClearCue (index);
        }
    }

    // The handed-over actions, carried out in the same order as the direct ones are tested.
    constexpr int deferredOrder[] = { P::syncLockParam, P::resyncParam, P::tempoParam, P::pitchSemisParam,
                                      P::speedParam, P::recordParam, P::stackParam, P::clearParam,
                                      P::measureLengthParam };
}

//==============================================================================
SamplePlayerMidiAdaptor::SamplePlayerMidiAdaptor (SamplePlayer& owner)
    : sharedData (MySharedData::getInstance()),
      player (owner)
{
    for (int i = 0; i < player.getNumParams(); ++i)
        if (auto* p = player.getParam (i))
            p->addListener (this);
}

SamplePlayerMidiAdaptor::~SamplePlayerMidiAdaptor()
{
    for (int i = 0; i < player.getNumParams(); ++i)
        if (auto* p = player.getParam (i))
            p->removeListener (this);

    cancelPendingUpdate();
}

//==============================================================================
int SamplePlayerMidiAdaptor::listIndexFor (int hostIndex) const
{
    // The player registers its list in order, so the host index is normally the list index.
    if (auto* p = player.getParam (hostIndex))
        if (p->getParameterIndex() == hostIndex)
            return hostIndex;

    for (int i = 0; i < player.getNumParams(); ++i)
        if (auto* p = player.getParam (i))
            if (p->getParameterIndex() == hostIndex)
                return i;

    return -1;
}

bool SamplePlayerMidiAdaptor::isActing() const
{
    return actingThread.load() == juce::Thread::getCurrentThreadId();
}

bool SamplePlayerMidiAdaptor::canActOnThisThread (int index) const
{
    // Stopping only queues into the player's lock-free inbox; a cue is one atomic float.
    if (index == P::stopParam || isClearCue (index))
        return true;

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm == nullptr || mm->isThisTheMessageThread();
}

//==============================================================================
void SamplePlayerMidiAdaptor::parameterValueChanged (int parameterIndex, float newValue)
{
    const int index = listIndexFor (parameterIndex);

    if (index < 0 || ! hasAction (index) || isActing())
        return;

    if (canActOnThisThread (index))
    {
        const ActingScope scope (*this);
        act (index, newValue);
        return;
    }

    // A press of "Clear" must not be lost to its release arriving before the hand-over runs.
    if (index == P::clearParam && ! (newValue > 0.0f))
        return;

    requestedValue[(size_t) index].store (newValue, std::memory_order_relaxed);
    requested[(size_t) index].store (true, std::memory_order_release);
    triggerAsyncUpdate();
}

void SamplePlayerMidiAdaptor::handleAsyncUpdate()
{
    for (int index : deferredOrder)
    {
        if (requested[(size_t) index].exchange (false, std::memory_order_acquire))
        {
            const ActingScope scope (*this);
            act (index, requestedValue[(size_t) index].load (std::memory_order_relaxed));
        }
    }
}

//==============================================================================
void SamplePlayerMidiAdaptor::act (int index, float value)
{
    if (index == P::syncLockParam)
    {
        if (value != 0.0f && (player.getPlayMode() == P::Loop || player.isLongClip()))
        {
            player.resync();
            player.lockTransportParams();
        }
    }
    else if (index == P::resyncParam)
    {
        if (value > 0.0f)
            player.resync();
        else
            player.applyPlayModeForLength();
    }
    else if (index == P::tempoParam || index == P::pitchSemisParam || index == P::speedParam)
    {
        player.applyPlayModeForLength();
    }
    else if (index == P::playParam)
    {
        // Play acts through its timed events, drained by the audio thread.
    }
    else if (index == P::recordParam)
    {
        if (player.isClipReady())
        {
            if (player.isRecording())
            {
                player.stopRecordingOrStacking();
            }
            else
            {
                if (auto* stack = player.getParam (P::stackParam))
                    stack->setNormalisedValue (value, true);

                player.setStacking (value != 0.0f, true);
            }
        }
        else if (value != 0.0f)
        {
            // startRecording prepares the clip before it marks the player as recording, so the
            // audio thread never writes into a clip without room.
            player.startRecording();
        }
    }
    else if (index == P::stopParam)
    {
        player.queueStop (0);
    }
    else if (index == P::stackParam)
    {
        player.setStacking (value != 0.0f, false);
    }
    else if (index == P::clearParam)
    {
        if (value > 0.0f)
        {
            if (auto* clear = player.getParam (P::clearParam))
                clear->setNormalisedValue (0.0f, true);

            player.resetPlayback();
        }
    }
    else if (index == P::measureLengthParam)
    {
        if (player.isClipReady() && value != 0.0f && ! player.isRecording())
            if (auto* bars = player.getParam (P::measureLengthParam))
                player.setMeasureLength (bars->getCurrentValue());
    }
    else if (isClearCue (index))
    {
        if (value == 1.0f)
            player.setCue (index - P::clearCue1Param, -1.0f);
    }
}
