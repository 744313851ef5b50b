#pragma once

#include "MSoundFile.h"

namespace orvel
{

/** A sample block stored inside an instrument file. The instrument file is
    shared by every zone that reads from it and stays open while any of them
    exists; this source never opens or closes it. */
class MEmbeddedSoundFile : public MSoundFile
{
public:
    explicit MEmbeddedSoundFile (std::string sampleName = {})
        : name (std::move (sampleName))
    {
    }

    bool open (const std::string& path, MSharedFileStream handle, int64_t position) override;
    void reopen() override { }
    void close() override { }
    bool writeEmbedded (MFileStream& output, int bytesPerSample) override;

    uint64_t readInt16 (int16_t* destination, uint64_t frames) override;
    uint64_t readFloat (float* destination, uint64_t frames) override;
    void seek (uint64_t frame) override;
    bool isOpen() const override { return opened; }

    int32_t sampleRate() const override { return header.sampleRate; }
    int32_t channelCount() const override { return header.channelCount; }
    uint64_t lengthInFrames() const override { return header.frameCount; }
    int64_t storedSize() const override;
    int32_t formatCode() const override { return header.bytesPerSample; }
    std::string path() const override { return name; }

    /** Bytes the block occupies in the file, header included. */
    int64_t blockBytes() const noexcept;

private:
    template <typename Sample, typename Convert>
    uint64_t readConverted (Sample* destination, uint64_t frames, Convert convert);

    std::string name;
    MSharedFileStream file;
    int64_t blockPosition = 0;
    MEmbeddedSampleHeader header {};
    uint64_t position = 0;
    bool opened = false;
};

} // namespace orvel
