// The processor's side of the web service: the replies its own client stores (records of packs
// and presets, purchases, saved presets, finished downloads) and the requests the preset store
// makes about the loaded preset.

#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/NestingGuard.h"
#include "framework/UserNotice.h"
#include "content/LibraryManager.h"

#include <unordered_set>

namespace
{
    bool isFinishedDownload (const juce::String& address)
    {
        return address.startsWith ("file");
    }
}

//==============================================================================
void InternalPlugin::onApiResponses()
{
    if (api == nullptr)
        return;

    const auto baseAddress = API_Adaptor::getBaseAddress();
    const auto replies = api->copyResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        if (! handleStoredReply (reply, baseAddress))
            return;

        api->removeResponse (reply);
    }
}

bool InternalPlugin::handleStoredReply (const API_Adaptor::Response& reply, const juce::String& baseAddress)
{
    const auto& tree = reply.tree;
    const auto address = reply.url.toString (false);
    const auto is = [&] (const char* path) { return address == baseAddress + path; };

    if (tree.hasProperty ("error_message"))
    {
        // A save sends its preset without waiting, so nobody else is there to say that the
        // service refused it (the file is saved here all the same). Other askers tell the user
        // themselves; nothing here to merge.
        if (is ("presets/upload_preset/") || is ("presets/update/"))
            UserNotice::show ("Preset saved here, not uploaded: " + tree.getProperty ("error_message").toString());

        return true;
    }

    if (is ("registration/get_user_info/"))
    {
        if (tree.hasProperty ("email") && shared != nullptr)
        {
            // The account tree is the message thread's (its listeners save it and redraw pages);
            // this reply may have been stored on the client's own thread.
            if (juce::MessageManager::existsAndIsCurrentThread())
            {
                shared->mergeUserData (tree);
            }
            else
            {
                juce::MessageManager::callAsync ([weakShared = std::weak_ptr<MySharedData> (shared), record = tree.createCopy()]
                {
                    if (auto s = weakShared.lock())
                        s->mergeUserData (record);
                });
            }
        }
    }
    else if (is ("presets/get_pack/"))
    {
        const auto packName = tree.getProperty ("name").toString();

        // A record without a name has no child to go to; the hook still hears of it.
        if (packName.isNotEmpty())
        {
            auto pack = packs.getOrCreateChildWithName (packName, nullptr);

            if ((int) tree.getProperty ("id", -1) == -1)
                pack.setProperty ("id", -1, nullptr);
            else
                pack.copyPropertiesAndChildrenFrom (tree, nullptr);
        }

        handleApiReply (reply);
    }
    else if (is ("presets/get_preset/"))
    {
        // A reply without a usable record ends the pass: it and the older replies stay for a
        // later one, until the client's age limit drops them.
        const auto record = tree.getChild (0);

        if (! record.isValid() || record.getProperty ("name").toString().isEmpty() || ! record.hasProperty ("id"))
            return false;

        setPresetMeta (record, true);
        showRecordInLoadedPreset (record);
        handleApiReply (reply);
    }
    else if (is ("clip/get_audio_info/"))
    {
        if (! tree.isValid())
            return false;

        handleApiReply (reply);
    }
    else if (is ("presets/purchase/") || is ("clip/purchase/"))
    {
        if (tree.hasProperty ("balance") && shared != nullptr)
            shared->setBalance ((int) tree.getProperty ("balance"));

        handleApiReply (reply);
    }
    else if (is ("presets/update/") || is ("presets/upload_preset/"))
    {
        const auto record = tree.getChild (0);

        if (record.hasProperty ("id"))
        {
            setPresetMeta (record, true);
            UserNotice::show ("Preset Saved");
        }
    }
    else if (isFinishedDownload (address))
    {
        fileDownloadedPreset (reply);
        handleDownloadedFile (reply);
    }

    return true;
}

void InternalPlugin::fileDownloadedPreset (const API_Adaptor::Response& reply)
{
    const auto path = reply.text.trim();

    if (! juce::File::isAbsolutePath (path))
        return;

    juce::File file (path);

    if (! (file.hasFileExtension (".fx") || file.hasFileExtension (".tmp")))
        return;

    // Filed in the pack folder its own tree names; one that cannot be read stays where it landed.
    juce::String pack;

    if (auto xml = NestingGuard::parseXml (file))
        pack = xml->getStringAttribute ("pack");

    // The pack comes from the web: it may only name a folder inside the processor's own.
    if (pack.isNotEmpty() && isSafePresetName (pack) && isSafePresetName (getName()))
    {
        const auto folder = getUserPresetFolder().getChildFile (pack);
        const auto target = folder.getChildFile (file.getFileNameWithoutExtension() + ".fx");

        if (folder.createDirectory().wasOk()
             && ! file.getFullPathName().equalsIgnoreCase (target.getFullPathName())
             && file.moveFileTo (target))
            file = target;
    }

    const auto base = file.getFileNameWithoutExtension();

    if (getCurrentPresetName() == base)
    {
        // A newer copy of the preset in use: known from now on, not applied over the user's edits.
        const auto found = findPresetFile (getName(), base);

        if (found.existsAsFile())
        {
            addPresetFile (found);
            sendChangeMessage();
        }

        return;
    }

    {
        const juce::ScopedLock sl (requestedNameLock);

        if (requestedName != base)
            return;

        requestedName.clear();
    }

    if (! file.existsAsFile())
        return;

    // The load that waited for this file. It runs on the message thread, where the editor reads
    // what a load changes; a download's reply arrives on the download's own thread.
    juce::WeakReference<InternalPlugin> weakThis (this);
    auto load = [weakThis, base]
    {
        if (auto* p = weakThis.get())
            p->loadPreset (base, true);
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
        load();
    else
        juce::MessageManager::callAsync (std::move (load));
}

void InternalPlugin::setRequestedName (const juce::String& name)
{
    const juce::ScopedLock sl (requestedNameLock);
    requestedName = name;
}

//==============================================================================
void InternalPlugin::refreshPresetFromServer (bool synchronous)
{
    if (! isMaster || api == nullptr)
        return;

    // Held through a synchronous request, so that its reply, merged on this thread, gets in.
    const juce::ScopedTryLock stl (stateLock);

    if (! stl.isLocked())
        return;

    const auto metaNow = getMeta();

    if (! metaNow.isValid())
        return;

    if (const int id = metaNow.getProperty ("id", -1); id != -1)
    {
        api->getPresetById (id, synchronous);
        return;
    }

    auto name = metaNow.getProperty ("name").toString();

    if (name.isEmpty())
        name = metaNow.getProperty ("preset_name").toString();

    if (name.isNotEmpty())
        api->getPresetByName (getName(), name, synchronous);
}

void InternalPlugin::downloadSampleBank (bool synchronous)
{
    const auto metaNow = getMeta();

    if (! metaNow.isValid() || api == nullptr)
        return;

    const int assetId = getAssetId();

    if (assetId == -1)
    {
        if (metaNow.hasProperty ("asset_id") && (int) metaNow.getProperty ("asset_id") != 0)
            api->requestClipInfo ((int) metaNow.getProperty ("asset_id"), synchronous, false);
        else if (metaNow.hasProperty ("SampleBankName"))
            api->requestClipInfoByFile (metaNow.getProperty ("SampleBankName").toString() + "_sample.flac", synchronous, {});

        return;
    }

    // The asset's links are asked for afresh; what it held below it is out of date.
    changeMeta ([] (juce::ValueTree& m) { m.getOrCreateChildWithName ("asset", nullptr).removeAllChildren (nullptr); });
    api->requestClipInfo (assetId, synchronous, false);
}

//==============================================================================
juce::ValueTree InternalPlugin::getPacksTree()
{
    auto* library = shared != nullptr ? shared->getLibraryManager() : nullptr;

    if (library != nullptr)
    {
        // Thousands of presets name a few dozen packs: names are checked against a hash set, and
        // the key is made once (an identifier built from text takes the string pool's lock).
        static const juce::Identifier packKey ("pack");
        juce::StringArray packNames;

        {
            // The entries may be the library's, which its filing threads change under its lock;
            // the processor's own changes hold both, the state lock first.
            const juce::ScopedLock sl (stateLock);
            const juce::ScopedLock ll (library->getLibraryLock());
            std::unordered_set<juce::String> seen;

            for (const auto& entry : presets)
                if (auto name = entry.getProperty (packKey).toString(); seen.insert (name).second)
                    packNames.add (name);
        }

        // Presets outside any pack have no pack entry to make.
        for (const auto& name : packNames)
            if (auto pack = library->getOrAddPresetPack (getName(), name); pack.isValid())
                pack.getOrCreateChildWithName ("presets", nullptr);
    }

    return packs;
}
