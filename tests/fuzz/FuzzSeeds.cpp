// Writes the seed corpora of the fuzz targets with our own writers:
//   orvel_fuzz_seeds QRX_FOLDER WAVE_FOLDER
// WAV seeds are the variants of FuzzFixtures.h; instrument seeds embed some
// of them or name them the way the reader target lays them out beside its
// input.

#include "FuzzFixtures.h"

#include <MInstrumentWriter.h>

#include <iostream>

using namespace orvel;
namespace fs = std::filesystem;

namespace
{
// Set by main before instruments() runs, because zone() builds its source paths from it.
fs::path waveFolder;

// The two names serve different ends: sampleName is what the instrument calls the sample, wave is
// the file in waveFolder that supplies the record. They differ where a seed needs a name that does
// not match the file on disk.
MInstrumentDocument::Zone zone (const std::string& sampleName, const std::string& wave)
{
    MInstrumentDocument::Zone z;
    z.sampleName = sampleName;
    z.sourcePath = (waveFolder / wave).string();

    // A wave that cannot be read as a record still yields a zone, with a zeroed record, so the
    // seed is written all the same.
    if (! MInstrumentWriter::recordFromWave (z.sourcePath, z.record))
        z.record = MInstrumentDocument::zeroRecord();

    // Set after the record is filled, since both ways of filling it write to the same record.
    z.record.keyHigh = 127;
    z.record.velocityHigh = 127;
    return z;
}

MInstrumentDocument::Zone zone (const std::string& wave)
{
    return zone (wave, wave);
}

// Each setting is given together with its stored twin so that the two agree. Four voices and 256
// buffer frames match what the reader target starts from, which keeps each run cheap.
MInstrumentDocument smallInstrument (bool embedded, bool sixteenBit, bool streaming)
{
    MInstrumentDocument doc;
    doc.samplesEmbedded = embedded;
    doc.name = "Seed";
    doc.vendor = "Orvelsoft";
    doc.layoutXml = "<player/>";

    auto& s = doc.settings;
    s.voiceCount = s.storedVoiceCount = 4;
    s.streamBufferFrames = s.storedStreamBufferFrames = 256;
    s.samples16Bit = s.storedSamples16Bit = sixteenBit ? 1 : 0;
    s.diskStreaming = s.storedDiskStreaming = streaming ? 1 : 0;
    s.accentColour = 0xFF336699;
    return doc;
}

MInstrumentDocument::Group group (const std::string& name, bool active)
{
    MInstrumentDocument::Group g;
    g.name = name;
    g.record.active = active ? 1 : 0;
    return g;
}

std::vector<std::pair<std::string, MInstrumentDocument>> instruments()
{
    std::vector<std::pair<std::string, MInstrumentDocument>> docs;

    {
        // WAV files beside the instrument, in a folder, up a folder and absent.
        auto doc = smallInstrument (false, true, true);
        doc.extraText = "seed";
        // Just the eight signature bytes of a PNG, with no chunks after them.
        doc.image = { 0x89, 'P', 'N', 'G', 13, 10, 26, 10 };
        doc.reservedList = { "one", "two" };

        auto main = group ("Main", false);
        main.zones.push_back (zone ("stereo16.wav"));
        main.zones.push_back (zone ("Samples\\tone.wav", "stereo16.wav"));
        main.zones.push_back (zone ("loop.wav"));
        // This loop starts at frame 8, so a crossfade finds far fewer than 4000 frames ahead of
        // it. The longloop.wav zone below starts its loop at 4200 and has enough.
        main.zones.back().record.loopCrossfade = 1;
        main.zones.push_back (zone ("..\\mono8.wav", "mono8.wav"));
        // No wave variant bears this name, so the reader finds no file for it, while the record
        // still describes stereo16.wav.
        main.zones.push_back (zone ("missing.wav", "stereo16.wav"));
        auto alt = group ("Alt", true);
        alt.zones.push_back (zone ("everything.wav"));
        alt.zones.push_back (zone ("longloop.wav"));
        alt.zones.back().record.loopCrossfade = 1;
        alt.zones.push_back (zone ("stereo24.wav"));
        doc.groups = { main, alt };
        docs.emplace_back ("wav-files.qrx", doc);
    }

    {
        // 16-bit embedded data, one block shared by two zones, whole samples.
        auto doc = smallInstrument (true, true, false);
        auto g = group ("Embedded", false);
        g.zones.push_back (zone ("loop.wav"));
        g.zones.push_back (zone ("loop.wav"));
        // Limits the second zone to keys 60 to 127; the two zones then differ although they use
        // the same sample.
        g.zones.back().record.keyLow = 60;
        g.zones.push_back (zone ("mono24.wav"));
        g.zones.push_back (zone ("twoloops.wav"));
        // The second group has no zones, which gives the corpus a zone list of length zero.
        doc.groups = { g, group ("Empty", false) };
        docs.emplace_back ("embedded16.qrx", doc);
    }

    {
        // Float embedded data, streamed, with a crossfaded loop.
        auto doc = smallInstrument (true, false, true);
        auto g = group ("Float", true);
        g.zones.push_back (zone ("longloop.wav"));
        g.zones.back().record.loopCrossfade = 1;
        g.zones.push_back (zone ("stereo32.wav"));
        doc.groups = { g };
        docs.emplace_back ("embedded-float.qrx", doc);
    }

    {
        // An instrument without groups, its version set explicitly to 300.
        auto doc = smallInstrument (false, true, true);
        doc.version = 300;
        docs.emplace_back ("version300.qrx", doc);
    }

    return docs;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: orvel_fuzz_seeds QRX_FOLDER WAVE_FOLDER\n";
        return 2;
    }

    const fs::path qrxFolder = argv[1];
    // Made absolute so that the source paths kept in the zones do not depend on the current
    // directory.
    waveFolder = fs::absolute (argv[2]);
    fs::create_directories (qrxFolder);
    fs::create_directories (waveFolder);

    // The waves have to be on disk before instruments() is called: zone() reads each record from
    // them, and without the files would fall back to zeroed records.
    for (const auto& [name, wave] : test::waveVariants())
        if (! wave.write ((waveFolder / name).string()))
        {
            std::cerr << "orvel_fuzz_seeds: cannot write " << (waveFolder / name) << "\n";
            return 1;
        }

    // The whole list is built before the first instrument is written. A failed write ends the run
    // with the writer's own message and leaves earlier seeds in place.
    for (const auto& [name, doc] : instruments())
    {
        std::string error;

        if (! MInstrumentWriter::write (doc, (qrxFolder / name).string(), error))
        {
            std::cerr << "orvel_fuzz_seeds: " << name << ": " << error << "\n";
            return 1;
        }
    }

    return 0;
}
