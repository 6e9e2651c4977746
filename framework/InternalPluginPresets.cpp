// The processor base's side of presets: finding, reading and stepping through ".fx" files.

#include "framework/InternalPlugin.h"
#include "framework/InternalPluginThreads.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "content/API_Adaptor.h"

namespace
{
    juce::Array<juce::File> presetFolders (const juce::String& product)
    {
        return { DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile (product),
                 DataRoot::getCommonPresetsFolder().getChildFile (product) };
    }
}

juce::File InternalPlugin::findPresetFile (const juce::String& product, const juce::String& name) const
{
    if (name.isEmpty())
        return {};

    const auto fileName = juce::File::createLegalFileName (name) + ".fx";

    for (const auto& folder : presetFolders (product))
        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
                if (entry.getFile().getFileName() == fileName)
                    return entry.getFile();

    return {};
}

juce::ValueTree InternalPlugin::loadPresetFile (const juce::File& file)
{
    // A preset that cannot be parsed is reported as invalid and left on disk: the user may still
    // want it, and nothing here wrote it.
    if (auto xml = juce::parseXML (file))
        return juce::ValueTree::fromXml (*xml);

    return {};
}

bool InternalPlugin::loadPreset (const juce::String& name, bool)
{
    const auto file = findPresetFile (getName(), name);

    if (! file.existsAsFile())
        return false;

    auto tree = loadPresetFile (file);

    if (! tree.isValid())
        return false;

    loading = false;
    applyStateTree (tree);
    setMetaProperty ("name", name);
    currentPresetName = name;

    const juce::ScopedLock sl (stateLock);
    presetIndex = -1;

    for (int i = 0; i < presets.getNumChildren(); ++i)
        if (presets.getChild (i).getProperty ("name").toString() == name)
            presetIndex = i;

    return true;
}

void InternalPlugin::setCurrentProgram (int index)
{
    if (! juce::isPositiveAndBelow (index, favourites.size()))
        return;

    currentProgram = index;

    if (favourites[index].isNotEmpty())
        loadPreset (favourites[index], false);
}

void InternalPlugin::nextPreset()
{
    if (presets.getNumChildren() == 0)
        return;

    const int next = (presetIndex + 1) % presets.getNumChildren();
    loadPreset (presets.getChild (next).getProperty ("name").toString(), false);
}

void InternalPlugin::previousPreset()
{
    const int count = presets.getNumChildren();

    if (count == 0)
        return;

    const int previous = (presetIndex - 1 + count) % count;
    loadPreset (presets.getChild (previous).getProperty ("name").toString(), false);
}

juce::ValueTree InternalPlugin::getMetaTree (const juce::String& name) const
{
    const auto metaNow = getMeta();

    if (name.isEmpty() || metaNow.getProperty ("name").toString() == name)
        return metaNow.createCopy();

    const auto file = findPresetFile (getName(), name);
    auto tree = file.existsAsFile() ? loadPresetFile (file) : juce::ValueTree();
    return tree.isValid() ? tree : juce::ValueTree ("meta");
}

void InternalPlugin::onApiResponses()
{
    auto replies = api->copyResponses();

    for (int i = replies.size(); --i >= 0;)
    {
        const auto reply = replies.getReference (i);
        api->removeResponse (reply);

        if (reply.url.isLocalFile())
            handleDownloadedFile (reply);
        else
            handleApiReply (reply);
    }
}

void InternalPlugin::PresetSearcher::run()
{
    if (job != folderScanJob)
        return;

    juce::ValueTree found ("presets");

    for (const auto& folder : presetFolders (owner.getName()))
    {
        if (! folder.isDirectory())
            continue;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.fx", juce::File::findFiles))
        {
            if (threadShouldExit())
                return;

            juce::ValueTree preset ("Preset");
            preset.setProperty ("name", entry.getFile().getFileNameWithoutExtension(), nullptr);
            preset.setProperty ("path", entry.getFile().getFullPathName(), nullptr);
            found.appendChild (preset, nullptr);
        }
    }

    juce::WeakReference<InternalPlugin> weakOwner (&owner);
    juce::MessageManager::callAsync ([weakOwner, found]
    {
        if (auto* p = weakOwner.get())
        {
            p->presets.removeAllChildren (nullptr);
            for (const auto& child : found)
                p->presets.appendChild (child.createCopy(), nullptr);
            p->sendChangeMessage();
        }
    });
}
