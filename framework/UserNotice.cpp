#include "framework/UserNotice.h"

#include <atomic>

namespace
{
    // A plain function pointer, so reading it on the audio thread neither locks nor allocates.
    std::atomic<UserNotice::Display> installedDisplay { nullptr };
}

void UserNotice::installDisplay (Display display) noexcept
{
    installedDisplay.store (display);
}

void UserNotice::show (const juce::String& text)
{
    if (auto display = installedDisplay.load())
        display (text);
}
