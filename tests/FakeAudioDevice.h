/*
 * Stands in for audio hardware, so that code written against JUCE's device interfaces can list,
 * create, open and start a device without a sound card. The device type offers one name and
 * creates the device; open() stores the channel sets and block size that the getters later report.
 * start() and stop() pass on only the lifecycle notifications, on the caller's thread, and no
 * audio block is ever delivered. close() leaves the callback alone, so stop() has to come first if
 * the callback is to hear of the end.
 */
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace testhelpers
{
    /** An audio device that opens at 48 kHz with 256-sample blocks and never runs a thread. */
    struct FakeDevice : public juce::AudioIODevice
    {
        FakeDevice() : AudioIODevice ("Fake Device", "Fake") {}

        juce::StringArray getOutputChannelNames() override          { return { "Left", "Right" }; }
        juce::StringArray getInputChannelNames() override           { return { "Left", "Right" }; }
        juce::Array<double> getAvailableSampleRates() override      { return { 48000.0 }; }
        juce::Array<int> getAvailableBufferSizes() override         { return { 256, 512 }; }
        int getDefaultBufferSize() override                         { return 256; }

        juce::String open (const juce::BigInteger& ins, const juce::BigInteger& outs, double, int block) override
        {
            /* Zero or a negative size means the default: 0 gives 256, while 512 is kept as it is.
               The requested sample rate is ignored. */
            blockSize = block > 0 ? block : 256;
            inputs = ins;
            outputs = outs;
            opened = true;
            return {};
        }

        void close() override                                       { opened = false; }
        bool isOpen() override                                      { return opened; }

        void start (juce::AudioIODeviceCallback* cb) override
        {
            callback = cb;

            /* A null callback is accepted and leaves the device not playing. */
            if (callback != nullptr)
                callback->audioDeviceAboutToStart (this);
        }

        void stop() override
        {
            if (callback != nullptr)
                callback->audioDeviceStopped();

            /* Cleared only after the notification, so a second stop() notifies nobody and
               isPlaying() turns false. */
            callback = nullptr;
        }

        bool isPlaying() override                                   { return callback != nullptr; }
        juce::String getLastError() override                        { return {}; }
        int getCurrentBufferSizeSamples() override                  { return blockSize; }
        double getCurrentSampleRate() override                      { return 48000.0; }
        int getCurrentBitDepth() override                           { return 32; }
        juce::BigInteger getActiveOutputChannels() const override   { return outputs; }
        juce::BigInteger getActiveInputChannels() const override    { return inputs; }
        int getOutputLatencyInSamples() override                    { return 0; }
        int getInputLatencyInSamples() override                     { return 0; }

        juce::BigInteger inputs, outputs;
        bool opened = false;
        int blockSize = 256;
        juce::AudioIODeviceCallback* callback = nullptr;
    };

    struct FakeDeviceType : public juce::AudioIODeviceType
    {
        FakeDeviceType() : AudioIODeviceType ("Fake") {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool) const override                  { return { "Fake Device" }; }
        int getDefaultDeviceIndex (bool) const override                         { return 0; }
        /* Any device counts as the single listed entry, index 0; null gives -1, meaning none. */
        int getIndexOfDevice (juce::AudioIODevice* d, bool) const override      { return d != nullptr ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override                       { return false; }
        /* Both names are ignored, and the caller owns the returned device. */
        juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new FakeDevice(); }
    };
}
