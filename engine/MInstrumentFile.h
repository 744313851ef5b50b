#pragma once

#include "MFileStream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvel
{

class MInstrument;
struct MInstrumentDocument;

/** Reads ".qrx" instrument files.

    Layout, little-endian: "QRX ", version (int32, 200 or more), the
    samples-embedded byte, name, vendor, the 592-byte settings, extra text,
    image size and bytes, layout document, a reserved list of strings, then
    groups (name, 580-byte record, zones) and zones (sample name, an embedded
    block the first time a name occurs in an embedded file, 608-byte record).

    Bad input never makes the reader read or allocate beyond what the file
    holds: counts stop at the end of the file, a string without its
    terminator within its limit or an impossible image size fails the load.

    Threads: the loading thread, while the audio thread is held off. */
class MInstrumentFile
{
public:
    static constexpr char magic[4] = { 'Q', 'R', 'X', ' ' };
    static constexpr int32_t minimumVersion = 200;
    static constexpr int maxReplacementFailures = 3;

    /** Smallest number of bytes a group takes in a file: its name's
        terminator, the 580-byte record and the zone count. So a file of n
        bytes holds fewer than n / minimumGroupBytes groups. */
    static constexpr int64_t minimumGroupBytes = 1 + 580 + 4;

    /** Replaces instrument's content with the file's; true when loaded.
        A load whose sample memory (zone memory and stream buffers) would
        pass the instrument's memory limit stops, clears the instrument and
        says so in error. */
    static bool load (MInstrument& instrument, const std::string& path, std::string& error);

    /** Replaces instrument's content with a document made in memory (an
        imported instrument) as load does with a file; sample names are
        taken from path's folder. A sample that does not open goes through
        the missing-sample search. */
    static bool loadDocument (
        MInstrument& instrument, const MInstrumentDocument& document, const std::string& path, std::string& error);

    /** The samples a file names that are not there now (resolved paths,
        each once, at most maxPaths of them); empty for a file with embedded
        samples. False when the file is not an instrument. Reads names only,
        never sample data. Any thread. */
    static bool findMissingSamples (const std::string& path, std::vector<std::string>& missing, size_t maxPaths);

    /** The file's accent colour, and its vendor (or name) into text; 0 and
        text unchanged when the file is not an instrument. */
    static uint32_t readSummary (const std::string& path, bool vendor, std::string& text);

    enum class StringResult
    {
        ok,
        endOfFile,   // no more data: the string reads as empty
        unterminated // no terminator within the limit: outside the format
    };

    /** Reads a zero-terminated string of at most limit bytes, terminator
        included. */
    static StringResult readString (MFileStream& file, int32_t limit, std::string& result);

    /** The sample path as the file's Windows-made rules give it (backslash
        separators): relative names are taken from the instrument's folder,
        each leading "..\" going one folder up. */
    static std::string resolveSamplePathWindows (const std::string& sampleName, const std::string& instrumentPath);

    /** The same path in the form this system opens: "/" separators. A name
        absolute in Windows form with a drive letter is kept as it is (it will
        not open, and the missing-sample search looks for it by name). */
    static std::string resolveSamplePath (const std::string& sampleName, const std::string& instrumentPath);
};

} // namespace orvel
