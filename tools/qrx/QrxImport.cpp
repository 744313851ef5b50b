/*
 * Turns an SFZ file or the presets of a SoundFont bank into instrument files, with their samples
 * stored inside or as WAV files in a folder beside them. runImport reads the arguments and picks
 * the way by the source's extension. Both ways build the documents in memory, give every distinct
 * sample one file name, and let an OutputGuard compare the planned outputs with the inputs before
 * anything is written. Samples are written before the instruments, and a failure removes the files
 * finished so far. The result is 0 for success, 1 for a failed import and 2 for a wrong command
 * line.
 */
#include "QrxCommands.h"

#include <ToolFiles.h>

#include <MFileStream.h>
#include <MInstrumentFile.h>
#include <MInstrumentWriter.h>
#include <MSfzImport.h>
#include <MSoundFontImport.h>
#include <MWaveFile.h>
#include <MZone.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <unistd.h>

namespace orvel::qrx
{

namespace
{
namespace fs = std::filesystem;

constexpr const char* importUsage = "usage: orvel-qrx import SOURCE.sfz OUT.qrx [--embed]\n"
                                    "       orvel-qrx import BANK.sf2 OUT.qrx --preset BANK:PROGRAM [--embed]\n"
                                    "       orvel-qrx import BANK.sf2 OUTDIR [--embed]";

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

    // The sizes in a RIFF header are 32-bit, and the 64 bytes leave room for the 36 header bytes
    // counted in with the data. For stereo, at 8 bytes a frame, the limit is 536870903 frames.
    if (dataBytes > UINT32_MAX - 64u)
        return false;

    auto u32 = [&out] (uint32_t v) { return out.writeInt32 ((int32_t) v); };
    auto u16 = [&out] (uint16_t v) { return out.write (&v, 2); };
    // The chain stops at the first write that fails. The RIFF size counts "WAVE" (4), the format
    // chunk (8 + 16), the data chunk's header (8) and the data: 1000 stereo frames are 8000 bytes
    // of data and a RIFF size of 8036. Format 3 is IEEE float.
    bool ok = out.write ("RIFF", 4) && u32 ((uint32_t) (4 + 8 + 16 + 8 + dataBytes)) && out.write ("WAVEfmt ", 8)
        && u32 (16) && u16 (3) && u16 ((uint16_t) channels) && u32 ((uint32_t) source.sampleRate())
        && u32 ((uint32_t) source.sampleRate() * channels * 4u) && u16 ((uint16_t) (channels * 4u)) && u16 (32)
        && out.write ("data", 4) && u32 ((uint32_t) dataBytes);

    std::vector<float> buffer (65536 * channels);
    source.seek (0);

    for (uint64_t done = 0; ok && done < frames;)
    {
        // A step is at most 65536 frames, so memory use does not grow with the sample. readFloat
        // may return fewer frames than asked for, and the loop goes on from what it got.
        const uint64_t step = std::min<uint64_t> (65536, frames - done);
        const uint64_t got = source.readFloat (buffer.data(), step);

        // The header already promises dataBytes, so a source that ends early is a failure and not
        // a shorter file.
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

    // Opening serves as the test for a WAV this player reads. Such a file is copied byte for byte,
    // which keeps its sample format and its other chunks, such as loop points.
    if (wave.open (source, nullptr, 0))
    {
        wave.close();
        std::error_code ec;
        // The overload with an error code reports a failure through why instead of throwing, and a
        // file left by an earlier import is replaced.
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

    // The zone may hold a source that is not open at this point, and writeFloatWave needs to seek
    // and read in it.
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
    // The number goes between stem and extension: three different files called kick.wav become
    // kick.wav, kick (2).wav and kick (3).wav. With asWave the extension is replaced before the
    // comparison, so kick.flac and kick.wav are also kept apart.
    auto stem = source.stem().string();
    const auto extension = asWave ? std::string (".wav") : source.extension().string();
    auto name = stem + extension;

    for (int n = 2; taken.count (name) != 0; ++n)
        name = stem + " (" + std::to_string (n) + ")" + extension;

    taken.insert (name);
    return name;
}

// A template because the SFZ and SoundFont importers have report types of their own; both need
// ignored and approximated lists of names with counts. The lines go to stderr, apart from the
// summary on stdout.
template <typename Report> void printReport (const Report& report)
{
    for (const auto& [name, count] : report.ignored)
        std::cerr << "orvel-qrx: not imported: " << name << " (" << count << (count == 1 ? " time)" : " times)")
                  << std::endl;

    for (const auto& [name, count] : report.approximated)
        std::cerr << "orvel-qrx: approximated: " << name << " (" << count << (count == 1 ? " time)" : " times)")
                  << std::endl;
}
// Decides by the extension alone, in any case, so ".SF2" counts too. tolower takes an unsigned
// char because a negative value is undefined for it.
bool isBank (const fs::path& path)
{
    auto extension = path.extension().string();
    std::transform (extension.begin(), extension.end(), extension.begin(),
        [] (unsigned char c) { return (char) std::tolower (c); });
    return extension == ".sf2" || extension == ".sf3";
}

/** "BANK:PROGRAM" as two numbers of 0..16383 and 0..127. */
bool parsePreset (const std::string& text, int& bank, int& program)
{
    // Both sides of the colon need at least one digit. The digit test skips the first colon only,
    // so a second one, a sign or a blank is refused: "128:25" gives bank 128 and program 25, "0:"
    // and "-1:0" fail.
    const auto colon = text.find (':');

    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || text.size() > 12)
        return false;

    for (size_t i = 0; i < text.size(); ++i)
        if (i != colon && ! std::isdigit ((unsigned char) text[i]))
            return false;

    bank = std::stoi (text.substr (0, colon));
    program = std::stoi (text.substr (colon + 1));
    return bank <= 16383 && program <= 127;
}

/** The presets of a bank as instruments: one file, or all into a folder
    with their samples written once into its "Samples" folder. */
int importBank (const fs::path& source, const fs::path& target, const std::string& presetText, bool embed)
{
    MSoundFont bank;
    std::string error;

    if (! bank.read (source.string(), error))
    {
        reportError ("cannot import \"" + source.string() + "\": it " + error);
        return 1;
    }

    std::vector<size_t> chosen;
    // A preset text makes target the instrument file itself; without one target is the folder that
    // receives an instrument for each preset.
    const bool single = ! presetText.empty();

    if (single)
    {
        int bankNumber = 0, program = 0;

        if (! parsePreset (presetText, bankNumber, program))
        {
            reportError ("--preset takes BANK:PROGRAM, as 0:0 or 128:25");
            return 2;
        }

        const int index = bank.findPreset (bankNumber, program);

        if (index < 0)
        {
            reportError ("\"" + source.string() + "\" has no preset " + presetText);
            return 1;
        }

        chosen.push_back ((size_t) index);
    }
    else
    {
        for (size_t i = 0; i < bank.presets.size(); ++i)
            chosen.push_back (i);
    }

    // A single preset written to Piano.qrx keeps its samples in "Piano Samples" beside it, while a
    // whole bank shares one "Samples" folder. The process id in the temporary folder's name keeps
    // imports running at the same time apart.
    const auto folder = single ? target.parent_path() : target;
    const auto sampleFolderName = single ? target.stem().string() + " Samples" : std::string ("Samples");
    std::error_code ec;

    // With --embed the WAV files are only a step on the way.
    const auto sampleFolder
        = embed ? fs::temp_directory_path() / ("orvel-qrx-" + std::to_string (::getpid())) : folder / sampleFolderName;

    // An instrument waiting to be written. They are collected first, so the guard can check all
    // the target paths together.
    struct Made
    {
        MInstrumentDocument doc;
        fs::path file;
    };

    std::vector<Made> made;
    // The key is the pair of left and right samples, shared by all chosen presets. A name is
    // entered here when the pair is first met; the file itself is written later from toWrite.
    std::map<std::pair<int, int>, std::string> written; // sample use -> file name
    std::vector<std::pair<MSoundFontImport::SampleUse, std::string>> toWrite;
    MSoundFontImport::Report report;
    std::set<std::string> names;

    for (const size_t index : chosen)
    {
        Made m;
        std::vector<MSoundFontImport::SampleUse> uses;

        // Nothing is on disk yet, so a single preset that fails can simply return. In a whole bank
        // the preset is left out and the others go on.
        if (! MSoundFontImport::convert (bank, index, m.doc, uses, report, error))
        {
            if (single)
            {
                reportError ("cannot import \"" + source.string() + "\": " + error);
                return 1;
            }

            std::cerr << "orvel-qrx: left out: " << error << std::endl;
            continue;
        }

        for (auto& zone : m.doc.groups[0].zones)
        {
            // At this point sampleName is one character followed by an index into uses, so a name
            // ending in 12 after that character selects uses[12]. The name is replaced below, so
            // the index must be read first.
            const auto& use = uses[(size_t) std::stoi (zone.sampleName.substr (1))];
            auto [known, added] = written.emplace (std::make_pair (use.left, use.right), std::string());

            if (added)
            {
                known->second = MSoundFontImport::fileNameFor (bank, use);
                toWrite.emplace_back (use, known->second);
            }

            // sourcePath is where this run puts the WAV file, sampleName what the instrument
            // refers to. Without --embed that is a path relative to the instrument, with a
            // backslash as its separator.
            zone.sourcePath = (sampleFolder / known->second).string();
            zone.sampleName = embed ? known->second : sampleFolderName + "\\" + known->second;
        }

        m.doc.samplesEmbedded = embed;
        const auto& p = bank.presets[index];
        char number[16];
        // Bank 128, program 25 becomes "128-025 " in front of the name. The zero padding makes a
        // folder listing sort by bank and program as long as the bank has three digits.
        std::snprintf (number, sizeof (number), "%03d-%03d ", p.bank, p.program);
        auto fileName = std::string (number) + m.doc.name;

        // A slash in a preset's name would otherwise be taken as a folder, and the other
        // characters are not allowed in Windows file names. "Bass/Slap" becomes "Bass_Slap".
        for (auto& c : fileName)
            if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>'
                || c == '|')
                c = '_';

        // ".qrx" is added before the call so that uniqueName splits it off again as the extension;
        // a name with a dot of its own, such as "Vol.2", stays whole.
        m.file = single ? target : folder / uniqueName (fileName + ".qrx", names, false);
        made.push_back (std::move (m));
    }

    tools::OutputGuard guard;
    guard.addInput (source.string(), "the bank");

    for (const auto& m : made)
    {
        guard.addOutput (m.file.string(), "an instrument written");
        guard.addOutput (m.file.string() + ".part", "an instrument's temporary file");
    }

    if (! embed)
        for (const auto& [use, name] : toWrite)
            guard.addOutput ((sampleFolder / name).string(), "a sample written");

    // Has to come before the folders are created, so that a refused import leaves the disk as it
    // was.
    if (const auto refused = guard.check(); ! refused.path.empty())
    {
        reportError ("will not write \"" + refused.path + "\": " + refused.reason);
        return 1;
    }

    std::vector<std::string> samplesWritten, instrumentsWritten;
    // Works through the lists as they stand when it is called. The temporary sample folder goes as
    // a whole, a folder beside the instruments is left in place.
    auto undo = [&]
    {
        for (const auto* list : { &samplesWritten, &instrumentsWritten })
            for (const auto& file : *list)
                fs::remove (file, ec);

        if (embed)
            fs::remove_all (sampleFolder, ec);
    };

    fs::create_directories (sampleFolder, ec);

    // With --embed the sample folder lies in the temporary directory, so creating it did not
    // create the target folder.
    if (! single)
        fs::create_directories (folder, ec);

    for (const auto& [use, name] : toWrite)
    {
        const auto file = (sampleFolder / name).string();

        if (! MSoundFontImport::writeWave (bank, use, file, error))
        {
            undo();
            reportError ("cannot write the sample \"" + file + "\": " + error);
            return 1;
        }

        samplesWritten.push_back (file);
    }

    for (const auto& m : made)
    {
        if (! MInstrumentWriter::write (m.doc, m.file.string(), error))
        {
            undo();
            reportError ("cannot write \"" + m.file.string() + "\": " + error);
            return 1;
        }

        instrumentsWritten.push_back (m.file.string());
    }

    // The zones' sourcePath points into this folder, so it may go only after the last instrument
    // is written.
    if (embed)
        fs::remove_all (sampleFolder, ec);

    printReport (report);
    std::cout << "imported " << made.size() << (made.size() == 1 ? " preset" : " presets") << " with " << toWrite.size()
              << " samples into " << (single ? target.string() : folder.string()) << std::endl;
    return 0;
}
} // namespace

int runImport (const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    std::string preset;
    bool embed = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // --preset takes the next argument with it, so its value is not mistaken for a path. As
        // the last argument it has no value and ends up as an unknown option. A lone "-" counts as
        // a path.
        if (argument == "--embed")
            embed = true;
        else if (argument == "--preset" && i + 1 < arguments.size())
            preset = arguments[++i];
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
    // Made absolute because parent_path() of a bare "Out.qrx" would be empty, and normalised so
    // that "." and ".." parts do not end up in the folders derived from it.
    const auto source = fs::absolute (paths[0], ec).lexically_normal();
    const auto target = fs::absolute (paths[1], ec).lexically_normal();

    if (isBank (source))
        return importBank (source, target, preset, embed);

    if (! preset.empty())
    {
        reportError ("--preset is for SoundFont banks (.sf2, .sf3)");
        return 2;
    }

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
            // The key is the full source path, so zones that play the same file get the same name,
            // while files of the same name in different folders get different ones.
            auto [known, added] = nameOf.emplace (zone.sourcePath, std::string());

            if (added)
            {
                // Without --embed writeSample produces a WAV file whatever the source is, hence
                // the .wav name. Embedded samples keep their own extension.
                known->second = uniqueName (zone.sourcePath, taken, ! embed);
                // Each sample is listed as an input so that importing into the library's own
                // folder cannot overwrite a file that is still to be read.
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

    // With --embed there is nothing to prepare: the zones still carry the sourcePath of the
    // original files.
    if (! embed)
    {
        fs::create_directories (sampleFolder, ec);

        for (const auto& [from, name] : nameOf)
        {
            const auto to = (sampleFolder / name).string();
            std::string why;

            if (! writeSample (from, to, why))
            {
                // The sample that failed is not in written yet, and a decode that broke off may
                // have left part of a file, so it is removed separately.
                fs::remove (to, ec);
                removeWritten();
                reportError ("cannot write the sample \"" + to + "\" from \"" + from + "\": " + why);
                return 1;
            }

            written.push_back (to);
        }
    }

    // Comes last, so an instrument that refers to outside samples appears only once all of them
    // are in place.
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
