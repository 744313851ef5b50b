#pragma once

#include "MSoundFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel
{

/** A sample inside a SoundFont bank's "smpl" data, read in place: 16-bit
    mono, or a linked left and right pair read as stereo. The bank file is
    open between open/reopen and close; refills close it again (keepOpen
    false), as a bank's samples are mostly short and held whole.

    Threads: as MSoundFile. */
class MSoundFontSample : public MSoundFile
{
public:
    /** left and right are the first data points (right -1: mono); frames
        are read from dataOffset, the file position of the sample data. */
    MSoundFontSample (std::string bankPath, int64_t dataOffset, uint64_t dataPoints, int64_t left, int64_t right,
        uint64_t frames, int32_t rate, std::string name);

    bool open (const std::string& path, MSharedFileStream handle, int64_t position) override;
    void reopen() override;
    void close() override { file.close(); }
    bool keepOpen() override { return false; }
    bool writeEmbedded (MFileStream& output, int bytesPerSample) override;

    uint64_t readInt16 (int16_t* destination, uint64_t frames) override;
    uint64_t readFloat (float* destination, uint64_t frames) override;
    void seek (uint64_t frame) override { position = frame < frameCount ? frame : frameCount; }
    bool isOpen() const override { return file.isOpen(); }

    int32_t sampleRate() const override { return rate; }
    int32_t channelCount() const override { return right >= 0 ? 2 : 1; }
    uint64_t lengthInFrames() const override { return frameCount; }
    int64_t storedSize() const override { return (int64_t) frameCount * channelCount() * 2; }
    int32_t formatCode() const override { return 2; }
    std::string path() const override { return bankPath + "#" + name; }

private:
    static constexpr uint64_t stepFrames = 4096;

    MFileStream file;
    const std::string bankPath;
    const int64_t dataOffset;
    const uint64_t dataPoints;
    const int64_t left, right;
    const uint64_t frameCount;
    const int32_t rate;
    const std::string name;
    uint64_t position = 0;
    std::vector<int16_t> scratch; // one step of each side, then of frames
};

} // namespace orvel
