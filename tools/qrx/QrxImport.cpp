#include "QrxCommands.h"

#include <ToolFiles.h>

#include <MFileStream.h>
#include <MInstrumentFile.h>
#include <MInstrumentWriter.h>
#include <MSfzImport.h>
#include <MWaveFile.h>
#include <MZone.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

namespace orvel::qrx
{

namespace
{
namespace fs = std::filesystem;

constexpr const char* importUsage = "usage: orvel-qrx import SOURCE.sfz OUT.qrx [--embed]";

/** Writes the source's frames as a 32-bit float WAV file, in bounded steps:
    lossless for the 16- and 24-bit samples SFZ libraries ship. */
bool writeFloatWave (MSoundFile& source, const std::string& target)
{
    MFileStream out;

    if (! out.openForWriting (target))
        return false;

    const uint64_t frames = source.lengthInFrames();
    const auto channels = (uint32_t) source.channelCount();
    const uint64_t dataBytes = frames * channels * 4u;

    if (dataBytes > UINT32_MAX - 64u)
        return false;

    auto u32 = [&out] (uint32_t v) { return out.writeInt32 ((int32_t) v); };
    auto u16 = [&out] (uint16_t v) { return out.write (&v, 2); };
    bool ok = out.write ("RIFF", 4) && u32 ((uint32_t) (4 + 8 + 16 + 8 + dataBytes)) && out.write ("WAVEfmt ", 8)
        && u32 (16) && u16 (3) && u16 ((uint16_t) channels) && u32 ((uint32_t) source.sampleRate())
        && u32 ((uint32_t) source.sampleRate() * channels * 4u) && u16 ((uint16_t) (channels * 4u)) && u16 (32)
        && out.write ("data", 4) && u32 ((uint32_t) dataBytes);

    std::vector<float> buffer (65536 * channels);
    source.seek (0);

    for (uint64_t done = 0; ok && done < frames;)
    {
        const uint64_t step = std::min<uint64_t> (65536, frames - done);
        const uint64_t got = source.readFloat (buffer.data(), step);

        if (got == 0)
            return false;

        ok = out.write (buffer.data(), (size_t) (got * channels * 4u));
        done += got;
    }

    out.close();
    return ok;
}

/** A sample of the instrument written beside it as WAV: a WAV file this
    player reads is copied as it is, anything else decoded. */
bool writeSample (const std::string& source, const std::string& target, std::string& why)
{
    MWaveFile wave;

    if (wave.open (source, nullptr, 0))
    {
        wave.close();
        std::error_code ec;
        fs::copy_file (source, target, fs::copy_options::overwrite_existing, ec);

        if (ec)
            why = ec.message();

        return ! ec;
    }

    MZone zone (false, false, 0);

    if (! zone.openSource (source, nullptr, 0) || zone.source == nullptr)
    {
        why = "it cannot be read";
        return false;
    }

    if (! zone.source->isOpen())
        zone.source->reopen();

    if (! writeFloatWave (*zone.source, target))
    {
        why = "the WAV file cannot be written";
        return false;
    }

    return true;
}

/** A name for each distinct sample, unique among them. */
std::string uniqueName (const fs::path& source, std::set<std::string>& taken, bool asWave)
{
    auto stem = source.stem().string();
    const auto extension = asWave ? std::string (".wav") : source.extension().string();
    auto name = stem + extension;

    for (int n = 2; taken.count (name) != 0; ++n)
        name = stem + " (" + std::to_string (n) + ")" + extension;

    taken.insert (name);
    return name;
}

void printReport (const MSfzImport::Report& report)
{
    for (const auto& [name, count] : report.ignored)
        std::cerr << "orvel-qrx: not imported: " << name << " (" << count << (count == 1 ? " time)" : " times)")
                  << std::endl;

    for (const auto& [name, count] : report.approximated)
        std::cerr << "orvel-qrx: approximated: " << name << " (" << count << (count == 1 ? " time)" : " times)")
                  << std::endl;
}
} // namespace

int runImport (const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    bool embed = false;

    for (const auto& argument : arguments)
    {
        if (argument == "--embed")
            embed = true;
        else if (argument.size() > 1 && argument[0] == '-')
        {
            reportError ("unknown option \"" + argument + "\"");
            return 2;
        }
        else
            paths.push_back (argument);
    }

    if (paths.size() != 2)
    {
        reportError (importUsage);
        return 2;
    }

    std::error_code ec;
    const auto source = fs::absolute (paths[0], ec).lexically_normal();
    const auto target = fs::absolute (paths[1], ec).lexically_normal();

    MInstrumentDocument doc;
    MSfzImport::Report report;
    std::string error;

    if (! MSfzImport::read (source.string(), doc, report, MSfzImport::MissingSamples::fail, error))
    {
        reportError ("cannot import \"" + paths[0] + "\": " + error);
        return 1;
    }

    doc.samplesEmbedded = embed;
    const auto folderName = target.stem().string() + " Samples";
    const auto sampleFolder = target.parent_path() / folderName;

    tools::OutputGuard guard;
    guard.addInput (source.string(), "the SFZ file");
    guard.addOutput (target.string(), "the instrument written");
    guard.addOutput (target.string() + ".part", "the instrument's temporary file");

    // One name per distinct sample; the zones that share a file share it.
    std::map<std::string, std::string> nameOf;
    std::set<std::string> taken;

    for (auto& group : doc.groups)
    {
        for (auto& zone : group.zones)
        {
            auto [known, added] = nameOf.emplace (zone.sourcePath, std::string());

            if (added)
            {
                known->second = uniqueName (zone.sourcePath, taken, ! embed);
                guard.addInput (zone.sourcePath, "a sample");

                if (! embed)
                    guard.addOutput ((sampleFolder / known->second).string(), "a sample written");
            }

            zone.sampleName = embed ? known->second : folderName + "\\" + known->second;
        }
    }

    if (const auto refused = guard.check(); ! refused.path.empty())
    {
        reportError ("will not write \"" + refused.path + "\": " + refused.reason);
        return 1;
    }

    std::vector<std::string> written;
    auto removeWritten = [&written]
    {
        std::error_code ignored;

        for (const auto& file : written)
            fs::remove (file, ignored);
    };

    if (! embed)
    {
        fs::create_directories (sampleFolder, ec);

        for (const auto& [from, name] : nameOf)
        {
            const auto to = (sampleFolder / name).string();
            std::string why;

            if (! writeSample (from, to, why))
            {
                fs::remove (to, ec);
                removeWritten();
                reportError ("cannot write the sample \"" + to + "\" from \"" + from + "\": " + why);
                return 1;
            }

            written.push_back (to);
        }
    }

    if (! MInstrumentWriter::write (doc, target.string(), error))
    {
        removeWritten();
        reportError ("cannot write \"" + paths[1] + "\": " + error);
        return 1;
    }

    printReport (report);
    size_t zones = 0;

    for (const auto& group : doc.groups)
        zones += group.zones.size();

    std::cout << "imported " << zones << " regions in " << doc.groups.size() << " groups from " << nameOf.size()
              << " samples into " << target.string() << std::endl;
    return 0;
}

} // namespace orvel::qrx
