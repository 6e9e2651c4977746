/*
 * Installs an archive into a folder by unpacking it to a hidden staging folder inside the target,
 * checking the result there, and then renaming each file to its final path. Control runs straight
 * through install, which calls the helpers in a fixed order: sweep old staging, check free space,
 * extract, compare checksums, plan the moves, carry them out. Each step reports through a
 * juce::Result, and the first failure ends the install with its message. No installed file is
 * replaced before the planning pass has accepted every staged entry.
 */
#include "content/PackInstaller.h"
#include "framework/DataRoot.h"

#include <cstdio>
#include <map>
#include <zlib.h>

namespace PackInstaller
{
    const char* const stagingPrefix = ".install-";

    namespace
    {
        /** Replaces target with source in one step where the platform can (a rename over an
            existing file), so a failure never leaves the target missing. */
        bool moveIntoPlace (const juce::File& source, const juce::File& target)
        {
           #if JUCE_WINDOWS
            // The Windows branch goes through JUCE because rename there refuses a target that
            // already exists.
            return source.replaceFileIn (target);
           #else
            // rename works only within one file system, which holds here because staging lies
            // inside the target folder.
            return std::rename (source.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;
           #endif
        }

        // Zip fields are little-endian on every platform. Neither reader checks bounds, so the
        // caller must know that 4 or 2 bytes are there.
        juce::uint32 readLE32 (const juce::uint8* p) noexcept { return juce::ByteOrder::littleEndianInt (p); }
        int readLE16 (const juce::uint8* p) noexcept          { return (int) juce::ByteOrder::littleEndianShort (p); }

        /** The checksum of every entry as the archive's central directory records it, by name.
            Empty when the directory cannot be read this way (ZIP64 archives, for one): the length
            check of each entry is then all there is. */
        std::map<juce::String, juce::uint32> readRecordedChecksums (const juce::File& archive)
        {
            std::map<juce::String, juce::uint32> checksums;
            juce::FileInputStream in (archive);

            if (! in.openedOk())
                return checksums;

            const auto size = in.getTotalLength();
            // The end record is 22 fixed bytes plus a comment of at most 65535, so this tail must
            // contain it. For a file under 22 bytes the search below starts at a negative index
            // and finds nothing.
            const auto tailSize = juce::jmin (size, (juce::int64) (22 + 65535));
            juce::MemoryBlock tail;
            in.setPosition (size - tailSize);

            if ((juce::int64) in.readIntoMemoryBlock (tail, (ssize_t) tailSize) != tailSize)
                return checksums;

            const auto* t = static_cast<const juce::uint8*> (tail.getData());
            int end = -1;

            // Searches backwards from the last place a whole record fits and stops at the first
            // signature met, the one nearest the end of the file.
            for (int i = (int) tailSize - 22; i >= 0 && end < 0; --i)
                if (readLE32 (t + i) == 0x06054b50)
                    end = i;

            if (end < 0)
                return checksums;

            const auto directorySize = readLE32 (t + end + 12);
            const auto directoryStart = readLE32 (t + end + 16);

            // All ones in either field is the ZIP64 marker for a value kept elsewhere. The sum is
            // done in 64 bits, so two large 32-bit values cannot wrap round and pass the size
            // check.
            if (directorySize == 0xffffffff || directoryStart == 0xffffffff
                 || (juce::int64) directoryStart + directorySize > size)
                return checksums;

            juce::MemoryBlock directory;
            in.setPosition (directoryStart);

            if (in.readIntoMemoryBlock (directory, (ssize_t) directorySize) != directorySize)
                return checksums;

            const auto* d = static_cast<const juce::uint8*> (directory.getData());
            size_t pos = 0;

            // A record is 46 fixed bytes followed by name, extra field and comment, whose lengths
            // stand at offsets 28, 30 and 32. With a 10-byte name, a 4-byte extra field and no
            // comment, the next record starts 60 bytes on. A cut-off or foreign record ends the
            // walk, keeping the checksums read so far.
            while (pos + 46 <= directorySize && readLE32 (d + pos) == 0x02014b50)
            {
                const auto nameLength = (size_t) readLE16 (d + pos + 28);

                if (pos + 46 + nameLength > directorySize)
                    break;

                checksums[juce::String::fromUTF8 (reinterpret_cast<const char*> (d + pos + 46), (int) nameLength)] = readLE32 (d + pos + 16);
                pos += 46 + nameLength + (size_t) readLE16 (d + pos + 30) + (size_t) readLE16 (d + pos + 32);
            }

            return checksums;
        }

        // Reads in blocks of 64 KB, so memory use does not grow with the file. An empty file gives
        // 0, the value zip records for empty entries.
        juce::uint32 checksumOf (const juce::File& file)
        {
            juce::FileInputStream in (file);
            auto crc = ::crc32 (0L, nullptr, 0);
            juce::HeapBlock<Bytef> buffer (65536);

            for (;;)
            {
                const auto n = in.read (buffer, 65536);

                if (n <= 0)
                    break;

                crc = ::crc32 (crc, buffer, (uInt) n);
            }

            return (juce::uint32) crc;
        }

        /** Compares each unpacked file with its recorded checksum: a damaged stored entry keeps
            its length, so the length check alone would let it through. */
        juce::Result verifyChecksums (const juce::File& archive, const juce::File& staging)
        {
            for (const auto& [name, recorded] : readRecordedChecksums (archive))
            {
                // Some archives are written with backslashes; the staged path needs forward
                // slashes to be found.
                const auto path = name.replaceCharacter ('\\', '/');

                // A trailing slash marks a folder entry, which has no content to compare.
                if (path.isEmpty() || path.endsWithChar ('/'))
                    continue;

                const auto staged = staging.getChildFile (path);

                // A recorded name with no staged file is passed over, not reported: this check
                // judges only what was unpacked.
                if (staged.existsAsFile() && checksumOf (staged) != recorded)
                    return juce::Result::fail ("Entry " + path + " is damaged");
            }

            return juce::Result::ok();
        }

        // Clears what an interrupted install left behind. It must run before install creates its
        // own staging folder, whose name matches the same pattern.
        void removeStaleStagingFolders (const juce::File& targetFolder)
        {
            for (const auto& entry : juce::RangedDirectoryIterator (targetFolder, false, juce::String (stagingPrefix) + "*",
                                                                    juce::File::findDirectories))
                entry.getFile().deleteRecursively();
        }

        juce::Result checkFitsOnVolume (juce::ZipFile& zip, const juce::File& targetFolder)
        {
            // Adds up unpacked sizes, not compressed ones; a negative size counts as 0 so it
            // cannot lower the total.
            juce::int64 total = 0;

            for (int i = 0; i < zip.getNumEntries(); ++i)
                total += juce::jmax ((juce::int64) 0, zip.getEntry (i)->uncompressedSize);

            // JUCE returns 0 when it cannot tell the free space, so 0 lets the install go on
            // instead of refusing it.
            const auto free = targetFolder.getBytesFreeOnVolume();

            // Unpacked once into staging, then moved: the content must fit once, with room to spare.
            if (free > 0 && total > free)
                return juce::Result::fail ("The archive needs " + juce::File::descriptionOfSizeInBytes (total)
                                            + " but only " + juce::File::descriptionOfSizeInBytes (free) + " are free");

            return juce::Result::ok();
        }
    }

    // The target may already hold files: those at a path the archive also has are replaced, the
    // others stay.
    juce::Result install (const juce::File& archive, const juce::File& targetFolder)
    {
        if (! archive.existsAsFile())
            return juce::Result::fail ("No archive at " + archive.getFullPathName());

        if (targetFolder.existsAsFile() || ! targetFolder.createDirectory())
            return juce::Result::fail ("Cannot create " + targetFolder.getFullPathName());

        removeStaleStagingFolders (targetFolder);

        {
            // The inner block closes this reader before the archive is opened again for
            // extraction.
            juce::ZipFile zip (archive);

            if (zip.getNumEntries() == 0)
                return juce::Result::fail ("Not a readable archive: " + archive.getFileName());

            auto fits = checkFitsOnVolume (zip, targetFolder);

            if (fits.failed())
                return fits;
        }

        const auto staging = targetFolder.getChildFile (stagingPrefix + juce::String::toHexString (juce::Random().nextInt64()));
        // Deletes the staging folder on every return below, early failures included; after a full
        // install only emptied folders are left in it.
        const struct Cleanup { juce::File folder; ~Cleanup() { folder.deleteRecursively(); } } cleanup { staging };

        // Refuses unsafe entries before writing anything, and checks every entry's length.
        auto unpacked = DataRoot::extractArchive (archive, staging);

        // The staging folder is gone by the time the message is read, so its path is swapped for
        // the target's.
        if (unpacked.failed())
            return juce::Result::fail (unpacked.getErrorMessage().replace (staging.getFullPathName(), targetFolder.getFullPathName()));

        auto verified = verifyChecksums (archive, staging);

        if (verified.failed())
            return verified;

        // Moves are collected first and made later: a clash found halfway through the list then
        // stops the install with the target's files untouched, and the tree is not changed while
        // it is being walked.
        struct Move { juce::File from, to; };
        juce::Array<Move> moves;
        juce::Array<juce::File> folders;

        for (const auto& entry : juce::RangedDirectoryIterator (staging, true, "*",
                                                                juce::File::findFilesAndDirectories,
                                                                juce::File::FollowSymlinks::no))
        {
            const auto staged = entry.getFile();
            // The path below staging is kept below the target: staging/Kits/a.wav becomes
            // target/Kits/a.wav.
            const auto target = targetFolder.getChildFile (staged.getRelativePathFrom (staging));

            if (staged.isSymbolicLink() || ! target.isAChildOf (targetFolder))
                return juce::Result::fail ("Refused entry: " + staged.getRelativePathFrom (staging));

            if (entry.isDirectory())
            {
                if (target.existsAsFile())
                    return juce::Result::fail ("A file is in the way of folder " + staged.getRelativePathFrom (staging));

                folders.add (target);
            }
            else
            {
                if (target.isDirectory())
                    return juce::Result::fail ("A folder is in the way of file " + staged.getRelativePathFrom (staging));

                moves.add ({ staged, target });
            }
        }

        // Folders get their own pass so that empty ones in the archive arrive too.
        for (const auto& folder : folders)
            if (! folder.createDirectory())
                return juce::Result::fail ("Cannot create " + folder.getFullPathName());

        for (const auto& move : moves)
        {
            if (! move.to.getParentDirectory().createDirectory())
                return juce::Result::fail ("Cannot create " + move.to.getParentDirectory().getFullPathName());

            // Files moved before a failure stay in place; nothing is rolled back.
            if (! moveIntoPlace (move.from, move.to))
                return juce::Result::fail ("Cannot write " + move.to.getFullPathName());
        }

        return juce::Result::ok();
    }
}
