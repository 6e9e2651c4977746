#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace testhelpers
{
    /** Writes a short tone with one of the framework's writers; the format follows the file's
        extension (".wav", ".flac", ".aiff"). Metadata is passed to the writer as it stands
        (RIFF INFO names for WAV tags). */
    inline bool writeToneFile (const juce::File& file, double seconds, double sampleRate = 8000.0,
                               int numChannels = 1, int bitsPerSample = 16,
                               const juce::StringPairArray& metadata = {})
    {
        std::unique_ptr<juce::AudioFormat> format;
        const auto extension = file.getFileExtension().toLowerCase();

        if (extension == ".wav")                                  format = std::make_unique<juce::WavAudioFormat>();
        else if (extension == ".flac")                            format = std::make_unique<juce::FlacAudioFormat>();
        else if (extension == ".aiff" || extension == ".aif")     format = std::make_unique<juce::AiffAudioFormat>();
        else                                                      return false;

        file.getParentDirectory().createDirectory();
        file.deleteFile();

        auto stream = file.createOutputStream();

        if (stream == nullptr)
            return false;

        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                                  bitsPerSample, metadata, 0));
        if (writer == nullptr)
            return false;

        stream.release(); // the writer owns it now

        const auto numSamples = (int) std::llround (seconds * sampleRate);
        juce::AudioBuffer<float> buffer (numChannels, 4096);

        for (int done = 0; done < numSamples;)
        {
            const int n = juce::jmin (4096, numSamples - done);

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (done + i) / sampleRate));

            if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                return false;

            done += n;
        }

        return true;
    }

    /** The bytes of a short WAV file, for a test server to hand out. */
    inline juce::MemoryBlock toneFileBytes (double seconds = 0.25)
    {
        auto temp = juce::File::createTempFile (".wav");
        writeToneFile (temp, seconds);
        juce::MemoryBlock block;
        temp.loadFileAsData (block);
        temp.deleteFile();
        return block;
    }
}
