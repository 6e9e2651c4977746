/*
 * Holds the cue positions in atomics and sends change messages for edits; hitCue either reports a
 * set cue through the callback or stores a new one through setCue.
 */
#include "engine/CueControl.h"

CueControl::CueControl()
{
    for (auto& c : cues)
        c.store (-1.0f);
}

float CueControl::getCue (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, numCues) ? cues[(size_t) index].load() : 0.0f;
}

void CueControl::setCue (int index, float position)
{
    if (! juce::isPositiveAndBelow (index, numCues))
        return;

    // exchange returns the old value, so storing the same position again sends nothing.
    if (cues[(size_t) index].exchange (position) != position)
        sendChangeMessage();
}

void CueControl::clearCue (int index)
{
    // An invalid index reads as 0 and passes this test, but setCue then rejects it.
    if (getCue (index) >= 0.0f)
        setCue (index, -1.0f);
}

void CueControl::setDefaultCues()
{
    for (int i = 0; i < numCues; ++i)
        cues[(size_t) i].store (i < 4 ? (float) i * 0.25f : -1.0f);

    sendChangeMessage();
}

bool CueControl::hitCue (int index, float position, float velocity)
{
    if (! juce::isPositiveAndBelow (index, numCues))
        return false;

    if (getCue (index) >= 0.0f)
    {
        if (onCueHit)
            onCueHit (index);

        return false;
    }

    // Only a firm press inside the clip marks a new cue; a light touch is ignored.
    if (position > 0.0f && position < 1.0f && velocity >= 0.5f)
    {
        setCue (index, position);
        return true;
    }

    return false;
}
