/*
 * Keeps two process-wide display callbacks in atomics and forwards each message to the matching
 * one, loading the pointer once per call so that a change of display between the test and the call
 * cannot leave a null to be called.
 */
#include "framework/UserNotice.h"

#include <atomic>

namespace
{
    // Plain function pointers, so reading one on the audio thread neither locks nor allocates.
    std::atomic<UserNotice::Display> installedDisplay { nullptr };
    std::atomic<UserNotice::LastingDisplay> installedLastingDisplay { nullptr };
}

void UserNotice::installDisplay (Display display) noexcept
{
    installedDisplay.store (display);
}

void UserNotice::installLastingDisplay (LastingDisplay display) noexcept
{
    installedLastingDisplay.store (display);
}

void UserNotice::show (const juce::String& text)
{
    if (auto display = installedDisplay.load())
        display (text);
}

void UserNotice::showUntilDismissed (const juce::String& heading, const juce::String& details)
{
    if (auto display = installedLastingDisplay.load())
        display (heading, details);
}
