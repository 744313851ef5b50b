#pragma once

#include "MFileStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace orvel
{

/** One recorded sample as a zone sees it: frames of one or two channels,
    interleaved, delivered as int16 or float whatever the stored format.

    Threads: the loading thread and the engine worker, never at the same time
    (a load and stream refills of one instrument do not overlap). */
class MSoundFile
{
public:
    virtual ~MSoundFile() = default;

    /** Opens the source: a sample file's path (handle null), or the
        embedded block at position of a shared instrument file. */
    virtual bool open (const std::string& path, MSharedFileStream handle, int64_t position) = 0;
    virtual void reopen() = 0;
    virtual void close() = 0;

    /** After a refill: true when the source may stay open for the next one
        (the caller then leaves it open), false when it is to be closed. */
    virtual bool keepOpen() { return true; }

    /** Writes this sample as an embedded block (header and data) with 2 or 4
        bytes per sample; false, with nothing written, when the source cannot
        be read. */
    virtual bool writeEmbedded (MFileStream& output, int bytesPerSample) = 0;

    /** Read frames from the current position; frames past the end of the
        sample are not delivered. Return the frames read. */
    virtual uint64_t readInt16 (int16_t* destination, uint64_t frames) = 0;
    virtual uint64_t readFloat (float* destination, uint64_t frames) = 0;

    virtual void seek (uint64_t frame) = 0;
    virtual bool isOpen() const = 0;

    virtual int32_t sampleRate() const = 0;
    virtual int32_t channelCount() const = 0;
    virtual uint64_t lengthInFrames() const = 0;
    virtual int64_t storedSize() const = 0;
    virtual int32_t formatCode() const = 0;
    virtual std::string path() const = 0;

    /** The part of path after the last separator. */
    std::string fileName() const;

    virtual bool hasSampleInfo() const { return false; }
    virtual bool hasLoop() const { return false; }
    virtual uint64_t sourceLoopStart() const { return 0; }
    virtual uint64_t sourceLoopEnd() const { return 0; }
    virtual int32_t sourceRootKey() const { return 0; }

    /** Sample files kept open between refills in the whole process (tests). */
    static int filesKeptOpen() noexcept;

protected:
    /** Writes header and data read through this source. */
    bool writeEmbeddedBlock (MFileStream& output, int bytesPerSample);

    /** Takes one of the process's places for a file kept open between
        refills; false when none is left. returnKeptOpenPlace gives it back. */
    static bool takeKeptOpenPlace() noexcept;
    static void returnKeptOpenPlace() noexcept;
};

/** Opens a sample file on disk: through MWaveFile when it is a WAV file that
    reads, else through MDecodedSoundFile (FLAC, Ogg, AIFF, other WAV forms).
    Null when neither reads it; why then says why, when it was the file's
    content (empty for a missing file). */
std::unique_ptr<MSoundFile> openSampleFile (const std::string& path, std::string* why = nullptr);

/** The 24-byte header in front of embedded sample data. */
struct MEmbeddedSampleHeader
{
    int32_t bytesPerSample; // 2: int16, 4: float
    int32_t sampleRate;
    int32_t channelCount;
    uint8_t padding[4];
    uint64_t frameCount;
};

static_assert (sizeof (MEmbeddedSampleHeader) == 24);

} // namespace orvel
