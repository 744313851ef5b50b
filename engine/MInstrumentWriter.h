#pragma once

#include "MGroup.h"
#include "MInstrumentSettings.h"
#include "MZone.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvel
{

/** Everything an instrument file holds, ready to be written. */
struct MInstrumentDocument
{
    struct Zone
    {
        std::string sampleName; // stored in the file: a relative or absolute path, or a key
        std::string sourcePath; // the WAV file to read when embedding; empty: sampleName
        MZoneRecord record = zeroRecord();

        /** For a document loaded in memory: makes the zone's source (a
            sample inside a bank) in place of opening sampleName. Not
            written to files. */
        std::function<std::unique_ptr<MSoundFile>()> makeSource;
    };

    struct Group
    {
        std::string name;
        MGroupRecord record = MGroupRecord::defaults();
        std::vector<Zone> zones;
    };

    int32_t version = 200;
    bool samplesEmbedded = false;
    std::string name = "Untitled";
    std::string vendor = "Orvelsoft";
    std::string extraText;
    std::string layoutXml;
    MInstrumentSettings settings = MInstrumentSettings::defaults();
    std::vector<uint8_t> image;
    std::vector<std::string> reservedList;
    std::vector<Group> groups;

    static MZoneRecord zeroRecord() noexcept;
};

/** Writes ".qrx" instrument files: the format the reader takes, with
    embedded sample blocks read from sample files (WAV, FLAC, Ogg, AIFF),
    or sample files named by path. */
class MInstrumentWriter
{
public:
    /** Writes doc to path (through a temporary file, so a failed write never
        leaves half a file behind). False with a reason in error. */
    static bool write (const MInstrumentDocument& doc, const std::string& path, std::string& error);

    /** A zone record as a newly opened source sets it: zeroed, with end,
        loop, mode, envelope and root key taken from the sample file (WAV,
        FLAC, Ogg, AIFF: openSampleFile). False when the file does not open;
        why then says what it is when that is known. */
    static bool recordFromWave (const std::string& wavPath, MZoneRecord& record, std::string* why = nullptr);
};

} // namespace orvel
