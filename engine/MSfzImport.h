#pragma once

#include "MImportReport.h"
#include "MInstrumentWriter.h"
#include "MSfzFile.h"

#include <map>
#include <string>

namespace orvel
{

/** Turns an SFZ instrument into one of ours: each region a zone, regions
    that switch, choose or trigger alike gathered into one group (key
    switches, round robins, random choice, release triggers, channel and
    controller conditions), exclusive groups joined where any region turns
    off another. The opcode table in docs/SFZ.md says what maps, what is
    approximated and what is left out.

    Threads: whichever thread imports (the loader, a tool). */
class MSfzImport
{
public:
    /** What did not carry over, by opcode (numbers in names written as N:
        "amp_velcurve_N") with the count of regions that had it. */
    using Report = MImportReport;

    enum class MissingSamples
    {
        fail, // an import: a sample that cannot be read fails it
        keep  // a load: the zone stays, and the missing-sample search looks for it
    };

    /** Reads the SFZ file at path into doc with absolute sample paths. False
        with "file:line: reason" in error. */
    static bool read (
        const std::string& path, MInstrumentDocument& doc, Report& report, MissingSamples missing, std::string& error);

    /** The same for an SFZ file already read. */
    static bool convert (const MSfzFile& sfz, const std::string& path, MInstrumentDocument& doc, Report& report,
        MissingSamples missing, std::string& error);

    /** The file a region's sample names: default_path and sample from the
        SFZ file's folder, "\" read as "/", and where the name's case does
        not match the disk (libraries made on other systems) the file whose
        name matches it ignoring case. */
    static std::string samplePath (const MSfzFile& sfz, const MSfzFile::Region& region);
};

} // namespace orvel
