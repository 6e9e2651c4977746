/*
 * Checks a play head that holds one transport position and changes it in three ways: advancing by
 * blocks of samples, copying from a host's play head, or editing it directly. The tests cover its
 * starting state, the arithmetic of tempo, bars and sample time, and what is kept, replaced or
 * dropped when a host reports little or nothing. One test writes from one thread and reads from
 * another, to show that a position is published as a whole.
 */
#include <gtest/gtest.h>

#include "framework/CustomPlayHead.h"

#include <atomic>
#include <thread>

namespace
{
    using PositionInfo = juce::AudioPlayHead::PositionInfo;

    /** A host transport that reports whatever the test puts into it. */
    struct HostPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override   { return reported; }
        // Empty until a test fills it, which also serves as a host that reports no position.
        juce::Optional<PositionInfo> reported;
    };

    // Fills every field that the tests look at, with values that differ from a new
    // CustomPlayHead's, so a field that was not copied shows up. The times agree with each other:
    // 3.25 s at 44100 Hz is 143325 samples.
    PositionInfo fullHostPosition()
    {
        PositionInfo p;
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 8 });
        p.setBpm (90.0);
        p.setIsPlaying (false);
        p.setIsRecording (true);
        p.setIsLooping (true);
        p.setPpqPosition (7.5);
        p.setPpqPositionOfLastBarStart (6.0);
        p.setFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (25));
        p.setTimeInSeconds (3.25);
        p.setTimeInSamples (143325);
        p.setLoopPoints (juce::AudioPlayHead::LoopPoints { 1.0, 9.0 });
        p.setEditOriginTime (0.5);
        p.setBarCount (3);
        p.setHostTimeNs (123456789u);
        return p;
    }
}

TEST (PlayHead, StartsAt120BpmFourFourPlayingAtZero)
{
    CustomPlayHead head;
    auto pos = head.getPosition();

    // Stops the test here if there is no position, because the lines below dereference it.
    ASSERT_TRUE (pos.hasValue());
    ASSERT_TRUE (pos->getTimeSignature().hasValue());
    EXPECT_EQ (pos->getTimeSignature()->numerator, 4);
    EXPECT_EQ (pos->getTimeSignature()->denominator, 4);
    EXPECT_EQ (*pos->getBpm(), 120.0);
    EXPECT_EQ (*pos->getPpqPosition(), 0.0);
    EXPECT_EQ (*pos->getPpqPositionOfLastBarStart(), 0.0);
    ASSERT_TRUE (pos->getFrameRate().hasValue());
    EXPECT_EQ (pos->getFrameRate()->getBaseRate(), 30);
    EXPECT_FALSE (pos->getFrameRate()->isDrop());
    EXPECT_FALSE (pos->getFrameRate()->isPullDown());
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_FALSE (pos->getIsRecording());
    EXPECT_FALSE (pos->getIsLooping());
    // Both times are absent, not zero, until a block is advanced or a position with times is
    // supplied.
    EXPECT_FALSE (pos->getTimeInSeconds().hasValue());
    EXPECT_FALSE (pos->getTimeInSamples().hasValue());
    EXPECT_FALSE (pos->getLoopPoints().hasValue());
    EXPECT_FALSE (pos->getEditOriginTime().hasValue());
    EXPECT_FALSE (pos->getBarCount().hasValue());
    EXPECT_FALSE (pos->getHostTimeNs().hasValue());
    EXPECT_EQ (head.getPreviousPpq(), 0.0);
    EXPECT_EQ (head.getTimeSigNumerator(), 4);
}

TEST (PlayHead, NumeratorFallsBackToFourWithoutTimeSignature)
{
    CustomPlayHead head;
    // An empty optional removes the time signature, which leaves getTimeSigNumerator nothing to
    // read.
    head.changePosition ([] (PositionInfo& p) { p.setTimeSignature ({}); });
    EXPECT_EQ (head.getTimeSigNumerator(), 4);

    head.changePosition ([] (PositionInfo& p) { p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 }); });
    EXPECT_EQ (head.getTimeSigNumerator(), 7);
}

TEST (PlayHead, SetBpmStoresTempoWithoutRangeCheck)
{
    CustomPlayHead head;
    // 87.5 is exact in both float and double, so the comparison needs no tolerance.
    head.setBpm (87.5f);
    EXPECT_EQ (*head.getPosition()->getBpm(), 87.5);

    head.setBpm (1000.0f);
    EXPECT_EQ (*head.getPosition()->getBpm(), 1000.0);
}

TEST (PlayHead, StandaloneAdvanceCoversOneSecondInHundredBlocks)
{
    // 120 bpm is 2 quarter notes a second; 100 blocks of 441 samples at 44100 Hz are one second.
    CustomPlayHead head;
    // Cleared first, to show that advancing turns playing on by itself.
    head.changePosition ([] (PositionInfo& p) { p.setIsPlaying (false); });

    for (int i = 0; i < 100; ++i)
        head.advance (441, 44100.0f);

    auto pos = head.getPosition();
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_NEAR (*pos->getPpqPosition(), 2.0, 1.0e-5);
    // The sample time was absent before the first block, so counting began at zero: 100 * 441 =
    // 44100.
    EXPECT_EQ (*pos->getTimeInSamples(), 44100);
    EXPECT_NEAR (*pos->getTimeInSeconds(), 1.0, 1.0e-6);
    // Each block lasts 0.01 s and adds 0.02 quarter notes. The previous position is the one before
    // the last block, 1.98.
    EXPECT_NEAR (head.getPreviousPpq(), 2.0 - 0.02, 1.0e-5);
    EXPECT_EQ (*pos->getPpqPositionOfLastBarStart(), 0.0);
}

TEST (PlayHead, LastBarStartMovesOnlyOncePositionExceedsTheBar)
{
    // 60 bpm at 1024 Hz with blocks of 256 samples: exactly a quarter note per block.
    struct Case { int numerator; std::vector<std::pair<int, double>> blocksToBarStart; };

    // Each block lasts 256 / 1024 = 0.25 s and adds 0.25 at 60 bpm. In 4/4 the position is exactly
    // 4.0 after 16 blocks and the bar start is still 0; block 17 reaches 4.25, which is past the
    // bar, and moves it to 4. In 3/4 the same happens between blocks 12 and 13.
    const Case cases[] = {
        { 4, { { 16, 0.0 }, { 17, 4.0 }, { 32, 4.0 }, { 33, 8.0 } } },
        { 3, { { 12, 0.0 }, { 13, 3.0 }, { 24, 3.0 }, { 25, 6.0 } } },
    };

    for (const auto& c : cases)
    {
        CustomPlayHead head;
        head.setBpm (60.0f);
        head.changePosition ([&c] (PositionInfo& p) { p.setTimeSignature (juce::AudioPlayHead::TimeSignature { c.numerator, 4 }); });

        int blocksDone = 0;

        for (const auto& [blocks, expectedBarStart] : c.blocksToBarStart)
        {
            // The counts are totals, so the same head carries on from the previous checkpoint.
            while (blocksDone < blocks)
            {
                head.advance (256, 1024.0f);
                ++blocksDone;
            }

            // Multiples of 0.25 are exact in binary, so no rounding error builds up and equality
            // can be tested.
            EXPECT_EQ (*head.getPosition()->getPpqPosition(), 0.25 * blocks);
            EXPECT_EQ (*head.getPosition()->getPpqPositionOfLastBarStart(), expectedBarStart)
                << c.numerator << "/4 after " << blocks << " blocks";
        }
    }
}

TEST (PlayHead, SampleTimeKeepsCountingSingleSamplesAfterLongRuns)
{
    CustomPlayHead head;
    // 2 to the power 24 is where a float stops holding every whole number; a sample count kept in
    // a float would lose single samples from here on.
    head.changePosition ([] (PositionInfo& p) { p.setTimeInSamples ((juce::int64) 1 << 24); });   // about six minutes at 44.1 kHz

    head.advance (441, 44100.0f);
    EXPECT_EQ (*head.getPosition()->getTimeInSamples(), 16777216 + 441);

    // A step of one sample is the hardest case: it must still change the count by exactly 1.
    head.advance (1, 44100.0f);
    EXPECT_EQ (*head.getPosition()->getTimeInSamples(), 16777216 + 442);
}

TEST (PlayHead, BlockWithoutSampleRateLeavesPositionFinite)
{
    CustomPlayHead head;
    head.advance (441, 44100.0f);
    const double before = *head.getPosition()->getPpqPosition();

    // Dividing by a rate of 0 would give infinity, and 0 / 0 in the next call would give NaN.
    // Either would stay in the position from then on.
    head.advance (441, 0.0f);
    head.advance (0, 0.0f);

    auto pos = head.getPosition();
    EXPECT_EQ (*pos->getPpqPosition(), before);
    EXPECT_TRUE (std::isfinite (*pos->getPpqPosition()));
    // Samples need no rate, so they are still counted: 441 + 441 + 0 = 882.
    EXPECT_EQ (*pos->getTimeInSamples(), 882);
    EXPECT_NEAR (*pos->getTimeInSeconds(), 0.01, 1.0e-7);   // from the last block that had a rate
}

TEST (PlayHead, CopyFromTakesTheHostTransportButNotItsExtras)
{
    CustomPlayHead head;
    HostPlayHead host;
    host.reported = fullHostPosition();

    head.copyFrom (&host);

    auto pos = head.getPosition();
    EXPECT_EQ (pos->getTimeSignature()->numerator, 3);
    EXPECT_EQ (pos->getTimeSignature()->denominator, 8);
    EXPECT_EQ (*pos->getBpm(), 90.0);
    EXPECT_FALSE (pos->getIsPlaying());
    EXPECT_TRUE (pos->getIsRecording());
    EXPECT_TRUE (pos->getIsLooping());
    EXPECT_EQ (*pos->getPpqPosition(), 7.5);
    // After a copy the previous position equals the new one, so the jump to the host's position
    // does not look like a stretch that was played.
    EXPECT_EQ (head.getPreviousPpq(), 7.5);
    EXPECT_EQ (*pos->getPpqPositionOfLastBarStart(), 6.0);
    EXPECT_EQ (pos->getFrameRate()->getBaseRate(), 25);
    EXPECT_EQ (*pos->getTimeInSeconds(), 3.25);
    EXPECT_EQ (*pos->getTimeInSamples(), 143325);

    // The host did supply these four fields; the copy leaves them out on purpose.
    EXPECT_FALSE (pos->getLoopPoints().hasValue());
    EXPECT_FALSE (pos->getEditOriginTime().hasValue());
    EXPECT_FALSE (pos->getBarCount().hasValue());
    EXPECT_FALSE (pos->getHostTimeNs().hasValue());
}

TEST (PlayHead, CopyFromFillsWhatTheHostLeavesOut)
{
    CustomPlayHead head;
    HostPlayHead host;

    host.reported = fullHostPosition();
    head.copyFrom (&host);
    // Sets a tempo that neither the host (90) nor a new play head (120) has, so the check below
    // can tell where the value came from.
    head.setBpm (133.0f);

    PositionInfo sparse;   // no tempo, signature, positions, frame rate or times
    sparse.setIsPlaying (true);
    host.reported = sparse;
    head.copyFrom (&host);

    auto pos = head.getPosition();
    EXPECT_EQ (*pos->getBpm(), 133.0);                         // current tempo stays
    EXPECT_EQ (pos->getTimeSignature()->numerator, 3);         // current signature stays
    EXPECT_EQ (*pos->getPpqPosition(), 7.5);                   // last known position
    // Unlike the position, the bar start is not carried over: it becomes 0 instead of the earlier
    // 6.0.
    EXPECT_EQ (*pos->getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_FALSE (pos->getIsRecording());
    EXPECT_FALSE (pos->getIsLooping());
    // The frame rate and both times are emptied, not kept from the earlier copy, so old times
    // cannot be taken for the host's current ones.
    EXPECT_FALSE (pos->getFrameRate().hasValue());
    EXPECT_FALSE (pos->getTimeInSeconds().hasValue());
    EXPECT_FALSE (pos->getTimeInSamples().hasValue());

    // A play head that never had a tempo gets 120 from a host without one.
    CustomPlayHead noTempo;
    // Removes the starting tempo of 120, so the 120 found below has to come from the copy.
    noTempo.changePosition ([] (PositionInfo& p) { p.setBpm ({}); });
    noTempo.copyFrom (&host);
    EXPECT_EQ (*noTempo.getPosition()->getBpm(), 120.0);
}

TEST (PlayHead, CopyFromIgnoresMissingHostOrPosition)
{
    CustomPlayHead head;
    head.advance (441, 44100.0f);
    // Taken after one block, so that an unwanted reset to zero would be noticed.
    const double ppq = *head.getPosition()->getPpqPosition();

    head.copyFrom (nullptr);

    // Its optional is left empty, which must be handled like the null pointer above: the position
    // stays as it was.
    HostPlayHead silentHost;   // reports no position at all
    head.copyFrom (&silentHost);

    auto pos = head.getPosition();
    EXPECT_EQ (*pos->getPpqPosition(), ppq);
    EXPECT_EQ (*pos->getTimeInSamples(), 441);
    EXPECT_EQ (*pos->getBpm(), 120.0);
}

TEST (PlayHead, ReadersOnOtherThreadsNeverSeeAHalfWrittenPosition)
{
    // Every published position carries one number k in all its fields; a reader that mixed two
    // updates would find fields that disagree.
    auto positionFor = [] (juce::int64 k)
    {
        // Each field follows from k, so the reader can rebuild the whole position from the sample
        // time alone. For k = 1001 the tempo is 2, the numerator 10 and playing is on.
        PositionInfo p;
        p.setTimeInSamples (k);
        p.setPpqPosition ((double) k);
        p.setPpqPositionOfLastBarStart ((double) k);
        p.setTimeInSeconds ((double) k);
        p.setBpm ((double) (k % 1000 + 1));
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { (int) (k % 16) + 1, 4 });
        p.setIsPlaying ((k & 1) != 0);
        return p;
    };

    CustomPlayHead head;
    // Must come before the reader starts. The head's initial position does not follow the pattern
    // and would be counted as torn.
    head.setPosition (positionFor (0));

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 }, torn { 0 };

    std::thread reader ([&]
    {
        while (! done.load())
        {
            // One call takes the whole position; separate calls per field could fall on either
            // side of an update even with correct publishing.
            const auto p = head.getCurrentPosition();
            const auto k = p.getTimeInSamples().orFallback (-1);
            const auto expected = positionFor (k);

            if (p.getPpqPosition() != expected.getPpqPosition()
                 || p.getPpqPositionOfLastBarStart() != expected.getPpqPositionOfLastBarStart()
                 || p.getTimeInSeconds() != expected.getTimeInSeconds()
                 || p.getBpm() != expected.getBpm()
                 || p.getTimeSignature() != expected.getTimeSignature()
                 || p.getIsPlaying() != expected.getIsPlaying())
                ++torn;

            ++reads;
        }
    });

    // The writer runs at least as long as it takes the reader to look many times.
    for (juce::int64 k = 1; k < 200000 || reads.load() < 1000; ++k)
        head.setPosition (positionFor (k));

    // Ends the reader's loop. The join must follow before the totals are read and before the
    // locals that the thread uses are destroyed.
    done = true;
    reader.join();

    EXPECT_EQ (torn.load(), 0) << "of " << reads.load() << " reads";
    // Makes the zero above meaningful: without enough reads, no torn position could have been
    // found.
    EXPECT_GE (reads.load(), 1000);
}

TEST (PlayHead, ChangesMadeInPlaceArePublishedTogether)
{
    CustomPlayHead head;
    head.advance (441, 44100.0f);

    // Both changes are made on one position inside a single call, so the new tempo and signature
    // appear together.
    head.changePosition ([] (PositionInfo& p)
    {
        p.setBpm (90.0);
        p.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    });

    auto pos = head.getCurrentPosition();
    EXPECT_EQ (*pos.getBpm(), 90.0);
    EXPECT_EQ (head.getTimeSigNumerator(), 3);
    EXPECT_EQ (*pos.getTimeInSamples(), 441);                    // the rest is kept
    // One block of 441 samples is 0.01 s, which at the original 120 bpm is 0.02 quarter notes. The
    // later change to 90 does not rescale it.
    EXPECT_NEAR (*pos.getPpqPosition(), 441.0 / 44100.0 * 2.0, 1.0e-6);
}
