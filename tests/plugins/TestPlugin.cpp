// A minimal VST3 module for the plug-in scanner's tests. One source builds each bundle, chosen by
// one GL_TEST_PLUGIN_<KIND> definition; only creating the component differs between them:
//   HEALTHY  a pass-through effect
//   CRASHER  aborts
//   HANGER   never returns
//   FORKER   starts a child process, which starts a grandchild in a session of its own that
//            ignores SIGTERM; both run until they are killed (their ids appended to the file
//            named by GL_SCAN_FORKER_PID_FILE), or the child ends at once when
//            GL_SCAN_FORKER_CHILD is "exit" (leaving the grandchild an orphan, as a daemon).
//            Then, as GL_SCAN_FORKER_THEN says: "hang" never returns, "crash" aborts, anything
//            else works as the healthy one
//   SLOW     takes GL_SCAN_SLOW_MS milliseconds (6000 when unset), then works as the healthy one
//   VENDORA, VENDORB  one plug-in (one class id and name) as built by two vendors: healthy, with
//            GL_TEST_PLUGIN_VENDOR as the factory's vendor
//   STATECRASHER  healthy until it is handed a state: it keeps a few bytes as its state, and
//            aborts when they are given back (a plug-in that scans and loads, and takes its host
//            down when a project restores it)

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

using namespace Steinberg;

namespace
{
    bool sameId (FIDString a, const TUID b)      { return a != nullptr && std::memcmp (a, b, sizeof (TUID)) == 0; }

    // A class id of its own for each bundle, so a host never takes one for another.
   #if GL_TEST_PLUGIN_HEALTHY
    const TUID classId = INLINE_UID (0x476c5363, 0x616e4865, 0x616c7468, 0x79000001);
   #elif GL_TEST_PLUGIN_CRASHER
    const TUID classId = INLINE_UID (0x476c5363, 0x616e4372, 0x61736865, 0x72000002);
   #elif GL_TEST_PLUGIN_HANGER
    const TUID classId = INLINE_UID (0x476c5363, 0x616e4861, 0x6e676572, 0x00000003);
   #elif GL_TEST_PLUGIN_FORKER
    const TUID classId = INLINE_UID (0x476c5363, 0x616e466f, 0x726b6572, 0x00000004);
   #elif GL_TEST_PLUGIN_SLOW
    const TUID classId = INLINE_UID (0x476c5363, 0x616e536c, 0x6f770000, 0x00000005);
   #elif GL_TEST_PLUGIN_STATECRASHER
    const TUID classId = INLINE_UID (0x476c5363, 0x616e5374, 0x61746543, 0x72000007);
   #else
    const TUID classId = INLINE_UID (0x476c5363, 0x616e5665, 0x6e646f72, 0x00000006);
   #endif

   #ifndef GL_TEST_PLUGIN_VENDOR
    #define GL_TEST_PLUGIN_VENDOR "Groove Lathe Tests"
   #endif

   #if GL_TEST_PLUGIN_FORKER
    /** Appends this process's id as a line. */
    void recordId (int fd)
    {
        if (fd < 0)
            return;

        char line[24];
        int length = 0;
        char digits[16];
        int count = 0;

        for (auto pid = (unsigned) ::getpid(); pid > 0 || count == 0; pid /= 10)
            digits[count++] = (char) ('0' + pid % 10);

        while (count > 0)
            line[length++] = digits[--count];

        line[length++] = '\n';
        [[maybe_unused]] const auto written = ::write (fd, line, (size_t) length);
    }

    /** A child and a grandchild that outlive this call, as a plug-in's helper processes would,
        holding whatever their parent had open: the child stays in its parent's process group
        (or ends), the grandchild leaves it for a session of its own and ignores SIGTERM, as a
        daemon does. Returns once both are set up and recorded. Only async-signal-safe calls
        after the fork. */
    void startChildren()
    {
        const char* const childEnds = std::getenv ("GL_SCAN_FORKER_CHILD");
        const bool childExits = childEnds != nullptr && std::strcmp (childEnds, "exit") == 0;
        const char* const record = std::getenv ("GL_SCAN_FORKER_PID_FILE");
        const int fd = record != nullptr ? ::open (record, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
        int ready[2] = { -1, -1 };

        if (::pipe (ready) != 0)
            return;

        if (::fork() == 0)
        {
            ::close (ready[0]);
            recordId (fd);

            if (::fork() == 0)
            {
                ::setsid();

                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                ::sigaction (SIGTERM, &ignore, nullptr);

                recordId (fd);
                [[maybe_unused]] const auto told = ::write (ready[1], "r", 1);
                ::close (ready[1]);

                for (;;)
                    ::pause();
            }

            ::close (ready[1]);

            if (childExits)
                ::_exit (0);

            for (;;)
                ::pause();
        }

        ::close (ready[1]);

        // Until the grandchild says it is set up (or every writing end is gone).
        char byte = 0;

        while (::read (ready[0], &byte, 1) < 0 && errno == EINTR)
        {
        }

        ::close (ready[0]);

        if (fd >= 0)
            ::close (fd);
    }
   #endif

    void copyString (char8* to, const char* from, size_t size)
    {
        std::strncpy (to, from, size - 1);
        to[size - 1] = 0;
    }

    //==============================================================================
    /** A stereo effect that passes its input through, with no parameters and no editor. */
    class PassThrough : public Vst::IComponent,
                        public Vst::IAudioProcessor,
                        public Vst::IEditController
    {
    public:
        PassThrough() = default;
        virtual ~PassThrough() = default;

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginBase_iid) || sameId (iid, Vst::IComponent_iid))
                return found (static_cast<Vst::IComponent*> (this), obj);

            if (sameId (iid, Vst::IAudioProcessor_iid))
                return found (static_cast<Vst::IAudioProcessor*> (this), obj);

            if (sameId (iid, Vst::IEditController_iid))
                return found (static_cast<Vst::IEditController*> (this), obj);

            *obj = nullptr;
            return kNoInterface;
        }

        uint32 PLUGIN_API addRef() override   { return ++refCount; }

        uint32 PLUGIN_API release() override
        {
            const auto left = --refCount;

            if (left == 0)
                delete this;

            return left;
        }

        // IPluginBase (shared by the component and the controller)
        tresult PLUGIN_API initialize (FUnknown*) override  { return kResultOk; }
        tresult PLUGIN_API terminate() override             { return kResultOk; }

        // IComponent
        tresult PLUGIN_API getControllerClassId (TUID) override    { return kResultFalse; }
        tresult PLUGIN_API setIoMode (Vst::IoMode) override         { return kResultOk; }

        int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection) override
        {
            return type == Vst::kAudio ? 1 : 0;
        }

        tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
        {
            if (type != Vst::kAudio || index != 0)
                return kInvalidArgument;

            bus.mediaType = Vst::kAudio;
            bus.direction = dir;
            bus.channelCount = 2;
            const char16 name[] = { 'M', 'a', 'i', 'n', 0 };
            std::memcpy (bus.name, name, sizeof (name));
            bus.busType = Vst::kMain;
            bus.flags = Vst::BusInfo::kDefaultActive;
            return kResultOk;
        }

        tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override  { return kNotImplemented; }
        tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return kResultOk; }
        tresult PLUGIN_API setActive (TBool) override                       { return kResultOk; }
       #if GL_TEST_PLUGIN_STATECRASHER
        tresult PLUGIN_API setState (IBStream* state) override
        {
            char byte = 0;
            int32 numRead = 0;

            if (state != nullptr && state->read (&byte, 1, &numRead) == kResultOk && numRead == 1)
                std::abort();

            return kResultOk;
        }

        tresult PLUGIN_API getState (IBStream* state) override
        {
            char kept[] = "state";
            int32 numWritten = 0;
            return state != nullptr ? state->write (kept, 5, &numWritten) : kInvalidArgument;
        }
       #else
        tresult PLUGIN_API setState (IBStream*) override                    { return kResultOk; }
        tresult PLUGIN_API getState (IBStream*) override                    { return kResultOk; }
       #endif

        // IAudioProcessor
        tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* ins, int32 numIns,
                                               Vst::SpeakerArrangement* outs, int32 numOuts) override
        {
            return numIns == 1 && numOuts == 1 && ins[0] == Vst::SpeakerArr::kStereo && outs[0] == Vst::SpeakerArr::kStereo
                       ? kResultTrue : kResultFalse;
        }

        tresult PLUGIN_API getBusArrangement (Vst::BusDirection, int32 index, Vst::SpeakerArrangement& arr) override
        {
            if (index != 0)
                return kInvalidArgument;

            arr = Vst::SpeakerArr::kStereo;
            return kResultOk;
        }

        tresult PLUGIN_API canProcessSampleSize (int32 size) override   { return size == Vst::kSample32 ? kResultTrue : kResultFalse; }
        uint32 PLUGIN_API getLatencySamples() override                   { return 0; }
        tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override { return kResultOk; }
        tresult PLUGIN_API setProcessing (TBool) override                { return kResultOk; }
        uint32 PLUGIN_API getTailSamples() override                      { return 0; }

        tresult PLUGIN_API process (Vst::ProcessData& data) override
        {
            if (data.numInputs < 1 || data.numOutputs < 1 || data.numSamples <= 0)
                return kResultOk;

            auto& in = data.inputs[0];
            auto& out = data.outputs[0];

            for (int32 ch = 0; ch < out.numChannels; ++ch)
            {
                auto* dest = out.channelBuffers32[ch];

                if (ch < in.numChannels && in.channelBuffers32[ch] != dest)
                    std::memcpy (dest, in.channelBuffers32[ch], sizeof (float) * (size_t) data.numSamples);
                else if (ch >= in.numChannels)
                    std::memset (dest, 0, sizeof (float) * (size_t) data.numSamples);
            }

            out.silenceFlags = in.silenceFlags;
            return kResultOk;
        }

        // IEditController: no parameters, no editor
        tresult PLUGIN_API setComponentState (IBStream*) override   { return kResultOk; }
        int32 PLUGIN_API getParameterCount() override               { return 0; }
        tresult PLUGIN_API getParameterInfo (int32, Vst::ParameterInfo&) override                    { return kInvalidArgument; }
        tresult PLUGIN_API getParamStringByValue (Vst::ParamID, Vst::ParamValue, Vst::String128) override { return kInvalidArgument; }
        tresult PLUGIN_API getParamValueByString (Vst::ParamID, Vst::TChar*, Vst::ParamValue&) override  { return kInvalidArgument; }
        Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID, Vst::ParamValue v) override     { return v; }
        Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID, Vst::ParamValue v) override     { return v; }
        Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID) override                            { return 0.0; }
        tresult PLUGIN_API setParamNormalized (Vst::ParamID, Vst::ParamValue) override                   { return kInvalidArgument; }
        tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler*) override                        { return kResultOk; }
        IPlugView* PLUGIN_API createView (FIDString) override                                            { return nullptr; }

    private:
        template <typename Interface>
        tresult found (Interface* i, void** obj)
        {
            addRef();
            *obj = i;
            return kResultOk;
        }

        std::atomic<uint32> refCount { 1 };
    };

    //==============================================================================
    class Factory : public IPluginFactory
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (sameId (iid, FUnknown_iid) || sameId (iid, IPluginFactory_iid))
            {
                *obj = this;
                return kResultOk;
            }

            *obj = nullptr;
            return kNoInterface;
        }

        // One static factory for the module's life.
        uint32 PLUGIN_API addRef() override   { return 1; }
        uint32 PLUGIN_API release() override  { return 1; }

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
        {
            *info = PFactoryInfo (GL_TEST_PLUGIN_VENDOR, "", "", PFactoryInfo::kUnicode);
            return kResultOk;
        }

        int32 PLUGIN_API countClasses() override  { return 1; }

        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
        {
            if (index != 0)
                return kInvalidArgument;

            std::memcpy (info->cid, classId, sizeof (TUID));
            info->cardinality = PClassInfo::kManyInstances;
            copyString (info->category, kVstAudioEffectClass, PClassInfo::kCategorySize);
            copyString (info->name, GL_TEST_PLUGIN_NAME, PClassInfo::kNameSize);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString iid, void** obj) override
        {
            *obj = nullptr;

            if (! sameId (cid, classId))
                return kNoInterface;

           #if GL_TEST_PLUGIN_CRASHER
            std::abort();
           #elif GL_TEST_PLUGIN_HANGER
            for (;;)
                std::this_thread::sleep_for (std::chrono::seconds (1));
           #elif GL_TEST_PLUGIN_FORKER
            startChildren();

            if (const char* then = std::getenv ("GL_SCAN_FORKER_THEN"); then != nullptr && std::strcmp (then, "hang") == 0)
            {
                for (;;)
                    std::this_thread::sleep_for (std::chrono::seconds (1));
            }
            else if (then != nullptr && std::strcmp (then, "crash") == 0)
            {
                std::abort();
            }
           #elif GL_TEST_PLUGIN_SLOW
            const char* const delay = std::getenv ("GL_SCAN_SLOW_MS");
            std::this_thread::sleep_for (std::chrono::milliseconds (delay != nullptr ? std::atol (delay) : 6000));
           #endif

            auto* effect = new PassThrough();
            TUID wanted;
            std::memcpy (wanted, iid, sizeof (TUID));
            const auto result = effect->queryInterface (wanted, obj);
            effect->release();
            return result;
        }
    };
}

extern "C"
{
    SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
    {
        static Factory factory;
        return &factory;
    }

    SMTG_EXPORT_SYMBOL bool ModuleEntry (void*)  { return true; }
    SMTG_EXPORT_SYMBOL bool ModuleExit()         { return true; }
}
