#include "framework/SystemBrowser.h"

namespace
{
    // Openers are kept until they finish, so none is left as a zombie process.
    struct Openers
    {
        juce::CriticalSection lock;
        juce::OwnedArray<juce::ChildProcess> running;

        void prune()
        {
            for (int i = running.size(); --i >= 0;)
                if (! running.getUnchecked (i)->isRunning())
                    running.remove (i);
        }
    };

    bool isOnPath (const juce::String& program)
    {
        for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
            if (folder.isNotEmpty() && juce::File (folder).getChildFile (program).existsAsFile())
                return true;

        return false;
    }

    Openers& getOpeners()
    {
        static Openers openers;
        return openers;
    }
}

bool SystemBrowser::open (const juce::String& address)
{
    if (! juce::URL::isProbablyAWebsiteURL (address) && ! address.startsWithIgnoreCase ("http"))
        return false;

    if (! isOnPath (opener))
        return juce::URL (address).launchInDefaultBrowser();

    auto& openers = getOpeners();
    const juce::ScopedLock sl (openers.lock);
    openers.prune();

    // Without stream flags the child's output goes nowhere: the program never writes to a host's.
    auto process = std::make_unique<juce::ChildProcess>();

    if (! process->start (juce::StringArray { opener, address }, 0))
        return false;

    openers.running.add (process.release());
    return true;
}
