#include "modulation/ModLinkEditing.h"
#include "modulation/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/QM_Slider.h"

#include <algorithm>
#include <cmath>

bool isLinkModifierDown (juce::ModifierKeys mods) noexcept
{
    return mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown();
}

bool canLinkTo (const AutoMod& mod, const MidiParam& param)
{
    if (mod.getType() != AutoMod::AUDIO)
        return true;

    auto* vo = param.getValueObject();
    return vo != nullptr && vo->isPerSampleModulationEnabled();
}

LinkEdit toggleModLink (MidiParam* pressed, AutoMod* mod, juce::ModifierKeys mods)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (pressed == nullptr || mod == nullptr)
        return LinkEdit::none;

    pressed->updateMasterParam();
    auto* target = pressed->getMasterParam() != nullptr ? pressed->getMasterParam() : pressed;
    auto* vo = target->getValueObject();

    const int index = mod->findLink (vo);

    auto countUp = [vo] { if (vo != nullptr) ++vo->numModLinks; };
    auto countDown = [vo] { if (vo != nullptr && vo->numModLinks > 0) --vo->numModLinks; };

    if (isLinkModifierDown (mods))
    {
        if (index >= 0)
        {
            const float amount = mod->getLinks()[index].scalar;

            // A NaN amount counts as set: the link goes.
            if (amount != 0.0f || std::isnan (amount))
            {
                mod->removeLink (index);
                countDown();
                return LinkEdit::removed;
            }

            // The link is still there and still counted: re-arming it must not count it twice.
            mod->setLinkScalar (index, 0.5f);
            return LinkEdit::rearmed;
        }

        mod->addLink (target, 0.5f);
        countUp();
        return LinkEdit::linked;
    }

    if (index >= 0)
    {
        mod->setLinkScalar (index, 0.5f);
        return LinkEdit::reset;
    }

    mod->addLink (target, 0.5f);
    countUp();
    return LinkEdit::linked;
}

QM_Slider* findEnclosingSlider (juce::Component* c)
{
    for (; c != nullptr; c = c->getParentComponent())
        if (auto* slider = dynamic_cast<QM_Slider*> (c))
            return slider;

    return nullptr;
}

//==============================================================================
namespace
{
    /** The one mouse listener behind every LinkModeListener. It listens on the windows that hold
        the listeners, with all that lies in them; only while a listener wants presses from every
        window of the process (link mode, a collapsed panel) does it listen on the desktop as well.
        A desktop-wide listener keeps JUCE polling the pointer many times a second, so it is held
        only while one is needed. */
    struct PressRouter : public juce::MouseListener,
                         private juce::AsyncUpdater
    {
        ~PressRouter() override
        {
            cancelPendingUpdate();
        }

        /** Presses inside the listeners' windows; the desktop route carries them while it is on. */
        void mouseDown (const juce::MouseEvent& e) override
        {
            if (! onDesktop)
                LinkModeListener::dispatchPress (e);
        }

        struct DesktopRoute : public juce::MouseListener
        {
            void mouseDown (const juce::MouseEvent& e) override     { LinkModeListener::dispatchPress (e); }
        };

        /** The windows and the desktop route follow the listeners once the current message is
            done: a listener is only placed in its window after it was made. */
        void refreshSoon()                      { triggerAsyncUpdate(); }

        void refresh()
        {
            cancelPendingUpdate();

            juce::Array<juce::Component*> wanted;
            bool desktopWanted = false;

            for (auto* listener : listeners)
            {
                if (auto* c = dynamic_cast<juce::Component*> (listener))
                    wanted.addIfNotAlreadyThere (c->getTopLevelComponent());

                desktopWanted = desktopWanted || listener->wantsPressesFromEveryWindow();
            }

            for (int i = windows.size(); --i >= 0;)
            {
                auto* w = windows.getReference (i).getComponent();

                if (w == nullptr || ! wanted.contains (w))
                {
                    if (w != nullptr)
                        w->removeMouseListener (this);

                    windows.remove (i);
                }
            }

            for (auto* w : wanted)
            {
                const bool known = std::any_of (windows.begin(), windows.end(),
                                                [w] (const auto& p) { return p.getComponent() == w; });

                if (! known)
                {
                    w->addMouseListener (this, true);
                    windows.add (w);
                }
            }

            if (desktopWanted != onDesktop)
            {
                onDesktop = desktopWanted;

                if (onDesktop)
                    juce::Desktop::getInstance().addGlobalMouseListener (&desktopRoute);
                else
                    juce::Desktop::getInstance().removeGlobalMouseListener (&desktopRoute);
            }
        }

        juce::Array<LinkModeListener*> listeners;
        juce::Array<juce::Component::SafePointer<juce::Component>> windows;
        DesktopRoute desktopRoute;
        bool onDesktop = false;

    private:
        void handleAsyncUpdate() override       { refresh(); }
    };

    PressRouter& getRouter()
    {
        static PressRouter router;
        return router;
    }
}

LinkModeListener::LinkModeListener()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& router = getRouter();
    router.listeners.add (this);
    router.refreshSoon();
}

LinkModeListener::~LinkModeListener()
{
    auto& router = getRouter();
    router.listeners.removeAllInstancesOf (this);

    // Nothing of the router stays on the desktop or a window once the editors are gone.
    if (router.listeners.isEmpty())
        router.refresh();
    else
        router.refreshSoon();
}

void LinkModeListener::dispatchPress (const juce::MouseEvent& e)
{
    auto& router = getRouter();
    const auto order = router.listeners;
    bool handled = false;

    for (auto* listener : order)
    {
        // One listener's handling may take another away.
        if (! router.listeners.contains (listener))
            continue;

        if (listener->handleGlobalPress (e, handled))
            handled = true;
    }

    // A press may start or end link mode or open a panel.
    router.refreshSoon();
}

void LinkModeListener::pressRoutesChanged()
{
    getRouter().refresh();
}

bool LinkModeListener::isListeningOnDesktop()
{
    auto& router = getRouter();
    router.refresh();
    return router.onDesktop;
}

bool LinkModeListener::isListeningOn (juce::Component& window)
{
    auto& router = getRouter();
    router.refresh();
    return std::any_of (router.windows.begin(), router.windows.end(),
                        [&window] (const auto& p) { return p.getComponent() == &window; });
}

int LinkModeListener::getNumListeners()
{
    return getRouter().listeners.size();
}

void linkPressedParam (MidiParam* param, AutoMod& active, MySharedData& shared, juce::ModifierKeys mods,
                       juce::Button& linkButton)
{
    if (param == nullptr || ! canLinkTo (active, *param))
        return;

    toggleModLink (param, &active, mods);

    if (! isLinkModifierDown (mods))
    {
        shared.linkMode = false;
        shared.setActiveMod (nullptr);
        linkButton.setToggleState (false, juce::dontSendNotification);
    }
}
