// The one way a kept file is written (WholeFileWriter, and DataRoot::writeTreeFile through it): a
// disk that runs out anywhere in the write, the last buffer included, leaves the old file as it
// was and says why; only a file written whole takes its place.

#include <gtest/gtest.h>

#include "FileSizeLimit.h"
#include "TestHelpers.h"
#include "framework/DataRoot.h"
#include "framework/WholeFileWriter.h"

#include <sys/stat.h>

namespace
{
    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::MemoryBlock serialised (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    /** A tree of many small properties (many small writes, as a session is) of about that size. */
    juce::ValueTree treeOfAbout (int bytes)
    {
        juce::ValueTree tree ("state");
        juce::Random random (60);

        for (int i = 0; serialised (tree).getSize() < (size_t) bytes - 40; ++i)
            tree.setProperty ("p" + juce::String (i), juce::String::toHexString (random.nextInt64()), nullptr);

        return tree;
    }

    const juce::MemoryBlock keptBefore ("the file kept before this write", 31);
}

TEST (WholeFileWriter, AWriteTheDiskCutsShortKeepsTheOldFileAndSaysWhy)
{
    // About the size of the session that was cut short (86,016 of 90,010 bytes reached the disk).
    const auto tree = treeOfAbout (90010);
    const auto treeBytes = serialised (tree);
    const auto text = juce::String::repeatedString ("0123456789", 9001);

    struct Write
    {
        const char* what;
        juce::int64 size;
        juce::MemoryBlock expected;
        std::function<juce::Result (const juce::File&)> write;
    };

    const Write writes[] = {
        { "a tree", (juce::int64) treeBytes.getSize(), treeBytes,
          [&] (const juce::File& f) { return DataRoot::writeTreeFile (tree, f); } },
        { "an account tree (owner only)", (juce::int64) treeBytes.getSize(), treeBytes,
          [&] (const juce::File& f) { return DataRoot::writeTreeFile (tree, f, true); } },
        { "a text", (juce::int64) text.getNumBytesAsUTF8(), juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()),
          [&] (const juce::File& f) { return WholeFileWriter::replaceWithText (f, text); } },
    };

    // Where the disk runs out, counted back from the end: in the last (16 KB) buffer, which the
    // framework's stream only writes when it is flushed, and further back.
    const juce::int64 cuts[] = { 1, 4000, 16000, 45000 };

    const auto target = testhelpers::testHome().getChildFile ("kept").getChildFile ("kept file");

    for (const auto& w : writes)
    {
        for (const auto cut : cuts)
        {
            SCOPED_TRACE (std::string (w.what) + ", " + std::to_string (cut) + " bytes short");
            ASSERT_TRUE (target.getParentDirectory().createDirectory());
            ASSERT_TRUE (target.replaceWithData (keptBefore.getData(), keptBefore.getSize()));

            juce::Result result = juce::Result::ok();

            {
                testhelpers::FileSizeLimit full (w.size - cut);
                ASSERT_TRUE (full.isApplied());
                result = w.write (target);
            }

            EXPECT_TRUE (result.failed());
            EXPECT_EQ (result.getErrorMessage(), "File too large");
            EXPECT_TRUE (bytesOf (target) == keptBefore);
            EXPECT_EQ (testhelpers::filesBeside (target), juce::StringArray()) << "no temporary file is left";

            // With room, the same write goes through whole.
            EXPECT_TRUE (w.write (target).wasOk());
            EXPECT_TRUE (bytesOf (target) == w.expected);
            EXPECT_EQ (testhelpers::filesBeside (target), juce::StringArray());
        }
    }

    // The account's file is its owner's alone, before and after it is replaced.
    ASSERT_TRUE (DataRoot::writeTreeFile (tree, target, true).wasOk());
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, (mode_t) 0600);
}

TEST (WholeFileWriter, OnlyACommitPutsTheFileInPlaceAndItHoldsWhatWasWritten)
{
    const auto target = testhelpers::testHome().getChildFile ("kept").getChildFile ("kept file");
    ASSERT_TRUE (target.getParentDirectory().createDirectory());
    ASSERT_TRUE (target.replaceWithData (keptBefore.getData(), keptBefore.getSize()));

    // Given up before the commit (a write that went wrong elsewhere): the old file stays.
    {
        WholeFileWriter out (target);
        ASSERT_TRUE (out.openedOk());
        out.writeRepeatedByte ('x', 50000);
    }

    EXPECT_TRUE (bytesOf (target) == keptBefore);
    EXPECT_EQ (testhelpers::filesBeside (target), juce::StringArray());

    // A writer that goes back to fill in a header (as the audio formats do) leaves the bytes
    // where it put them, the file as long as the furthest it wrote.
    juce::MemoryOutputStream expected;
    {
        WholeFileWriter out (target);
        auto borrowed = out.createBorrowingStream();

        for (auto* s : { static_cast<juce::OutputStream*> (&expected), borrowed.get() })
        {
            s->writeInt (0);
            s->writeRepeatedByte ('a', 40000);
            s->writeString ("end");
            ASSERT_TRUE (s->setPosition (0));
            s->writeInt (40000);
            ASSERT_TRUE (s->setPosition (20000));
            s->writeString ("middle");
        }

        borrowed.reset();   // what the audio format writer does with its stream when it finishes
        EXPECT_TRUE (bytesOf (target) == keptBefore) << "nothing is in place before the commit";
        ASSERT_TRUE (out.commit().wasOk());
        EXPECT_TRUE (out.commit().failed()) << "one commit only";
    }

    EXPECT_TRUE (bytesOf (target) == expected.getMemoryBlock());
    EXPECT_EQ (testhelpers::filesBeside (target), juce::StringArray());

    // A target that cannot be a file fails at once and says so.
    WholeFileWriter intoAFolder (target.getParentDirectory());
    EXPECT_FALSE (intoAFolder.openedOk());
    EXPECT_TRUE (intoAFolder.commit().failed());

    // A file written elsewhere goes in place only when it is as long as it should be.
    const auto download = target.getSiblingFile ("download.tmp");
    ASSERT_TRUE (download.replaceWithText ("12345"));
    EXPECT_EQ (WholeFileWriter::moveIntoPlace (download, 6, target).getErrorMessage(), "Only 5 of 6 bytes were written");
    EXPECT_FALSE (download.exists());
    EXPECT_TRUE (bytesOf (target) == expected.getMemoryBlock());

    ASSERT_TRUE (download.replaceWithText ("12345"));
    EXPECT_TRUE (WholeFileWriter::moveIntoPlace (download, 5, target).wasOk());
    EXPECT_EQ (target.loadFileAsString(), "12345");
    EXPECT_FALSE (download.exists());
}
