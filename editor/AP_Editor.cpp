#include "editor/AP_Editor.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "modulation/ModRow.h"

namespace
{
    // The modulation strip sits under the page, this many pixels high with a 2-pixel gap.
    constexpr int modRowHeight = 150, modRowGap = 2;
}

AP_Editor::AP_Editor (juce::Component* pageToOwn, InternalPlugin& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      owner (processorToEdit),
      page (pageToOwn != nullptr ? pageToOwn : new juce::Component()),
      sharedData (MySharedData::getInstance())
{
    addAndMakeVisible (*page);
    setWantsKeyboardFocus (true);

    naturalWidth = juce::jmax (300, page->getWidth());
    naturalHeight = juce::jmax (200, page->getHeight());

    // The master processor's editor carries the modulation strip under its page.
    if (owner.isMasterProcessor())
    {
        modRow = std::make_unique<ModRow> (&owner);
        addAndMakeVisible (*modRow);
        naturalHeight += modRowGap + modRowHeight;
    }

    setResizeLimits (naturalWidth, naturalHeight,
                     (int) (naturalWidth * 2.5), (int) (naturalHeight * 2.5));
    setResizable (true, true);

    if (auto* sizeRules = getConstrainer())
        sizeRules->setFixedAspectRatio ((double) naturalWidth / (double) naturalHeight);

    const auto settings = sharedData->getSettings (owner.getName());
    const int storedWidth = settings.getProperty ("width", naturalWidth);

    if (storedWidth > 0)
        setSize (storedWidth, (int) (storedWidth * (double) naturalHeight / (double) naturalWidth));
    else
        setSize (naturalWidth, naturalHeight);

    owner.startUsageSession();
}

AP_Editor::~AP_Editor()
{
    auto settings = sharedData->getSettings (owner.getName());
    settings.setProperty ("width", getWidth(), nullptr);
    settings.setProperty ("height", getHeight(), nullptr);
    modRow = nullptr;
    page = nullptr;
}

void AP_Editor::paint (juce::Graphics&)
{
    if (! sharedData->editorShowing.load())
        sharedData->editorShowing = true;
}

void AP_Editor::resized()
{
    const float scale = (float) getWidth() / (float) naturalWidth;
    const int pageHeight = naturalHeight - (modRow != nullptr ? modRowGap + modRowHeight : 0);
    page->setBounds (0, 0, naturalWidth, pageHeight);
    page->setTransform (juce::AffineTransform::scale (scale));

    if (modRow != nullptr)
    {
        modRow->setBounds (4, pageHeight + modRowGap, naturalWidth - 8, modRowHeight);
        modRow->setTransform (juce::AffineTransform::scale (scale));
    }
}

void AP_Editor::parentHierarchyChanged()
{
    sharedData->editorShowing = false;
}

bool AP_Editor::keyPressed (const juce::KeyPress& key)
{
    // Plain character keys stay here so they do not trigger the host's shortcuts.
    return key.getTextDescription().length() == 1;
}
