#include "framework/MessageThreadIdler.h"

#if JUCE_LINUX || JUCE_BSD
 #include <juce_events/native/juce_linux_EventLoopInternal.h>
 #include <mutex>
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <unistd.h>
 #include <vector>
#endif

#if JUCE_LINUX || JUCE_BSD

namespace
{
    bool onWrapperThread()
    {
        auto* thread = juce::Thread::getCurrentThread();
        return thread != nullptr && thread->getThreadName() == MessageThreadIdler::wrapperThreadName;
    }
}

//==============================================================================
struct MessageThreadIdler::State : public std::enable_shared_from_this<State>,
                                   private juce::Thread::Listener
{
    State()
        : readyFd (eventfd (1, EFD_CLOEXEC | EFD_NONBLOCK)),    // never read: always ready
          wakeFd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~State() override
    {
        for (auto fd : { readyFd, wakeFd })
            if (fd >= 0)
                close (fd);
    }

    bool isUsable() const noexcept      { return readyFd >= 0 && wakeFd >= 0; }

    /** Puts the always-ready source into the event loop. */
    void arm()
    {
        if (closing.load() || registered.exchange (true))
            return;

        std::weak_ptr<State> weak (shared_from_this());
        juce::LinuxEventLoop::registerFdCallback (readyFd, [weak] (int)
        {
            if (auto s = weak.lock())
                s->idle();
        });
    }

    void disarm()
    {
        if (registered.exchange (false))
            juce::LinuxEventLoop::unregisterFdCallback (readyFd);
    }

    /** Ends the idler's part: any wait under way returns, and the source leaves the event loop. */
    void shutDown()
    {
        closing = true;
        disarm();

        {
            const std::lock_guard<std::mutex> lock (threadLock);

            if (watchedThread != nullptr)
                watchedThread->removeListener (this);

            watchedThread = nullptr;
        }

        wake();
    }

    void wake()
    {
        eventfd_write (wakeFd, 1);
    }

    /** The source's callback: one pass of the event loop found it ready. */
    void idle()
    {
        if (closing.load())
            return;

        if (! onWrapperThread())
        {
            // A host's loop drives the events: an always-ready source would keep it spinning.
            disarm();
            lookLater();
            return;
        }

        auto* thread = juce::Thread::getCurrentThread();
        watch (*thread);

        // Checked after the listener is in place, so no request to stop can slip past the wait.
        if (thread->threadShouldExit())
            return;

        fds.clear();

        for (auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            if (fd != readyFd)
                fds.push_back ({ fd, POLLIN, 0 });

        fds.push_back ({ wakeFd, POLLIN, 0 });
        ++numWaits;

        // Sources added meanwhile from other threads are looked at again at the latest then.
        if (poll (fds.data(), (nfds_t) fds.size(), longestWaitMs) > 0 && fds.back().revents != 0)
        {
            eventfd_t value = 0;
            eventfd_read (wakeFd, &value);
        }
    }

    /** Stopping the wrapper's thread (a host taking over, or the end) ends a wait at once. */
    void watch (juce::Thread& thread)
    {
        const std::lock_guard<std::mutex> lock (threadLock);

        if (watchedThread == &thread || closing.load())
            return;

        if (watchedThread != nullptr)
            watchedThread->removeListener (this);

        watchedThread = &thread;
        thread.addListener (this);
    }

    void exitSignalSent() override
    {
        wake();
    }

    /** Arms the source again once the wrapper's thread dispatches the messages again. */
    void lookLater()
    {
        std::weak_ptr<State> weak (shared_from_this());

        juce::Timer::callAfterDelay (lookIntervalMs, [weak]
        {
            if (auto s = weak.lock())
            {
                if (s->closing.load())
                    return;

                if (onWrapperThread())
                    s->arm();
                else
                    s->lookLater();
            }
        });
    }

    static constexpr int longestWaitMs = 1000;
    static constexpr int lookIntervalMs = 1000;

    const int readyFd, wakeFd;
    std::atomic<bool> closing { false }, registered { false };
    std::vector<pollfd> fds;        // the wrapper's thread only

    std::mutex threadLock;
    juce::Thread* watchedThread = nullptr;
};

//==============================================================================
MessageThreadIdler::MessageThreadIdler()
    : state (std::make_shared<State>())
{
    if (state->isUsable())
        state->arm();
}

MessageThreadIdler::~MessageThreadIdler()
{
    state->shutDown();
}

bool MessageThreadIdler::isArmed() const noexcept
{
    return state->registered.load();
}

#else

struct MessageThreadIdler::State {};

MessageThreadIdler::MessageThreadIdler()  = default;
MessageThreadIdler::~MessageThreadIdler() = default;
bool MessageThreadIdler::isArmed() const noexcept   { return false; }

#endif

std::shared_ptr<MessageThreadIdler> MessageThreadIdler::getInstance()
{
    static juce::SpinLock lock;
    static std::weak_ptr<MessageThreadIdler> instance;

    const juce::SpinLock::ScopedLockType sl (lock);

    if (auto existing = instance.lock())
        return existing;

    std::shared_ptr<MessageThreadIdler> made (new MessageThreadIdler());
    instance = made;
    return made;
}
