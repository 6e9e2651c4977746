#include "content/API_Adaptor.h"
#include "content/JsonToJuceReader.h"
#include "content/LibraryManager.h"
#include "framework/DataRoot.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "framework/NestingGuard.h"
#include "framework/UserNotice.h"
#include "framework/WholeFileWriter.h"

namespace
{
    juce::SpinLock sharedStateLock;

    // The address set by setBaseAddress, and the one found in the environment or the settings
    // (looked up once). The lookup reads a file, so it has a lock of its own.
    juce::CriticalSection addressLock;
    juce::String explicitAddress, configuredAddress;

    constexpr int postTimeoutMs = 3000;
    constexpr int longPostTimeoutMs = 150000;
    constexpr int syncPostTimeoutMs = 5000;

    juce::String withTrailingSlash (const juce::String& address)
    {
        return address.endsWithChar ('/') ? address : address + "/";
    }

    /** Scheme, host and port, with the scheme's own port filled in, so two addresses of one
        service compare equal however they are written. */
    juce::String originOf (const juce::URL& url)
    {
        const auto scheme = url.getScheme().toLowerCase();
        auto port = url.getPort();

        if (port == 0)
            port = scheme == "https" ? 443 : 80;

        return scheme + "://" + url.getDomain().toLowerCase() + ":" + juce::String (port);
    }

    /** A bearer token is one word of these characters; anything else (a line break above all)
        would let the user file write headers of its own. */
    bool isUsableToken (const juce::String& token)
    {
        return token.isNotEmpty()
            && token.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~+/=");
    }

    /** A relative path that stays inside the folder it is resolved against: no leading
        separators and no ".." components, so a crafted address cannot write elsewhere. */
    juce::String makeContainedRelativePath (juce::String path)
    {
        path = path.trimCharactersAtStart ("/\\");

        for (auto& part : juce::StringArray::fromTokens (path, "/\\", {}))
            if (part == "..")
                return {};

        return path;
    }

    /** The service's "error_message" in a refused download's body, when it is a short JSON text. */
    juce::String readRefusal (const juce::File& file)
    {
        if (file.getSize() > 4096)
            return {};

        juce::var refusal;
        NestingGuard::parseJson (file.loadFileAsString(), refusal);
        return refusal.getProperty ("error_message", {}).toString();
    }
}

//==============================================================================
API_Adaptor::API_Adaptor()
    : juce::Thread ("API connection")
{
    responses.ensureStorageAllocated (8);

    // Weak references to the client are made on the connection thread and on workers that queue
    // requests; JUCE makes the shared pointer behind them lazily and without a lock, so it is made
    // here, before any other thread can see the client.
    masterReference.getSharedPointer (this);

    if (DataRoot::getCrashLogFile().existsAsFile())
        sendCrashLog();
}

API_Adaptor::~API_Adaptor()
{
    stop (-1);
    masterReference.clear();
    responses.clear();
    onResponse = nullptr;
    requests.clearQuick();

    const juce::ScopedLock sl (downloadLock);
    downloadTasks.clear(); // cancels unfinished downloads, waiting for their threads
}

void API_Adaptor::stop (int timeoutMs)
{
    stopped = true;
    stopTimer();
    signalThreadShouldExit();
    notify();

    {
        // A request waiting on a service that does not answer would hold the thread (and so
        // whoever deletes the adaptor) until its time-out.
        const juce::ScopedLock sl (cancellableLock);

        if (cancellableStream != nullptr)
            cancellableStream->cancel();
    }

    if (! waitForThreadToExit (timeoutMs))
    {
        juce::Logger::writeToLog ("API connection still busy after " + juce::String (timeoutMs) + " ms; waiting for it");
        waitForThreadToExit (-1);
    }

    stopTimer(); // the run may have restarted it meanwhile

    // Downloads under way report through the same reply callback: they end too. They are taken
    // out under the lock and waited for outside it, since their replies may ask what is loading.
    decltype (downloadTasks) cancelled;
    {
        const juce::ScopedLock sl (downloadLock);
        cancelled.swapWith (downloadTasks);
        pendingDownloads.clear();
    }
    cancelled.clear();
}

//==============================================================================
void API_Adaptor::setUserData (juce::ValueTree userDataTree)
{
    const juce::SpinLock::ScopedLockType sl (sharedStateLock);
    Globals::getUserDataTree() = userDataTree;
}

juce::ValueTree API_Adaptor::getUserData()
{
    const juce::SpinLock::ScopedLockType sl (sharedStateLock);
    return Globals::getUserDataTree();
}

void API_Adaptor::setBaseAddress (const juce::String& address)
{
    const juce::ScopedLock sl (addressLock);
    const auto trimmed = address.trim();
    explicitAddress = trimmed.isEmpty() ? juce::String() : withTrailingSlash (trimmed);

    if (explicitAddress.isEmpty())
        configuredAddress = {};
}

juce::String API_Adaptor::getBaseAddress()
{
    const juce::ScopedLock sl (addressLock);

    if (explicitAddress.isNotEmpty())
        return explicitAddress;

    if (configuredAddress.isEmpty())
        configuredAddress = findConfiguredBaseAddress();

    return configuredAddress;
}

juce::String API_Adaptor::findConfiguredBaseAddress()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (serviceAddressVariable, {}).trim();

    if (fromEnvironment.isNotEmpty())
        return withTrailingSlash (fromEnvironment);

    bool unreadable = false;
    const auto settings = MySharedData::readSettingsFile (MySharedData::programSettingsName, unreadable);
    const auto fromSettings = settings.getProperty (serviceAddressSetting).toString().trim();

    if (fromSettings.isNotEmpty())
        return withTrailingSlash (fromSettings);

    return defaultServiceAddress;
}

juce::String API_Adaptor::getAuthorisationHeader (const juce::URL& url)
{
    const auto token = getUserData().getProperty ("token").toString().trim();

    if (! isUsableToken (token) || url.isLocalFile() || originOf (url) != originOf (juce::URL (getBaseAddress())))
        return {};

    return "Authorization: Bearer " + token;
}

juce::URL API_Adaptor::makeUrl (const juce::String& endpointPath)
{
    return juce::URL (getBaseAddress() + endpointPath);
}

juce::String API_Adaptor::getUserEmail()
{
    return getUserData().getProperty ("email").toString();
}

int API_Adaptor::getUserId()
{
    return (int) getUserData().getProperty ("id", -1);
}

//==============================================================================
void API_Adaptor::addRequest (const juce::URL& url, int kind, const juce::String& destination)
{
    const auto text = url.toString (true);

    // The account is read here, on the thread that asks, never on the connection thread: the
    // account tree is changed on the message thread without a lock.
    const auto headers = getAuthorisationHeader (url);

    {
        const juce::ScopedLock sl (requests.getLock());

        for (int i = requests.size(); --i >= 0;)
            if (requests.getReference (i).url.toString (true) == text)
                return;

        requests.add ({ url, kind, destination, headers, 0, {} });
    }

    if (! stopped)
        wakeQueue();
}

void API_Adaptor::wakeQueue()
{
    if (! isThreadRunning())
    {
        startThread();
    }
    else if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        startTimer (100);
    }
    else
    {
        // Asked from a worker (a search filing a pack): the timer belongs to the message thread.
        juce::WeakReference<API_Adaptor> weakThis (this);
        juce::MessageManager::callAsync ([weakThis]
        {
            if (auto* a = weakThis.get())
                if (! a->stopped)
                    a->startTimer (100);
        });
    }
}

bool API_Adaptor::sendInBackground (const juce::URL& url, int timeoutMs, bool storeReply, ReplyHandler onReply)
{
    jassert (onReply != nullptr);

    if (stopped || onReply == nullptr)
        return false;

    const auto text = url.toString (true);
    const auto headers = getAuthorisationHeader (url);

    {
        const juce::ScopedLock sl (requests.getLock());

        if (awaitedRequests.contains (text))
            return false;

        awaitedRequests.add (text);

        // Somebody waits on it: it goes before the searches, behind what others wait on.
        int position = 0;

        while (position < requests.size() && requests.getReference (position).onReply != nullptr)
            ++position;

        requests.insert (position, { url, storeReply ? 1 : 5, {}, headers, timeoutMs, std::move (onReply) });
    }

    wakeQueue();
    return true;
}

API_Adaptor::Response API_Adaptor::post (const juce::URL& url, bool synchronous)
{
    if (! synchronous)
    {
        addRequest (url, 1, {});
        return {};
    }

    const auto reply = storeResponse (url, sendSynchronous (url, syncPostTimeoutMs, false));
    sendChangeMessage();
    return reply;
}

juce::String API_Adaptor::sendSynchronous (const juce::URL& url, int timeoutMs, bool stopOnExit)
{
    return send (url, getAuthorisationHeader (url), timeoutMs, stopOnExit);
}

juce::String API_Adaptor::send (const juce::URL& url, const juce::String& headers, int timeoutMs, bool stopOnExit, bool cancelOnStop)
{
    if (cancelOnStop)
    {
        // The stream is made here rather than by URL::createInputStream, so that stop() can
        // reach it. It is offered for cancelling from its first progress report on: by then its
        // connection loop runs, which expects to be cancelled; before, its handles are being set
        // up without a lock.
        struct Canceller : juce::WebInputStream::Listener
        {
            Canceller (API_Adaptor& a, juce::WebInputStream& s) : adaptor (a), stream (s) {}

            ~Canceller() override
            {
                const juce::ScopedLock sl (adaptor.cancellableLock);
                adaptor.cancellableStream = nullptr;
            }

            bool postDataSendProgress (juce::WebInputStream&, int, int) override
            {
                const juce::ScopedLock sl (adaptor.cancellableLock);

                if (adaptor.stopped)
                    return false;

                adaptor.cancellableStream = &stream;
                return true;
            }

            API_Adaptor& adaptor;
            juce::WebInputStream& stream;
        };

        juce::WebInputStream stream (url, true);

        if (headers.isNotEmpty())
            stream.withExtraHeaders (headers);

        if (timeoutMs != 0)
            stream.withConnectionTimeout (timeoutMs);

        stream.withNumRedirectsToFollow (5);
        Canceller canceller (*this, stream);

        if (! stream.connect (&canceller) || stream.isError() || (stopOnExit && threadShouldExit()))
            return {};

        return stream.readEntireStreamAsString();
    }

    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                             .withExtraHeaders (headers)
                             .withConnectionTimeoutMs (timeoutMs)
                             .withProgressCallback ([this, stopOnExit] (int, int) { return ! (stopOnExit && threadShouldExit()); });

    auto stream = url.createInputStream (options);

    if (stream == nullptr)
        return {};

    if (stopOnExit && threadShouldExit())
        return {};

    return stream->readEntireStreamAsString();
}

void API_Adaptor::processQueue()
{
    if (stopped)
        return;

    if (getNumQueuedRequests() > 0)
        startThread();

    purgeOldResponses();
}

void API_Adaptor::timerCallback()
{
    if (isThreadRunning())
        return;

    stopTimer();
    processQueue();
}

void API_Adaptor::run()
{
    if (stopped)
        return;

    // The queue is looked at again once this run ends. Timers belong to the message thread: the
    // look is asked for there, not started from this thread.
    juce::WeakReference<API_Adaptor> weakThis (this);
    juce::MessageManager::callAsync ([weakThis]
    {
        if (auto* a = weakThis.get())
            if (! a->stopped && ! a->isTimerRunning())
                a->startTimer (100);
    });

    ApiRequest request;

    {
        const juce::ScopedLock sl (requests.getLock());

        if (! requests.isEmpty())
        {
            request = requests.getReference (0);
            requests.remove (0);
        }
    }

    switch (request.kind)
    {
        case 1:
        case 5:
        {
            if (request.onReply != nullptr)
            {
                // Only stop() ends a request someone waits on: the exit signal a download sends
                // must not lose a purchase's outcome.
                const auto text = send (request.url, request.headers,
                                        request.timeoutMs > 0 ? request.timeoutMs : postTimeoutMs, false, true);

                if (stopped)
                    return;

                // Posted before this run's change message, so listeners find the reply stored.
                juce::MessageManager::callAsync ([weakThis, request, text]
                {
                    if (auto* a = weakThis.get())
                        a->handleAwaitedReply (request, text);
                });
                break;
            }

            const auto text = send (request.url, request.headers, postTimeoutMs, true);

            if (threadShouldExit())
                return; // a reply to a cancelled run is dropped without a change message

            storeResponse (request.url, text, 1);
            break;
        }

        case 3:
            startDownload (request);
            break;

        case 4:
            storeResponse (request.url, send (request.url, request.headers, longPostTimeoutMs, false), 4);
            break;

        default:
            break;
    }

    sendChangeMessage();
}

void API_Adaptor::handleAwaitedReply (const ApiRequest& request, const juce::String& text)
{
    if (stopped)
        return;

    {
        const juce::ScopedLock sl (requests.getLock());
        awaitedRequests.removeString (request.url.toString (true));
    }

    if (request.kind == 1)
        storeResponse (request.url, text, 1);

    request.onReply (text);
}

//==============================================================================
API_Adaptor::Response API_Adaptor::storeResponse (const juce::URL& url, const juce::String& text, int kind)
{
    if (threadShouldExit())
        return {};

    if (text.startsWith ("file"))
        return {};

    Response reply;
    reply.kind = kind;
    reply.url = url;
    reply.text = text;

    JsonToJuceReader reader;

    if (reader.parse (text, reply.tree))
        reply.json = reader.getJson();

    reply.time = juce::Time::getMillisecondCounter();

    const auto address = url.toString (false);

    {
        const juce::ScopedLock sl (responses.getLock());

        for (int i = responses.size(); --i >= 0;)
            if (responses.getReference (i).url.toString (false) == address)
                responses.remove (i);

        responses.add (reply);
    }

    if (onResponse)
        onResponse();

    return reply;
}

void API_Adaptor::purgeOldResponses()
{
    purgeOldResponses (juce::Time::getMillisecondCounter());
}

void API_Adaptor::purgeOldResponses (juce::uint32 nowMs)
{
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if ((juce::uint32) (nowMs - responses.getReference (i).time) > replyLifetimeMs)
            responses.remove (i);
}

void API_Adaptor::removeResponse (const Response& reply)
{
    const auto address = reply.url.toString (true);
    const juce::ScopedLock sl (responses.getLock());

    for (int i = responses.size(); --i >= 0;)
        if (responses.getReference (i).url.toString (true).equalsIgnoreCase (address))
            responses.remove (i);
}

API_Adaptor::ResponseList API_Adaptor::copyResponses()
{
    if (getNumResponses() >= 10)
        purgeOldResponses();

    ResponseList copy;
    const juce::ScopedLock sl (responses.getLock());
    copy.addArray (responses);
    return copy;
}

API_Adaptor::Response API_Adaptor::getLastResponse()
{
    const juce::ScopedLock sl (responses.getLock());
    return responses.isEmpty() ? Response() : responses.getLast();
}

int API_Adaptor::getNumResponses() const
{
    return responses.size();
}

int API_Adaptor::getNumQueuedRequests() const
{
    return requests.size();
}

void API_Adaptor::clearPending()
{
    responses.clear();

    // What somebody waits on stays: its handler is owed an answer.
    const juce::ScopedLock sl (requests.getLock());

    for (int i = requests.size(); --i >= 0;)
        if (requests.getReference (i).onReply == nullptr)
            requests.remove (i);

    requests.minimiseStorageOverheads();
}

//==============================================================================
juce::File API_Adaptor::getLocalFileForUrl (const juce::URL& url, bool alsoShared) const
{
    auto path = juce::URL::removeEscapeChars (url.getSubPath())
                    .replace ("_", " ")
                    .replace ("+", " ")
                    .replace ("/5462/", "/1/");

    if (url.toString (false) == getBaseAddress() + "presets/download_preset/")
    {
        const auto names = url.getParameterNames();
        const auto values = url.getParameterValues();
        const auto product = makeContainedRelativePath (values[names.indexOf ("product_name")]);
        const auto preset = makeContainedRelativePath (values[names.indexOf ("preset_name")]);

        if (product.isEmpty() || preset.isEmpty())
            return {};

        return DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName)
                                      .getChildFile (product)
                                      .getChildFile (preset + ".fx");
    }

    path = makeContainedRelativePath (toLocalPath (path));

    if (path.isEmpty())
        return {};

    auto file = DataRoot::getDownloadsFolder().getChildFile (path);

    if (alsoShared && ! file.exists())
        file = DataRoot::getCommonDownloadsFolder().getChildFile (path);

    return file;
}

void API_Adaptor::downloadFile (const juce::URL& url)
{
    if (url.isEmpty())
        return;

    const auto local = getLocalFileForUrl (url, false);

    if (local == juce::File())
        return;

    queueDownload (url, local.getFullPathName());
}

void API_Adaptor::downloadFileFromUrl (const juce::String& url)
{
    // The request the thread may be running must not store its reply.
    signalThreadShouldExit();
    downloadFile (juce::URL (url));
}

void API_Adaptor::queueDownload (const juce::URL& url, const juce::String& destinationPath)
{
    if (destinationPath.isEmpty() || isDownloading (destinationPath))
        return;

    const juce::File destination (destinationPath);

    if (! destination.getParentDirectory().isDirectory())
        destination.getParentDirectory().createDirectory();

    addRequest (url, 3, destinationPath);
}

juce::String API_Adaptor::withoutLegacyPrefix (const juce::String& product)
{
    return product.startsWith ("QM ") ? product.substring (3) : product;
}

juce::File API_Adaptor::getPresetDownloadFile (const juce::String& presetName, const juce::String& product, const juce::String& pack)
{
    const auto name = InternalPlugin::identifierToTitle (presetName);
    const auto productName = withoutLegacyPrefix (product);

    auto isFolderName = [] (const juce::String& s)
    {
        return s.isNotEmpty() && s != "." && s != ".." && ! s.containsAnyOf ("/\\");
    };

    if (! isFolderName (name) || ! isFolderName (productName) || (pack.isNotEmpty() && ! isFolderName (pack)))
        return {};

    const auto productFolder = DataRoot::getUserRoot().getChildFile (DataRoot::presetsFolderName).getChildFile (productName);
    const auto folder = pack.isEmpty() ? productFolder : productFolder.getChildFile (pack);
    return folder.getChildFile (name + ".fx");
}

void API_Adaptor::downloadPreset (const juce::String& presetName, const juce::String& product, const juce::String& pack)
{
    const auto file = getPresetDownloadFile (presetName, product, pack);

    if (file == juce::File())
        return;

    queueDownload (makeUrl ("presets/download_preset/")
                       .withParameter ("preset_name", InternalPlugin::identifierToTitle (presetName))
                       .withParameter ("product_name", withoutLegacyPrefix (product)),
                   file.getFullPathName());
}

bool API_Adaptor::isDownloading (const juce::String& path)
{
    const juce::ScopedLock sl (downloadLock);

    if (path.isEmpty())
        return ! pendingDownloads.isEmpty();

    return pendingDownloads.contains (path, true);
}

int API_Adaptor::getNumUnfinishedDownloads() const
{
    // A download being started holds the lock while it connects, which may take long: a caller
    // that polls is not kept waiting, but told that every slot is busy.
    const juce::ScopedTryLock sl (downloadLock);
    return sl.isLocked() ? pendingDownloads.size() : maxDownloadTasks;
}

void API_Adaptor::startDownload (const ApiRequest& request)
{
    if (request.destination.isEmpty() || ! juce::File::isAbsolutePath (request.destination))
        return;

    const juce::ScopedLock sl (downloadLock);

    juce::File target (request.destination);

    if (target.getFileName().containsChar ('_'))
        target = target.getSiblingFile (target.getFileName().replaceCharacter ('_', ' '));

    const auto extension = target.getFileExtension().toLowerCase();
    const bool isPreset = extension == ".fx";
    const bool isImage = extension == ".png" || extension == ".jpg" || extension == ".jpeg";

    juce::File writeTo;

    if (target.existsAsFile())
    {
        if (! isPreset)
            return; // an existing file other than a preset is kept

        writeTo = target.withFileExtension (".fx.tmp");
    }
    else
    {
        writeTo = (isPreset || isImage) ? juce::File (target.getFullPathName() + ".tmp") : target;
    }

    if (writeTo != target && isDownloading (writeTo.getFullPathName()))
        return;

    auto url = request.url;
    auto task = url.downloadToFile (writeTo, juce::URL::DownloadTaskOptions()
                                                 .withExtraHeaders (request.headers)
                                                 .withListener (this));

    if (task == nullptr)
        return;

    const auto targetPath = writeTo.getFullPathName();

    for (int i = 0; i < downloadTasks.size(); ++i)
    {
        auto* slot = downloadTasks[i];

        if (slot == nullptr || ! pendingDownloads.contains (slot->getTargetLocation().getFullPathName(), true))
        {
            downloadTasks.set (i, task.release(), true);
            pendingDownloads.add (targetPath);
            return;
        }
    }

    if (downloadTasks.size() < maxDownloadTasks)
    {
        downloadTasks.add (task.release());
        pendingDownloads.add (targetPath);
    }
    // else: every slot is busy; the task is deleted here, which cancels it
}

void API_Adaptor::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto file = task->getTargetLocation();

    // A refusal or an error page arrives as a body like any other: it must not become the file.
    if (success && task->statusCode() >= 400)
    {
        success = false;

        if (task->statusCode() == 401 || task->statusCode() == 403)
        {
            const auto refusal = readRefusal (file);

            if (refusal.isNotEmpty())
                UserNotice::show (refusal);
        }
    }

    // The download counts what it handed its file stream; a disk that filled up in the stream's
    // last buffer shows only in the file's size. Such a file replaces nothing and is not reported.
    if (success && file.getFullPathName().endsWith (".tmp"))
    {
        const auto finalFile = file.getSiblingFile (file.getFileNameWithoutExtension());

        if (WholeFileWriter::moveIntoPlace (file, task->getLengthDownloaded(), finalFile))
            storeResponse (juce::URL (finalFile), finalFile.getFullPathName(), 3);
    }
    else if (success && WholeFileWriter::isWrittenWhole (file, task->getLengthDownloaded()))
    {
        storeResponse (juce::URL (file), file.getFullPathName(), 3);
    }
    else
    {
        file.deleteFile();
    }

    {
        const juce::ScopedLock sl (downloadLock);
        pendingDownloads.remove (pendingDownloads.indexOf (file.getFullPathName(), true));
    }

    downloadProgress = 0;
    sendChangeMessage();
}

void API_Adaptor::progress (juce::URL::DownloadTask*, juce::int64 bytesDownloaded, juce::int64 totalLength)
{
    downloadProgress = totalLength == 0 ? 100 : (int) ((double) bytesDownloaded * 100.0 / (double) totalLength);
}
