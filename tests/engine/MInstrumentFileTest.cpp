/*
 * Tests the reading and writing of instrument files against real files in a temporary directory.
 * The usual path is to build a document in memory, often with twoGroups, write it with
 * MInstrumentWriter, load it into an MInstrument and compare the result with the document. Other
 * tests patch, cut or extend the written bytes before loading, so their offsets depend on the
 * exact strings that twoGroups sets. A scripted delegate stands in for the host where a load
 * reports progress or asks for a lost sample. The last tests cover file streams, embedded sound
 * blocks and the reset of playback state.
 */
#include "../support/TestFiles.h"

#include <MEmbeddedSoundFile.h>
#include <MInstrument.h>
#include <MInstrumentFile.h>
#include <MMidi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace
{
// Records what a load tells its delegate and plays back prepared replies. An instrument keeps a
// pointer to it, so the tests call setDelegate (nullptr) before a local one goes out of scope.
struct ScriptedDelegate : QRXDelegate
{
    bool loadProgress (float fraction, const std::string& group, const std::string& sample) override
    {
        progress.push_back (fraction);
        progressNames.push_back (group + "/" + sample);
        // Returns false on exactly the call whose running number equals abandonAt. With abandonAt
        // = 2 the first report continues and the second abandons; with -1 no call matches, because
        // the size is at least 1 here.
        return (int) progress.size() != abandonAt;
    }

    void activeGroupsChanged() override { }

    void locateMissingSample (const std::string& path, char (&result)[missingSamplePathBytes]) override
    {
        asked.push_back (path);

        // The caller must hand over a zeroed buffer: besides being checked here, this is what
        // terminates the string below when the copy fills all the bytes it may.
        for (char c : result)
            EXPECT_EQ (c, 0);

        // Replies are used up from the front. Once the list is empty each further question gets an
        // empty path, which counts as a failed replacement.
        const auto answer = answers.empty() ? std::string() : answers.front();
        if (! answers.empty())
            answers.erase (answers.begin());

        std::strncpy (result, answer.c_str(), missingSamplePathBytes - 1);
    }

    void settingsChanged() override { }

    std::vector<float> progress;
    std::vector<std::string> progressNames;
    std::vector<std::string> asked;
    std::vector<std::string> answers;
    // Number of the progress report, counted from 1, that gets false for an answer; -1 lets the
    // load run to its end.
    int abandonAt = -1;
};

class MInstrumentFileTest : public ::testing::Test
{
protected:
    MInstrumentFileTest()
    {
        // The two samples differ in channel count, length and rate (3000 stereo frames against
        // 2000 mono ones at 48000 Hz), so a zone tied to the wrong sample shows up in any of
        // these.
        writeFile (dir.path ("a.wav"), wav16 (2, rampSamples (3000, 2)));
        writeFile (dir.path ("b.wav"), wav16 (1, rampSamples (2000, 1), 48000));
    }

    /** Two groups: "Sustain" (a.wav twice, b.wav), "Release" (b.wav). */
    MInstrumentDocument twoGroups (bool embedded)
    {
        MInstrumentDocument doc;
        doc.samplesEmbedded = embedded;
        doc.name = "Horn";
        doc.vendor = "Pembrake Audio";
        doc.extraText = "notes";
        doc.layoutXml = "<player width=\"100\" height=\"50\"/>";
        doc.image = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
        doc.reservedList = { "one", "two" };
        doc.settings.accentColour = 0xFF336699;
        doc.settings.gain = -3.0f;

        MInstrumentDocument::Group sustain;
        sustain.name = "Sustain";
        sustain.record.active = 1;
        sustain.record.outputPair = 3;
        // Embedded zones are named by a bare key and the sample data comes from the path beside
        // it. Otherwise the name is a path relative to the instrument file, which write() puts in
        // the same directory.
        sustain.zones.push_back (fullRangeZone (embedded ? "a" : "a.wav", dir.path ("a.wav"), 3000));
        auto second = fullRangeZone (embedded ? "a" : "a.wav", dir.path ("a.wav"), 3000);
        second.record.keyLow = 61;
        // The loop start moves along with the sample start, so that the loop does not begin before
        // the part that is played.
        second.record.sampleStart = 100;
        second.record.loopStart = 100;
        sustain.zones.push_back (second);
        sustain.zones.push_back (fullRangeZone (embedded ? "b" : "b.wav", dir.path ("b.wav"), 2000));

        MInstrumentDocument::Group release;
        release.name = "Release";
        release.record.releaseTrigger = 1;
        release.zones.push_back (fullRangeZone (embedded ? "b" : "b.wav", dir.path ("b.wav"), 2000));

        doc.groups = { sustain, release };
        return doc;
    }

    // Writes into the test's directory and returns the path even if writing failed. The check is
    // an EXPECT because a fatal ASSERT cannot be used in a function that returns a value. Calls
    // without a name replace the previous x.qrx.
    std::string write (const MInstrumentDocument& doc, const std::string& name = "x.qrx")
    {
        std::string error;
        EXPECT_TRUE (MInstrumentWriter::write (doc, dir.path (name), error)) << error;
        return dir.path (name);
    }

    // Members are destroyed in reverse order, so the instrument goes before the directory that
    // holds its sample files. Keep this order.
    TempDir dir;
    MInstrument instrument;
};

// Gives the offset of the first byte that differs, or sizeof (Record) when none does. The tests
// print it on failure, which leads to the field by its offset in the record.
template <typename Record> size_t firstDifference (const Record& a, const Record& b)
{
    const auto* x = reinterpret_cast<const uint8_t*> (&a);
    const auto* y = reinterpret_cast<const uint8_t*> (&b);
    size_t i = 0;
    while (i < sizeof (Record) && x[i] == y[i])
        ++i;
    return i;
}

// Compares the whole memory image, padding and reserved fields included, which is stricter than
// comparing the fields one by one.
template <typename Record> bool sameBytes (const Record& a, const Record& b)
{
    return std::memcmp (&a, &b, sizeof (Record)) == 0;
}
} // namespace

TEST_F (MInstrumentFileTest, roundTripGivesBackEveryRecordByteForByte)
{
    for (bool embedded : { false, true })
    {
        auto doc = twoGroups (embedded);
        // The live value and its stored copy are set alike because a load takes the live one from
        // the stored one; if they differed, the byte comparison of the settings below would fail.
        // The two passes cover streaming off with WAV files and streaming on with embedded
        // samples.
        doc.settings.diskStreaming = doc.settings.storedDiskStreaming = embedded ? 1 : 0;
        ASSERT_TRUE (instrument.loadInstrument (write (doc))) << embedded;

        EXPECT_EQ (instrument.name, "Horn");
        EXPECT_EQ (instrument.vendor, "Pembrake Audio");
        EXPECT_EQ (instrument.extraText, "notes");
        EXPECT_EQ (instrument.layoutXml, doc.layoutXml);
        EXPECT_EQ (instrument.backgroundImage, doc.image);
        EXPECT_TRUE (sameBytes (instrument.settings, doc.settings))
            << firstDifference (instrument.settings, doc.settings);
        ASSERT_EQ (instrument.groupCount(), 2);

        for (int g = 0; g < 2; ++g)
        {
            const auto* group = instrument.groupAt (g);
            const auto& expected = doc.groups[(size_t) g];
            EXPECT_EQ (group->name, expected.name);
            EXPECT_TRUE (sameBytes (group->record(), expected.record)) << g;
            ASSERT_EQ (group->zones.size(), expected.zones.size());

            for (size_t z = 0; z < group->zones.size(); ++z)
                EXPECT_TRUE (sameBytes (group->zones[z]->record(), expected.zones[z].record)) << g << "/" << z;
        }

        // Only "Sustain" has its active flag set in the document, so it is the one active group
        // and also the current one.
        EXPECT_EQ (instrument.getActiveGroups(), std::vector<MGroup*> { instrument.groupAt (0) });
        EXPECT_EQ (instrument.currentGroupIndex(), 0);
        // The stored gain is in decibels: -3 dB gives 10^(-3/20), about 0.708.
        EXPECT_NEAR (instrument.getMasterGainTarget(), std::pow (10.0f, -3.0f / 20.0f), 1e-6);
        EXPECT_EQ (instrument.voiceCount(), 32);

        std::string vendor;
        // The summary is read from the file by a static call, without an instrument: the accent
        // colour is the return value and the chosen text goes to the last argument.
        EXPECT_EQ (MInstrument::readInstrumentSummary (dir.path ("x.qrx"), MInstrument::SummaryText::vendor, vendor),
            0xFF336699u);
        EXPECT_EQ (vendor, "Pembrake Audio");
    }
}

TEST_F (MInstrumentFileTest, embeddedZonesWithOneNameShareOneBlock)
{
    auto doc = twoGroups (true);
    const auto path = write (doc);
    ASSERT_TRUE (instrument.loadInstrument (path));

    // Two blocks: a (3000 stereo frames) and b (2000 mono), each written once.
    const auto expectedBytes = 4 + 4 + 1 + 5 + 15 + 592 + 6 + 4 + 7 + doc.layoutXml.size() + 1 + 4 + 4 + 4 + 4
        + 2 * (8 + 580 + 4) + 2 + 2 + 2 + 2 + 4 * 608 + (24 + 3000 * 4) + (24 + 2000 * 2);
    // The sum follows the fields in the file, text counting its terminator: "Horn" takes 5 bytes,
    // and each group takes 8 for its name, 580 for its record and 4 for its zone count. With the
    // 33 characters of layout it comes to 20360. A second copy of block a would add 12024 bytes
    // and one of b 4024, so the size alone proves the sharing.
    EXPECT_EQ (readFile (path).size(), expectedBytes);

    const auto& zones = instrument.groupAt (0)->zones;
    ASSERT_EQ (zones.size(), 3u);

    float left, right, otherLeft, otherRight;
    // Shorter than a preload, the sample is held whole by both zones.
    EXPECT_TRUE (zones[1]->holdsWholeSample());
    // The second zone starts at frame 100, yet both give the same value for frame 2322: readFrame
    // counts from the start of the sample, not from the zone's sampleStart.
    zones[0]->readFrame (2322, left, right);
    zones[1]->readFrame (2322, otherLeft, otherRight);
    EXPECT_FLOAT_EQ (left, (float) (int16_t) 2322 / 32768.0f);
    EXPECT_EQ (left, otherLeft);
    EXPECT_EQ (right, otherRight);
    EXPECT_EQ (zones[0]->source->path(), "a");
    EXPECT_EQ (zones[2]->source->sampleRate(), 48000);

    const auto& releaseZone = instrument.groupAt (1)->zones.at (0);
    // Frame 1999 is the last of the 2000 in b.wav, so this also shows that the shared block was
    // read to its end for a zone in another group.
    releaseZone->readFrame (1999, left, right);
    EXPECT_FLOAT_EQ (left, (float) 1999 / 32768.0f);
    EXPECT_TRUE (releaseZone->mono);
}

// Patches single header fields of a good file. The version is a signed little-endian number at
// offset 4, and 200 is the lowest that loads: 44, 1, 0, 0 reads as 44 + 256 = 300, while a top
// byte of 0x80 makes it negative.
TEST_F (MInstrumentFileTest, magicAndVersion)
{
    const auto good = readFile (write (twoGroups (false)));

    struct Case
    {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
        bool loads;
    };

    const Case cases[] = {
        { "wrong last magic bytes", 1, { 'Z', 'Z', 'Z' }, false },
        { "version 199", 4, { 199, 0, 0, 0 }, false },
        { "version 200", 4, { 200, 0, 0, 0 }, true },
        { "version 300", 4, { 44, 1, 0, 0 }, true },
        { "negative version", 4, { 0, 0, 0, 0x80 }, false },
    };

    for (const auto& c : cases)
    {
        auto bytes = good;
        std::copy (c.bytes.begin(), c.bytes.end(), bytes.begin() + (long) c.offset);
        writeFile (dir.path ("v.qrx"), bytes);

        // One instrument serves all the cases in turn. The last case follows two successful loads,
        // so its group count of 0 shows that a rejected file also clears what was loaded before.
        EXPECT_EQ (instrument.loadInstrument (dir.path ("v.qrx")), c.loads) << c.what;
        EXPECT_EQ (instrument.groupCount(), c.loads ? 2 : 0) << c.what; // a rejected file leaves no groups
    }

    std::string text = "kept";
    // A summary that cannot be read returns 0 and leaves the caller's text as it was.
    EXPECT_EQ (MInstrument::readInstrumentSummary (dir.path ("missing.qrx"), MInstrument::SummaryText::name, text), 0u);
    EXPECT_EQ (text, "kept");
}

// Unlike a file that opens and is then rejected for its header, one that cannot be opened keeps
// the loaded instrument, groups and name included.
TEST_F (MInstrumentFileTest, fileThatCannotBeOpenedLeavesTheInstrumentAlone)
{
    ASSERT_TRUE (instrument.loadInstrument (write (twoGroups (false))));
    EXPECT_FALSE (instrument.loadInstrument (dir.path ("nothing-here.qrx")));
    EXPECT_EQ (instrument.groupCount(), 2);
    EXPECT_EQ (instrument.name, "Horn");
}

// The Windows form resolves against the folder of the instrument and turns slashes into
// backslashes: from D:\Lib\Brass\Inst, two steps up lead to D:\Lib. Rooted paths and paths with a
// drive stay as they are, and surplus steps up stop at the drive's root.
TEST_F (MInstrumentFileTest, resolvesSamplePathsTheWindowsWay)
{
    EXPECT_EQ (MInstrumentFile::resolveSamplePathWindows ("..\\..\\Samples/Horn/C3.wav", "D:\\Lib\\Brass\\Inst\\x.qrx"),
        "D:\\Lib\\Samples\\Horn\\C3.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePathWindows ("E:\\Other\\y.wav", "D:\\Lib\\x.qrx"), "E:\\Other\\y.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePathWindows ("\\Root\\y.wav", "D:\\Lib\\x.qrx"), "\\Root\\y.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePathWindows ("y.wav", ".\\x.qrx"), "y.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePathWindows ("", "D:\\Lib\\x.qrx"), "");
    EXPECT_EQ (MInstrumentFile::resolveSamplePathWindows ("..\\..\\..\\..\\y.wav", "D:\\x.qrx"), "D:\\y.wav");

    // The second form gives POSIX paths: backslashes become slashes and a leading one means the
    // root directory. A path with a drive letter has no counterpart here and comes back unchanged.
    EXPECT_EQ (MInstrumentFile::resolveSamplePath ("..\\Samples\\C3.wav", "/home/u/Lib/Inst/x.qrx"),
        "/home/u/Lib/Samples/C3.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePath ("Samples\\C3.wav", "/home/u/x.qrx"), "/home/u/Samples/C3.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePath ("\\opt\\lib\\C3.wav", "/home/u/x.qrx"), "/opt/lib/C3.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePath ("D:\\Lib\\C3.wav", "/home/u/x.qrx"), "D:\\Lib\\C3.wav");
    EXPECT_EQ (MInstrumentFile::resolveSamplePath ("/opt/lib/C3.wav", "/home/u/x.qrx"), "/opt/lib/C3.wav");
}

TEST_F (MInstrumentFileTest, sampleNamesDifferingInCaseStillOpen)
{
    mkdir (dir.path ("Samples").c_str(), 0755);
    writeFile (dir.path ("Samples/Horn_C3.WAV"), wav16 (1, rampSamples (100, 1)));

    auto doc = twoGroups (false);
    doc.groups.resize (1);
    // Both the folder and the file name differ in case from what is on disk, so each part of the
    // path has to be matched.
    doc.groups[0].zones = { fullRangeZone ("samples\\horn_c3.wav", "", 100) };
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    ASSERT_EQ (instrument.groupAt (0)->zones.size(), 1u);
    // The source reports the spelling found on disk, not the one stored in the zone.
    EXPECT_EQ (instrument.groupAt (0)->zones[0]->source->path(), dir.path ("Samples/Horn_C3.WAV"));
}

// Without a delegate nobody can be asked for a replacement, so the zone is dropped and the load
// still succeeds.
TEST_F (MInstrumentFileTest, missingSamplesWithoutDelegateAreSkippedAndTheRestStillReads)
{
    auto doc = twoGroups (false);
    doc.groups[0].zones[1].sampleName = "gone.wav";
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));

    const auto& zones = instrument.groupAt (0)->zones;
    ASSERT_EQ (zones.size(), 2u);
    // The zone now at index 1 was third in the file. That its record matches shows that the reader
    // stepped over the whole of the dropped zone and stayed in line with the fields that follow.
    EXPECT_TRUE (sameBytes (zones[1]->record(), doc.groups[0].zones[2].record));
    EXPECT_EQ (instrument.groupAt (1)->zones.size(), 1u);
}

TEST_F (MInstrumentFileTest, onlyRegularFilesAreOpenedAndNoneWaits)
{
    // A FIFO without a writer blocks an ordinary open for ever.
    ASSERT_EQ (mkfifo (dir.path ("pipe.wav").c_str(), 0600), 0);
    ASSERT_EQ (mkfifo (dir.path ("pipe.qrx").c_str(), 0600), 0);

    std::string text = "unchanged";
    EXPECT_FALSE (instrument.loadInstrument (dir.path ("pipe.qrx")));
    // A directory is refused as an instrument just like a pipe.
    EXPECT_FALSE (instrument.loadInstrument (dir.root()));
    EXPECT_EQ (MInstrument::readInstrumentSummary (dir.path ("pipe.qrx"), MInstrument::SummaryText::vendor, text), 0u);
    EXPECT_EQ (text, "unchanged");

    auto doc = twoGroups (false);
    doc.groups[0].zones[1].sampleName = "pipe.wav";
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    EXPECT_EQ (instrument.groupAt (0)->zones.size(), 2u);

    // With a writer holding them open (which sends nothing), a read would
    // wait for ever: refused at once all the same.
    const int qrxWriter = ::open (dir.path ("pipe.qrx").c_str(), O_RDWR | O_NONBLOCK);
    // Opening for both reading and writing lets the open succeed on Linux with nobody at the other
    // end, and the descriptor then counts as a writer.
    const int wavWriter = ::open (dir.path ("pipe.wav").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE (qrxWriter, 0);
    ASSERT_GE (wavWriter, 0);

    // The loads run on a thread of their own so that one that gets stuck ends as a failed test
    // after 20 seconds instead of hanging the whole run. The test does not touch the instrument
    // again until the thread has finished.
    auto loads = std::async (std::launch::async,
        [&]
        {
            const bool pipeLoaded = instrument.loadInstrument (dir.path ("pipe.qrx"));
            const bool withPipeSample = instrument.loadInstrument (write (doc));
            return std::pair { pipeLoaded, withPipeSample };
        });
    const bool ended = loads.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    // Whatever happened, a stuck read ends when the writers close.
    ::close (qrxWriter);
    ::close (wavWriter);
    // This must come after both closes. A failed ASSERT leaves the function, and the destructor of
    // a future from std::async waits for its thread, which a stuck read would never let end.
    ASSERT_TRUE (ended) << "a read waited on a FIFO";
    const auto [pipeLoaded, withPipeSample] = loads.get();
    EXPECT_FALSE (pipeLoaded);
    EXPECT_TRUE (withPipeSample);
    EXPECT_EQ (instrument.groupAt (0)->zones.size(), 2u);
}

// Overwrites the sample rate in the block that both "b" zones share. Each group therefore loses
// one zone: "Sustain" keeps its two "a" zones and "Release" is left empty, though the load
// succeeds.
TEST_F (MInstrumentFileTest, embeddedSamplesWithoutAPositiveRateAreLeftOut)
{
    const auto path = write (twoGroups (true));
    auto bytes = readFile (path);

    // The header of block "b": 16-bit, 48000 Hz, mono.
    const uint8_t header[] = { 2, 0, 0, 0, 0x80, 0xBB, 0, 0, 1, 0, 0, 0 };
    // The block is found by its content rather than by a counted offset. The rate is stored low
    // byte first, so 0x80, 0xBB is 0xBB80 = 48000.
    const auto at = std::search (bytes.begin(), bytes.end(), std::begin (header), std::end (header));
    ASSERT_NE (at, bytes.end());

    for (const int32_t rate : { 0, -44100 })
    {
        // The rate follows the 4-byte sample size, hence the 4. The iterator stays valid for the
        // second rate because the vector is only overwritten, not resized.
        std::memcpy (&*(at + 4), &rate, 4);
        writeFile (path, bytes);
        ASSERT_TRUE (instrument.loadInstrument (path));
        EXPECT_EQ (instrument.groupAt (0)->zones.size(), 2u) << rate;
        EXPECT_EQ (instrument.groupAt (1)->zones.size(), 0u) << rate;
    }
}

TEST_F (MInstrumentFileTest, streamedZonesTakeNoMoreMemoryThanTheirSamples)
{
    // Hundreds of zones share one short embedded sample; each once took a
    // preload of the largest buffer: gigabytes from a small file.
    writeFile (dir.path ("short.wav"), wav16 (2, rampSamples (100, 2)));
    MInstrumentDocument doc;
    doc.samplesEmbedded = true;
    // 1 << 18 is 262144 frames, far more than the 100 in the sample. As 16-bit stereo a preload of
    // full size would take 1 MiB for each of the 300 zones.
    doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = 1 << 18;
    // A single voice keeps the stream buffers, which grow with the voice count, from dominating
    // the load.
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 1;
    MInstrumentDocument::Group group;
    group.name = "Many";

    for (int z = 0; z < 300; ++z)
        group.zones.push_back (fullRangeZone ("short", dir.path ("short.wav"), 100));

    doc.groups.push_back (group);
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));

    uint64_t frames = 0;

    for (const auto& zone : instrument.groupAt (0)->zones)
        frames += zone->framesInMemory();

    EXPECT_EQ (instrument.groupAt (0)->zones.size(), 300u);
    EXPECT_EQ (frames, 300u * 100u);
}

// Tries the same document under a limit just too small and one large enough, then shows that
// stream buffers are charged to the limit as well as samples.
TEST_F (MInstrumentFileTest, aLoadPastTheMemoryLimitFailsFreesWhatItTookAndSaysWhy)
{
    writeFile (dir.path ("long.wav"), wav16 (2, std::vector<int32_t> (2 * 300000, 1000)));
    auto doc = twoGroups (false);
    // With streaming off the zones hold their samples whole, so long.wav counts in full: 300000
    // frames of 4 bytes are 1200000 bytes, over 1 << 20 = 1048576 but under 2 << 20.
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;
    doc.groups[1].zones.push_back (fullRangeZone ("long.wav", "", 300000));
    const auto path = write (doc);

    // The zones need 1.2 MB and a little more.
    instrument.setMemoryLimit (1 << 20);
    EXPECT_FALSE (instrument.loadInstrument (path));
    EXPECT_NE (instrument.lastLoadError().find ("memory"), std::string::npos) << instrument.lastLoadError();
    EXPECT_NE (instrument.lastLoadError().find ("1 MB"), std::string::npos) << instrument.lastLoadError();
    // The large sample comes last, so zones had already been read when the limit was hit. They are
    // all given up, whereas a load abandoned by the delegate keeps what it has.
    EXPECT_EQ (instrument.groupCount(), 0);

    instrument.setMemoryLimit (2 << 20);
    EXPECT_TRUE (instrument.loadInstrument (path));
    // A successful load clears the message of the one that failed before it.
    EXPECT_EQ (instrument.lastLoadError(), "");
    EXPECT_EQ (instrument.groupAt (1)->zones.size(), 2u);

    // Stream buffers count too: 64 voices of two 65536-frame stereo buffers.
    doc = twoGroups (false);
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 64;
    doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = 65536;
    // As 16-bit stereo the buffers take 64 * 2 * 65536 * 4 bytes = 32 MiB, four times this limit,
    // while the samples of twoGroups are only some tens of kilobytes.
    instrument.setMemoryLimit (8 << 20);
    EXPECT_FALSE (instrument.loadInstrument (write (doc)));
    EXPECT_NE (instrument.lastLoadError().find ("memory"), std::string::npos);
}

TEST_F (MInstrumentFileTest, aPreloadCrossfadesItsLoopEndsTowardsTheFramesBeforeTheLoop)
{
    // A level sample: a crossfade towards the frames before the loop keeps
    // the level; one towards frames not read yet fades to silence.
    writeFile (dir.path ("level.wav"), wav16 (2, std::vector<int32_t> (2 * 30000, 16000)));
    MInstrumentDocument doc;
    // The buffer must be shorter than the 30000 frames of the sample, or the zone would hold it
    // whole and have no preload to test.
    doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = 20000;
    MInstrumentDocument::Group group;
    group.name = "Looped";
    auto zone = fullRangeZone ("level.wav", "", 30000);
    zone.record.playbackMode = 2;
    zone.record.loopStart = 5000;
    zone.record.loopEnd = 10000;
    zone.record.loopCrossfade = 1;
    group.zones.push_back (zone);
    doc.groups.push_back (group);
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));

    const auto& loaded = *instrument.groupAt (0)->zones.at (0);
    ASSERT_FALSE (loaded.holdsWholeSample());

    // The loop runs from 5000 to 10000. Frame 9999 is the last before its end and 14999 lies one
    // loop length of 5000 further on, so the check covers the ends of two passes.
    for (const uint64_t frame : { 9000u, 9999u, 14999u })
    {
        float left, right;
        loaded.readFrame (frame, left, right);
        // The level is 16000 / 32768, about 0.488. The tolerance of 0.001 is some 33 steps of 16
        // bits: room for rounding, but not for a fade towards zero.
        EXPECT_NEAR (left, 16000.0f / 32768.0f, 1e-3) << frame;
        EXPECT_NEAR (right, 16000.0f / 32768.0f, 1e-3) << frame;
    }
}

// Renders the same note from both sample forms, for WAV and embedded samples, streamed and in
// memory, and requires exactly equal output. The index into played is the 16-bit flag, so
// played[0] is the float run.
TEST_F (MInstrumentFileTest, floatSampleMemoryPlaysAsThe16BitForm)
{
    // Samples read as floats (from WAV files, streamed, or embedded as
    // floats) play exactly as their 16-bit form: v / 32768 either way.
    writeFile (dir.path ("long.wav"), wav16 (2, rampSamples (9000, 2)));

    for (const bool embedded : { false, true })
        for (const bool streamed : { false, true })
        {
            std::vector<float> played[2];

            for (const int sixteenBit : { 1, 0 })
            {
                MInstrumentDocument doc;
                doc.samplesEmbedded = embedded;
                doc.settings.samples16Bit = doc.settings.storedSamples16Bit = sixteenBit;
                doc.settings.diskStreaming = doc.settings.storedDiskStreaming = streamed ? 1 : 0;
                // The buffer is much shorter than the sample, so a streamed zone soon has to go
                // beyond its preload: 30 blocks of 256 are 7680 output frames.
                doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = 1000;
                MInstrumentDocument::Group group;
                group.name = "G";
                group.zones.push_back (fullRangeZone (embedded ? "long" : "long.wav", dir.path ("long.wav"), 9000));
                doc.groups.push_back (group);

                MInstrument player;
                ASSERT_TRUE (player.loadInstrument (write (doc, "f" + std::to_string (sixteenBit) + ".qrx")));
                const auto& zone = *player.groupAt (0)->zones.at (0);
                // A zone holds exactly one of the two forms, and the other pointer is null.
                // Without this check both runs could use the same form and agree trivially.
                EXPECT_EQ (zone.floatFrames() != nullptr, sixteenBit == 0);
                EXPECT_EQ (zone.shortFrames() != nullptr, sixteenBit == 1);

                player.addMidiEvent (MMidi::noteOn, 0, 61, 100, 0);

                for (int b = 0; b < 30; ++b)
                {
                    std::vector<float> left (256), right (256);
                    float* channels[] = { left.data(), right.data() };
                    player.render (channels, 2, 256);
                    // Waits for the background reading to catch up before the next block.
                    // Otherwise a late buffer could change one run's output, and the comparison
                    // would depend on thread timing.
                    player.waitForStreams (10000);
                    played[sixteenBit].insert (played[sixteenBit].end(), left.begin(), left.end());
                }
            }

            // Two silent runs would also be equal, so the test first makes sure that the note was
            // heard.
            EXPECT_GT (*std::max_element (played[0].begin(), played[0].end()), 0.1f);
            EXPECT_EQ (played[0], played[1])
                << (embedded ? "embedded" : "WAV") << (streamed ? ", streamed" : ", in memory");
        }
}

TEST_F (MInstrumentFileTest, replacementsAreAskedForUntilThreeHaveFailed)
{
    auto doc = twoGroups (false);

    for (auto& group : doc.groups)
        for (auto& zone : group.zones)
            zone.sampleName = "gone-" + zone.sampleName;

    // Gives the first zone a name that no other zone has, so the first question can be told apart
    // from the rest.
    doc.groups[0].zones[0].sampleName = "gone-first.wav";
    ScriptedDelegate delegate;
    // Three kinds of reply are covered: a sample that exists, an empty path, and a path to a file
    // that does not exist. The last two both count as failures.
    delegate.answers = { dir.path ("a.wav"), "", dir.path ("also-gone.wav"), "" };
    instrument.setDelegate (&delegate);

    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    instrument.setDelegate (nullptr);

    // The good answer does not count; the next three failures stop the asking.
    EXPECT_EQ (delegate.asked.size(), 4u);
    // The delegate is given the path resolved against the instrument's folder, not the bare name
    // stored in the zone.
    EXPECT_EQ (delegate.asked[0], dir.path ("gone-first.wav"));
    ASSERT_EQ (instrument.groupAt (0)->zones.size(), 1u);
    EXPECT_EQ (instrument.groupAt (0)->zones[0]->source->path(), dir.path ("a.wav"));
    // A replacement changes only where the sound comes from; the record still comes from the
    // instrument file.
    EXPECT_TRUE (sameBytes (instrument.groupAt (0)->zones[0]->record(), doc.groups[0].zones[0].record));
    EXPECT_TRUE (instrument.groupAt (1)->zones.empty());
}

TEST_F (MInstrumentFileTest, progressIsReportedAndFalseAbandonsTheLoad)
{
    ScriptedDelegate delegate;
    instrument.setDelegate (&delegate);
    ASSERT_TRUE (instrument.loadInstrument (write (twoGroups (false))));

    // Each group has an equal share of the range, divided evenly among its zones: (group + zone /
    // zones) / groups. The second zone of "Sustain" gives (0 + 1/3) / 2 = 1/6, and the only one of
    // "Release" gives (1 + 0) / 2 = 0.5. No closing report of 1 is sent.
    EXPECT_EQ (delegate.progress, (std::vector<float> { 0.0f, 1.0f / 6.0f, 2.0f / 6.0f, 0.5f }));
    EXPECT_EQ (delegate.progressNames.front(), "Sustain/a.wav");
    EXPECT_EQ (delegate.progressNames.back(), "Release/b.wav");

    ScriptedDelegate abandoning;
    // A report comes before its zone is read. Refusing the second one therefore leaves just the
    // first zone of "Sustain", and "Release" is not begun.
    abandoning.abandonAt = 2;
    instrument.setDelegate (&abandoning);
    EXPECT_FALSE (instrument.loadInstrument (dir.path ("x.qrx")));
    instrument.setDelegate (nullptr);

    // What was read stays; the group being read is current but not activated.
    ASSERT_EQ (instrument.groupCount(), 1);
    EXPECT_EQ (instrument.groupAt (0)->zones.size(), 1u);
    EXPECT_EQ (instrument.currentGroupIndex(), 0);
    EXPECT_TRUE (instrument.getActiveGroups().empty());
}

TEST_F (MInstrumentFileTest, withNoActiveGroupTheFirstIsActivated)
{
    auto doc = twoGroups (false);
    doc.groups[0].record.active = 0;
    doc.groups[1].record.active = 2; // only 1 means active
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    EXPECT_EQ (instrument.getActiveGroups(), std::vector<MGroup*> { instrument.groupAt (0) });
    // A stored flag other than 1 is not kept as it stands: the 2 reads back as 0 once the group is
    // loaded.
    EXPECT_EQ (instrument.groupAt (1)->active, 0);

    // The previous load left a picture, so this shows that a file without one clears it.
    doc.image.clear();
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    EXPECT_TRUE (instrument.backgroundImage.empty());
}

// Gives the live and stored settings different values to show that the stored ones win. The live
// voice count of 4 is ignored, and the stored 1 << 20 is held to 4096.
TEST_F (MInstrumentFileTest, storedPoolSettingsTakeEffectWithinBounds)
{
    auto doc = twoGroups (false);
    doc.settings.voiceCount = 4;
    doc.settings.storedVoiceCount = 1 << 20;
    doc.settings.storedDiskStreaming = 0;
    doc.settings.storedStreamBufferFrames = 1 << 29;
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));

    EXPECT_EQ (instrument.voiceCount(), 4096);
    EXPECT_EQ (instrument.settings.storedVoiceCount, 1 << 20); // the stored copy stays as written
    EXPECT_EQ (instrument.settings.diskStreaming, 0);
    // Streaming is switched off by the stored value, so the zone holds all 3000 frames of a.wav.
    EXPECT_EQ (instrument.groupAt (0)->zones[0]->framesInMemory(), 3000u); // whole samples
}

// A sample of a single frame is well formed as a file but too short to be used. Its zone is
// dropped like one whose sample is missing, and the load goes on.
TEST_F (MInstrumentFileTest, samplesShorterThanTwoFramesAreLeftOut)
{
    writeFile (dir.path ("one.wav"), wav16 (1, { 5 }));
    auto doc = twoGroups (false);
    doc.groups[0].zones[1] = fullRangeZone ("one.wav", "", 1);
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    EXPECT_EQ (instrument.groupAt (0)->zones.size(), 2u);
}

TEST_F (MInstrumentFileTest, malformedFilesFailOrStopWithoutReadingPastTheirEnd)
{
    auto doc = twoGroups (true);
    const auto good = readFile (write (doc));
    // These offsets retrace the file written for twoGroups: with its present strings the image
    // size is at 627, the group count at 684 and the first embedded block at 1282. Changing a
    // name, text or picture there moves them, so the sums must follow.
    const size_t afterSettings = 4 + 4 + 1 + 5 + 15 + 592;
    const size_t imageSizeAt = afterSettings + 6;
    const size_t groupCountAt = imageSizeAt + 4 + 7 + doc.layoutXml.size() + 1 + 4 + 8;
    // Past the group count come the first group's name, record and zone count, then the 2 bytes of
    // the zone name "a". The block's 24-byte header starts right after the name.
    const size_t firstBlockAt = groupCountAt + 4 + 8 + 580 + 4 + 2;

    // Overwrites bytes in a copy without changing the length, so each case differs from the good
    // file in a single field.
    auto patched = [&] (size_t offset, std::vector<uint8_t> bytes)
    {
        auto copy = good;
        std::copy (bytes.begin(), bytes.end(), copy.begin() + (long) offset);
        return copy;
    };

    struct Case
    {
        const char* what;
        Bytes bytes;
        int loads;  // -1: either way, as long as nothing breaks
        int groups; // -1: any
    };

    // Keeps the 9 bytes ahead of the name, then adds 3000 characters without a zero, so the search
    // for the end of the name runs into the end of the file.
    Bytes unterminated (good.begin(), good.begin() + 9);
    unterminated.insert (unterminated.end(), 3000, 'n');

    const Case cases[] = {
        { "negative image size", patched (imageSizeAt, { 0xFF, 0xFF, 0xFF, 0xFF }), false, 0 },
        { "image larger than the file", patched (imageSizeAt, { 0xFF, 0xFF, 0xFF, 0x7F }), false, 0 },
        { "name without terminator", unterminated, false, 0 },
        { "billions of groups", patched (groupCountAt, { 0xFF, 0xFF, 0xFF, 0x7F }), true, 2 },
        { "negative group count", patched (groupCountAt, { 0xFF, 0xFF, 0xFF, 0xFF }), true, 0 },
        { "embedded data of 3 bytes per sample", patched (firstBlockAt, { 3, 0, 0, 0 }), true, 2 },
        { "embedded block without channels", patched (firstBlockAt + 8, { 0, 0, 0, 0 }), -1, -1 },
        { "embedded frames past the end", patched (firstBlockAt + 16, { 0, 0, 0, 0, 0, 0, 0, 0x10 }), true, 1 },
    };

    // Damage ahead of the groups fails the load and leaves none. A wrong group count does not: too
    // large a count ends with the two groups that are there, and a negative one gives none. A
    // frame count far past the end of the file stops the reading within the first group, which is
    // kept.
    for (const auto& c : cases)
    {
        writeFile (dir.path ("bad.qrx"), c.bytes);
        const bool loaded = instrument.loadInstrument (dir.path ("bad.qrx"));

        if (c.loads >= 0)
        {
            EXPECT_EQ (loaded, c.loads == 1) << c.what;
        }

        if (c.groups >= 0)
        {
            EXPECT_EQ (instrument.groupCount(), c.groups) << c.what;
        }
    }
}

TEST_F (MInstrumentFileTest, aPictureOverItsLimitIsSteppedOverUnread)
{
    // A sparse file: a picture field of 2^31-1 bytes, almost none of them on
    // disk, then the rest of a good instrument.
    auto doc = twoGroups (false);
    const auto good = readFile (write (doc));
    const size_t imageSizeAt = 4 + 4 + 1 + 5 + 15 + 592 + 6;
    // Start of the layout text, the first field after the picture. It is written again behind the
    // hole, so the reader must advance by exactly the claimed size to find it.
    const size_t afterImage = imageSizeAt + 4 + doc.image.size();
    const int64_t claimed = 0x7FFFFFFF;

    std::FILE* out = std::fopen (dir.path ("sparse.qrx").c_str(), "wb");
    ASSERT_NE (out, nullptr);
    Bytes head (good.begin(), good.begin() + (long) imageSizeAt);
    head.insert (head.end(), { 0xFF, 0xFF, 0xFF, 0x7F });
    std::fwrite (head.data(), 1, head.size(), out);
    // Seeking past the end before writing leaves a hole that reads as zeros, so the file spans
    // over 2 GiB without being filled on disk.
    ASSERT_EQ (fseeko (out, (off_t) (head.size() + (size_t) claimed), SEEK_SET), 0);
    std::fwrite (good.data() + afterImage, 1, good.size() - afterImage, out);
    std::fclose (out);

    ASSERT_TRUE (instrument.loadInstrument (dir.path ("sparse.qrx")));
    EXPECT_TRUE (instrument.backgroundImage.empty());
    // The size of the skipped picture is kept, which tells a file whose picture was refused from
    // one that has none.
    EXPECT_EQ (instrument.refusedImageBytes, claimed);
    EXPECT_EQ (instrument.layoutXml, doc.layoutXml);
    EXPECT_EQ (instrument.groupCount(), 2);

    // The next load of a file within the limit says nothing was left out.
    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    EXPECT_EQ (instrument.backgroundImage, doc.image);
    EXPECT_EQ (instrument.refusedImageBytes, 0);
}

TEST_F (MInstrumentFileTest, fiftyThousandGroupsLoadWithTheirZonesAndActiveFlags)
{
    // Loading is linear in the groups (bench/LoadBench.cpp measures it).
    MInstrumentDocument doc;
    doc.samplesEmbedded = true;

    for (int g = 0; g < 50000; ++g)
    {
        MInstrumentDocument::Group group;
        group.name = "g" + std::to_string (g);
        group.record.active = g % 3 == 0 ? 1 : 0;
        // All the groups share the embedded sample "a", so the file holds one block and the test
        // is about the number of groups, not about sample data.
        group.zones.push_back (fullRangeZone ("a", dir.path ("a.wav"), 3000));
        doc.groups.push_back (std::move (group));
    }

    ASSERT_TRUE (instrument.loadInstrument (write (doc)));
    ASSERT_EQ (instrument.groupCount(), 50000);
    // Every third group is active, from 0 to 49998: 49998 / 3 + 1 = 16667.
    EXPECT_EQ (instrument.getActiveGroups().size(), 16667u);
    EXPECT_EQ (instrument.getActiveGroups().back(), instrument.groupAt (49998));
    EXPECT_EQ (instrument.groupAt (49999)->zones.size(), 1u);
}

TEST_F (MInstrumentFileTest, aFileCutAtAnyByteLoadsWhatItHolds)
{
    for (bool embedded : { false, true })
    {
        auto doc = twoGroups (embedded);
        // A small voice count and short buffers keep each load cheap, as this test does hundreds
        // of them. Setting the stored values is enough, since those are the ones a load applies.
        doc.settings.storedVoiceCount = 2;
        doc.settings.storedStreamBufferFrames = 512;
        const auto whole = readFile (write (doc));

        // Cuts at each byte in the first and last 700, which takes in the header, settings, texts
        // and group count, and at every 97th byte between, where records and sample data repeat.
        for (size_t cut = 0; cut < whole.size(); cut += (cut < 700 || whole.size() - cut < 700) ? 1 : 97)
        {
            writeFile (dir.path ("cut.qrx"), Bytes (whole.begin(), whole.begin() + (long) cut));
            // The result is left unchecked because a cut file may load or not, depending on where
            // it ends. What counts is that the groups and zones left behind are usable.
            instrument.loadInstrument (dir.path ("cut.qrx"));

            ASSERT_LE (instrument.groupCount(), 2) << cut;
            EXPECT_LE (instrument.getActiveGroups().size(), 2u) << cut;

            for (int g = 0; g < instrument.groupCount(); ++g)
                for (const auto& zone : instrument.groupAt (g)->zones)
                    ASSERT_LT (zone->sampleStart, zone->sampleEnd) << cut;
        }
    }
}

TEST_F (MInstrumentFileTest, aStreamingLoadReadsEachPreloadOnceAndNothingMore)
{
    // A gigabyte of stereo 16-bit sample, sparse on disk: only the preloads
    // may be read, each once.
    const uint64_t frames = uint64_t (1) << 28;
    const auto huge = dir.path ("huge.wav");
    wave::Chunk data { "data", {}, (int64_t) (frames * 4) };
    // The data chunk announces its full size but carries no bytes, so only the headers are
    // written; truncate then extends the file to 44 bytes of headers plus 1 GiB that reads as
    // zeros.
    writeFile (huge, wave::wavBytes ({ wave::fmtChunk (1, 2, 44100, 16), data }, (int64_t) (36 + frames * 4)));
    ASSERT_EQ (truncate (huge.c_str(), (off_t) (44 + frames * 4)), 0);

    constexpr int preloadFrames = 1 << 16;
    constexpr int zones = 4;
    MInstrumentDocument doc;
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 1;
    doc.settings.streamBufferFrames = doc.settings.storedStreamBufferFrames = preloadFrames;
    MInstrumentDocument::Group group;
    group.name = "Long";

    for (int z = 0; z < zones; ++z)
    {
        auto zone = fullRangeZone ("huge.wav", huge, frames);
        // The zones start at frames 0, 1000, 2000 and 3000. Their preloads overlap but are not the
        // same, so each has to be read for itself.
        zone.record.sampleStart = (uint64_t) z * 1000;
        group.zones.push_back (zone);
    }

    doc.groups.push_back (group);
    const auto path = write (doc);

    // The counter covers the whole process, so it is read right around the load, after the writer
    // has finished with its own files.
    const uint64_t before = MFileStream::bytesReadInProcess();
    ASSERT_TRUE (instrument.loadInstrument (path));
    const uint64_t read = MFileStream::bytesReadInProcess() - before;

    ASSERT_EQ (instrument.groupAt (0)->zones.size(), (size_t) zones);
    // Four preloads of 65536 frames at 4 bytes are 1 MiB. The lower bound shows that they were all
    // read; the upper one leaves 64 KiB for the instrument file and the headers, too little for a
    // second read of even one preload.
    const uint64_t preloads = (uint64_t) zones * preloadFrames * 4;
    EXPECT_GE (read, preloads);
    EXPECT_LT (read, preloads + 64 * 1024) << "the instrument file and headers are small";
}

TEST (MEmbeddedSoundFile, seeksBeyondFourGigabytesOfData)
{
    TempDir dir;
    const auto path = dir.path ("big.bin");

    // A sparse file: a header announcing 2^30 stereo 16-bit frames (4 GiB).
    MEmbeddedSampleHeader header {};
    header.bytesPerSample = 2;
    header.sampleRate = 44100;
    header.channelCount = 2;
    header.frameCount = uint64_t (1) << 30;
    const int64_t dataBytes = (int64_t) header.frameCount * 4;

    {
        MFileStream out;
        ASSERT_TRUE (out.openForWriting (path));
        out.write (&header, sizeof (header));
    }

    ASSERT_EQ (truncate (path.c_str(), (off_t) (24 + dataBytes)), 0);
    {
        FILE* f = std::fopen (path.c_str(), "r+b");
        ASSERT_NE (f, nullptr);
        const int16_t lastFrame[2] = { 1234, -4321 };
        // The last frame starts at byte 24 + 2^32 - 4 = 4294967316. Cut to 32 bits that would be
        // 20, inside the header, so an offset kept in too narrow a type cannot find the frame.
        fseeko (f, (off_t) (24 + dataBytes - 4), SEEK_SET);
        std::fwrite (lastFrame, sizeof (lastFrame), 1, f);
        std::fclose (f);
    }

    auto file = std::make_shared<MFileStream>();
    ASSERT_TRUE (file->openForReading (path));
    MEmbeddedSoundFile source ("big");
    ASSERT_TRUE (source.open ("big", file, 0));

    source.seek (header.frameCount - 1);
    int16_t frame[2] = {};
    // One frame is requested and two values arrive, left and right. The rest of the data is a hole
    // that reads as zeros, so these numbers can only come from the end of the file.
    EXPECT_EQ (source.readInt16 (frame, 1), 1u);
    EXPECT_EQ (frame[0], 1234);
    EXPECT_EQ (frame[1], -4321);
}

// A link, a pipe and a folder are refused, while a regular file is emptied and one that does not
// exist is created. The same stream object is used again after each refusal.
TEST (MFileStream, writesOnlyRegularFiles)
{
    TempDir dir;
    writeFile (dir.path ("old"), { 1, 2, 3 });
    ASSERT_EQ (symlink (dir.path ("old").c_str(), dir.path ("link").c_str()), 0);
    ASSERT_EQ (mkfifo (dir.path ("fifo").c_str(), 0600), 0);
    mkdir (dir.path ("folder").c_str(), 0755);

    MFileStream out;

    for (const char* refused : { "link", "fifo", "folder" })
        EXPECT_FALSE (out.openForWriting (dir.path (refused))) << refused;

    // The refusal has to come before the file is truncated, or the target of the link would
    // already be empty.
    EXPECT_EQ (readFile (dir.path ("old")), (Bytes { 1, 2, 3 })); // not through the link

    ASSERT_TRUE (out.openForWriting (dir.path ("old")));
    out.close();
    EXPECT_TRUE (readFile (dir.path ("old")).empty());
    ASSERT_TRUE (out.openForWriting (dir.path ("new")));
}

// Disturbs a loaded instrument with controllers and sounding notes, resets it, and compares it
// first with its state after loading and then, by sound, with a new instrument.
TEST_F (MInstrumentFileTest, resetPlaybackGivesBackWhatTheLoadLeftAndKeepsThePlayersBendRange)
{
    const auto path = write (twoGroups (false));

    // Both instruments go through the same calls in the same order, so any difference in sound
    // must come from what was played before the reset. The bend range is set ahead of the load, as
    // a player's own choice that neither the load nor the reset may replace.
    const auto prepare = [&] (MInstrument& target)
    {
        target.setNonRealtime (true);
        target.setBendRange (5);
        ASSERT_TRUE (target.loadInstrument (path));
        target.setSampleRate (44100.0f);
    };

    // Sends all the events before the first block and renders the rest without any. The result
    // holds 256 left samples and then 256 right ones for each block.
    const auto play = [] (MInstrument& target, const std::vector<std::array<int, 3>>& events, int blocks)
    {
        std::vector<float> out;
        std::vector<float> left (256), right (256);
        float* channels[2] = { left.data(), right.data() };

        for (int block = 0; block < blocks; ++block)
        {
            if (block == 0)
                for (const auto& e : events)
                    target.addMidiEvent (e[0], 0, e[1], e[2], 0);

            target.render (channels, 2, 256);
            out.insert (out.end(), left.begin(), left.end());
            out.insert (out.end(), right.begin(), right.end());
        }

        return out;
    };

    prepare (instrument);
    // Copies taken after the load and before any event; they are what the reset must restore.
    const auto loadedSettings = instrument.settings;
    const auto loadedRelease = instrument.groupAt (0)->record();

    // Controllers that write settings and group fields, data entry, program,
    // pedal and bend; notes left sounding.
    play (instrument,
        { { MMidi::controlChange, MMidi::channelVolume, 100 }, { MMidi::controlChange, MMidi::pan, 0 },
            { MMidi::controlChange, MMidi::releaseTime, 10 }, { MMidi::controlChange, MMidi::dataEntry, 12 },
            { MMidi::programChange, 3, 0 }, { MMidi::controlChange, MMidi::sustainPedal, 127 },
            { MMidi::pitchBend, 0, 100 }, { MMidi::noteOn, 60, 100 }, { MMidi::noteOn, 64, 90 } },
        8);
    // Makes sure that the events really changed the settings and the group. Without that, the
    // comparisons after the reset would hold even if it did nothing.
    ASSERT_FALSE (sameBytes (instrument.settings, loadedSettings));
    ASSERT_FALSE (sameBytes (instrument.groupAt (0)->record(), loadedRelease));

    instrument.resetPlayback();

    EXPECT_TRUE (sameBytes (instrument.settings, loadedSettings))
        << firstDifference (instrument.settings, loadedSettings);
    EXPECT_TRUE (sameBytes (instrument.groupAt (0)->record(), loadedRelease));
    EXPECT_EQ (instrument.getBendRange(), 5); // the player's, not data entry's
    EXPECT_EQ (instrument.getProgram(), 0);
    EXPECT_EQ (instrument.getControllerValue (MMidi::channelVolume), 0);
    EXPECT_FALSE (instrument.isSustainDown());
    // The target is a frequency ratio, so 1 means no bend.
    EXPECT_EQ (instrument.getPitchBendTarget(), 1.0f);
    EXPECT_EQ (instrument.activeVoiceCount(), 0);
    EXPECT_EQ (instrument.getLfo().getPhase(), 0u);

    // What follows plays as on a new instrument given the same file.
    MInstrument fresh;
    // The new instrument has never played, so equal output also covers state that none of the
    // checks above looks at.
    prepare (fresh);
    const std::vector<std::array<int, 3>> piece
        = { { MMidi::pitchBend, 0, 80 }, { MMidi::noteOn, 60, 100 }, { MMidi::noteOn, 62, 70 } };
    // Compared with == inside EXPECT_TRUE so that a failure does not print two lists of 12 * 512 =
    // 6144 samples. The match must be exact.
    EXPECT_TRUE (play (instrument, piece, 12) == play (fresh, piece, 12));
}
