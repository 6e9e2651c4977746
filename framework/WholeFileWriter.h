#pragma once

#include <juce_core/juce_core.h>

/** The one way a file the user keeps is written: into a temporary file beside it, which takes the
    file's place (a rename) only once every byte is known to be on the disk. Until then the old
    file stays as it was; a write that fails leaves it so and removes the temporary file.

    juce::FileOutputStream cannot be trusted with this: a write that the disk cuts short in its last
    buffer is lost (flush() drops the result, and getStatus() never hears of it). Here every write
    is checked, the file is synced and its size compared with what was written before the rename.

    Write through it as through any output stream, then commit(); a writer destroyed uncommitted
    leaves the target alone.
*/
class WholeFileWriter : public juce::OutputStream
{
public:
    /** Opens a new temporary file beside the target (in the target's folder, which must exist).
        With ownerOnly the temporary file (and so the target once replaced) is readable and
        writable by its owner alone from the start. */
    explicit WholeFileWriter (const juce::File& target, bool ownerOnly = false);
    ~WholeFileWriter() override;

    /** False when the temporary file could not be made, or a write has failed since. */
    bool openedOk() const noexcept                  { return status.wasOk(); }

    /** The first failure (opening, writing), or ok. Failures of this class say why in a few
        words ("No space left on device"), without naming the file. */
    const juce::Result& getStatus() const noexcept  { return status; }

    const juce::File& getTarget() const noexcept    { return target; }

    /** Syncs the temporary file, checks that it holds all that was written and puts it in place
        of the target. On any failure the target stays as it was and the temporary file goes. No
        writing after this. */
    juce::Result commit();

    /** A stream that writes through this one without owning it, for an owner that deletes the
        stream it is given (an audio format writer) before this one may commit. */
    std::unique_ptr<juce::OutputStream> createBorrowingStream();

    //==============================================================================
    void flush() override;
    juce::int64 getPosition() override             { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

    //==============================================================================
    /** Replaces the target with these bytes (see the class), creating its folder first. */
    static juce::Result replaceWithData (const juce::File& target, const void* data, size_t numBytes, bool ownerOnly = false);

    /** Replaces the target with the text as UTF-8, without a byte-order mark (see replaceWithData). */
    static juce::Result replaceWithText (const juce::File& target, const juce::String& text, bool ownerOnly = false);

    /** Copies a file over the target (see the class), creating its folder first. */
    static juce::Result copyFile (const juce::File& source, const juce::File& target);

    /** Whether a file written elsewhere (a finished download) is on the disk whole: synced, and
        holding expectedSize bytes. */
    static juce::Result isWrittenWhole (const juce::File& written, juce::int64 expectedSize);

    /** Puts a file written elsewhere in place of the target once it is written whole (see
        isWrittenWhole); otherwise it is removed and the target left alone. */
    static juce::Result moveIntoPlace (const juce::File& written, juce::int64 expectedSize, const juce::File& target);

private:
    bool flushBuffer();
    bool writeOut (const char* data, size_t numBytes);
    void fail (const juce::String& why);
    void failFromErrno();
    void discard();

    static constexpr size_t bufferSize = 16384;

    juce::File target, temp;
    int fd = -1;
    juce::Result status { juce::Result::ok() };
    juce::HeapBlock<char> buffer { bufferSize };
    size_t numBuffered = 0;
    juce::int64 position = 0, end = 0;      // where the next byte goes; the furthest byte written
    bool finished = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WholeFileWriter)
};
