#include "framework/SystemBrowser.h"

#include <juce_events/juce_events.h>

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

        void keep (std::unique_ptr<juce::ChildProcess> process)
        {
            const juce::ScopedLock sl (lock);
            prune();

            if (process != nullptr && process->isRunning())
                running.add (process.release());
        }
    };

    Openers& getOpeners()
    {
        static Openers openers;
        return openers;
    }

    juce::String findOnPath (const juce::String& program)
    {
        for (auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", {}), ":", {}))
        {
            const auto candidate = juce::File (folder).getChildFile (program);

            if (folder.isNotEmpty() && candidate.existsAsFile() && candidate.hasReadAccess())
                return candidate.getFullPathName();
        }

        return {};
    }

    /** Looks at one opener until it is known whether it managed, tells the caller on the message
        thread and then goes; a program that quits meanwhile deletes it without a word. */
    class OutcomeWatch : private juce::Timer,
                         public juce::DeletedAtShutdown
    {
    public:
        OutcomeWatch (std::unique_ptr<juce::ChildProcess> processToWatch, SystemBrowser::Outcome whenKnown)
            : process (std::move (processToWatch)), outcome (std::move (whenKnown))
        {
            startTimer (50);
        }

        ~OutcomeWatch() override
        {
            stopTimer();
            getOpeners().keep (std::move (process));
        }

    private:
        void timerCallback() override
        {
            const bool ended = ! process->isRunning();

            if (! ended && juce::Time::getMillisecondCounter() - started < (juce::uint32) SystemBrowser::settleMs)
                return;

            // An opener still running has started a browser in the foreground.
            const bool opened = ! ended || process->getExitCode() == 0;
            auto tell = std::move (outcome);
            delete this;
            tell (opened);
        }

        std::unique_ptr<juce::ChildProcess> process;
        SystemBrowser::Outcome outcome;
        const juce::uint32 started = juce::Time::getMillisecondCounter();
    };
}

bool SystemBrowser::open (const juce::String& address, Outcome whenKnown)
{
    if (! juce::URL::isProbablyAWebsiteURL (address) && ! address.startsWithIgnoreCase ("http"))
        return false;

    // Only programs found here are started: the framework's own launcher tries a list of browsers
    // through a shell, whose complaints about each missing one land in the program's output.
    auto program = findOnPath (opener);

    if (program.isEmpty())
        program = findOnPath (fallbackOpener);

    if (program.isEmpty())
        return false;

    // Without stream flags the child's output and errors go nowhere: the program never writes to
    // a host's output, nor lets an opener do it.
    auto process = std::make_unique<juce::ChildProcess>();

    if (! process->start (juce::StringArray { program, address }, 0))
        return false;

    if (whenKnown != nullptr && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        new OutcomeWatch (std::move (process), std::move (whenKnown));
    else
        getOpeners().keep (std::move (process));

    return true;
}
