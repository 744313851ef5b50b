#pragma once

#include "MImportReport.h"
#include "MInstrumentWriter.h"
#include "MSoundFont.h"

#include <map>
#include <string>
#include <vector>

namespace orvel
{

/** Turns one preset of a SoundFont bank into an instrument of ours: one
    group that plays every zone a note and velocity reach (as the bank
    does), each zone with its sample, tuning, points, loop, volume envelope,
    attenuation, pan and exclusive class; a linked stereo pair becomes one
    stereo zone. docs/SOUNDFONT.md has the table of generators.

    Ogg Vorbis samples (SF3) are decoded while converting, for their length
    and rate: one that does not decode is left out and reported with why.

    The zones' samples are named "#n", n indexing samplesUsed: the caller
    writes each as a WAV file (writeWave) and names it.

    Threads: whichever thread imports (the loader, a tool). */
class MSoundFontImport
{
public:
    /** What did not carry over, by generator, with the count of zones. */
    using Report = MImportReport;

    /** One sample as a zone plays it: mono, or a linked pair as stereo. */
    struct SampleUse
    {
        int left = -1;
        int right = -1; // -1: mono

        bool operator<(const SampleUse& other) const
        {
            return left != other.left ? left < other.left : right < other.right;
        }
    };

    /** False with the reason when the preset has nothing to play. */
    static bool convert (const MSoundFont& bank, size_t preset, MInstrumentDocument& doc,
        std::vector<SampleUse>& samplesUsed, Report& report, std::string& error);

    /** Writes the sample as a 16-bit WAV file (stereo for a pair, cut to the
        shorter side), read from the bank in bounded steps; an Ogg Vorbis
        sample (SF3) is decoded first. */
    static bool writeWave (const MSoundFont& bank, const SampleUse& use, const std::string& path, std::string& error);

    /** A file name for the sample: its bank name, made safe for any file
        system. */
    static std::string fileNameFor (const MSoundFont& bank, const SampleUse& use);

    /** The sample read in place from the bank (an Ogg Vorbis one decoded
        into memory at open), for a zone loaded straight from it. */
    static std::unique_ptr<MSoundFile> makeSource (const MSoundFont& bank, const SampleUse& use);

    /** A preset of a bank as the library names it: "BANK.sf2#BANK:PROGRAM". */
    static std::string presetPath (const std::string& bankPath, int bank, int program);

    /** The bank path and preset of a preset path; false for any other path. */
    static bool splitPresetPath (const std::string& path, std::string& bankPath, int& bank, int& program);

    /** True for a path ending in ".sf2" or ".sf3", in any case. */
    static bool isBankFile (const std::string& path);

    /** Reads the preset a preset path names into doc, each zone playing its
        sample in place in the bank (a load; nothing is written). */
    static bool readPreset (const std::string& path, MInstrumentDocument& doc, Report& report, std::string& error);
};

} // namespace orvel
