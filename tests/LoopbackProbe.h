#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <jack/jack.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

/**
    Plays a stereo loop on its two outputs and records its two inputs. Both streams are indexed by
    the server's frame time, so a cycle the client misses under load leaves a gap in the
    recording instead of shifting what was sent against what came back.
*/
class LoopbackProbe
{
public:
    LoopbackProbe (const std::string& serverName, const juce::AudioBuffer<float>& loopToPlay, int samplesToRecord)
        : loop (loopToPlay), recorded (2, samplesToRecord), heard ((size_t) samplesToRecord, 0)
    {
        recorded.clear();

        jack_status_t status {};
        client = jack_client_open ("loopback probe", (jack_options_t) (JackNoStartServer | JackServerName),
                                   &status, serverName.c_str());

        if (client == nullptr)
            return;

        for (int ch = 0; ch < 2; ++ch)
        {
            sends[ch] = jack_port_register (client, ("send_" + std::to_string (ch + 1)).c_str(),
                                            JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            returns[ch] = jack_port_register (client, ("return_" + std::to_string (ch + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }

        jack_set_process_callback (client, [] (jack_nframes_t n, void* self)
                                   { return static_cast<LoopbackProbe*> (self)->process (n); }, this);
    }

    ~LoopbackProbe()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool isOpen() const
    {
        return client != nullptr && sends[0] && sends[1] && returns[0] && returns[1];
    }

    bool activate()
    {
        return jack_activate (client) == 0;
    }

    /** The audio ports of another client, in the order it registered them. */
    juce::StringArray portsOf (const juce::String& clientName, unsigned long direction) const
    {
        juce::StringArray names;
        const auto pattern = "^" + clientName + ":";

        if (const char** ports = jack_get_ports (client, pattern.toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, direction))
        {
            for (int i = 0; ports[i] != nullptr; ++i)
                names.add (ports[i]);

            jack_free (ports);
        }

        return names;
    }

    /** Sends into the given input ports and listens to the given output ports, channel by channel. */
    bool connect (const juce::StringArray& programInputs, const juce::StringArray& programOutputs)
    {
        bool ok = connectSends (programInputs);

        for (int ch = 0; ch < 2; ++ch)
            ok = ok && jack_connect (client, programOutputs[ch].toRawUTF8(), jack_port_name (returns[ch])) == 0;

        return ok;
    }

    /** Only sends into the given input ports, channel by channel. */
    bool connectSends (const juce::StringArray& programInputs)
    {
        bool ok = programInputs.size() >= 2;

        for (int ch = 0; ch < 2; ++ch)
            ok = ok && jack_connect (client, jack_port_name (sends[ch]), programInputs[ch].toRawUTF8()) == 0;

        return ok;
    }

    /** Sends silence instead of the loop while off (it sends from the start). */
    void setSending (bool shouldSend)        { sending.store (shouldSend); }

    void startRecording()                    { recording.store (true); }
    bool hasRecordedAll() const              { return recordedUpTo.load (std::memory_order_acquire) >= (juce::int64) heard.size(); }

    /** How far the recording has come, in samples of the server's time since it started. */
    juce::int64 recordedSamples() const      { return recordedUpTo.load (std::memory_order_acquire); }

    /** What was sent from `maxLag` samples before the recorded sample `from` up to `to`. */
    std::vector<float> sentBefore (int channel, int from, int to, int maxLag) const
    {
        std::vector<float> sent;
        const int length = loop.getNumSamples();

        for (juce::int64 frame = (juce::int64) firstFrame.load() + from - maxLag; frame < (juce::int64) firstFrame.load() + to; ++frame)
            sent.push_back (loop.getSample (channel, (int) (((frame % length) + length) % length)));

        return sent;
    }

    const juce::AudioBuffer<float>& loop;
    juce::AudioBuffer<float> recorded;
    std::vector<char> heard;

private:
    int process (jack_nframes_t n)
    {
        const jack_nframes_t start = jack_last_frame_time (client);
        const int length = loop.getNumSamples();
        const bool on = sending.load();

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (sends[ch], n));

            for (jack_nframes_t i = 0; i < n; ++i)
                out[i] = on ? loop.getSample (ch, (int) ((start + i) % (jack_nframes_t) length)) : 0.0f;
        }

        if (! recording.load())
            return 0;

        if (! started)
        {
            firstFrame.store (start);
            started = true;
        }

        const juce::int64 offset = (juce::int64) (jack_nframes_t) (start - firstFrame.load());
        const juce::int64 capacity = (juce::int64) heard.size();

        if (offset >= capacity)
            return 0;

        const int count = (int) std::min ((juce::int64) n, capacity - offset);

        for (int ch = 0; ch < 2; ++ch)
            recorded.copyFrom (ch, (int) offset, static_cast<const float*> (jack_port_get_buffer (returns[ch], n)), count);

        std::fill (heard.begin() + offset, heard.begin() + offset + count, 1);
        recordedUpTo.store (offset + count, std::memory_order_release);
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* sends[2] {};
    jack_port_t* returns[2] {};
    std::atomic<bool> recording { false }, sending { true };
    bool started = false;
    std::atomic<jack_nframes_t> firstFrame { 0 };
    std::atomic<juce::int64> recordedUpTo { 0 };
};
