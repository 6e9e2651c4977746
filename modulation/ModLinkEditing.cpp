#include "modulation/ModLinkEditing.h"
#include "modulation/AutoMod.h"
#include "framework/MidiParam.h"
#include "framework/MySharedData.h"
#include "ui/QM_Slider.h"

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
    /** The one desktop-wide mouse listener behind every LinkModeListener: registered while any
        listener exists, so nothing of it is left on the desktop when the editors are gone. */
    struct PressRouter : public juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent& e) override
        {
            LinkModeListener::dispatchPress (e);
        }

        juce::Array<LinkModeListener*> listeners;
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

    if (router.listeners.isEmpty())
        juce::Desktop::getInstance().addGlobalMouseListener (&router);

    router.listeners.add (this);
}

LinkModeListener::~LinkModeListener()
{
    auto& router = getRouter();
    router.listeners.removeAllInstancesOf (this);

    if (router.listeners.isEmpty())
        juce::Desktop::getInstance().removeGlobalMouseListener (&router);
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
