#include "MSoundFile.h"

#include "MDecodedSoundFile.h"
#include "MWaveFile.h"
#include "platform/MFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace orvel
{

namespace
{
std::atomic<int> keptOpen { 0 };

// Half the open-file limit, so that the rest of the process (and a host's
// other plug-ins) keep their share; past it refills open and close as they go.
int keepOpenBudget()
{
    static const int budget = (int) std::clamp<long> (MFileSystem::openFileLimit() / 2, 0, 1024);
    return budget;
}
} // namespace

bool MSoundFile::takeKeptOpenPlace() noexcept
{
    int held = keptOpen.load (std::memory_order_relaxed);

    while (held < keepOpenBudget())
        if (keptOpen.compare_exchange_weak (held, held + 1, std::memory_order_relaxed))
            return true;

    return false;
}

void MSoundFile::returnKeptOpenPlace() noexcept
{
    keptOpen.fetch_sub (1, std::memory_order_relaxed);
}

int MSoundFile::filesKeptOpen() noexcept
{
    return keptOpen.load (std::memory_order_relaxed);
}

std::unique_ptr<MSoundFile> openSampleFile (const std::string& path, std::string* why)
{
    // Our own WAV reader first: it reads straight from the file, without a
    // decoder's memory.
    auto wave = std::make_unique<MWaveFile>();

    if (wave->open (path, nullptr, 0))
        return wave;

    auto decoded = std::make_unique<MDecodedSoundFile>();

    if (decoded->open (path, nullptr, 0))
        return decoded;

    if (why != nullptr)
        *why = decoded->whyNotRead().empty() ? wave->whyNotRead() : decoded->whyNotRead();

    return nullptr;
}

std::string MSoundFile::fileName() const
{
    const auto full = path();
    const auto separator = full.find_last_of ("\\/");
    return separator == std::string::npos ? full : full.substr (separator + 1);
}

bool MSoundFile::writeEmbeddedBlock (MFileStream& output, int bytesPerSample)
{
    if (bytesPerSample != 2 && bytesPerSample != 4)
        return false;

    const bool wasOpen = isOpen();

    if (! wasOpen)
        reopen();

    if (! isOpen())
        return false;

    MEmbeddedSampleHeader header {};
    header.bytesPerSample = bytesPerSample;
    header.sampleRate = sampleRate();
    header.channelCount = channelCount();
    header.frameCount = lengthInFrames();

    bool ok = output.write (&header, sizeof (header));
    seek (0);

    constexpr uint64_t framesPerStep = 16384;
    const auto channels = (size_t) channelCount();
    std::vector<int16_t> shorts (bytesPerSample == 2 ? framesPerStep * channels : 0);
    std::vector<float> floats (bytesPerSample == 4 ? framesPerStep * channels : 0);

    for (uint64_t done = 0; ok && done < header.frameCount;)
    {
        const auto wanted = std::min (framesPerStep, header.frameCount - done);

        // Frames the source cannot deliver are written as silence, so the
        // block always has the length its header announces.
        if (bytesPerSample == 2)
        {
            std::fill (shorts.begin(), shorts.end(), int16_t (0));
            readInt16 (shorts.data(), wanted);
            ok = output.write (shorts.data(), (size_t) wanted * channels * sizeof (int16_t));
        }
        else
        {
            std::fill (floats.begin(), floats.end(), 0.0f);
            readFloat (floats.data(), wanted);
            ok = output.write (floats.data(), (size_t) wanted * channels * sizeof (float));
        }

        done += wanted;
    }

    if (! wasOpen)
        close();

    return ok;
}

} // namespace orvel
