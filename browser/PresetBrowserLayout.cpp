#include "browser/PresetBrowserLayout.h"

#include "editor/Screen.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/SettingsWindow.h"

namespace
{
    juce::String firstPresent (const juce::ValueTree& t, std::initializer_list<const char*> keys)
    {
        for (auto* key : keys)
            if (t.hasProperty (key))
                return t.getProperty (key).toString();

        return {};
    }

    juce::String firstNonEmpty (const juce::ValueTree& t, std::initializer_list<const char*> keys)
    {
        for (auto* key : keys)
            if (auto text = t.getProperty (key).toString(); text.isNotEmpty())
                return text;

        return {};
    }
}

//==============================================================================
PropertiesBox::PropertiesBox (InternalPlugin* owner) : processor (owner)
{
    setName ("properties");
    addChildComponent (loadButton);
    loadButton.addListener (this);
}

PropertiesBox::~PropertiesBox()
{
    loadButton.removeListener (this);
}

bool PropertiesBox::isLoadable (const juce::ValueTree& t)
{
    return t.isValid() && (t.hasProperty ("preset_name") || t.hasProperty ("presetName")
                           || t.hasProperty ("title") || t.hasType ("preset"));
}

void PropertiesBox::setItem (juce::ValueTree t)
{
    item = t;
    loadButton.setVisible (isLoadable (t));
    resized();
    repaint();
}

juce::String PropertiesBox::describe (const juce::ValueTree& t)
{
    const auto title = firstPresent (t, { "preset_name", "presetName", "title", "name", "pack_name" });

    auto pack = t.hasProperty ("pack") ? t.getProperty ("pack").toString() : juce::String();

    if (! t.hasProperty ("pack"))
    {
        // An item of the result tree sits in its pack's list: "pack" / "presets" / item.
        for (auto parent = t.getParent(); parent.isValid(); parent = parent.getParent())
        {
            if (parent.hasProperty ("name"))
            {
                pack = parent.getProperty ("name").toString();
                break;
            }

            if (! parent.hasType ("presets") && ! parent.hasType ("clips"))
                break;
        }
    }

    const auto author = firstPresent (t, { "producer", "artist", "user" });

    auto text = title;

    if (pack.isNotEmpty())
        text << "     Pack: " << pack;

    if (author.isNotEmpty())
        text << "     By: " << author;

    return text;
}

void PropertiesBox::paint (juce::Graphics& g)
{
    updateColoursFromParent();
    const auto w = getWidth(), h = getHeight();

    g.fillAll (findColour (10000).brighter (0.04f));
    g.setColour (findColour (10006).withAlpha (0.2f));
    g.drawHorizontalLine (0, 0.0f, (float) w);

    if (item.getNumProperties() == 0)
        return;

    g.setColour (findColour (10006));
    g.setFont (juce::Font (12.0f).withExtraKerningFactor (0.075f));
    g.drawText (describe (item), 15, 0, loadButton.isVisible() ? w - 130 : w - 30, h,
                juce::Justification::centredLeft, true);
}

void PropertiesBox::resized()
{
    loadButton.setBounds (getWidth() - 110, 5, 100, juce::jmax (0, getHeight() - 10));
}

SearchLayout* PropertiesBox::findSearchLayout() const
{
    if (auto* browser = findParentComponentOfClass<PresetBrowserLayout>())
        return &browser->searchLayout;

    return nullptr;
}

void PropertiesBox::buttonClicked (juce::Button* b)
{
    if (b != &loadButton || processor == nullptr)
        return;

    auto* layout = findSearchLayout();
    auto* client = layout != nullptr ? layout->getClient() : nullptr;
    const int kind = client != nullptr ? client->query.kind : -1;
    auto* browser = findParentComponentOfClass<PresetBrowserLayout>();

    if (kind == SearchQuery::presetsAndPresetPacks)
    {
        const auto name = firstNonEmpty (item, { "preset_name", "presetName", "name" });

        if (name.isEmpty())
            return;

        processor->loadPreset (name, true);

        if (browser != nullptr)
            browser->setVisible (false);
    }
    else if (kind == SearchQuery::clipsAndClipPacks)
    {
        if (! item.hasProperty ("download_link") && ! item.hasProperty ("preview_link"))
            return;

        const auto address = (bool) item.getProperty ("owned", false) ? item.getProperty ("download_link").toString()
                                                                      : item.getProperty ("preview_link").toString();
        const juce::File file (processor->getPreviewFile (juce::URL (address), false));

        if (file.existsAsFile())
        {
            processor->loadFile (file.getFullPathName());

            if (browser != nullptr)
                browser->setVisible (false);
        }
        else if (processor->api != nullptr && address.isNotEmpty())
        {
            processor->api->downloadFile (juce::URL (address));
        }
    }
}

//==============================================================================
PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* owner)
    : processor (owner), searchLayout (owner), properties (owner)
{
    setName ("preset browser");
    addAndMakeVisible (searchLayout);
    addChildComponent (properties);
    setVisible (true);
    setSize (550, 600);
    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);
    toFront (true);
}

PresetBrowserLayout::~PresetBrowserLayout() = default;

juce::String PresetBrowserLayout::getWindowTitle (const InternalPlugin& p)
{
    return p.getName() + " Presets";
}

juce::Component* PresetBrowserLayout::openFor (InternalPlugin* p, const juce::String& title)
{
    if (p == nullptr)
        return nullptr;

    auto* window = Screen::showWindowOnce (title.isNotEmpty() ? title : getWindowTitle (*p), p, [p] { return new PresetBrowserLayout (p); });

    // A browser hidden by a load is shown again when it is asked for once more.
    if (window != nullptr)
        for (auto* c : window->getChildren())
            if (auto* browser = dynamic_cast<PresetBrowserLayout*> (c))
                browser->setVisible (true);

    return window;
}

void PresetBrowserLayout::showProperties (juce::ValueTree f)
{
    if (f.isValid())
    {
        properties.setItem (f);
        properties.setVisible (true);
    }
    else
    {
        properties.setVisible (false);
    }

    resized();
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    setAlwaysOnTop (true);
    toFront (true);
}

void PresetBrowserLayout::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (properties.isVisible())
    {
        searchLayout.setBounds (10, 10, w - 20, h - 60);
        properties.setBounds (10, h - 50, w - 20, 40);
    }
    else
    {
        searchLayout.setBounds (10, 10, w - 20, h - 20);
        properties.setBounds (10, h, w - 20, 0);
    }
}
