#include "ui/DisplayWindow.h"

namespace
{
    int liveWindows = 0;

    /** Carries notification texts from any thread to the message thread without blocking or
        allocating on the sending side: fixed slots, a lock-free FIFO and one async update. */
    class NotificationQueue : private juce::AsyncUpdater
    {
    public:
        static constexpr int numSlots = 16;
        static constexpr int slotBytes = 256;

        void push (const juce::String& text)
        {
            // Several producers may race; the spin lock only guards a short copy, and a producer
            // that cannot get it quickly drops its text rather than wait.
            for (int attempt = 0; attempt < 64; ++attempt)
            {
                const juce::SpinLock::ScopedTryLockType tryLock (producerLock);

                if (tryLock.isLocked())
                {
                    int start1, size1, start2, size2;
                    fifo.prepareToWrite (1, start1, size1, start2, size2);

                    if (size1 == 0)
                        return; // full: the text is dropped

                    text.copyToUTF8 (slots[(size_t) start1].data(), (size_t) slotBytes);
                    fifo.finishedWrite (1);
                    triggerAsyncUpdate();
                    return;
                }

                juce::Thread::yield();
            }
        }

    private:
        void handleAsyncUpdate() override
        {
            for (;;)
            {
                int start1, size1, start2, size2;
                fifo.prepareToRead (1, start1, size1, start2, size2);

                if (size1 == 0)
                    break;

                const auto text = juce::String::fromUTF8 (slots[(size_t) start1].data());
                fifo.finishedRead (1);
                new DisplayWindow (text);
            }
        }

        juce::AbstractFifo fifo { numSlots };
        std::array<std::array<char, (size_t) slotBytes>, (size_t) numSlots> slots {};
        juce::SpinLock producerLock;
    };

    NotificationQueue& getNotificationQueue()
    {
        static NotificationQueue queue;
        return queue;
    }

    // Built with the program, so the first notification from the audio thread does not construct it.
    [[maybe_unused]] const bool notificationQueueBuilt = (getNotificationQueue(), true);
}

//==============================================================================
DisplayWindow::DisplayWindow (const juce::String& messageText)
    : message (messageText)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ++liveWindows;

    // Named by its text, so the window system (and whatever reads the screen) knows what it says.
    setName (message);
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    animator = std::make_unique<juce::ComponentAnimator>();
    setAlwaysOnTop (true);

    const int width = message.length() * 15 + 80;
    const int height = 60;

    if (canShowOnDesktop())
        centreWithSize (width, height);
    else
        setSize (width, height);

    setVisible (true);
    startTimer (50);
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();

    if (animator != nullptr)
        animator->cancelAllAnimations (false);

    --liveWindows;
}

int DisplayWindow::getNumLiveWindows() noexcept
{
    return liveWindows;
}

bool DisplayWindow::canShowOnDesktop()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void DisplayWindow::timerCallback()
{
    if (! isOnDesktop())
    {
        if (! canShowOnDesktop())
        {
            delete this;
            return;
        }

        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        toFront (false);

        const auto b = getBounds();
        animator->animateComponent (this,
                                    { b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4,
                                      b.getWidth() / 2, b.getHeight() / 2 },
                                    0.0f, 2000, false, 0.1, 1.0);
        return;
    }

    ++tickCount;

    if (! animator->isAnimating (this))
        delete this;
}

void DisplayWindow::paint (juce::Graphics& g)
{
    // The animation outlasts 15 ticks; the darkening stops at black instead of turning negative.
    const float a = juce::jmax (0.0f, 1.0f - (float) tickCount / 15.0f);
    const float b = 0.2f * a;
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    const auto surface = findColour (10020).withRotatedHue (b);
    juce::ColourGradient gradient (surface.withMultipliedBrightness (0.8f * a), w / 3.0f, h / 3.0f,
                                   surface.withMultipliedBrightness (0.5f * a), w, h, true);
    g.setGradientFill (gradient);
    g.fillAll();

    const auto hover = findColour (10002).withRotatedHue (b);
    gradient.clearColours();
    gradient.addColour (0.0, hover);
    gradient.addColour (1.0, hover.withMultipliedBrightness (1.6f));
    g.setGradientFill (gradient);
    g.drawRect (getLocalBounds(), 1);

    g.setColour (findColour (10006).withRotatedHue (b));
    g.setFont (juce::Font (h * 0.5f, juce::Font::bold));
    g.drawFittedText (message, getLocalBounds(), juce::Justification::centred, 1, 0.1f);
}

//==============================================================================
void showNotification (const juce::String& text)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        new DisplayWindow (text);
        return;
    }

    // Never lock the message thread from here: the caller may be the audio thread.
    getNotificationQueue().push (text);
}

void showLastingNotification (const juce::String& heading, const juce::String& details)
{
    juce::MessageManager::callAsync ([heading, details]
    {
        if (! DisplayWindow::canShowOnDesktop())
        {
            juce::Logger::writeToLog (heading + (details.isNotEmpty() ? "\n" + details : juce::String()));
            return;
        }

        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, heading, details, "OK");
    });
}
