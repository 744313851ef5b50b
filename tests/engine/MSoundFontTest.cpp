/*
 * Builds small SoundFont banks in memory, writes them to a temporary directory and checks what
 * reading, converting and playing them gives. Data runs from a TestSoundFont through
 * MSoundFont::read and MSoundFontImport::convert, which yields an instrument document and a list
 * of sample uses; writeWave then turns each use into a WAV file, and MInstrumentWriter saves the
 * document that names those files. Some tests compare fields and decoded frames with hand-worked
 * numbers, others render the imported instrument next to the same preset loaded straight from the
 * bank and demand equal output. The rest damage single bytes, records or Ogg pages and look for
 * the right reason, or for the bank still being usable.
 */
#include "../support/TestInstrument.h"
#include "../support/TestSoundFiles.h"
#include "../support/TestSoundFont.h"

#include <MSoundFont.h>
#include <MSoundFontImport.h>
#include <MWaveFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace orvel;
using namespace orvel::test;

namespace
{
using SF = MSoundFont;
using TSF = TestSoundFont;

// With the default arguments a frame's value is its own index, so an output level tells which
// sample position was read. The sum is formed in int and narrowed to 16 bits, so callers keep from
// + frames * step within that range.
std::vector<int16_t> ramp (int frames, int16_t from = 0, int16_t step = 1)
{
    std::vector<int16_t> data;

    for (int i = 0; i < frames; ++i)
        data.push_back ((int16_t) (from + i * step));

    return data;
}

/** A bank of two presets over three instruments: global zones on both
    levels, ranges that intersect, offsets, a loop and a stereo pair. */
TSF testBank()
{
    TSF bank;
    // After the data come loop start, loop end, rate, root key, correction in cents, linked sample
    // and sample type. Left and Right name each other by index, 2 and 1, and their types 4 and 2
    // say which side each holds. Changing the order of this list therefore means changing those
    // links and every sampleID below.
    bank.samples = {
        { "Ramp", ramp (1000), 100, 600, 22050, 57, -7, 0, 1 },
        { "Left", ramp (300, 1000), 0, 0, 44100, 60, 0, 2, 4 },
        { "Right", ramp (300, -1000, -1), 0, 0, 44100, 60, 0, 1, 2 },
    };

    // The first zone of "Keys" has no sampleID, which makes it the global zone whose values the
    // later zones inherit. Times are in timecents, where 0 is 1 s and each 1200 doubles it, and
    // levels are in centibels.
    bank.instruments = {
        { "Keys",
            {
                // Global: attenuation 6 dB, decay 1 s, release 0.5 s, loop.
                { TSF::value (SF::initialAttenuation, 60), TSF::value (SF::decayVolEnv, 0),
                    TSF::value (SF::releaseVolEnv, -1200), TSF::value (SF::sampleModes, 1) },
                { TSF::range (SF::keyRange, 40, 80), TSF::value (SF::coarseTune, 2),
                    TSF::value (SF::startAddrsOffset, 10), TSF::value (SF::endAddrsOffset, -100),
                    TSF::value (SF::startloopAddrsOffset, 5), TSF::value (SF::attackVolEnv, 1200),
                    TSF::value (SF::holdVolEnv, -1200), TSF::value (SF::sustainVolEnv, 200), TSF::value (SF::pan, -250),
                    TSF::value (SF::exclusiveClass, 3), TSF::value (SF::initialFilterFc, 5000),
                    TSF::value (SF::sampleID, 0) },
                // Outside the preset's keys: never sounds.
                { TSF::range (SF::keyRange, 100, 127), TSF::value (SF::sampleID, 0) },
            } },
        { "Stereo",
            {
                { TSF::value (SF::overridingRootKey, 72), TSF::value (SF::pan, -500), TSF::value (SF::sampleID, 1) },
                { TSF::value (SF::overridingRootKey, 72), TSF::value (SF::pan, 500), TSF::value (SF::sampleID, 2) },
            } },
    };

    // The numbers after each name are program, then bank. "Stereo Pad" at bank 8 is listed first
    // on purpose, so that a reader that kept the file's order would be caught. The instrument
    // generator is an index into the list above.
    bank.presets = {
        { "Stereo Pad", 5, 8, { { TSF::value (SF::instrument, 1) } } },
        { "Grand", 0, 0,
            {
                // Global: preset values add to the instrument's.
                { TSF::value (SF::initialAttenuation, 30), TSF::value (SF::fineTune, 10) },
                { TSF::range (SF::keyRange, 60, 90), TSF::range (SF::velRange, 20, 100),
                    TSF::value (SF::sampleModes, 0), TSF::value (SF::instrument, 0) },
            } },
    };

    return bank;
}

std::string writeBank (TempDir& dir, const TSF& bank, const std::string& name = "bank.sf2")
{
    writeFile (dir.path (name), bank.bytes());
    return dir.path (name);
}
} // namespace

TEST (MSoundFontTest, combinesPresetAndInstrumentZonesAsTheFormatSays)
{
    TempDir dir;
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (writeBank (dir, testBank()), error)) << error;

    EXPECT_EQ (bank.bankName, "Test Bank");
    ASSERT_EQ (bank.presets.size(), 2u);
    EXPECT_EQ (bank.presets[0].name, "Grand"); // bank 0 before bank 8
    // The bank comes first here and the program second, the reverse of the order in testBank. The
    // result is an index into the sorted presets, and -1 means there is none.
    EXPECT_EQ (bank.findPreset (8, 5), 1);
    EXPECT_EQ (bank.findPreset (8, 6), -1);

    std::vector<std::pair<std::string, int>> unused;
    const auto zones = bank.zonesOf (0, &unused);
    // The surviving zone's keys are the overlap of the instrument's 40 to 80 with the preset's 60
    // to 90, so 60 to 80. The instrument's other zone, 100 to 127, shares no key with the preset.
    // The instrument sets no velocity range, so the preset's 20 to 100 stands alone.
    ASSERT_EQ (zones.size(), 1u) << "the zone above the preset's keys is left out";
    const auto& z = zones[0];
    EXPECT_EQ (z.keyLow, 60);
    EXPECT_EQ (z.keyHigh, 80);
    EXPECT_EQ (z.velocityLow, 20);
    EXPECT_EQ (z.velocityHigh, 100);
    EXPECT_EQ (z.values[SF::initialAttenuation], 90) << "instrument global 60 + preset global 30";
    EXPECT_EQ (z.values[SF::fineTune], 10);
    EXPECT_EQ (z.values[SF::coarseTune], 2);
    EXPECT_EQ (z.values[SF::sampleModes], 1) << "sampleModes is the instrument's alone";
    EXPECT_EQ (z.values[SF::releaseVolEnv], -1200);
    EXPECT_EQ (z.values[SF::delayVolEnv], -12000) << "a default";
    ASSERT_EQ (unused.size(), 1u);
    EXPECT_EQ (unused[0].first, "initialFilterFc");

    std::vector<MSoundFontImport::SampleUse> uses;
    MSoundFontImport::Report report;
    MInstrumentDocument doc;
    ASSERT_TRUE (MSoundFontImport::convert (bank, 0, doc, uses, report, error)) << error;
    EXPECT_EQ (doc.name, "Grand");
    EXPECT_EQ (doc.vendor, "Test Bank");
    ASSERT_EQ (doc.groups.size(), 1u);
    ASSERT_EQ (doc.groups[0].zones.size(), 1u);
    const auto& r = doc.groups[0].zones[0].record;
    // "Keys" has no overridingRootKey, so the root is the one in the sample's header. The tuning
    // is in cents: two semitones of coarse tune give 200, the preset's global zone adds 10 and the
    // sample's correction takes 7, which makes 203.
    EXPECT_EQ (r.rootKey, 57);
    EXPECT_FLOAT_EQ (r.fineTune, 200.0f + 10.0f - 7.0f) << "coarse, fine and the sample's correction";
    EXPECT_EQ (r.sampleStart, 10u);
    // sampleEnd is inclusive while the bank's end is one past the last point: 1000 - 100 = 900, so
    // the last frame is 899. loopEnd keeps the exclusive form, so the two must not be treated
    // alike. The loop start is 100 plus its offset of 5.
    EXPECT_EQ (r.sampleEnd, 899u) << "end offset -100 from 1000 points, last frame";
    EXPECT_EQ (r.playbackMode, 2);
    EXPECT_EQ (r.loopStart, 105u);
    EXPECT_EQ (r.loopEnd, 600u) << "the loop end is one past its last point, as here";
    // The summed 90 centibels become -9 dB. Pan runs from -500 to 500 in the bank and from -1 to 1
    // in the record, so -250 becomes -0.5.
    EXPECT_FLOAT_EQ (r.gain, -9.0f);
    EXPECT_FLOAT_EQ (r.pan, -0.5f);
    EXPECT_EQ (r.exclusiveGroup, 3);
    // Record times are in milliseconds: 1200 timecents is 2 s, so 2000, and the global zone's
    // release of -1200 is 0.5 s, so 500.
    EXPECT_FLOAT_EQ (r.attack, 2000.0f);
    // The bank holds for 0.5 s and then falls 100 dB per second, so it is 50 dB down after 1 s.
    // The record has one exponential decay with a time constant, and a fall of 50 dB takes
    // ln(10^2.5), about 5.76, time constants. 1000 ms / 5.76 gives about 173.7 ms, the same as
    // 2000 / ln(10^5).
    EXPECT_NEAR (r.decay, 2000.0f / std::log (1.0e5f), 0.01f) << "50 dB down where the bank is, at 1 s";
    EXPECT_FLOAT_EQ (r.release, 500.0f);
    EXPECT_FLOAT_EQ (r.sustain, -20.0f);
    EXPECT_EQ (report.ignored["initialFilterFc"], 1);
    EXPECT_EQ (report.approximated["holdVolEnv (no hold stage: a slower decay)"], 1);

    // The linked pair is one stereo zone at the overriding root key.
    uses.clear();
    // Index 1 is "Stereo Pad", since the presets were sorted by bank. Its two instrument zones are
    // panned hard left and right; once they are merged the two channels carry that placement, so
    // the zone's own pan has to come out as 0.
    ASSERT_TRUE (MSoundFontImport::convert (bank, 1, doc, uses, report, error)) << error;
    ASSERT_EQ (doc.groups[0].zones.size(), 1u);
    ASSERT_EQ (uses.size(), 1u);
    EXPECT_EQ (uses[0].left, 1);
    EXPECT_EQ (uses[0].right, 2);
    EXPECT_EQ (doc.groups[0].zones[0].record.rootKey, 72);
    EXPECT_FLOAT_EQ (doc.groups[0].zones[0].record.pan, 0.0f);
}

TEST (MSoundFontTest, writesSamplesExactlyAndTheImportPlaysInTune)
{
    TestInstrument play;
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (writeBank (play.dir, testBank()), error)) << error;

    // The stereo pair, interleaved, value for value.
    ASSERT_TRUE (MSoundFontImport::writeWave (bank, { 1, 2 }, play.dir.path ("pair.wav"), error)) << error;
    MWaveFile pair;
    ASSERT_TRUE (pair.open (play.dir.path ("pair.wav"), nullptr, 0));
    ASSERT_EQ (pair.channelCount(), 2);
    ASSERT_EQ (pair.lengthInFrames(), 300u);
    std::vector<int16_t> frames (600);
    ASSERT_EQ (pair.readInt16 (frames.data(), 300), 300u);

    // Even indexes hold the left side and odd ones the right. At frame 296, the last one looked
    // at, they are 1296 and -1296, so swapped sides, a shift by one frame or any rescaling would
    // show.
    for (int f = 0; f < 300; f += 37)
    {
        EXPECT_EQ (frames[(size_t) f * 2], 1000 + f);
        EXPECT_EQ (frames[(size_t) f * 2 + 1], -1000 - f);
    }

    // Three keys above its root, two semitones of coarse tune and the
    // corrections, at the sample's own rate: 22050 Hz at 44100 Hz is half
    // speed, then 503 cents up.
    MInstrumentDocument doc;
    std::vector<MSoundFontImport::SampleUse> uses;
    MSoundFontImport::Report report;
    ASSERT_TRUE (MSoundFontImport::convert (bank, 0, doc, uses, report, error));
    ASSERT_TRUE (MSoundFontImport::writeWave (bank, uses[0], play.dir.path ("ramp.wav"), error));
    auto& zone = doc.groups[0].zones[0];
    // The converted zone carries only a placeholder name for its sample, so the path of the
    // written file has to be filled in before the document is saved.
    zone.sampleName = play.dir.path ("ramp.wav");
    // The envelope is flattened and velocity ignored so that the output is the ramp times a
    // constant gain. An attack or a decay would bend the slope measured below.
    zone.record.attack = zone.record.decay = zone.record.sustain = 0.0f;
    zone.record.ignoreVelocity = 1;
    ASSERT_TRUE (MInstrumentWriter::write (doc, play.dir.path ("grand.qrx"), error)) << error;
    ASSERT_TRUE (play.instrument.loadInstrument (play.dir.path ("grand.qrx"))) << play.instrument.lastLoadError();
    play.instrument.setSampleRate (44100.0f);

    play.noteOn (0, 60, 90);
    const auto out = play.render (64)[0];
    // Key 60 is three semitones above root 57, so 300 + 203 = 503 cents. 2^(503/1200) is about
    // 1.337, and half of that is about 0.669 sample frames per output frame.
    const double expected = 0.5 * std::exp2 (503.0 / 1200.0);

    // A ramp from frame 10: the first output is 10 ramp steps.
    const double unit = out[0] / 10.0;
    // Output n is gain * (10 + n * speed), so out[0] / 10 is the gain, and dividing the step by it
    // leaves the speed whatever the gain is. By output 40 the read position is near frame 37, well
    // before the loop start at 105.
    const double step = (out[40] - out[20]) / 20.0;
    EXPECT_NEAR (step / unit, expected, 0.002);
}

TEST (MSoundFontTest, banksThatLieFailWithAReason)
{
    TempDir dir;
    const auto good = testBank().bytes();

    // One sample: the sample headers are the last chunk, so a smaller size
    // leaves only the terminal record's zeros behind it.
    TSF one;
    // With one sample the header chunk holds two 46-byte records, 92 bytes in all. The sizes tried
    // below follow from that: 91 does not divide by 46, and 46 leaves room for a single record.
    one.samples = { { "Ramp", ramp (100) } };
    one.instruments = { { "Keys", { { TSF::value (SF::sampleID, 0) } } } };
    one.presets = { { "Grand", 0, 0, { { TSF::value (SF::instrument, 0) } } } };
    const auto small = one.bytes();

    // Returns a fresh copy for each case, so the cases don't affect one another. The offset counts
    // from the chunk's id: 0 is the id itself, 4 the size field and 8 the first byte of the data.
    // Four little-endian bytes are always written, so a patch aimed at a 16-bit index also clears
    // the 16-bit field after it.
    auto patched = [&good, &small] (const char* id, size_t offset, uint32_t value)
    {
        auto bytes = std::strcmp (id, "shdr") == 0 ? small : good;
        const size_t at = TSF::find (bytes, id) + offset;

        for (int i = 0; i < 4; ++i)
            bytes[at + (size_t) i] = (uint8_t) (value >> (8 * i));

        return bytes;
    };

    // Each lie once; offsets are into the chunk found by its id.
    const std::pair<const char*, wave::Bytes> cases[] = {
        { "not a SoundFont", wave::Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E' } },
        { "runs past the end of its list", patched ("phdr", 4, 0x7FFFFFF0) }, // a chunk size
        { "not a whole number of records", patched ("shdr", 4, 91) },
        { "with a terminal one", patched ("shdr", 4, 46) },            // the terminal record left out
        { "zone lists point outside", patched ("pbag", 8, 0xFFFF) },   // a bag's generator index
        { "outside the zone list", patched ("phdr", 8 + 24, 0x7FFF) }, // a preset's first bag
        { "no \"shdr\"", patched ("shdr", 0, 0x78787878) },            // the chunk renamed
        { "runs past the end of the file", wave::Bytes (good.begin(), good.begin() + (long) good.size() / 2) },
    };

    // The first part of a case is a piece of the message expected, not just a label: a bank
    // refused for some other reason fails the test too.
    for (const auto& [expected, bytes] : cases)
    {
        writeFile (dir.path ("bad.sf2"), bytes);
        MSoundFont bank;
        std::string error;
        EXPECT_FALSE (bank.read (dir.path ("bad.sf2"), error)) << expected;
        EXPECT_NE (error.find (expected), std::string::npos) << expected << " gave: " << error;
    }

    // A sample header past the data or a loop outside its sample plays
    // nothing or no loop; the bank still reads.
    auto lying = testBank();
    // The sample has only 1000 frames, so this loop runs outside it. Reading is expected to drop
    // the loop and keep the sample.
    lying.samples[0].loopEnd = 5000;
    auto bytes = lying.bytes();
    const size_t shdr = TSF::find (bytes, "shdr") + 8;
    // 46 steps over the first record, 24 reaches the end field behind the 20-byte name and the
    // 4-byte start, and 1 picks that field's second byte. The end becomes at least 0x7F00 = 32512
    // points, while the three samples together have 1600.
    bytes[shdr + 46 + 24 + 1] = 0x7F; // the second sample's end, far past the data
    writeFile (dir.path ("lying.sf2"), bytes);
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (dir.path ("lying.sf2"), error)) << error;
    EXPECT_EQ (bank.samples[0].loopEnd, 0u);
    EXPECT_EQ (bank.samples[1].end, 0u);
    EXPECT_EQ (bank.zonesOf (1).size(), 1u) << "only the right half of the pair is left";
}

TEST (MSoundFontTest, aPresetLoadedFromTheBankSoundsAsItsImport)
{
    TempDir dir;
    const auto path = writeBank (dir, testBank());
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (path, error));

    // The import: WAV files and an instrument file naming them.
    for (const auto& [bankNumber, program] : { std::pair { 0, 0 }, std::pair { 8, 5 } })
    {
        MInstrumentDocument doc;
        std::vector<MSoundFontImport::SampleUse> uses;
        MSoundFontImport::Report report;
        ASSERT_TRUE (
            MSoundFontImport::convert (bank, (size_t) bank.findPreset (bankNumber, program), doc, uses, report, error));

        for (auto& zone : doc.groups[0].zones)
        {
            // The placeholder name is one character followed by an index into uses, so the number
            // after the first character finds the sample to write.
            const auto& use = uses[(size_t) std::stoi (zone.sampleName.substr (1))];
            zone.sampleName = dir.path (MSoundFontImport::fileNameFor (bank, use));
            ASSERT_TRUE (MSoundFontImport::writeWave (bank, use, zone.sampleName, error)) << error;
        }

        ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("imported.qrx"), error)) << error;

        TestInstrument direct, imported;
        const auto preset = MSoundFontImport::presetPath (path, bankNumber, program);
        ASSERT_TRUE (MInstrument::isBankPreset (preset));
        ASSERT_TRUE (direct.instrument.loadInstrument (preset)) << direct.instrument.lastLoadError();
        ASSERT_TRUE (imported.instrument.loadInstrument (dir.path ("imported.qrx")));
        EXPECT_EQ (direct.instrument.name, imported.instrument.name);

        for (auto* play : { &direct, &imported })
        {
            // Both instruments get the same settings and the same notes in the same order, because
            // the blocks are compared for exact equality, not within a tolerance. Both notes lie
            // inside the first preset's 60 to 80 keys and 20 to 100 velocities.
            play->instrument.setSampleRate (44100.0f);
            play->instrument.setNonRealtime (true);
            play->noteOn (0, 64, 90);
            play->noteOn (0, 70, 50, 100);
        }

        for (int block = 0; block < 30; ++block)
        {
            // Only key 64 is let go, 2560 frames in. From there the comparison covers a releasing
            // voice and a held one together, over the remaining 20 blocks.
            if (block == 10)
                for (auto* play : { &direct, &imported })
                    play->noteOff (0, 64);

            ASSERT_EQ (direct.render (256), imported.render (256))
                << bankNumber << ":" << program << " block " << block;
        }
    }

    // Paths that name no preset of a bank, and a preset the bank lacks.
    for (const char* text : { "x.sf2", "x.qrx#0:1", "x.sf2#a:1", "x.sf2#0:", "x.sf2#:3", "x.sf2#0:1:2" })
        EXPECT_FALSE (MInstrument::isBankPreset (text)) << text;

    // This path is well formed and its bank can be read, so the failure comes from looking up the
    // preset while loading. The message has to name bank and program.
    MInstrument instrument;
    EXPECT_FALSE (instrument.loadInstrument (MSoundFontImport::presetPath (path, 3, 3)));
    EXPECT_NE (instrument.lastLoadError().find ("has no preset 3:3"), std::string::npos) << instrument.lastLoadError();
}

namespace
{
/** A sine of period frames per cycle at level. */
std::vector<float> sine (int frames, double period, float level = 0.5f)
{
    // The phase is 0 at frame 0, which deviation relies on when it works out the expected value
    // from the frame number alone.
    std::vector<float> values;

    for (int i = 0; i < frames; ++i)
        values.push_back (level * (float) std::sin (2.0 * M_PI * i / period));

    return values;
}

/** An Ogg Vorbis stream, as SF3 banks hold them. */
std::vector<uint8_t> oggStream (TempDir& dir, const std::vector<float>& values, int rate, int channels = 1)
{
    // Every call writes the same file name, so the bytes are read back at once and the caller
    // keeps them, not the path.
    const auto path = dir.path ("stream.ogg");
    EXPECT_TRUE (writeSoundFile (path, SF_FORMAT_OGG | SF_FORMAT_VORBIS, channels, values, rate, 0.8));
    return readFile (path);
}

/** Where each Ogg page of a stream starts. */
std::vector<size_t> oggPages (const std::vector<uint8_t>& stream)
{
    std::vector<size_t> pages;

    for (size_t at = 0; at + 27 <= stream.size();)
    {
        pages.push_back (at);
        // An Ogg page has a 27-byte fixed header whose last byte counts the segments, then one
        // length byte per segment, then the data. A page with two segments of 255 and 40 bytes
        // takes 27 + 2 + 295 = 324 bytes. The walk trusts these lengths, so it is meant for a
        // whole stream and not for a damaged one.
        size_t bytes = 27 + stream[at + 26];

        for (size_t s = 0; s < stream[at + 26]; ++s)
            bytes += stream[at + 27 + s];

        at += bytes;
    }

    return pages;
}

/** The rising zero crossings' mean distance in frames, interpolated. */
double periodOf (const std::vector<float>& out, size_t from)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (size_t i = from + 1; i < out.size(); ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
        {
            // A straight line between the two samples places the crossing: from -0.1 to 0.3 it
            // lies 0.25 of a frame after the first. Positions can't be negative, so -1 in first
            // safely means that no crossing has been seen yet.
            last = (double) (i - 1) + out[i - 1] / (out[i - 1] - out[i]);
            first = first < 0.0 ? last : first;
            ++crossings;
        }

    // n crossings enclose n - 1 periods. With fewer than two there is nothing to measure and the
    // result is 0, which also makes silence fail a check against 100.
    return crossings > 1 ? (last - first) / (crossings - 1) : 0.0;
}

/** An SF3 bank: "Left" and "Right", a linked pair of 100000 frames at
    44100 Hz, longer than a stream buffer (preset 0:1); after them (so that
    a loop taken from the bytes' start shows), "Sine", 30000 frames of a
    100-frame period in a 22050 Hz stream whose header says 44100, looped
    over [10000, 20000) and played from frame 100 (preset 0:0). */
TSF sf3Bank (TempDir& dir)
{
    // The right side is the left one inverted, so a pair with its sides swapped, or with one
    // stream used twice, differs in sign.
    auto negated = sine (100000, 200.0);

    for (auto& v : negated)
        v = -v;

    TSF bank;
    // The plain data stays empty and the last field holds the encoded stream instead. Loop points
    // of such a sample count decoded frames, not bytes, and the links are again indexes into this
    // list.
    bank.samples = {
        { "Left", {}, 0, 0, 44100, 60, 0, 1, 4, oggStream (dir, sine (100000, 200.0), 44100) },
        { "Right", {}, 0, 0, 44100, 60, 0, 0, 2, oggStream (dir, negated, 44100) },
        { "Sine", {}, 10000, 20000, 44100, 60, 0, 0, 1, oggStream (dir, sine (30000, 100.0), 22050) },
    };
    bank.instruments = {
        { "Looped",
            { { TSF::value (SF::sampleModes, 1), TSF::value (SF::startAddrsOffset, 100),
                TSF::value (SF::sampleID, 2) } } },
        { "Pair", { { TSF::value (SF::sampleID, 0) }, { TSF::value (SF::sampleID, 1) } } },
    };
    bank.presets = {
        { "Looped", 0, 0, { { TSF::value (SF::instrument, 0) } } },
        { "Pair", 1, 0, { { TSF::value (SF::instrument, 1) } } },
    };
    return bank;
}

/** The largest difference between values read and a sine, in full scale. */
float deviation (const std::vector<int16_t>& values, int channels, int channel, double period, float level)
{
    float worst = 0.0f;

    // A negative level stands for the inverted side. Because the phase is fixed, this also catches
    // a shift in time: one frame off at a period of 100 and level 0.5 is an error of about 0.031,
    // three times the 0.01 the tests allow.
    for (size_t f = 0; f < values.size() / (size_t) channels; ++f)
    {
        const float expected = level * (float) std::sin (2.0 * M_PI * (double) f / period);
        worst = std::max (worst, std::abs (values[f * (size_t) channels + (size_t) channel] / 32768.0f - expected));
    }

    return worst;
}
} // namespace

TEST (MSoundFontTest, sf3SamplesDecodeAndImportAtTheirStreamsRateAndLength)
{
    TestInstrument play;
    const auto path = writeBank (play.dir, sf3Bank (play.dir), "bank.sf3");
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (path, error)) << error;
    ASSERT_TRUE (bank.samples[2].isCompressed());
    // The start is where the stream's bytes begin, and it is above 0 only because two streams lie
    // before this one. A loop wrongly made relative to that position would give other numbers in
    // the next two checks.
    EXPECT_GT (bank.samples[2].start, 0u);
    EXPECT_EQ (bank.samples[2].loopStart, 10000u) << "loops stay relative to the decoded sample";
    EXPECT_EQ (bank.samples[2].loopEnd, 20000u);

    MInstrumentDocument doc;
    std::vector<MSoundFontImport::SampleUse> uses;
    MSoundFontImport::Report report;
    ASSERT_TRUE (MSoundFontImport::convert (bank, 0, doc, uses, report, error)) << error;
    const auto& r = doc.groups[0].zones[0].record;
    EXPECT_EQ (r.sampleStart, 100u);
    EXPECT_EQ (r.sampleEnd, 29999u) << "the end is the decoded length, not the stream's bytes";
    EXPECT_EQ (r.playbackMode, 2);
    EXPECT_EQ (r.loopStart, 10000u);
    EXPECT_EQ (r.loopEnd, 20000u);
    EXPECT_TRUE (report.ignored.empty());
    EXPECT_EQ (report.approximated.size(), 1u) << "the header's rate differs from the stream's";

    // Written as decoded, in place: Vorbis keeps a clean sine within 1 %.
    ASSERT_TRUE (MSoundFontImport::writeWave (bank, uses[0], play.dir.path ("sine.wav"), error)) << error;
    MWaveFile sineWave;
    ASSERT_TRUE (sineWave.open (play.dir.path ("sine.wav"), nullptr, 0));
    EXPECT_EQ (sineWave.sampleRate(), 22050);
    ASSERT_EQ (sineWave.lengthInFrames(), 30000u);
    std::vector<int16_t> values (30000);
    ASSERT_EQ (sineWave.readInt16 (values.data(), 30000), 30000u);
    EXPECT_LT (deviation (values, 1, 0, 100.0, 0.5f), 0.01f);

    // The pair is one stereo zone, each side its own stream.
    MInstrumentDocument pairDoc;
    std::vector<MSoundFontImport::SampleUse> pairUses;
    ASSERT_TRUE (MSoundFontImport::convert (bank, 1, pairDoc, pairUses, report, error)) << error;
    ASSERT_EQ (pairDoc.groups[0].zones.size(), 1u);
    ASSERT_EQ (pairUses.size(), 1u);
    EXPECT_EQ (pairUses[0].left, 0);
    EXPECT_EQ (pairUses[0].right, 1);
    EXPECT_EQ (pairDoc.groups[0].zones[0].record.sampleEnd, 99999u);
    ASSERT_TRUE (MSoundFontImport::writeWave (bank, pairUses[0], play.dir.path ("pair.wav"), error)) << error;
    MWaveFile pair;
    ASSERT_TRUE (pair.open (play.dir.path ("pair.wav"), nullptr, 0));
    ASSERT_EQ (pair.channelCount(), 2);
    ASSERT_EQ (pair.lengthInFrames(), 100000u);
    // 100000 frames of two channels need 200000 values, while readInt16 is asked for frames.
    values.assign (200000, 0);
    ASSERT_EQ (pair.readInt16 (values.data(), 100000), 100000u);
    EXPECT_LT (deviation (values, 2, 0, 200.0, 0.5f), 0.01f);
    EXPECT_LT (deviation (values, 2, 1, 200.0, -0.5f), 0.01f);

    // An octave up from a 22050 Hz stream plays a frame per output frame:
    // the 100-frame period (at the header's 44100 Hz it would be 50). The
    // loop keeps it sounding past the sample's end.
    auto& zone = doc.groups[0].zones[0];
    zone.sampleName = play.dir.path ("sine.wav");
    ASSERT_TRUE (MInstrumentWriter::write (doc, play.dir.path ("looped.qrx"), error)) << error;
    ASSERT_TRUE (play.instrument.loadInstrument (play.dir.path ("looped.qrx"))) << play.instrument.lastLoadError();
    play.instrument.setSampleRate (44100.0f);
    play.noteOn (0, 72, 127);
    std::vector<float> out;

    for (int block = 0; block < 100; ++block)
    {
        const auto left = play.render (512)[0];
        out.insert (out.end(), left.begin(), left.end());
    }

    // The first 1024 frames are skipped to leave out the note's start. This stretch ends near
    // sample frame 8292, before the loop, so it measures the pitch alone. The last 4096 frames
    // hold a jump from 20000 back to 10000, at output 49900; the loop is exactly 100 periods long,
    // so the jump leaves the measured period unchanged.
    EXPECT_NEAR (periodOf (std::vector<float> (out.begin(), out.begin() + 8192), 1024), 100.0, 0.01);
    const std::vector<float> late (out.end() - 4096, out.end());
    EXPECT_NEAR (periodOf (late, 0), 100.0, 0.01) << "looped: 51200 frames in, past the sample's 29900";
    // The period says nothing of loudness, so the level is checked too: a voice that had almost
    // died away could still measure 100.
    EXPECT_GT (*std::max_element (late.begin(), late.end()), 0.1f);
}

TEST (MSoundFontTest, anSf3PresetLoadedFromTheBankSoundsAsItsImport)
{
    TempDir dir;
    const auto path = writeBank (dir, sf3Bank (dir), "bank.sf3");
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (path, error));

    for (const int program : { 0, 1 })
    {
        MInstrumentDocument doc;
        std::vector<MSoundFontImport::SampleUse> uses;
        MSoundFontImport::Report report;
        ASSERT_TRUE (MSoundFontImport::convert (bank, (size_t) bank.findPreset (0, program), doc, uses, report, error));

        for (auto& zone : doc.groups[0].zones)
        {
            const auto& use = uses[(size_t) std::stoi (zone.sampleName.substr (1))];
            zone.sampleName = dir.path (MSoundFontImport::fileNameFor (bank, use));
            ASSERT_TRUE (MSoundFontImport::writeWave (bank, use, zone.sampleName, error)) << error;
        }

        ASSERT_TRUE (MInstrumentWriter::write (doc, dir.path ("imported.qrx"), error)) << error;

        // The pair is longer than a stream buffer: its voice refills, and
        // the bank's sample decodes again for that.
        TestInstrument direct, imported;
        ASSERT_TRUE (direct.instrument.loadInstrument (MSoundFontImport::presetPath (path, 0, program)))
            << direct.instrument.lastLoadError();
        ASSERT_TRUE (imported.instrument.loadInstrument (dir.path ("imported.qrx")));

        for (auto* play : { &direct, &imported })
        {
            play->instrument.setSampleRate (44100.0f);
            play->instrument.setNonRealtime (true);
            play->noteOn (0, 60, 100);
        }

        // Two silent instruments would compare equal in every block, so at least one block has to
        // be heard for the test to mean anything.
        bool sounded = false;

        // 240 blocks are 122880 frames. The pair, played at its root key and own rate, ends after
        // 100000, so the comparison covers its refills, its end and the silence after it; the
        // looped preset sounds throughout.
        for (int block = 0; block < 240; ++block)
        {
            const auto a = direct.render (512), b = imported.render (512);
            ASSERT_EQ (a, b) << "program " << program << " block " << block;
            sounded = sounded || *std::max_element (a[0].begin(), a[0].end()) > 0.1f;
        }

        EXPECT_TRUE (sounded) << program;
    }
}

TEST (MSoundFontTest, sf3SamplesThatDoNotDecodeAreLeftOutWithTheReason)
{
    TempDir dir;

    // Noise, so that its sound takes several pages.
    std::vector<float> noise;
    // The fixed seed gives the same noise, and so the same damaged streams, on each run. The
    // unsigned product wraps on purpose, and the upper 24 bits are scaled to the range from -0.5
    // up to but not including 0.5: the first value is about -0.264.
    uint32_t seed = 1;

    for (int i = 0; i < 44100; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        noise.push_back ((float) (seed >> 8) / (float) (1u << 24) - 0.5f);
    }

    const auto good = oggStream (dir, noise, 44100);
    const auto pages = oggPages (good);
    // The case that removes the last page but one needs that page to hold sound. With three pages
    // it would be a header page, and the stream would fail for another reason.
    ASSERT_GE (pages.size(), 4u) << "two header pages and two of sound at least";

    auto withoutPage = [&good, &pages] (size_t page)
    {
        auto bytes = good;
        // A page reaches to the start of the next one, or to the end of the stream if it is the
        // last. Whole pages are cut out so that what remains still splits cleanly into pages.
        const size_t end = page + 1 < pages.size() ? pages[page + 1] : good.size();
        bytes.erase (bytes.begin() + (long) pages[page], bytes.begin() + (long) end);
        return bytes;
    };

    auto claiming = [&good, &pages] (uint64_t frames)
    {
        auto bytes = good;

        // Bytes 6 to 13 of a page header are its granule position, little-endian, which on a
        // Vorbis stream's last page gives the total number of frames. Only this claim changes, not
        // the sound: 2^27 + 1 = 134217729 is one frame over the limit named in the message.
        for (int i = 0; i < 8; ++i)
            bytes[pages.back() + 6 + (size_t) i] = (uint8_t) (frames >> (8 * i));

        return bytes;
    };

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        { "not an Ogg stream", std::vector<uint8_t> (4000, 0x5A) },
        { "cut short", std::vector<uint8_t> (good.begin(), good.begin() + (long) good.size() / 2) },
        { "cut short", withoutPage (pages.size() - 1) },  // ends on a whole page, not the last
        { "decodes to", withoutPage (pages.size() - 2) }, // a page of sound lost
        { "2 channels", oggStream (dir, sine (2000, 100.0), 44100, 2) },
        { "no frames", oggStream (dir, {}, 44100) },
        { "at most 134217728", claiming ((uint64_t (1) << 27) + 1) },
    };

    for (const auto& [expected, stream] : cases)
    {
        // A good sample below middle C, the damaged one from it up.
        TSF made;
        // The damaged sample is always index 1, which is what { 1, -1 } refers to below; the -1
        // says that there is no right side.
        made.samples = {
            { "Good", {}, 0, 0, 44100, 60, 0, 0, 1, good },
            { "Damaged", {}, 0, 0, 44100, 60, 0, 0, 1, stream },
        };
        made.instruments = { { "Keys",
            { { TSF::range (SF::keyRange, 0, 59), TSF::value (SF::sampleID, 0) },
                { TSF::range (SF::keyRange, 60, 127), TSF::value (SF::sampleID, 1) } } } };
        made.presets = { { "Keys", 0, 0, { { TSF::value (SF::instrument, 0) } } } };
        const auto path = writeBank (dir, made, "damaged.sf3");

        MSoundFont bank;
        std::string error;
        // Reading has to succeed even with a bad stream, since the damage only shows once the
        // sample is decoded. One bad sample must not cost the user the whole bank.
        ASSERT_TRUE (bank.read (path, error)) << error;
        MInstrumentDocument doc;
        std::vector<MSoundFontImport::SampleUse> uses;
        MSoundFontImport::Report report;
        ASSERT_TRUE (MSoundFontImport::convert (bank, 0, doc, uses, report, error)) << expected;
        EXPECT_EQ (doc.groups[0].zones.size(), 1u) << expected;
        // Exactly one entry is expected, so the good sample must add no complaint, and the entry
        // must name the sample as well as the reason.
        ASSERT_EQ (report.ignored.size(), 1u) << expected;
        const auto& [line, count] = *report.ignored.begin();
        EXPECT_NE (line.find ("\"Damaged\""), std::string::npos) << line;
        EXPECT_NE (line.find (expected), std::string::npos) << line;

        // Asked for directly, it refuses with the same reason.
        EXPECT_FALSE (MSoundFontImport::writeWave (bank, { 1, -1 }, dir.path ("damaged.wav"), error)) << expected;
        EXPECT_NE (error.find (expected), std::string::npos) << error;
        // Creating the source reports nothing by itself; the refusal comes when it is opened.
        const auto source = MSoundFontImport::makeSource (bank, { 1, -1 });
        EXPECT_FALSE (source->open (source->path(), nullptr, 0)) << expected;

        // The preset loads with the good zone alone.
        MInstrument instrument;
        ASSERT_TRUE (instrument.loadInstrument (MSoundFontImport::presetPath (path, 0, 0))) << expected;
        EXPECT_EQ (instrument.groupAt (0)->zones.size(), 1u) << expected;
    }

    // A byte range past the data plays nothing and is no zone, as for a
    // plain sample; a loop is kept whatever its frames (only decoding tells).
    TSF made;
    made.samples = { { "Past", {}, 5, 3000000, 44100, 60, 0, 0, 1, good } };
    made.instruments = { { "Keys", { { TSF::value (SF::sampleID, 0) } } } };
    made.presets = { { "Keys", 0, 0, { { TSF::value (SF::instrument, 0) } } } };
    auto bytes = made.bytes();
    // 8 skips the chunk's id and size, and 24 reaches the end field of the first record. Its byte
    // at offset 2 counts in units of 65536, so 0x10 there puts the end at 1048576 or more.
    const size_t end = TSF::find (bytes, "shdr") + 8 + 24;
    bytes[end + 2] = 0x10; // about a megabyte past
    writeFile (dir.path ("past.sf3"), bytes);
    MSoundFont bank;
    std::string error;
    ASSERT_TRUE (bank.read (dir.path ("past.sf3"), error)) << error;
    // An end of 0 marks a sample that can't play, and zonesOf leaves out the zones that use it.
    // The loop end survives here, unlike the plain sample's in the test of lying banks, because a
    // compressed sample's length in frames isn't known yet when the bank is read.
    EXPECT_EQ (bank.samples[0].end, 0u);
    EXPECT_EQ (bank.samples[0].loopEnd, 3000000u);
    EXPECT_TRUE (bank.zonesOf (0).empty());
}
