#pragma once

#include "MSoundFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel
{

/** A sample of a SoundFont bank stored as Ogg Vorbis (".sf3"): its header's
    start and end are the byte range of one Ogg Vorbis stream in the bank's
    "smpl" data, and its loop is in frames of the decoded sample. Mono, or a
    linked left and right pair read as stereo (cut to the shorter side).

    A bank's samples are short: open decodes the whole sample into memory
    (16-bit, rounded as MDecodedSoundFile rounds lossy samples), close frees
    it and a reopen decodes again. Refills keep it (keepOpen): it holds no
    file, only what decoded.

    Streams come from strangers: libsndfile reads only the stream's byte range
    of the bank, opened as a regular file; the stream must be one whole Ogg
    stream (its last page marked as the end) of one channel, and decode to as
    many frames as its last page says it holds, at most maxFrames. Memory
    grows with what decodes, never with what a header claims.

    Threads: as MSoundFile. */
class MSoundFontOggSample : public MSoundFile
{
public:
    /** Longest sample decoded. */
    static constexpr uint64_t maxFrames = uint64_t (1) << 27;

    /** A stream's byte range in the bank file. */
    struct Range
    {
        int64_t offset = 0; // file position
        uint64_t bytes = 0;
    };

    /** What one stream decodes to. */
    struct Stream
    {
        uint64_t frames = 0;
        int32_t rate = 0;
    };

    /** Decodes the stream at range of the bank file, keeping nothing but its
        length and rate; false with the reason in why ("it is cut short"). */
    static bool measure (const std::string& bankPath, Range range, Stream& found, std::string& why);

    /** right.bytes 0: mono. */
    MSoundFontOggSample (std::string bankPath, Range left, Range right, std::string name);

    bool open (const std::string& path, MSharedFileStream handle, int64_t position) override;
    void reopen() override;
    void close() override;
    bool keepOpen() override { return true; }
    bool writeEmbedded (MFileStream& output, int bytesPerSample) override;

    uint64_t readInt16 (int16_t* destination, uint64_t frames) override;
    uint64_t readFloat (float* destination, uint64_t frames) override;
    void seek (uint64_t frame) override { position = frame < frameCount ? frame : frameCount; }
    bool isOpen() const override { return ! data.empty(); }

    int32_t sampleRate() const override { return rate; }
    int32_t channelCount() const override { return right.bytes > 0 ? 2 : 1; }
    uint64_t lengthInFrames() const override { return frameCount; }
    int64_t storedSize() const override { return (int64_t) (left.bytes + right.bytes); }
    int32_t formatCode() const override { return 2; }
    std::string path() const override { return bankPath + "#" + name; }

    /** Why the last open failed. */
    const std::string& whyNotRead() const noexcept { return problem; }

private:
    /** Decodes both sides into data; false with the reason in problem. */
    bool decode (uint64_t& frames, int32_t& foundRate);

    const std::string bankPath;
    const Range left, right;
    const std::string name;
    std::vector<int16_t> data; // interleaved frames; empty while closed
    uint64_t frameCount = 0;
    int32_t rate = 0;
    uint64_t position = 0;
    std::string problem;
};

} // namespace orvel
