#pragma once

#include "MSoundFile.h"

#include <string>
#include <utility>

namespace orvel
{

/** A RIFF WAVE file on disk: integer PCM, one or two channels, 8 to 32 bits.
    The file is open only between open/reopen and close; open reads the
    header, reopen only opens the file again. Refills keep it open
    (keepOpen) while the process holds fewer such files than a share of its
    open-file limit. */
class MWaveFile : public MSoundFile
{
public:
    /** Bytes of file data one conversion step handles at most. */
    static constexpr size_t scratchBytes = 264600;

    MWaveFile() = default;
    ~MWaveFile() override;

    bool open (const std::string& path, MSharedFileStream handle, int64_t position) override;
    void reopen() override;
    void close() override;
    bool keepOpen() override;
    bool writeEmbedded (MFileStream& output, int bytesPerSample) override;

    uint64_t readInt16 (int16_t* destination, uint64_t frames) override;
    uint64_t readFloat (float* destination, uint64_t frames) override;
    void seek (uint64_t frame) override;
    bool isOpen() const override { return file.isOpen(); }

    int32_t sampleRate() const override { return rate; }
    int32_t channelCount() const override { return channels; }
    uint64_t lengthInFrames() const override { return frameCount; }
    int64_t storedSize() const override { return riffSize; }
    int32_t formatCode() const override { return bytesPerSample; }
    std::string path() const override { return filePath; }

    bool hasSampleInfo() const override { return sampleInfo; }
    bool hasLoop() const override { return loop; }
    uint64_t sourceLoopStart() const override { return loopStart; }
    uint64_t sourceLoopEnd() const override { return loopEnd; }
    int32_t sourceRootKey() const override { return rootKey; }

    /** Why the last open failed, when it was the file's content: what the
        file is and what is read ("it is a FLAC file, not a WAV file"). */
    const std::string& whyNotRead() const noexcept { return problem; }

    /** Frames converted per step for a given frame size (tests, tools). */
    static uint64_t framesPerStep (int frameSize) noexcept;

    /** Called for every conversion step with its frame count (tests). */
    void (*stepObserver) (uint64_t frames) = nullptr;

private:
    static constexpr int pcmFormat = 1, floatFormat = 3, extensibleFormat = 0xFFFE;

    bool parse();
    bool refuse (std::string why)
    {
        problem = std::move (why);
        return false;
    }

    int64_t dataPosition() const noexcept { return dataStart + (int64_t) position * frameSize; }
    template <typename Sample, typename Convert>
    uint64_t readConverted (Sample* destination, uint64_t frames, Convert convert);

    MFileStream file;
    std::string filePath;
    int32_t rate = 44100;
    int32_t channels = 2;
    int32_t bytesPerSample = 2;
    int32_t frameSize = 4;
    int64_t dataStart = 0;
    uint64_t frameCount = 0;
    uint64_t position = 0;
    int64_t riffSize = 0;
    bool sampleInfo = false;
    bool loop = false;
    uint64_t loopStart = 0;
    uint64_t loopEnd = 0;
    int32_t rootKey = 0;
    bool kept = false; // holds one of the process's kept-open places
    bool floatSamples = false;
    std::string problem;
};

} // namespace orvel
