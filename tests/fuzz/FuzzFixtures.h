#pragma once

// What the fuzz targets and their seed generator share: the WAV files that
// WAV-naming instruments refer to, and a scratch folder per fuzzing process.

#include "../support/TestWave.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test
{

/** The WAV variants seeds are made of: every sample size, both channel
    counts, sampler and instrument chunks, a chunk ahead of "fmt ", and
    headers the parser must refuse. */
inline std::vector<std::pair<std::string, TestWave>> waveVariants()
{
    std::vector<std::pair<std::string, TestWave>> variants;
    auto add = [&variants] (const std::string& name, auto configure)
    {
        TestWave wave;
        wave.frames = 64;
        configure (wave);
        variants.emplace_back (name, wave);
    };

    add ("mono8.wav", [] (TestWave& w) { w.channels = 1, w.bits = 8, w.frames = 63; });
    add ("stereo16.wav", [] (TestWave&) {});
    add ("mono24.wav", [] (TestWave& w) { w.channels = 1, w.bits = 24, w.frames = 33; });
    add ("stereo24.wav", [] (TestWave& w) { w.bits = 24; });
    add ("stereo32.wav", [] (TestWave& w) { w.bits = 32; });
    add ("loop.wav", [] (TestWave& w) { w.rootKey = 60, w.loops = { { 8, 40 } }; });
    add ("twoloops.wav", [] (TestWave& w) { w.channels = 1, w.rootKey = 200, w.loops = { { 4, 20 }, { 30, 60 } }; });
    add ("noloop.wav", [] (TestWave& w) { w.rootKey = 48; });
    add ("inst.wav", [] (TestWave& w) { w.instOfSize7 = true, w.bits = 8; });
    add ("list.wav", [] (TestWave& w) { w.listBeforeFormat = true; });
    add ("everything.wav",
        [] (TestWave& w) {
            w.listBeforeFormat = w.instOfSize7 = true, w.rootKey = 64, w.loops = { { 1, 60 } };
        });
    // Long enough for the 4000 frames a loop crossfade reads before loopStart.
    add ("longloop.wav",
        [] (TestWave& w) {
            w.channels = 1, w.frames = 4600, w.rootKey = 60, w.loops = { { 4200, 4500 } };
        });
    add ("float.wav", [] (TestWave& w) { w.formatTag = 3, w.bits = 32; });
    add ("extensible.wav", [] (TestWave& w) { w.formatTag = 0xFFFE; });
    add ("threechannels.wav", [] (TestWave& w) { w.channels = 3; });
    add ("empty.wav", [] (TestWave& w) { w.frames = 0; });
    return variants;
}

/** A scratch folder for one fuzzing process, removed when it exits. */
inline const std::filesystem::path& scratchFolder()
{
    // Never destroyed: the exit handler below still needs it.
    static const auto* folder = []
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvel-fuzz-XXXXXX").string();

        if (mkdtemp (pattern.data()) == nullptr)
        {
            std::perror ("orvel fuzz: mkdtemp");
            std::abort();
        }

        return new std::filesystem::path (pattern);
    }();

    static const bool cleanedAtExit = std::atexit (
                                          []
                                          {
                                              std::error_code ignored;
                                              std::filesystem::remove_all (*folder, ignored);
                                          })
        == 0;

    (void) cleanedAtExit;
    return *folder;
}

inline void writeBytes (const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen (path.c_str(), "wb");

    if (file == nullptr)
        std::abort();

    if (size > 0)
        std::fwrite (data, 1, size, file);

    std::fclose (file);
}

} // namespace orvel::test
