// The player's own part of a session (the "samplePlayer" child) and the web requests it makes for
// its clip: clip information, upload of a recording, purchase, and finished downloads.

#include "engine/SamplePlayer.h"
#include "engine/LoopRecordHelper.h"
#include "framework/MySharedData.h"
#include "framework/DataRoot.h"
#include "effects/EffectsHost.h"
#include "content/LibraryManager.h"

#include <cmath>

namespace
{
    /** A stored name reduced to one legal file name that cannot climb out of its folder or hide
        in it (no separators, no leading dots); the fallback when nothing usable is left. */
    juce::String singleFileName (const juce::String& stored, const juce::String& fallback)
    {
        auto name = juce::File::createLegalFileName (stored.removeCharacters ("\r\n\t")).trim();

        while (name.startsWithChar ('.'))
            name = name.substring (1).trimStart();

        name = name.trimCharactersAtEnd (". ");
        return name.isEmpty() ? fallback : name;
    }

    /** A stored path as an existing local file, or an empty file. */
    juce::File existingLocalFile (const juce::var& stored)
    {
        const auto local = toLocalPath (stored.toString().trim());

        if (local.isEmpty() || ! juce::File::isAbsolutePath (local))
            return {};

        const juce::File f (local);
        return f.existsAsFile() ? f : juce::File();
    }

    float readStoredFloat (const juce::ValueTree& tree, const juce::Identifier& key, float fallback)
    {
        if (! tree.hasProperty (key))
            return fallback;

        const double v = (double) tree.getProperty (key);
        return std::isfinite (v) ? (float) v : fallback;
    }

    /** True when the tree holds a stored node of at least one of the parameters. */
    bool holdsAnyOf (const juce::ValueTree& tree, std::initializer_list<const MidiParam*> params)
    {
        for (auto* p : params)
            if (p != nullptr && tree.getChildWithName (p->getNodeName()).isValid())
                return true;

        return false;
    }
}

//==============================================================================
juce::String SamplePlayer::getClipPath() const
{
    const auto f = clip->getFile();
    return f != juce::File() && f.existsAsFile() ? f.getFullPathName() : juce::String();
}

juce::File SamplePlayer::getLoadedContentFile() const
{
    const auto path = getClipPath();
    return isClipReady() && path.isNotEmpty() ? juce::File (path) : juce::File();
}

juce::File SamplePlayer::getRecordingFile() const
{
    const int userId = (int) API_Adaptor::getUserData().getProperty ("id", -1);
    const auto metaNow = getMeta();
    const auto pack = singleFileName (metaNow.getProperty ("pack", "User").toString(), "User");
    const auto title = singleFileName (metaNow.getProperty ("title", "untitled").toString(), "untitled");

    const auto file = DataRoot::getMediaFolder().getChildFile (juce::String (userId))
                                                .getChildFile (pack)
                                                .getChildFile (title + ".wav");

    // A take saved earlier under the same name belongs to another session: it keeps its file.
    return file.existsAsFile() ? file.getNonexistentSibling (true) : file;
}

//==============================================================================
void SamplePlayer::saveExtraState (juce::ValueTree tree)
{
    if (! tree.isValid())
        return;

    auto s = tree.getOrCreateChildWithName ("samplePlayer", nullptr);

    if (auto* fx = getEffectsHost())
        fx->saveState (s);

    envelope->saveState (s);
    s.setProperty ("playMode", playMode.load(), nullptr);

    // A recording that was never saved would be lost with the session: it gets a file now.
    if (clip->getNumSamples() > 0 && getClipPath().isEmpty() && ! recording.load() && ! clipBusy())
    {
        const auto target = getRecordingFile();

        if (target.isAChildOf (DataRoot::getMediaFolder()))
            clip->writeToFile (target);
    }

    uploadClip();
    clip->saveState (s);

    for (int n = CueControl::numCues; --n >= 0;)
        s.setProperty ("playPoint" + juce::String (n), (double) cues.getCue (n), nullptr);

    for (int i = 1; i >= 0; --i)
        s.setProperty ("loopPoint" + juce::String (i), (double) getLoopPoint (i), nullptr);

    s.setProperty ("entranceType", entranceType.load(), nullptr);
    s.setProperty ("soloEntranceType", soloEntranceType, nullptr);
    s.setProperty ("tempoEntranceType", (int) tempoEntranceType, nullptr);

    // The library remembers cues, loop points and play mode per file.
    const auto path = getClipPath();

    if (path.isNotEmpty() && shared != nullptr)
    {
        if (auto* library = shared->getLibraryManager())
        {
            const juce::ScopedLock sl (library->getLibraryLock());
            auto entry = library->findEntryByPath (path);

            if (entry.isValid())
                for (int i = 0; i < s.getNumProperties(); ++i)
                    entry.setProperty (s.getPropertyName (i), s.getProperty (s.getPropertyName (i)), nullptr);
        }
    }
}

void SamplePlayer::loadExtraState (juce::ValueTree tree)
{
    clip->clear();

    if (juce::Thread::currentThreadShouldExit() || ! tree.isValid())
        return;

    loopStarted = false;
    auto s = tree.getOrCreateChildWithName ("samplePlayer", nullptr);

    // The strip was restored from the session's "outNode" already; a "samplePlayer" child without
    // strip values must not put it back to its defaults.
    if (holdsAnyOf (s, { &outNode.volume, &outNode.pan, &outNode.mute, &outNode.solo }))
        outNode.loadState (s);

    if (auto* fx = getEffectsHost())
        fx->loadState (s);

    // Likewise the envelope, whose stage controls are also the player's own parameters.
    if (holdsAnyOf (s, { envelope->getAttackParam(), envelope->getDecayParam(),
                         envelope->getSustainParam(), envelope->getReleaseParam() }))
        envelope->loadState (s);

    for (int n = CueControl::numCues; --n >= 0;)
    {
        float v = readStoredFloat (s, "playPoint" + juce::String (n), cues.getCue (n));

        if (n < 4 && v < 0.0f)
            v = (float) n * 0.25f;
        else if (v < 0.0f)
            v = -1.0f;
        else
            v = juce::jmin (v, 1.0f);

        cues.setCue (n, v);
    }

    for (int i = 1; i >= 0; --i)
        setLoopPoint (i, readStoredFloat (s, "loopPoint" + juce::String (i), 0.0f));

    entranceType = (int) s.getProperty ("entranceType", entranceType.load());
    soloEntranceType = (bool) s.getProperty ("soloEntranceType", false);
    tempoEntranceType = (juce::uint32) (int) s.getProperty ("tempoEntranceType", (int) tempoEntranceType);

    param (recordParam)->setNormalisedValue (0.0f, false);

    playMode = juce::jlimit ((int) Loop, (int) Track, (int) s.getProperty ("playMode", playMode.load()));
    applyPlayModeForLength();
    lockTransportParams();

    clip->loadState (s);

    // Content clips: learn which clip this is, and fetch its audio when it is not here yet.
    if (getAssetId() == -1)
    {
        const auto stored = existingLocalFile (s.getProperty ("path"));

        if (stored != juce::File() && api != nullptr)
            api->requestClipInfoByFile (stored.getFileName(), true, getMeta().getProperty ("pack").toString());
    }

    const auto preview = getAssetPreviewFile();
    const bool previewHere = preview.isNotEmpty() && juce::File (preview).existsAsFile();

    if (! previewHere)
    {
        const auto url = getAssetAudioUrl();

        if (! url.isEmpty() && api != nullptr)
            api->downloadFile (url);
    }
    else if (clip->getFile() == juce::File() && clip->getNumSamples() == 0 && ! recording.load())
    {
        clip->loadFromFile (juce::File (preview), false);
    }

    sendChangeMessage();
}

void SamplePlayer::resetForSessionLoad()
{
    // The restoring thread owns the parameters while it restores them, so the reset runs here:
    // one handed over to the message thread would run after the restore and empty it. It is
    // silent for the same reason: announced, the transport parameters' actions (the play mode for
    // the clip's length, a resync) would run on the message thread after the restore and undo
    // what it restored; the restore applies the play mode itself once the clip is in.
    resetVoice();
    clearRequested = false;
    resetParametersAndClip (false);
}

//==============================================================================
void SamplePlayer::valueTreeRedirected (juce::ValueTree& tree)
{
    InternalPlugin::valueTreeRedirected (tree);

    if (! getMeta().getChildWithName ("asset").isValid())
        changeMeta ([] (juce::ValueTree& m) { m.appendChild (juce::ValueTree ("asset"), nullptr); });
}

void SamplePlayer::requestClipInfo (bool synchronous)
{
    if (api == nullptr)
        return;

    const auto asset = meta.getChildWithName ("asset");

    if (asset.hasProperty ("id"))
    {
        api->requestClipInfo ((int) asset.getProperty ("id"), synchronous, false);
        return;
    }

    const auto path = getClipPath();

    if (path.isNotEmpty())
        api->requestClipInfoByFile (juce::File (path).getFileName(), false, meta.getProperty ("pack").toString());
}

void SamplePlayer::uploadClip (bool synchronous)
{
    const auto path = getClipPath();
    const auto metaNow = getMeta();
    const auto asset = metaNow.getChildWithName ("asset");

    if (path.isEmpty() || asset.hasProperty ("id") || api == nullptr)
        return;

    auto pack = asset.getProperty ("pack").toString();

    if (pack.isEmpty())
        pack = metaNow.getProperty ("pack").toString();

    if (pack.isEmpty())
        pack = "User";

    api->uploadClip (juce::File (path), pack, synchronous);
}

void SamplePlayer::purchaseClip()
{
    if (shared == nullptr)
        return;

    if (auto* library = shared->getLibraryManager())
        if (auto* libraryApi = library->getLibraryAdaptor())
            libraryApi->purchaseClip (getAssetId());
}

void SamplePlayer::handleDownloadedFile (API_Adaptor::Response reply)
{
    // Only finished downloads: their address is the local file, their text its path.
    if (! (reply.url.isLocalFile() || reply.url.toString (false).startsWith ("file")))
        return;

    const auto path = reply.text.trim();

    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);

    if (! file.existsAsFile())
        return;

    // Replies arrive on the thread that stored them; loading belongs on the message thread.
    juce::WeakReference<SamplePlayer> weakThis (this);
    auto load = [weakThis, file]
    {
        if (auto* p = weakThis.get())
        {
            if (file.hasFileExtension (".fx"))
            {
                p->loadPreset (file.getFileNameWithoutExtension(), true);
            }
            else
            {
                p->loadFile (file.getFullPathName());
                p->describeLoadedContent (file);
            }
        }
    };

    if (onMessageThread())
        load();
    else
        juce::MessageManager::callAsync (load);
}
