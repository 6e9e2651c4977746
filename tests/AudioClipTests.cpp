/*
 * Runs AudioClip through loading, resampling, edge fades, writing, peak summaries, metadata and
 * its static helpers, and compares the results with numbers worked out by hand. Most loading tests
 * first write a small audio file into one shared folder, set the clip's target rate, load the file
 * and then inspect the buffer. Loads and writes that run on the clip's own thread are waited for
 * by pumping messages until the clip is ready or its thread has stopped, and only then are results
 * read. One test adds a second thread that reads under the clip's access lock while the main
 * thread loads and clears.
 */
#include <gtest/gtest.h>

#include "engine/AudioClip.h"
#include "TestHelpers.h"
#include "TestSignals.h"

#include <cmath>
#include <cstring>
#include <thread>

namespace
{
    juce::File fixtureDir()
    {
        // Creating the folder on every call lets any test run alone and in any order; it does no
        // harm when the folder is already there.
        auto d = testhelpers::testHome().getChildFile ("clips");
        d.createDirectory();
        return d;
    }

    /** Writes a stereo file with JUCE's own writers; the format follows the extension. */
    bool writeFixture (const juce::File& f, const juce::AudioBuffer<float>& audio, double rate, int bits = 24,
                       const juce::StringPairArray& tags = {})
    {
        // A juce::FileOutputStream opens an existing file at its end, so without this delete a
        // second run would append to the old fixture instead of replacing it.
        f.deleteFile();
        std::unique_ptr<juce::AudioFormat> format;

        // hasFileExtension takes a semicolon-separated list and ignores case. Any extension not
        // named here is written as FLAC.
        if (f.hasFileExtension ("wav"))             format = std::make_unique<juce::WavAudioFormat>();
        else if (f.hasFileExtension ("aif;aiff"))   format = std::make_unique<juce::AiffAudioFormat>();
        else                                        format = std::make_unique<juce::FlacAudioFormat>();

        // Ownership of this raw pointer depends on the next call: a writer that is created takes
        // the stream over, but a null result leaves it with the caller.
        auto* stream = new juce::FileOutputStream (f);
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream, rate, (unsigned int) audio.getNumChannels(),
                                                                                  bits, tags, 0));
        // Null means the format refused this combination of rate, channels or bit depth. The
        // stream was not taken over, so it has to be deleted here.
        if (writer == nullptr)
        {
            delete stream;
            return false;
        }

        // The writer is destroyed as the function returns, which completes the header and closes
        // the stream. Callers can therefore open the file as soon as they have the result.
        return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    using testsignals::amplitudeAt;
    using testsignals::constantStereo;

    /** A sine that starts at zero phase, so the loader adds no fade-in (it ends mid-wave); the
        right channel is the left inverted. */
    juce::AudioBuffer<float> sine (int length, double cyclesPerSample, float amplitude = 0.5f)
    {
        return testsignals::stereoSine (length, cyclesPerSample, amplitude, -amplitude);
    }

    // Tries the file's extension first, then offers the content to each basic format in turn. The
    // second path is what opens "rec.take", which holds FLAC data under an extension no format
    // claims. Returns null if neither finds a reader; otherwise the caller owns it, and it does
    // not need the local format manager to stay alive.
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& f)
    {
        juce::AudioFormatManager m;
        m.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> r (m.createReaderFor (f));

        if (r == nullptr)   // an extension no format claims: look at the content
            r.reset (m.createReaderFor (f.createInputStream()));

        return r;
    }
}

//==============================================================================
TEST (AudioClip, ConstructionIsEmptyOnTheClipLoaderThread)
{
    AudioClip clip;
    EXPECT_EQ (clip.getThreadName(), juce::String ("Clip Loader"));
    EXPECT_EQ (clip.getBuffer().getNumChannels(), 2);
    EXPECT_EQ (clip.getNumSamples(), 0);
    EXPECT_FALSE (clip.isReady());
    EXPECT_FALSE (clip.isLoading());
    // A rate of 0 means none has been set yet; the write test relies on such a clip refusing to
    // write.
    EXPECT_EQ (clip.getTargetSampleRate(), 0.0);
}

TEST (AudioClip, LoadsEveryClipFormatSynchronouslyAndOnTheLoaderThread)
{
    // 3000 samples at 0.01 cycles each make 30 cycles. The last sample is at 29.99 cycles, about
    // -0.03, so the clip ends off zero and gets a fade-out.
    const auto audio = sine (3000, 0.01);

    struct Case { const char* name; int bits; float tolerance; };
    // The tolerances follow the bit depth: one 16-bit step is 1/32768, about 3.1e-5, and one
    // 24-bit step is about 1.2e-7, so each limit leaves room for a few steps of rounding.
    const Case cases[] = { { "a.wav", 24, 1.0e-6f }, { "b.aif", 24, 1.0e-6f }, { "c.aiff", 16, 1.0e-4f },
                           { "d.flac", 24, 1.0e-6f } };

    for (const auto& c : cases)
    {
        for (const bool synchronous : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (synchronous ? " sync" : " async"));
            const auto f = fixtureDir().getChildFile (c.name);
            ASSERT_TRUE (writeFixture (f, audio, 44100.0, c.bits));

            AudioClip clip;
            clip.setTargetSampleRate (44100.0);
            // For an asynchronous load, true only says that the load was accepted; the samples may
            // be used once isReady() turns true.
            EXPECT_TRUE (clip.loadFromFile (f, synchronous));

            if (! synchronous)
            {
                // A short file can be finished before this line runs, so either state is correct
                // here.
                EXPECT_TRUE (clip.isLoading() || clip.isReady());
                ASSERT_TRUE (testhelpers::pumpUntil ([&] { return clip.isReady(); }));
            }

            EXPECT_TRUE (clip.isReady());
            EXPECT_EQ (clip.getFile(), f);
            EXPECT_FLOAT_EQ (clip.getLoadProgress(), 1.0f);
            ASSERT_EQ (clip.getNumSamples(), 3000);

            // Starting at 0, no fade-in; ending mid-wave, the last 441 samples fade out.
            for (int i = 0; i < 3000 - 441; i += 37)
            {
                EXPECT_NEAR (clip.getBuffer().getSample (0, i), audio.getSample (0, i), c.tolerance);
                EXPECT_NEAR (clip.getBuffer().getSample (1, i), audio.getSample (1, i), c.tolerance);
            }
        }
    }
}

TEST (AudioClip, LoadingTheSameFileAgainDoesNothing)
{
    const auto f = fixtureDir().getChildFile ("same.wav");
    ASSERT_TRUE (writeFixture (f, sine (1000, 0.01), 44100.0));

    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    ASSERT_TRUE (clip.loadFromFile (f, true));
    clip.getBuffer().setSample (0, 10, 0.75f);   // a change a reload would undo

    EXPECT_TRUE (clip.loadFromFile (f, true));
    // A load that had started again would show here, or would have put the file's own value back
    // over the 0.75 checked next.
    EXPECT_FALSE (clip.isLoading());
    EXPECT_EQ (clip.getBuffer().getSample (0, 10), 0.75f);
}

TEST (AudioClip, MonoFilesFillBothChannels)
{
    // The first half is 0 and the second 0.25, so sample 300 lies well inside the part that should
    // hold 0.25.
    juce::AudioBuffer<float> mono (1, 500);
    for (int i = 0; i < 500; ++i)
        mono.setSample (0, i, i < 250 ? 0.0f : 0.25f);

    const auto f = fixtureDir().getChildFile ("mono.wav");
    ASSERT_TRUE (writeFixture (f, mono, 44100.0, 32));

    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    ASSERT_TRUE (clip.loadFromFile (f, true));
    ASSERT_EQ (clip.getNumSamples(), 500);
    // 500 samples are shorter than two 441-sample fades: no fades.
    EXPECT_EQ (clip.getBuffer().getSample (0, 300), 0.25f);
    // The right channel exists only because the loader copies the single file channel. Sample 300
    // also checks the missing fade: a 441-sample fade-out would scale it by 200/441, to about
    // 0.113.
    EXPECT_EQ (clip.getBuffer().getSample (1, 300), 0.25f);
}

TEST (AudioClip, ResamplesToTheTargetRate)
{
    // Two cases divide exactly and would reveal an extra sample caused by floating-point error.
    // The other two leave a remainder: 918.75 would show rounding down, and 4410.459 would also
    // show rounding to nearest, since both must go up.
    struct Case { double fileRate, targetRate; int length; int expected; };
    // ceil (target × L / file rate)
    const Case cases[] = { { 48000.0, 44100.0, 4800, 4410 },
                           { 48000.0, 44100.0, 1000, 919 },     // 918.75
                           { 44100.0, 48000.0, 441, 480 },
                           { 96000.0, 44100.0, 9601, 4411 } };  // 4410.459...

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        const auto f = fixtureDir().getChildFile ("rate.wav");
        ASSERT_TRUE (writeFixture (f, sine (c.length, 0.001), c.fileRate));

        AudioClip clip;
        clip.setTargetSampleRate (c.targetRate);
        ASSERT_TRUE (clip.loadFromFile (f, true));
        EXPECT_EQ (clip.getNumSamples(), c.expected);
    }
}

TEST (AudioClip, ResamplingDownFiltersToneAboveTheNewNyquist)
{
    // 30 kHz at 96 kHz folds to 44.1 - 30 = 14.1 kHz at 44.1 kHz. A plain linear interpolator
    // keeps most of it; the loader's filtered reader must take it well down.
    const int length = 96000;
    const auto f = fixtureDir().getChildFile ("high.wav");
    // 30000 / 96000 is 0.3125 cycles per sample, below the file's own Nyquist limit of 0.5 but
    // above the 22.05 kHz limit of the target rate.
    const auto audio = sine (length, 30000.0 / 96000.0, 0.5f);
    ASSERT_TRUE (writeFixture (f, audio, 96000.0, 32));

    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    ASSERT_TRUE (clip.loadFromFile (f, true));
    const auto h = clip.getNumSamples();
    // One second of input must give exactly one second of output, so the naive version below has
    // the same length and can be measured over the same range.
    ASSERT_EQ (h, 44100);

    // The yardstick: plain linear interpolation without a filter. One output step is 96000 / 44100
    // = 2.177 input samples, so output 1 lies between inputs 2 and 3, with 0.177 as the weight of
    // the latter.
    std::vector<float> naive ((size_t) h);
    const auto step = (double) length / h;

    for (int i = 0; i < h; ++i)
    {
        const auto p = i * step;
        const auto i0 = (int) p;
        // Keeps the right-hand neighbour inside the input. With these lengths the last position is
        // about 95997.8, so the limit is not reached, but it would be needed if a position fell on
        // the last sample.
        const auto i1 = std::min (i0 + 1, length - 1);
        const auto fr = (float) (p - i0);
        naive[(size_t) i] = audio.getSample (0, i0) + (audio.getSample (0, i1) - audio.getSample (0, i0)) * fr;
    }

    const auto alias = 14100.0 / 44100.0;
    // Samples 2000 to 41999 are measured. The fades take up at most the first and last 441 of the
    // 44100 samples, so they cannot lower the filtered level and pass for attenuation.
    const int from = 2000, n = 40000;   // away from the edge fades
    const auto naiveLevel = amplitudeAt (naive.data() + from, n, alias);
    const auto filteredLevel = amplitudeAt (clip.getBuffer().getReadPointer (0) + from, n, alias);
    // Positive when the filtered level is the lower one. The required 14 dB corresponds to a ratio
    // of about 5.
    const auto attenuationDb = 20.0 * std::log10 (naiveLevel / filteredLevel);

    RecordProperty ("aliasAttenuationDb", juce::String (attenuationDb, 1).toStdString());
    // Checks the yardstick itself: if the naive signal had no strong alias at 14.1 kHz, the ratio
    // would say nothing about the loader's filter.
    EXPECT_GT (naiveLevel, 0.3);
    EXPECT_GT (attenuationDb, 14.0);   // two bilinear stages at 22.05 kHz: about -14.6 dB at 30 kHz
}

TEST (AudioClip, EdgeFadesOnlyWhereTheClipStartsOrEndsMidWave)
{
    // 44.1 kHz: a 10 ms fade is 441 samples. A constant 0.3 starts and ends mid-wave.
    const auto f = fixtureDir().getChildFile ("dc.wav");
    ASSERT_TRUE (writeFixture (f, constantStereo (4410, 0.3f, 0.3f), 44100.0, 32));

    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    ASSERT_TRUE (clip.loadFromFile (f, true));
    const auto& b = clip.getBuffer();
    ASSERT_EQ (b.getNumSamples(), 4410);

    EXPECT_FLOAT_EQ (b.getSample (0, 0), 0.0f);
    // Halfway up the ramp: 0.3 × 220 / 441 is about 0.1497. The gain is the sample index divided
    // by 441.
    EXPECT_NEAR (b.getSample (0, 220), 0.3f * 220.0f / 441.0f, 1.0e-6f);
    // Index 441 is the first sample past the fade-in, at full gain; reading the right channel
    // shows that both are faded.
    EXPECT_NEAR (b.getSample (1, 441), 0.3f, 1.0e-6f);
    EXPECT_NEAR (b.getSample (0, 2000), 0.3f, 1.0e-6f);
    // Index 3969 is the first sample of the fade-out and still has full gain, so the ramp down
    // starts at 1, not one step below it.
    EXPECT_NEAR (b.getSample (0, 4410 - 441), 0.3f, 1.0e-6f);
    // The fade-out ends one step above silence: the last gain is 1/441, which leaves about
    // 0.00068. The fade-in, by contrast, starts at exactly 0.
    EXPECT_NEAR (b.getSample (0, 4409), 0.3f * (1.0f - 440.0f / 441.0f), 5.0e-6f);

    // A clip that starts with 0 gets no fade-in.
    auto startsAtZero = constantStereo (4410, 0.3f, 0.3f);
    // Both channels are set to 0 at the first sample, so neither of them starts mid-wave.
    startsAtZero.setSample (0, 0, 0.0f);
    startsAtZero.setSample (1, 0, 0.0f);
    const auto g = fixtureDir().getChildFile ("zero.wav");
    ASSERT_TRUE (writeFixture (g, startsAtZero, 44100.0, 32));
    ASSERT_TRUE (clip.loadFromFile (g, true));
    // Already full level one sample in; with a fade this would be 0.3 / 441. The same clip object
    // is used again, so this also shows a different file replacing the earlier content.
    EXPECT_FLOAT_EQ (clip.getBuffer().getSample (0, 1), 0.3f);
    EXPECT_FLOAT_EQ (clip.getBuffer().getSample (0, 220), 0.3f);
}

TEST (AudioClip, BrokenOrMissingFilesLeaveAnEmptyUsableClip)
{
    const auto dir = fixtureDir();

    juce::MemoryBlock junk (4096);
    // The fixed seed gives the same junk bytes on every run, so a failure can be repeated.
    juce::Random rng (42);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) rng.nextInt (256);

    dir.getChildFile ("junk.wav").replaceWithData (junk.getData(), junk.getSize());
    dir.getChildFile ("junk.flac").replaceWithData (junk.getData(), junk.getSize());
    dir.getChildFile ("empty.aiff").create();

    // A real header that claims far more data than the file holds.
    const auto good = dir.getChildFile ("good.wav");
    ASSERT_TRUE (writeFixture (good, sine (2000, 0.01), 44100.0, 16));
    juce::MemoryBlock truncated;
    good.loadFileAsData (truncated);
    // 200 bytes keep the header and only a few frames; the full file holds 2000 frames of 4 bytes,
    // 8000 bytes of samples.
    truncated.setSize (200);
    // The chunk is searched for because other chunks may come before it. The search starts at byte
    // 12, after the RIFF id, the size and the WAVE id. If nothing is found, the value stays -1 and
    // the assertion stops the test before any wrong bytes are patched.
    int dataChunk = -1;
    for (int i = 12; i + 4 <= (int) truncated.getSize() && dataChunk < 0; ++i)
        if (std::memcmp (static_cast<const char*> (truncated.getData()) + i, "data", 4) == 0)
            dataChunk = i;

    ASSERT_GT (dataChunk, 0);
    const juce::uint32 huge = 0x7ffffff0;
    // The size field follows the four id bytes, hence the offset of 4. The value claims 2147483632
    // bytes, or 536870908 frames of 4 bytes, in a file of 200 bytes.
    truncated.copyFrom (&huge, dataChunk + 4, 4);   // the "data" chunk's size
    dir.getChildFile ("truncated.wav").replaceWithData (truncated.getData(), truncated.getSize());

    // A valid file with no samples.
    ASSERT_TRUE (writeFixture (dir.getChildFile ("nothing.wav"), juce::AudioBuffer<float> (2, 0), 44100.0));

    const char* names[] = { "junk.wav", "junk.flac", "empty.aiff", "truncated.wav", "nothing.wav", "missing.wav" };

    for (auto* name : names)
    {
        for (const bool synchronous : { true, false })
        {
            SCOPED_TRACE (juce::String (name) + (synchronous ? " sync" : " async"));
            AudioClip clip;
            clip.setTargetSampleRate (44100.0);
            // The clip first holds 2000 good samples, so the empty result expected below proves
            // that a failed load also drops the earlier content.
            ASSERT_TRUE (clip.loadFromFile (good, true));

            const auto result = clip.loadFromFile (dir.getChildFile (name), synchronous);
            // The result tells whether the file exists, not whether it could be decoded: junk and
            // empty files return true even for a synchronous load, and only the missing one
            // returns false.
            EXPECT_EQ (result, juce::String (name) != "missing.wav");
            // A failed load never becomes ready, so waiting for isReady() would run into the
            // timeout; the end of the thread is the sign that the load is over.
            ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! clip.isThreadRunning(); }));
            EXPECT_FALSE (clip.isLoading());

            if (juce::String (name) == "truncated.wav")
            {
                // The 200 bytes leave room for fewer than 50 real frames, so this limit rules out
                // a length taken from the header's claim.
                EXPECT_LE (clip.getNumSamples(), 100);   // whatever the few real bytes hold
            }
            else
            {
                EXPECT_EQ (clip.getNumSamples(), 0);
                EXPECT_FALSE (clip.isReady());
            }

            // Still usable.
            EXPECT_TRUE (clip.loadFromFile (good, true));
            // The good file was loaded before the failure too. Getting its 2000 samples back shows
            // that it is read again here and not skipped as already loaded.
            EXPECT_EQ (clip.getNumSamples(), 2000);
        }
    }
}

TEST (AudioClip, LoadingAndClearingNeverTouchTheUsersFiles)
{
    const auto dir = fixtureDir();
    const auto kick = dir.getChildFile ("kick.wav");
    // The name pairs with kick.wav as a preview, the "_p" pattern that resolvePreview() handles.
    // Its content is not audio, since only its survival matters.
    const auto preview = dir.getChildFile ("kick_p.mp3");
    ASSERT_TRUE (writeFixture (kick, sine (2000, 0.01), 44100.0));
    ASSERT_TRUE (preview.replaceWithText ("not really an mp3"));

    juce::MemoryBlock before;
    kick.loadFileAsData (before);
    const auto missing = dir.getChildFile ("gone.wav");

    {
        // The inner scope destroys the clip before the files are checked, so the destructor is
        // covered as well as loading and clearing.
        AudioClip clip;
        clip.setTargetSampleRate (44100.0);
        ASSERT_TRUE (clip.loadFromFile (kick, false));
        ASSERT_TRUE (testhelpers::pumpUntil ([&] { return clip.isReady(); }));
        clip.getBuffer().applyGain (0.5f);   // the clip's copy changes, the file must not

        clip.clear();
        EXPECT_EQ (clip.getNumSamples(), 0);
        EXPECT_EQ (clip.getFile(), juce::File());

        EXPECT_FALSE (clip.loadFromFile (missing, false));
        // Gives any message still queued by the clip a chance to run, so that a late effect on the
        // files would happen before the checks below.
        testhelpers::pumpMessages (50);
    }

    EXPECT_TRUE (preview.existsAsFile());
    EXPECT_FALSE (missing.exists());
    juce::MemoryBlock after;
    kick.loadFileAsData (after);
    // MemoryBlock compares size and bytes, so a rewrite that kept the length would be noticed as
    // well.
    EXPECT_EQ (before, after);
}

TEST (AudioClip, ClearStopsARunningLoad)
{
    const auto f = fixtureDir().getChildFile ("long.flac");
    // 960000 frames that also need resampling give the loader enough work to make it likely that
    // clear() arrives in the middle.
    ASSERT_TRUE (writeFixture (f, sine (48000 * 20, 0.001), 48000.0, 16));

    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    ASSERT_TRUE (clip.loadFromFile (f, false));
    clip.clear();

    // No messages are pumped and nothing is waited for after clear(), so the thread must have
    // ended by the time clear() returned.
    EXPECT_FALSE (clip.isThreadRunning());
    EXPECT_FALSE (clip.isLoading());
    EXPECT_EQ (clip.getNumSamples(), 0);
    EXPECT_EQ (clip.getFile(), juce::File());

    // And the destructor of a loading clip waits for its thread rather than killing it.
    auto other = std::make_unique<AudioClip>();
    other->setTargetSampleRate (44100.0);
    ASSERT_TRUE (other->loadFromFile (f, false));
    other.reset();
}

TEST (AudioClip, WritesThroughATemporaryFileInTheFormatOfItsExtension)
{
    AudioClip clip;
    clip.setTargetSampleRate (48000.0);
    clip.resize (5000, false);   // two chunks of 2048 and 904 more

    // The channels carry ramps of different slope and sign, so swapped channels, a lost chunk or
    // chunks in the wrong order all give wrong values. The peak is 0.9998, below full scale, so
    // integer formats do not clip it.
    for (int i = 0; i < 5000; ++i)
    {
        clip.getBuffer().setSample (0, i, (float) i / 5000.0f);
        clip.getBuffer().setSample (1, i, -(float) i / 10000.0f);
    }

    struct Case { const char* name; const char* format; int bits; float tolerance; };
    // The 32-bit WAV must return the samples exactly, hence a tolerance of 0. "rec.take" has an
    // extension no format claims and is expected to be written as FLAC.
    const Case cases[] = { { "rec.wav", "WAV file", 32, 0.0f }, { "rec.aiff", "AIFF file", 24, 1.0e-6f },
                           { "rec.flac", "FLAC file", 24, 1.0e-6f }, { "rec.take", "FLAC file", 24, 1.0e-6f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Nothing in this test creates the "takes" folder, so writeToFile() has to do so when it
        // is missing.
        const auto target = fixtureDir().getChildFile ("takes").getChildFile (c.name);
        target.deleteFile();

        ASSERT_TRUE (clip.writeToFile (target));
        // After a successful write the clip belongs to the new file, as if it had been loaded from
        // there.
        EXPECT_EQ (clip.getFile(), target);

        auto reader = openReader (target);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), juce::String (c.format));
        EXPECT_EQ (reader->lengthInSamples, 5000);
        EXPECT_EQ ((int) reader->bitsPerSample, c.bits);
        EXPECT_EQ (reader->sampleRate, 48000.0);

        juce::AudioBuffer<float> back (2, 5000);
        reader->read (&back, 0, 5000, 0, true, true);

        for (int i = 0; i < 5000; i += 13)
        {
            EXPECT_NEAR (back.getSample (0, i), (float) i / 5000.0f, c.tolerance);
            EXPECT_NEAR (back.getSample (1, i), -(float) i / 10000.0f, c.tolerance);
        }

        // Nothing but the file itself is left behind.
        EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles, "*temp*"), 0);
    }

    // An existing file of the program's is replaced whole.
    const auto target = fixtureDir().getChildFile ("takes").getChildFile ("rec.wav");
    // The file still holds 5000 samples from the loop above, so a length of 100 afterwards shows
    // that no old data remains.
    clip.resize (100, true);
    ASSERT_TRUE (clip.writeToFileAsync (target));
    ASSERT_TRUE (testhelpers::pumpUntil ([&] { return ! clip.isThreadRunning(); }));
    EXPECT_EQ (openReader (target)->lengthInSamples, 100);

    // Nowhere to write, or no rate yet: a clear failure.
    EXPECT_FALSE (clip.writeToFile (juce::File()));
    AudioClip unprepared;
    // This clip has samples but no target rate, so the missing rate is the only reason left for
    // the write to fail.
    unprepared.resize (10, false);
    EXPECT_FALSE (unprepared.writeToFile (fixtureDir().getChildFile ("norate.wav")));
    // The refusal must come before the target is created, so not even an empty file may appear.
    EXPECT_FALSE (fixtureDir().getChildFile ("norate.wav").exists());
}

TEST (AudioClip, PeakSummaryAndItsUpdates)
{
    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    clip.resize (4096, false);
    juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (0), 0.5f, 4096);
    juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (1), 0.25f, 4096);

    // 512 per peak: 9 entries; k = 512/512 + 3 = 4 entries are averaged, each divided by 4.
    EXPECT_FLOAT_EQ (clip.getPeak (0, 512, 0), 0.5f);
    // The resolution comes from the getPeak() call above; nothing earlier in the test names 512
    // samples per peak.
    EXPECT_FLOAT_EQ (clip.getSamplesPerPeak(), 512.0f);
    EXPECT_FLOAT_EQ (clip.getPeak (0, 512, 1), 0.25f);
    // Channel -1 asks for the mean of both channels: (0.5 + 0.25) / 2 = 0.375.
    EXPECT_FLOAT_EQ (clip.getPeak (0, 512, -1), 0.375f);
    // At 3584: entries 7 (0.5) and 8 (the empty tail chunk, 0); 9 and 10 do not exist.
    EXPECT_FLOAT_EQ (clip.getPeak (3584, 512, 0), 0.125f);
    // Positions past the end or before the start give 0 instead of reading outside the summary.
    EXPECT_FLOAT_EQ (clip.getPeak (4097, 512, 0), 0.0f);
    EXPECT_FLOAT_EQ (clip.getPeak (-1, 512, 0), 0.0f);
    // Not a multiple of 512: rounded down to 512.
    EXPECT_FLOAT_EQ (clip.getPeak (700, 512, 0), 0.5f);

    // A coarser view keeps the finer summary: k = 1024/512 + 3 = 5.
    EXPECT_FLOAT_EQ (clip.getPeak (0, 1024, 0), 0.5f);
    // The summary stays at 512 because a coarser view can be averaged from finer entries, while
    // the reverse is not possible.
    EXPECT_FLOAT_EQ (clip.getSamplesPerPeak(), 512.0f);

    // A recording writes 1.0 into samples 1024..1535 and marks them.
    juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (0, 1024), 1.0f, 512);
    // Sample 1024 is the start of entry 2 and the range is exactly one chunk long, so only that
    // entry changes, from 0.5 to 1.0.
    clip.updatePeaks (1024, 512);
    EXPECT_FLOAT_EQ (clip.getPeak (1024, 512, 0), (1.0f + 0.5f + 0.5f + 0.5f) / 4.0f);
    // Entry 2 also falls in the window of entries 0 to 3, so a peak read two chunks earlier rises
    // to the same 0.625.
    EXPECT_FLOAT_EQ (clip.getPeak (0, 512, 0), (0.5f + 0.5f + 1.0f + 0.5f) / 4.0f);

    // A negative start counts from the end.
    juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (1, 3584), 0.0f, 512);
    // With 4096 samples, -512 means 3584, the start of entry 7. Had the update missed it, the next
    // line would still read 0.25 / 4 = 0.0625.
    clip.updatePeaks (-512, 512);
    EXPECT_FLOAT_EQ (clip.getPeak (3584, 512, 1), 0.0f);

    clip.clear();
    EXPECT_FLOAT_EQ (clip.getPeak (0, 512, 0), 0.0f);
    EXPECT_FLOAT_EQ (clip.getSamplesPerPeak(), 0.0f);
}

TEST (AudioClip, AccessNeverWaitsForTheAudioThreadAndStorageNeverMovesUnderAReader)
{
    AudioClip clip;
    clip.resize (1000, false);

    {
        AudioClip::ScopedReadAccess reader (clip);
        ASSERT_TRUE (reader.isLocked());
        // Read access is shared, so a second reader gets in while the first is still held, even on
        // the same thread.
        AudioClip::ScopedReadAccess second (clip);
        EXPECT_TRUE (second.isLocked());
        // A reader is active, so tryResize() gives up at once and leaves the length unchanged.
        // Once both accesses end with this block, the same call succeeds.
        EXPECT_FALSE (clip.tryResize (2000, true));
        EXPECT_EQ (clip.getNumSamples(), 1000);
    }

    EXPECT_TRUE (clip.tryResize (2000, true));
    EXPECT_EQ (clip.getNumSamples(), 2000);

    // Within reserved capacity a resize keeps the storage where it is.
    clip.reserve (10000);
    // Taken after reserve(), which may itself move the storage; from here on, growing from 2000 to
    // 8000 samples must leave the address alone.
    const auto* data = clip.getBuffer().getReadPointer (0);
    EXPECT_TRUE (clip.tryResize (8000, true));
    EXPECT_EQ (clip.getBuffer().getReadPointer (0), data);

    // A reader thread that checks, under its access, that the size it sees is the size it reads,
    // while the message thread loads and clears again and again.
    const auto f = fixtureDir().getChildFile ("race.wav");
    ASSERT_TRUE (writeFixture (f, sine (20000, 0.01), 44100.0));
    const auto g = fixtureDir().getChildFile ("race2.wav");
    ASSERT_TRUE (writeFixture (g, sine (7000, 0.02), 44100.0));

    clip.setTargetSampleRate (44100.0);
    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, mismatches { 0 };

    std::thread audio ([&]
    {
        while (! done.load())
        {
            // Access is taken anew on each pass and released at its end, which gives the loading
            // side openings to swap the storage.
            AudioClip::ScopedReadAccess access (clip);

            // isLocked() is false when access was not granted; the pass is then skipped, and the
            // buffer must not be touched.
            if (access.isLocked() && clip.isReady())
            {
                const auto& b = clip.getBuffer();
                if (b.getNumSamples() != clip.getNumSamples())
                    ++mismatches;

                // Being volatile, the sum keeps the compiler from dropping the reads, so the
                // samples really are touched while access is held.
                volatile float sum = 0.0f;
                for (int i = 0; i < b.getNumSamples(); i += 64)
                    sum = sum + b.getSample (0, i) + b.getSample (1, i);
                ++reads;
            }
        }
    });

    // Alternates between 20000 and 7000 samples, so a stale length would show as a mismatch. Every
    // third load is asynchronous, and the clip is cleared after every fifth pass.
    for (int i = 0; i < 30; ++i)
    {
        clip.loadFromFile (i % 2 == 0 ? f : g, i % 3 != 0);
        testhelpers::pumpUntil ([&] { return ! clip.isThreadRunning(); });
        // Leaves the reader a moment with a loaded clip before the next load or clear takes it
        // away.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

        if (i % 5 == 4)
            clip.clear();
    }

    done = true;
    // The thread uses the clip and the counters by reference, so it must end before they go out of
    // scope; destroying a std::thread that was not joined would also terminate the program.
    audio.join();
    // Without at least one completed read, zero mismatches would prove nothing.
    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (mismatches.load(), 0);
}

TEST (AudioClip, MetadataFillsTheMetaTreeButCannotRedirectIt)
{
    juce::StringPairArray tags;
    tags.set ("IART", "Drummer");
    tags.set ("INAM", "Break");
    tags.set ("NumSampleLoops", "1");
    tags.set ("Loop0Start", "100");
    tags.set ("Loop0End", "900");
    tags.set ("Loop0Type", "0");

    const auto f = fixtureDir().getChildFile ("Tagged Loop-1.wav");
    ASSERT_TRUE (writeFixture (f, sine (2000, 0.01), 44100.0, 24, tags));

    AudioClip clip;
    clip.setTargetSampleRate (44100.0);
    ASSERT_TRUE (clip.loadFromFile (f, true));

    juce::ValueTree meta ("meta");
    ASSERT_TRUE (clip.readMetadataInto (meta));
    // The name loses its extension, the space and the hyphen, so "Tagged Loop-1.wav" becomes
    // "TaggedLoop1".
    EXPECT_EQ (meta["filename"].toString(), "TaggedLoop1");
    EXPECT_EQ (meta["path"].toString(), f.getFullPathName());
    EXPECT_EQ (meta["title"].toString(), "TaggedLoop1");   // no "TIT2" tag
    EXPECT_EQ (meta["artist"].toString(), "unknown");      // no "TPE1" tag
    EXPECT_EQ (meta["album"].toString(), "unknown");
    EXPECT_NEAR ((double) meta["duration"], 2000.0 / 44100.0, 1.0e-9);
    EXPECT_NEAR ((double) meta["length"], 2000.0 / 44100.0, 1.0e-9);
    EXPECT_EQ (meta["IART"].toString(), "Drummer");
    // The first loop's start and end in the file's tags turn up under the clip's own property
    // names, with their values unchanged.
    EXPECT_EQ (meta["loop_start"].toString(), "100");
    EXPECT_EQ (meta["loop_end"].toString(), "900");

    // A stored loop start wins over the file's.
    juce::ValueTree kept ("meta");
    kept.setProperty ("loop_start", "7", nullptr);
    ASSERT_TRUE (clip.readMetadataInto (kept));
    EXPECT_EQ (kept["loop_start"].toString(), "7");

    // Tags that would pick files or requests are not copied, however they are spelled.
    juce::ValueTree target ("meta");
    target.setProperty ("pack", "mine", nullptr);
    target.setProperty ("asset_id", 12, nullptr);
    juce::StringPairArray hostile;
    // Removing the dot turns this into "pack", so names must be compared after they are stripped,
    // not before.
    hostile.set ("pa.ck", "evil");
    // Differs from "path" only in case, which must not be enough to get it through.
    hostile.set ("PATH", "/etc/passwd");
    hostile.set ("asset_id", "999");
    hostile.set ("Title", "evil");
    hostile.set ("fileToLoad", "/tmp/x.wav");
    // Nothing is left of this name once its dots are removed, so there is no property it could be
    // stored under.
    hostile.set ("...", "nameless");
    hostile.set ("Genre-1", "Funk");
    AudioClip::copyTags (hostile, target);

    EXPECT_EQ (target["pack"].toString(), "mine");
    EXPECT_EQ ((int) target["asset_id"], 12);
    EXPECT_FALSE (target.hasProperty ("PATH"));
    EXPECT_FALSE (target.hasProperty ("path"));
    EXPECT_FALSE (target.hasProperty ("Title"));
    EXPECT_FALSE (target.hasProperty ("fileToLoad"));
    EXPECT_EQ (target["Genre1"].toString(), "Funk");
    // The three are "pack", "asset_id" and "Genre1"; any other tag that slipped through would
    // raise the count.
    EXPECT_EQ (target.getNumProperties(), 3);

    // Unreadable: nothing happens.
    AudioClip empty;
    juce::ValueTree untouched ("meta");
    EXPECT_FALSE (empty.readMetadataInto (untouched));
    EXPECT_EQ (untouched.getNumProperties(), 0);
}

TEST (AudioClip, TempoAndLoopLengthGuesses)
{
    const double sr = 48000.0;
    // The first guess is 240 / seconds, the tempo at which the clip lasts one bar of four beats.
    // It is then halved or doubled until it lies in a usual range: 240 is still halved and 60
    // still doubled, while 80 and 175.78 are kept.
    struct Case { double seconds; float tempo; };
    const Case cases[] = {
        { 2.0,  120.0f },   // 240 / 2
        { 0.5,  120.0f },   // 480 halved twice
        { 3.0,  80.0f },    // 80 unchanged
        { 4.0,  120.0f },   // 60 doubled
        { 10.0, 96.0f },    // 24 → 48 → 96
        { 61.0, 0.0f },     // longer than a minute: no tempo
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        EXPECT_FLOAT_EQ (AudioClip::estimateTempo (c.seconds * sr, sr), c.tempo);
    }

    // The bars follow from the same halving and doubling: seconds × tempo / 240. Ten seconds at 96
    // give 4 bars, and half a second at 120 gives a quarter bar.
    EXPECT_FLOAT_EQ (AudioClip::guessLoopBars (2.0 * sr, sr), 1.0f);
    EXPECT_FLOAT_EQ (AudioClip::guessLoopBars (0.5 * sr, sr), 0.25f);
    EXPECT_FLOAT_EQ (AudioClip::guessLoopBars (4.0 * sr, sr), 2.0f);
    EXPECT_FLOAT_EQ (AudioClip::guessLoopBars (10.0 * sr, sr), 4.0f);
    // Over a minute there is no tempo estimate, yet the bar count is still worked out: five
    // doublings give 2^5 = 32.
    EXPECT_FLOAT_EQ (AudioClip::guessLoopBars (61.0 * sr, sr), 32.0f);  // 240/61 = 3.93 doubled 5 times = 125.9

    // A length or rate of 0 gives no usable duration, so the default of 120 is returned.
    EXPECT_FLOAT_EQ (AudioClip::estimateTempo (0.0, sr), 120.0f);
    EXPECT_FLOAT_EQ (AudioClip::estimateTempo (1000.0, 0.0), 120.0f);
    // One sample: 240 × 48000 = 11.52 M bpm, halved 16 times: 175.78125.
    EXPECT_FLOAT_EQ (AudioClip::estimateTempo (1.0, sr), 175.78125f);
    // 2.4e11 bpm needs more than the 20 steps allowed (2.4e11 / 2^20 = 228882): 120.
    EXPECT_FLOAT_EQ (AudioClip::estimateTempo (1.0, 1.0e9), 120.0f);
}

TEST (AudioClip, PreviewsResolveToTheLastFullVersionBesideThem)
{
    const auto dir = fixtureDir().getChildFile ("previews");
    dir.createDirectory();
    const auto preview = dir.getChildFile ("kick_p.wav");
    preview.create();

    // With no full version beside it, the preview stands for itself.
    EXPECT_EQ (AudioClip::resolvePreview (preview), preview);

    dir.getChildFile ("kick.wav").create();
    EXPECT_EQ (AudioClip::resolvePreview (preview), dir.getChildFile ("kick.wav"));

    dir.getChildFile ("kick.flac").create();
    EXPECT_EQ (AudioClip::resolvePreview (preview), dir.getChildFile ("kick.flac"));

    dir.getChildFile ("kick.aiff").create();
    // The AIFF was created last but FLAC still wins, so the choice follows a fixed order of
    // formats and not the age of the files.
    EXPECT_EQ (AudioClip::resolvePreview (preview), dir.getChildFile ("kick.flac"));

    const auto plain = dir.getChildFile ("kick.wav");
    // A name without "_p" is returned as it is, even though a FLAC of the same name lies beside
    // it.
    EXPECT_EQ (AudioClip::resolvePreview (plain), plain);
}

TEST (AudioClip, UpdatingTheLastPartialPeakChunkAgreesWithAFullBuild)
{
    // 1000 samples at 256 per peak: chunk 3 is the partial one, samples 768..999 (232 of them).
    auto makeClip = [] (AudioClip& clip)
    {
        clip.setTargetSampleRate (44100.0);
        clip.resize (1000, false);
        juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (0), 1.0f, 768);
        juce::FloatVectorOperations::fill (clip.getBuffer().getWritePointer (1), 1.0f, 768);
    };

    // This clip builds its summary while the last chunk is silent and then updates it; the second
    // clip below has all its data before its first getPeak(). Both ways must give the same value.
    AudioClip recorded;
    makeClip (recorded);
    // Chunk 3 silent; k = 256/256 + 3 = 4 and only entry 3 exists from there.
    EXPECT_FLOAT_EQ (recorded.getPeak (768, 256, 0), 0.0f);

    // A recording writes 0.5 into the partial chunk. Its RMS is 0.5 over its own 232 samples;
    // reading 256 would wrap 24 samples of 1.0 from the clip start into it (RMS sqrt (82/256)).
    juce::FloatVectorOperations::fill (recorded.getBuffer().getWritePointer (0, 768), 0.5f, 232);
    // The marked range ends at sample 1000, the end of the clip, 24 samples short of a whole
    // chunk.
    recorded.updatePeaks (768, 232);
    EXPECT_FLOAT_EQ (recorded.getPeak (768, 256, 0), 0.5f / 4.0f);

    AudioClip built;
    makeClip (built);
    juce::FloatVectorOperations::fill (built.getBuffer().getWritePointer (0, 768), 0.5f, 232);
    EXPECT_FLOAT_EQ (built.getPeak (768, 256, 0), 0.5f / 4.0f);
}
