// The preset's audio asset: which clip it is, where its audio lives and where that lands locally.

#include "framework/InternalPlugin.h"

int InternalPlugin::getAssetId() const
{
    const auto metaNow = getMeta();
    const auto asset = metaNow.getChildWithName ("asset");
    int id = asset.isValid() ? (int) asset.getProperty ("id", -1) : -1;

    if (id == -1)
        id = (int) metaNow.getProperty ("asset_id", -1);

    if (id == -1)
        id = (int) metaNow.getProperty ("asset_clip", -1);

    return id;
}

juce::URL InternalPlugin::getAssetAudioUrl()
{
    // Only read: an empty "asset" made here would turn up in the next saved session, so a session
    // saved after a load would differ from the one that was loaded.
    const auto asset = getMeta().getChildWithName ("asset");
    juce::String address;

    for (auto* key : { "download_link", "audio_link", "preview_link" })
    {
        if (asset.hasProperty (key))
        {
            address = asset.getProperty (key).toString();
            break;
        }
    }

    // Media of the old shared account now lives under account 1.
    address = address.replace ("/API/Media/5462/", "/API/Media/1/");

    // Addresses of the old marketplace are out of date: the clip's current links are asked for.
    if (address.contains ("audio-market"))
        downloadSampleBank (false);

    return address.isEmpty() ? juce::URL() : juce::URL (address);
}

juce::String InternalPlugin::getAssetPreviewFile()
{
    const auto url = getAssetAudioUrl();
    return url.isEmpty() ? juce::String() : getPreviewFile (url, false);
}

juce::String InternalPlugin::getPreviewFile (const juce::URL& url, bool searchShared) const
{
    // The client files its downloads by this same mapping, so a file found here is one it fetched.
    if (api == nullptr)
        return {};

    const auto local = api->getLocalFileForUrl (url, searchShared);
    return local == juce::File() ? juce::String() : local.getFullPathName();
}

juce::File InternalPlugin::getContentFile (const juce::URL& address) const
{
    if (address.isEmpty())
        return {};

    return address.isLocalFile() ? address.getLocalFile() : juce::File (getPreviewFile (address, false));
}

bool InternalPlugin::loadContent (const juce::ValueTree& record, const juce::URL& address)
{
    juce::ignoreUnused (record);
    const auto file = getContentFile (address);

    if (file.existsAsFile())
    {
        loadFile (file.getFullPathName());
        return true;
    }

    // A web address with a place in the download cache (which only a client gives it).
    if (file != juce::File() && ! address.isLocalFile())
        api->downloadFile (address);

    return false;
}

bool InternalPlugin::loadPresetRecord (const juce::ValueTree& record)
{
    auto name = record.getProperty ("name").toString();

    if (name.isEmpty())
        name = record.getProperty ("preset_name").toString();

    if (name.isEmpty())
        return false;

    const auto file = findPresetFile (getName(), identifierToTitle (name));
    const bool mayFetch = (bool) record.getProperty ("owned", false) || (int) record.getProperty ("price", 0) <= 0;

    // A preset of the service that is not here yet: its file is asked for first, and the load
    // below, finding no file, leaves its name as the one to load when the file arrives.
    if (! file.existsAsFile() && mayFetch && (int) record.getProperty ("id", -1) > 0 && api != nullptr)
        api->downloadPreset (name, getName(), record.getProperty ("pack").toString());

    return loadPreset (name, true);
}
