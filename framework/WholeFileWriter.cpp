/*
 * Bytes gather in a buffer, go into a uniquely named sibling file and reach the target's name only
 * by the rename in commit(). The first failure stays in status, and later writes, seeks and the
 * commit look at it, so a caller may ignore single results and check commit() alone. commit() and
 * discard() both set finished, after which the stream takes nothing more. The static helpers wrap
 * that sequence for data, text and copies; isWrittenWhole() and moveIntoPlace() give files made
 * elsewhere the same sync, size check and rename.
 */
#include "framework/WholeFileWriter.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Must run straight after the failed call, before another library call can change errno.
    juce::String errnoText()
    {
        return juce::String (std::strerror (errno));
    }

    /** A rename is only lasting once the folder that holds it is synced too. */
    void syncFolderOf (const juce::File& file)
    {
        // Best effort: the rename has taken place by now, so a folder that cannot be opened or
        // synced does not turn the commit into a failure.
        const int folder = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (folder >= 0)
        {
            ::fsync (folder);
            ::close (folder);
        }
    }

    /** Writes through another stream that someone else owns. */
    class BorrowingStream : public juce::OutputStream
    {
    public:
        explicit BorrowingStream (juce::OutputStream& s) : stream (s) {}

        void flush() override                                    { stream.flush(); }
        bool setPosition (juce::int64 p) override                { return stream.setPosition (p); }
        juce::int64 getPosition() override                       { return stream.getPosition(); }
        bool write (const void* data, size_t numBytes) override  { return stream.write (data, numBytes); }

    private:
        juce::OutputStream& stream;
    };
}

//==============================================================================
WholeFileWriter::WholeFileWriter (const juce::File& targetFile, bool ownerOnly)
    : target (targetFile)
{
    if (target == juce::File() || target.isDirectory())
    {
        // temp stays empty and fd stays -1 on this path, so a later discard() closes and unlinks
        // nothing.
        fail ("Not a file that can be written");
        return;
    }

    // A name of this writer's own: juce::TemporaryFile draws its names from a generator that
    // threads share unguarded, so two threads writing one file could write into one temporary
    // file and rename a mixture into place. The process id keeps other processes' apart.
    static std::atomic<juce::uint32> writes { 0 };
    temp = target.getSiblingFile (target.getFileName() + ".temp-" + juce::String ((int) ::getpid())
                                    + "-" + juce::String (++writes));

    // One left by an earlier process of the same id goes first.
    ::unlink (temp.getFullPathName().toRawUTF8());
    // O_EXCL makes the open fail if the name exists, so the bytes go into a new file. The mode
    // (less the umask) survives the rename: the target ends up with it, not with the old file's.
    fd = ::open (temp.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                 ownerOnly ? (S_IRUSR | S_IWUSR) : (S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH));

    if (fd < 0)
        failFromErrno();
}

WholeFileWriter::~WholeFileWriter()
{
    if (! finished)
        discard();
}

void WholeFileWriter::fail (const juce::String& why)
{
    // Keeps the first reason; later failures are mostly its consequences.
    if (status.wasOk())
        status = juce::Result::fail (why);
}

void WholeFileWriter::failFromErrno()
{
    fail (errnoText());
}

void WholeFileWriter::discard()
{
    if (fd >= 0)
    {
        ::close (fd);
        // Marks the descriptor as closed, since its number may soon belong to another file.
        fd = -1;
    }

    if (temp != juce::File())
        ::unlink (temp.getFullPathName().toRawUTF8());

    finished = true;
}

//==============================================================================
bool WholeFileWriter::writeOut (const char* data, size_t numBytes)
{
    // A full disk or a file-size limit shows as a short write first, then as an error.
    while (numBytes > 0)
    {
        const auto n = ::write (fd, data, numBytes);

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
        {
            failFromErrno();
            return false;
        }

        // Without this a write that takes nothing would keep the loop running for ever.
        if (n == 0)
        {
            fail ("The disk took nothing more");
            return false;
        }

        // A short write moves on by what was taken: 10000 of 16384 bytes leave 6384 for the next
        // round.
        data += n;
        numBytes -= (size_t) n;
    }

    return true;
}

bool WholeFileWriter::flushBuffer()
{
    if (numBuffered == 0)
        return status.wasOk();

    const auto n = numBuffered;
    // Emptied before the write, so that a buffer that failed is not written a second time.
    numBuffered = 0;
    return status.wasOk() && writeOut (buffer, n);
}

void WholeFileWriter::flush()
{
    if (! finished)
        flushBuffer();
}

bool WholeFileWriter::write (const void* data, size_t numBytes)
{
    if (finished || status.failed())
        return false;

    // With 16000 bytes buffered, 1000 more would make 17000 and exceed 16384: the buffer goes out
    // first and the 1000 start a new one.
    if (numBuffered + numBytes > bufferSize)
    {
        if (! flushBuffer())
            return false;

        // The buffer is empty here, so a large block can bypass it without overtaking earlier
        // bytes.
        if (numBytes >= bufferSize)
        {
            if (! writeOut (static_cast<const char*> (data), numBytes))
                return false;

            position += (juce::int64) numBytes;
            end = juce::jmax (end, position);
            return true;
        }
    }

    std::memcpy (buffer + numBuffered, data, numBytes);
    numBuffered += numBytes;
    position += (juce::int64) numBytes;
    end = juce::jmax (end, position);
    return true;
}

bool WholeFileWriter::setPosition (juce::int64 newPosition)
{
    if (finished || status.failed() || newPosition < 0)
        return false;

    if (newPosition == position)
        return true;

    // Buffered bytes belong at the old position, so they must go out before the descriptor moves.
    if (! flushBuffer())
        return false;

    if (::lseek (fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition)
    {
        failFromErrno();
        return false;
    }

    position = newPosition;
    return true;
}

// The returned stream holds a reference to this writer and must not be used after it is gone.
std::unique_ptr<juce::OutputStream> WholeFileWriter::createBorrowingStream()
{
    return std::make_unique<BorrowingStream> (*this);
}

//==============================================================================
juce::Result WholeFileWriter::commit()
{
    if (finished)
        return juce::Result::fail ("Already written");

    // The result may be dropped because a failure is in status, which each step below tests.
    flushBuffer();

    if (status.wasOk() && ::fsync (fd) != 0)
        failFromErrno();

    struct stat info {};

    if (status.wasOk() && ::fstat (fd, &info) != 0)
        failFromErrno();

    // The size is compared with end, not position: after 1000 bytes, going back to 4 and rewriting
    // 4 leaves position at 8, while the file must still hold 1000.
    if (status.wasOk() && (juce::int64) info.st_size != end)
        fail ("Only " + juce::String ((juce::int64) info.st_size) + " of " + juce::String (end) + " bytes were written");

    if (status.wasOk())
    {
        const auto closed = ::close (fd);
        // Cleared even when close() fails, so that discard() does not close the number again.
        fd = -1;

        if (closed != 0)
            failFromErrno();
    }

    // A rename over the old file: a reader finds the old file or the new one, never a part.
    if (status.wasOk() && ::rename (temp.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        failFromErrno();

    if (status.failed())
    {
        discard();
        return status;
    }

    // The temporary name no longer exists; this keeps the destructor from discarding.
    finished = true;
    syncFolderOf (target);
    return status;
}

//==============================================================================
juce::Result WholeFileWriter::replaceWithData (const juce::File& target, const void* data, size_t numBytes, bool ownerOnly)
{
    // The folder must exist before the writer is built, as the temporary file is made in it.
    if (auto folder = target.getParentDirectory().createDirectory(); folder.failed())
        return folder;

    WholeFileWriter out (target, ownerOnly);

    // No bytes, possibly with a null pointer, still commit an empty file.
    if (numBytes > 0)
        out.write (data, numBytes);

    return out.commit();
}

juce::Result WholeFileWriter::replaceWithText (const juce::File& target, const juce::String& text, bool ownerOnly)
{
    return replaceWithData (target, text.toRawUTF8(), text.getNumBytesAsUTF8(), ownerOnly);
}

juce::Result WholeFileWriter::copyFile (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);

    if (! in.openedOk())
        return juce::Result::fail ("Cannot read " + source.getFullPathName());

    if (auto folder = target.getParentDirectory().createDirectory(); folder.failed())
        return folder;

    WholeFileWriter out (target);
    const auto expected = in.getTotalLength();

    // Reading to the end must yield the length taken beforehand; a shorter copy fails here and
    // never replaces the target. If a write failed first, that reason is kept.
    if (out.writeFromInputStream (in, -1) != expected)
        out.fail ("Cannot read all of " + source.getFullPathName());

    return out.commit();
}

juce::Result WholeFileWriter::isWrittenWhole (const juce::File& written, juce::int64 expectedSize)
{
    const auto path = written.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);

    if (fd < 0)
        return juce::Result::fail (errnoText());

    auto result = juce::Result::ok();
    struct stat info {};

    // Syncing through this read-only descriptor also covers data written through another one.
    if (::fsync (fd) != 0 || ::fstat (fd, &info) != 0)
        result = juce::Result::fail (errnoText());
    else if ((juce::int64) info.st_size != expectedSize)
        result = juce::Result::fail ("Only " + juce::String ((juce::int64) info.st_size) + " of "
                                     + juce::String (expectedSize) + " bytes were written");

    ::close (fd);
    return result;
}

juce::Result WholeFileWriter::moveIntoPlace (const juce::File& written, juce::int64 expectedSize, const juce::File& target)
{
    const auto path = written.getFullPathName();
    auto result = isWrittenWhole (written, expectedSize);

    // rename() works only within one file system; across two it fails, and the written file is
    // removed as it is for a wrong size.
    if (result.wasOk() && ::rename (path.toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        result = juce::Result::fail (errnoText());

    if (result.failed())
    {
        ::unlink (path.toRawUTF8());
        return result;
    }

    syncFolderOf (target);
    return result;
}
