#pragma once

#include "MSoundFile.h"

#include <string>
#include <utility>
#include <vector>

namespace orvel
{

/** A sample file decoded through libsndfile: FLAC, Ogg (Vorbis, Opus),
    AIFF and AIFC, and the WAV forms MWaveFile does not read (compressed,
    64-bit float, RF64). One or two channels; delivered as float (formatCode
    4) or int16, converted as MWaveFile converts.

    The file is open only between open/reopen and close; a reopen decodes the
    header again and keeps the file only when it still has the format open
    found. Refills keep it open (keepOpen) within the process's places for
    kept files, and at most maxKeptOpen of these at once: a decoder holds
    far more memory than a WAV file's handle (600 KB for FLAC). */
class MDecodedSoundFile : public MSoundFile
{
public:
    /** Longest sample read. */
    static constexpr uint64_t maxFrames = uint64_t (1) << 31;

    /** Frames per byte of file a header may claim at most: more than any
        codec packs (FLAC's constant blocks of silence come to about 4000). */
    static constexpr uint64_t maxFramesPerByte = 8192;

    /** Frames one read of the decoder asks for at most. */
    static constexpr uint64_t framesPerStep = 16384;

    static constexpr int maxKeptOpen = 128;

    /** The longest read kept to be delivered again without decoding. */
    static constexpr uint64_t repeatFrames = 4096;

    MDecodedSoundFile() = default;
    ~MDecodedSoundFile() override;

    MDecodedSoundFile (const MDecodedSoundFile&) = delete;
    MDecodedSoundFile& operator= (const MDecodedSoundFile&) = delete;

    bool open (const std::string& path, MSharedFileStream handle, int64_t position) override;
    void reopen() override;
    void close() override;
    bool keepOpen() override;
    bool writeEmbedded (MFileStream& output, int bytesPerSample) override;

    uint64_t readInt16 (int16_t* destination, uint64_t frames) override;
    uint64_t readFloat (float* destination, uint64_t frames) override;
    void seek (uint64_t frame) override;
    bool isOpen() const override { return decoder != nullptr; }

    int32_t sampleRate() const override { return format.rate; }
    int32_t channelCount() const override { return format.channels; }
    uint64_t lengthInFrames() const override { return format.frames; }
    int64_t storedSize() const override { return fileBytes; }
    int32_t formatCode() const override { return 4; }
    std::string path() const override { return filePath; }

    bool hasSampleInfo() const override { return sampleInfo; }
    bool hasLoop() const override { return loop; }
    uint64_t sourceLoopStart() const override { return loopStart; }
    uint64_t sourceLoopEnd() const override { return loopEnd; }
    int32_t sourceRootKey() const override { return rootKey; }

    /** Why the last open failed, when it was the file's content ("it has 6
        channels; one or two are read", "libsndfile: ..."). */
    const std::string& whyNotRead() const noexcept { return problem; }

    /** Decoded files kept open between refills in the whole process (tests). */
    static int decodedFilesKeptOpen() noexcept;

private:
    /** What the decoder delivers; a reopen must find the same. */
    struct Format
    {
        int32_t rate = 0;
        int32_t channels = 0;
        uint64_t frames = 0;
        bool floatSamples = false; // float, double or lossy: no integer form

        bool sameAs (const Format& other) const noexcept
        {
            return rate == other.rate && channels == other.channels && frames == other.frames
                && floatSamples == other.floatSamples;
        }
    };

    // libsndfile reads through these from our own descriptor (user data:
    // this), so that only a regular file is ever opened and nothing of it
    // outlives close.
    static int64_t inputSize (void* self);
    static int64_t inputSeek (int64_t offset, int whence, void* self);
    static int64_t inputRead (void* destination, int64_t bytes, void* self);
    static int64_t inputWrite (const void* source, int64_t bytes, void* self);
    static int64_t inputTell (void* self);

    bool openDecoder (const std::string& path, Format& found, std::string& why);
    void closeDecoder() noexcept;
    bool refuse (std::string why)
    {
        problem = std::move (why);
        return false;
    }

    bool decoderAtPosition();
    template <typename Sample, typename Convert>
    uint64_t readConverted (Sample* destination, uint64_t frames, Convert convert);

    void* decoder = nullptr; // SNDFILE, whose tag differs between libsndfile versions
    int descriptor = -1;
    int64_t inputBytes = 0;
    int64_t inputOffset = 0;
    std::string filePath;
    Format format;
    int64_t fileBytes = 0;
    uint64_t position = 0;
    uint64_t decoderFrame = 0; // where the decoder's next read starts
    bool sampleInfo = false;
    bool loop = false;
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;
    int32_t rootKey = 0;
    bool kept = false;
    std::string problem;

    // The last short read, delivered again when asked for again: a refill
    // reads a short loop once per pass, and each seek of a FLAC or Vorbis
    // decoder decodes from the block before it (a loop of 100 frames in a
    // refill of 16384 would seek 164 times). Bytes of Samples of kind
    // repeatKind (their size: 2 int16, 4 float; 0 none).
    std::vector<uint8_t> repeatArea;
    uint64_t repeatStart = 0;
    uint64_t repeatLength = 0;
    int repeatKind = 0;
};

} // namespace orvel
