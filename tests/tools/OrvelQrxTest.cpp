// Runs the built orvel-qrx the way a user does: manifests and WAVs on disk,
// JSON on stdout, one line on stderr when something is wrong.

#include "../support/TestSoundFont.h"
#include "../support/TestWave.h"
#include "OutputTargets.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using orvel::test::TestWave;

namespace
{
// What one run of the tool left behind. Stdout is kept whole, for parsing as JSON or comparing
// exactly; stderr is split, because tests count its lines.
struct RunResult
{
    // -1 stands for a run that did not exit normally, so it can never match the 0, 1 or 2 that
    // tests expect.
    int exitCode = -1;
    std::string out;
    std::vector<std::string> errLines;
};

// Single quotes keep spaces and backslashes from the shell, as in "out/keys Samples". The path
// itself must hold no single quote, which would end the quoting early.
std::string quoted (const juce::File& file)
{
    return "'" + file.getFullPathName().toStdString() + "'";
}

// Trailing whitespace is cut first, so "a\n" gives one entry. Blank lines in front of or between
// messages are kept and count.
std::vector<std::string> lines (const juce::String& text)
{
    std::vector<std::string> result;

    for (const auto& line : juce::StringArray::fromLines (text.trimEnd()))
        result.push_back (line.toStdString());

    // Silence must give an empty list, not one empty string: tests check errLines.empty() and
    // exact counts.
    if (result.size() == 1 && result.front().empty())
        result.clear();

    return result;
}

float envelopeCoefficient (float ms)
{
    return 1.0f - std::exp (-1.0f / (ms * 44100.0f / 1000.0f));
}

// GoogleTest makes a new fixture for each test, so each one, parameterised cases included, gets
// its own folder with the same inputs and can change or move them freely.
class OrvelQrxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile picks an unused name but creates nothing, hence the createDirectory that
        // follows.
        root = juce::File::createTempFile ("orvel-qrx-test");
        ASSERT_TRUE (root.createDirectory());

        // A looped stereo 16-bit sample with sampler data, and a mono 24-bit
        // one without; both in a folder beside the instruments' folder.
        TestWave horn;
        // The build test reads these numbers back through the tool: key 48, and loop 100 to 800.
        // Change them together with its expectations.
        horn.rootKey = 48;
        horn.loops = { { 100, 800 } };
        horn.listBeforeFormat = true;
        ASSERT_TRUE (horn.write (samples().getChildFile ("Horn/C3.wav").getFullPathName().toStdString()));

        TestWave pad;
        pad.channels = 1;
        pad.bits = 24;
        // A length unlike the other sample's shows which WAV a zone was loaded from; the build
        // test expects 500 frames and a loop end of 499.
        pad.frames = 500;
        ASSERT_TRUE (pad.write (samples().getChildFile ("pad.wav").getFullPathName().toStdString()));

        ASSERT_TRUE (root.getChildFile ("out").createDirectory());

        // Inputs that are no small regular file: a FIFO (read, it would
        // wait for a writer) and a sparse file one byte past the picture
        // limit.
        ASSERT_EQ (::mkfifo (root.getChildFile ("pipe").getFullPathName().toRawUTF8(), 0600), 0);
        // truncate needs an existing file, so makeFile comes first. The size also exceeds the
        // limit for layoutFile, which is one byte lower than the picture's, so one file serves
        // both cases.
        ASSERT_EQ (::truncate (makeFile ("huge.bin").getFullPathName().toRawUTF8(), 52428801), 0);
    }

    // Creates an empty file under root. The check is an EXPECT because GoogleTest's ASSERT macros
    // return without a value and do not compile in a function that returns one.
    juce::File makeFile (const juce::String& name) const
    {
        const auto file = root.getChildFile (name);
        EXPECT_TRUE (file.create().wasOk());
        return file;
    }

    // Deletes whatever root names at the end, so a test that moves the folder must point root at
    // the new place.
    void TearDown() override { root.deleteRecursively(); }

    // Creating "Horn" creates "samples" above it as well, so the folders exist before a WAV is
    // written. Calling this again is harmless.
    juce::File samples() const
    {
        const auto folder = root.getChildFile ("samples");
        folder.getChildFile ("Horn").createDirectory();
        return folder;
    }

    // The manifest lies directly in root, which is what relative paths such as "samples/pad.wav"
    // are resolved against. A second call with the same name overwrites the first. One
    // bad-manifest case names "manifest.json" as its sample, so it depends on the default name.
    juce::File writeManifest (const juce::String& json, const juce::String& name = "manifest.json") const
    {
        const auto file = root.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (json));
        return file;
    }

    // Runs the tool through the shell and waits for it. The arguments go in as they are, so
    // callers quote their paths. Both output files lie in root and are overwritten by the next
    // run, so the result holds copies of their text.
    RunResult run (const std::string& arguments) const
    {
        const auto outFile = root.getChildFile ("stdout.txt");
        const auto errFile = root.getChildFile ("stderr.txt");
        // A hang is killed after minutes: the test fails instead of CI hanging.
        const std::string command = std::string ("timeout --kill-after=10 300 '") + ORVEL_QRX_TOOL + "' " + arguments
            + " > " + quoted (outFile) + " 2> " + quoted (errFile);

        RunResult result;
        const int status = std::system (command.c_str());
        // std::system returns a wait status, not the exit code: on Linux an exit with 2 arrives as
        // 512. If the time limit strikes, timeout itself exits with 124, which matches none of the
        // codes tests expect.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.out = outFile.loadFileAsString().toStdString();
        result.errLines = lines (errFile.loadFileAsString());
        return result;
    }

    // For instruments that should load without complaint: it demands status 0, a silent stderr and
    // valid JSON. A test that expects a warning has to call run itself.
    juce::var info (const juce::File& instrument) const
    {
        const auto result = run ("info " + quoted (instrument));
        EXPECT_EQ (result.exitCode, 0);
        EXPECT_TRUE (result.errLines.empty());

        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (juce::String (result.out), parsed).wasOk()) << result.out;
        return parsed;
    }

    // Not const, because the test that moves the library reassigns it.
    juce::File root;
};

// Two groups: the first has a gain and scales that the derived values show,
// the second is silent and the only one stored as active.
const char* const instrumentManifest = R"({
  "name": "Test Horn",
  "vendor": "Pembrake Audio",
  "extraText": "made by a test",
  "layoutXml": "<player/>",
  "settings": { "gain": -3, "voiceCount": 8, "diskStreaming": 0, "accentColour": "0xFF336699", "reverbMix": 0.25 },
  "groups": [
    { "name": "Sustain", "gain": -6, "attackScale": 2, "pan": 0.25,
      "zones": [
        { "sample": "samples/Horn/C3.wav", "keyHigh": 127, "velocityHigh": 127, "sampleEnd": 5000, "attack": 10 },
        { "sample": "samples/pad.wav", "keyLow": 60, "keyHigh": 72, "velocityLow": 10, "velocityHigh": 127,
          "sustain": -6, "pan": 0.5, "gain": 6 }
      ] },
    { "name": "Release", "active": true, "gain": -30,
      "zones": [ { "sample": "samples/Horn/C3.wav", "playbackMode": 1, "release": 0, "keyHigh": 127 } ] }
  ]
})";

// One way of asking for embedded samples, with the outcome it should have.
struct BuildCase
{
    // Becomes the end of the test's name, so it may hold letters, digits and underscores but no
    // spaces.
    const char* name;
    // Appended straight after the quoted output path, so a non-empty value must begin with a
    // space.
    const char* extraArguments;
    bool embedInManifest;
    // The expected outcome: true when either the switch or the manifest asks for embedding.
    bool embedded;

    // GoogleTest finds this by argument-dependent lookup and shows the name in reports, where it
    // would otherwise dump the struct's bytes.
    friend void PrintTo (const BuildCase& c, std::ostream* os) { *os << c.name; }
};

class OrvelQrxBuildTest : public OrvelQrxTest, public ::testing::WithParamInterface<BuildCase>
{
};

// Builds from the manifest above, looks into the raw bytes for the sample path, then checks what
// "info" reports. The expectations are the same for all three cases except for where the sample is
// said to be.
TEST_P (OrvelQrxBuildTest, buildsAnInstrumentThatInfoReadsBack)
{
    const auto& param = GetParam();
    juce::String json (instrumentManifest);

    // The first "name" in the text is the instrument's own, so the switch lands at the top level.
    // Replacing each occurrence would put it into the groups too.
    if (param.embedInManifest)
        json = json.replaceFirstOccurrenceOf ("\"name\"", "\"embed\": true, \"name\"");

    const auto manifest = writeManifest (json);
    const auto instrument = root.getChildFile ("out/horn.qrx");
    const auto built = run ("build " + quoted (manifest) + " " + quoted (instrument) + param.extraArguments);
    ASSERT_EQ (built.exitCode, 0) << (built.errLines.empty() ? "" : built.errLines.front());

    // Instrument files name WAVs relative to themselves, Windows-style.
    juce::MemoryBlock fileBytes;
    ASSERT_TRUE (instrument.loadFileAsData (fileBytes));
    // Built with an explicit size because the file holds zero bytes, at which a plain C string
    // would end.
    const std::string content (static_cast<const char*> (fileBytes.getData()), fileBytes.getSize());
    // The added '\0' makes the search demand that the stored name ends right there. The instrument
    // is in "out", so the path climbs one folder before it goes down into "samples".
    EXPECT_EQ (content.find (std::string ("..\\samples\\Horn\\C3.wav") + '\0') != std::string::npos, ! param.embedded);

    const auto doc = info (instrument);
    EXPECT_EQ (doc["name"].toString(), "Test Horn");
    EXPECT_EQ (doc["vendor"].toString(), "Pembrake Audio");
    EXPECT_EQ (doc["extraText"].toString(), "made by a test");
    // "<player/>" is nine characters long.
    EXPECT_EQ ((int) doc["layoutBytes"], 9);
    EXPECT_EQ ((int) doc["imageBytes"], 0);

    // A value given once lands in both copies; the load runs on the stored one.
    const auto& settings = doc["settings"];
    EXPECT_EQ ((int) settings["voiceCount"], 8);
    EXPECT_EQ ((int) settings["storedVoiceCount"], 8);
    EXPECT_EQ ((int) settings["diskStreaming"], 0);
    EXPECT_EQ ((int) settings["storedDiskStreaming"], 0);
    // Not named in the manifest, so this is the tool's default.
    EXPECT_EQ ((int) settings["streamBufferFrames"], 44100);
    // Written in the manifest as a hex string, reported as the number 4281558681. That does not
    // fit a signed 32-bit int, hence the 64-bit casts.
    EXPECT_EQ ((juce::int64) settings["accentColour"], (juce::int64) 0xFF336699);
    // -3 and 0.25 are exact in binary floating point, so they can be compared without a tolerance.
    EXPECT_EQ ((double) settings["gain"], -3.0);
    EXPECT_EQ ((double) settings["reverbMix"], 0.25);
    EXPECT_EQ ((double) settings["reverbSize"], 0.6); // untouched default, printed as the float's shortest form

    const auto* groups = doc["groups"].getArray();
    ASSERT_NE (groups, nullptr);
    ASSERT_EQ (groups->size(), 2);
    const auto& sustain = (*groups)[0];
    const auto& release = (*groups)[1];
    EXPECT_EQ (sustain["name"].toString(), "Sustain");
    EXPECT_EQ ((int) sustain["switchController"], 1); // group default
    EXPECT_EQ ((int) sustain["active"], 0);
    EXPECT_EQ ((int) release["active"], 1);

    const auto* zones = sustain["zones"].getArray();
    ASSERT_NE (zones, nullptr);
    ASSERT_EQ (zones->size(), 2);
    const auto& horn = (*zones)[0];
    const auto& pad = (*zones)[1];

    const auto hornPath = root.getChildFile ("samples/Horn/C3.wav").getFullPathName();
    // An embedded sample is reported by its bare file name; one on disk by its full path, resolved
    // from the relative name stored in the instrument.
    EXPECT_EQ (horn["sample"].toString(), param.embedded ? juce::String ("C3.wav") : hornPath);
    EXPECT_EQ ((int) horn["channels"], 2);
    EXPECT_EQ ((int) pad["channels"], 1);
    EXPECT_EQ ((int) horn["sampleRate"], 44100);
    EXPECT_EQ ((juce::int64) horn["lengthInFrames"], 1000);
    EXPECT_EQ ((juce::int64) pad["lengthInFrames"], 500);

    // Unnamed zone fields come from the WAV: root key and loop from "smpl",
    // whose end (800) is the loop's last frame: the voice jumps back from 801.
    EXPECT_EQ ((int) horn["rootKey"], 48);
    EXPECT_EQ ((int) horn["playbackMode"], 2);
    EXPECT_EQ ((juce::int64) horn["loopStart"], 100);
    EXPECT_EQ ((juce::int64) horn["loopEnd"], 801);
    // The manifest gives this zone no release, while the one-shot zone further down sets it to 0
    // and must keep that.
    EXPECT_EQ ((double) horn["release"], 100.0);
    EXPECT_EQ ((int) pad["playbackMode"], 0);
    // Without a loop in the WAV the end is the last frame, 500 - 1, and not one past it as for the
    // looped sample.
    EXPECT_EQ ((juce::int64) pad["loopEnd"], 499);

    // sampleEnd 5000 is past the 1000 frames: clamped as loaded.
    EXPECT_EQ ((juce::int64) horn["sampleEnd"], 999);
    EXPECT_EQ ((int) pad["keyLow"], 60);
    EXPECT_EQ ((int) pad["velocityLow"], 10);

    // Derived values: attack 10 ms x scale 2, sustain -6 dB with no decay
    // time decays in 1 ms, gains -6 + 6 dB, pans 0.25 + 0.5.
    EXPECT_NEAR ((double) horn["attackCoefficient"], envelopeCoefficient (20.0f), 1e-7);
    // Group gain alone, as the zone sets none: 10^(-6/20) is about 0.501. The instrument's own
    // gain of -3 dB is not part of this value.
    EXPECT_NEAR ((double) horn["zoneGain"], std::pow (10.0, -6.0 / 20.0), 1e-6);
    // Pan lowers just the opposite side: 0.25 to the right leaves 1 - 0.25 = 0.75 on the left and
    // the full 1.0 on the right. For the pad, 0.25 + 0.5 leaves 0.25.
    EXPECT_NEAR ((double) horn["panLeft"], 0.75, 1e-6);
    EXPECT_EQ ((double) horn["panRight"], 1.0);
    // This zone sets neither sustain nor decay, so there is no level to fall to and the
    // coefficient stays 0, unlike the pad's.
    EXPECT_EQ ((double) horn["decayCoefficient"], 0.0);
    EXPECT_NEAR ((double) pad["decayCoefficient"], envelopeCoefficient (1.0f), 1e-7);
    EXPECT_NEAR ((double) pad["sustainGain"], std::pow (10.0, -6.0 / 20.0), 1e-6);
    EXPECT_NEAR ((double) pad["zoneGain"], 1.0, 1e-6);
    EXPECT_NEAR ((double) pad["panLeft"], 0.25, 1e-6);

    // A group at -30 dB is silent; a one-shot zone keeps release 0.
    const auto& oneShot = (*release["zones"].getArray())[0];
    // Exactly 0, where the plain conversion of -30 dB would give about 0.0316.
    EXPECT_EQ ((double) oneShot["zoneGain"], 0.0);
    EXPECT_EQ ((double) oneShot["releaseCoefficient"], 0.0);
    EXPECT_EQ (oneShot["sample"].toString(), horn["sample"].toString());

    ASSERT_NE (doc["activeGroups"].getArray(), nullptr);
    EXPECT_EQ (doc["activeGroups"].getArray()->size(), 1);
    EXPECT_EQ (doc["activeGroups"][0].toString(), "Release");
    // The first group is the current one, although "Release" is the one stored as active.
    EXPECT_EQ (doc["currentGroup"].toString(), "Sustain");
}

// Covers no embedding, embedding by switch and embedding by manifest. The last argument names the
// tests after their case, such as ".../EmbedSwitch", instead of numbering them.
INSTANTIATE_TEST_SUITE_P (Samples, OrvelQrxBuildTest,
    ::testing::Values (BuildCase { "WavFiles", "", false, false }, BuildCase { "EmbedSwitch", " --embed", false, true },
        BuildCase { "EmbedInManifest", "", true, true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Builds, renames the whole folder and reads the instrument again. An absolute path in the file
// would still point into the old folder, so the full new path and the frame count show that the
// relative name was followed.
TEST_F (OrvelQrxTest, wavNamesStayValidWhenTheLibraryMoves)
{
    const auto manifest = writeManifest (instrumentManifest);
    ASSERT_EQ (run ("build " + quoted (manifest) + " " + quoted (root.getChildFile ("out/horn.qrx"))).exitCode, 0);

    const auto moved = root.getSiblingFile (root.getFileName() + "-moved");
    ASSERT_TRUE (root.moveFileTo (moved));
    // Needed before anything else runs: info writes its output files under root, and TearDown
    // would otherwise leave the moved folder behind.
    root = moved;

    const auto doc = info (root.getChildFile ("out/horn.qrx"));
    const auto& horn = doc["groups"][0]["zones"][0];
    EXPECT_EQ (horn["sample"].toString(), root.getChildFile ("samples/Horn/C3.wav").getFullPathName());
    EXPECT_EQ ((juce::int64) horn["lengthInFrames"], 1000);
}

TEST_F (OrvelQrxTest, emptyManifestGivesTheDefaults)
{
    const auto instrument = root.getChildFile ("out/empty.qrx");
    ASSERT_EQ (run ("build " + quoted (writeManifest ("{}")) + " " + quoted (instrument)).exitCode, 0);

    const auto doc = info (instrument);
    EXPECT_EQ (doc["name"].toString(), "Untitled");
    EXPECT_EQ (doc["vendor"].toString(), "Orvelsoft");
    EXPECT_GT ((int) doc["layoutBytes"], 0); // the built-in layout
    EXPECT_EQ ((int) doc["settings"]["voiceCount"], 32);
    // The list is present but empty.
    EXPECT_EQ (doc["groups"].getArray()->size(), 0);
    // With no groups there is none to name. A JSON null and an absent key both read as void here.
    EXPECT_TRUE (doc["currentGroup"].isVoid());
}

// A manifest that must be refused, and a piece of text the error line must contain.
struct BadManifest
{
    // Not owned. The long inputs below are namespace-level strings because the cases keep just
    // their c_str() pointers, which must stay valid while the tests run.
    const char* json;
    const char* errorMentions;

    friend void PrintTo (const BadManifest& c, std::ostream* os) { *os << c.json; }
};

class OrvelQrxBadManifestTest : public OrvelQrxTest, public ::testing::WithParamInterface<BadManifest>
{
};

// A refusal is a non-zero status, one line that names the cause, and no trace on disk: neither the
// instrument nor the ".part" file beside it.
TEST_P (OrvelQrxBadManifestTest, failsWithOneLineAndNoFile)
{
    const auto instrument = root.getChildFile ("out/bad.qrx");
    const auto result = run ("build " + quoted (writeManifest (GetParam().json)) + " " + quoted (instrument));

    EXPECT_NE (result.exitCode, 0);
    ASSERT_EQ (result.errLines.size(), 1u);
    EXPECT_NE (result.errLines.front().find (GetParam().errorMentions), std::string::npos) << result.errLines.front();
    EXPECT_FALSE (instrument.exists());
    EXPECT_FALSE (root.getChildFile ("out/bad.qrx.part").exists());
}

// JUCE's parser recurses once per level.
const std::string deepManifest = std::string (50000, '[') + std::string (50000, ']');
// Sits exactly on the limit. It is still refused, but for being an array, and that error shows it
// got past the depth check.
const std::string deepestAccepted = std::string (64, '[') + std::string (64, ']');
// One level more than the input above, so the two together pin the limit at 64.
const std::string oneTooDeep = std::string (65, '[') + std::string (65, ']');
// The name starts with an escaped quote, which must not be taken for the end of the string, or the
// 100 brackets after it would count as nesting. The expected complaint is about the unknown key
// "x", which shows that the text passed the depth check and was parsed.
const std::string bracketsInStrings
    = "{ \"name\": \"\\\"" + std::string (100, '[') + "'{\", \"x\": 1 }"; // counted, it would be too deep

// Inputs refused for what they are: special files, oversized files, deep nesting and text after
// the end. "pipe" and "huge.bin" are the files SetUp puts beside the manifest.
INSTANTIATE_TEST_SUITE_P (Inputs, OrvelQrxBadManifestTest,
    ::testing::Values (BadManifest { "{ \"layoutFile\": \"pipe\" }", "is a FIFO" },
        BadManifest { "{ \"layoutFile\": \"/dev/zero\" }", "is a device" },
        BadManifest { "{ \"image\": \"/dev/zero\" }", "is a device" },
        BadManifest { "{ \"image\": \"pipe\" }", "is a FIFO" },
        BadManifest { "{ \"layoutFile\": \"huge.bin\" }", "larger than 52428799 bytes" },
        BadManifest { "{ \"image\": \"huge.bin\" }", "larger than 52428800 bytes" },
        BadManifest { "{ \"groups\": [ { \"name\": \"g\", \"zones\": [ { \"sample\": \"pipe\" } ] } ] }", "is a FIFO" },
        BadManifest { deepManifest.c_str(), "nests deeper than 64 levels" },
        BadManifest { oneTooDeep.c_str(), "nests deeper than 64 levels" },
        BadManifest { deepestAccepted.c_str(), "JSON object" }, BadManifest { bracketsInStrings.c_str(), "\"x\"" },
        BadManifest { "{} }", "more text after its closing bracket" },
        BadManifest { "{ \"name\": \"a\" } { \"name\": \"b\" }", "more text after its closing bracket" }));

// Mistakes in the content. The expected texts include the path to the field, such as
// "groups[0].zones[0].sampleEnd", so a user can find it in a long manifest. The prefix must differ
// from the one above, as both feed the same test.
INSTANTIATE_TEST_SUITE_P (Cases, OrvelQrxBadManifestTest,
    ::testing::Values (BadManifest { "{ \"name\": ", "not valid JSON" }, BadManifest { "[]", "JSON object" },
        BadManifest { "{ \"title\": \"x\" }", "\"title\"" },
        BadManifest { "{ \"settings\": { \"voiceCounts\": 8 } }", "\"voiceCounts\"" },
        BadManifest { "{ \"settings\": { \"gain\": \"loud\" } }", "settings.gain" },
        BadManifest { "{ \"settings\": { \"voiceCount\": 1.5 } }", "settings.voiceCount" },
        BadManifest { "{ \"settings\": { \"accentColour\": -1 } }", "settings.accentColour" },
        BadManifest { "{ \"groups\": [ { \"name\": \"g\", \"tune\": [] } ] }", "groups[0].tune" },
        BadManifest { "{ \"groups\": [ { \"zones\": [] } ] }", "groups[0].name" },
        BadManifest { "{ \"groups\": [ { \"name\": \"g\", \"zones\": [ { \"sample\": "
                      "\"samples/missing.wav\" } ] } ] }",
            "missing.wav" },
        BadManifest { "{ \"groups\": [ { \"name\": \"g\", \"zones\": [ { \"sample\": "
                      "\"samples/pad.wav\", \"sampleEnd\": -1 } ] } ] }",
            "groups[0].zones[0].sampleEnd" },
        BadManifest { "{ \"groups\": [ { \"name\": \"g\", \"zones\": [ { \"sample\": "
                      "\"manifest.json\" } ] } ] }",
            "cannot be played: it is not a WAV, FLAC, Ogg or AIFF file" },
        BadManifest { "{ \"embed\": 1 }", "embed" }));

// Each refusal has status 1, nothing on stdout, and one line with both the file's name and the
// reason. The text file carries the .qrx extension, so the verdict has to come from the content.
TEST_F (OrvelQrxTest, infoRefusesWhatIsNotAnInstrument)
{
    const auto text = root.getChildFile ("notes.qrx");
    ASSERT_TRUE (text.replaceWithText ("QRZ not an instrument"));

    const std::pair<juce::File, const char*> cases[] = {
        { text, "not an instrument file" },
        { root.getChildFile ("absent.qrx"), "no such file" },
        { root.getChildFile ("pipe"), "is a FIFO" },
        { juce::File ("/dev/zero"), "is a device" },
        { root.getChildFile ("out"), "is a folder" },
    };

    for (const auto& [file, reason] : cases)
    {
        const auto result = run ("info " + quoted (file));
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.out.empty());
        ASSERT_EQ (result.errLines.size(), 1u);
        EXPECT_NE (result.errLines.front().find (file.getFileName().toStdString()), std::string::npos);
        EXPECT_NE (result.errLines.front().find (reason), std::string::npos) << result.errLines.front();
    }
}

TEST_F (OrvelQrxTest, infoSaysWhenAPictureOverTheLimitIsLeftOut)
{
    // A sparse file whose picture field claims 2^31-1 bytes: stepped over,
    // not read, and said so.
    ASSERT_TRUE (root.getChildFile ("pic.bin").replaceWithText ("0123456789"));
    // The picture is ten bytes long; the copying below relies on that length when it skips the
    // original picture.
    const auto manifest = writeManifest (R"({ "name": "N", "vendor": "V", "image": "pic.bin" })");
    const auto small = root.getChildFile ("out/small.qrx");
    ASSERT_EQ (run ("build " + quoted (manifest) + " " + quoted (small)).exitCode, 0);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (small.loadFileAsData (bytes));
    // Adds up to 606, where the picture's four-byte size begins, with the picture right after it.
    // The sum is a fixed count, so a change to what is stored ahead of the picture needs a new
    // one.
    const size_t imageSizeAt = 4 + 4 + 1 + 2 + 2 + 592 + 1;
    const auto* data = static_cast<const char*> (bytes.getData());
    const auto sparse = root.getChildFile ("out/sparse.qrx").getFullPathName().toStdString();
    const uint32_t claimed = 0x7FFFFFFF;

    std::FILE* out = std::fopen (sparse.c_str(), "wb");
    ASSERT_NE (out, nullptr);
    std::fwrite (data, 1, imageSizeAt, out);
    std::fwrite (&claimed, 4, 1, out);
    // Seeks past the end, to 606 + 4 + 2147483647. The write that follows leaves a hole in between
    // that reads as zeros, so the file looks 2 GiB long but takes little disk space where the file
    // system supports holes.
    ASSERT_EQ (fseeko (out, (off_t) (imageSizeAt + 4 + claimed), SEEK_SET), 0);
    // Copies what followed the original picture: it starts at 606 + 4 + 10 = 620, which leaves the
    // size minus 620 bytes. With this tail in place, the file is complete for a reader that steps
    // over the claimed picture.
    std::fwrite (data + imageSizeAt + 4 + 10, 1, bytes.getSize() - imageSizeAt - 14, out);
    // Flushes the buffered bytes, so it has to come before the tool opens the file.
    std::fclose (out);

    // Calls run, not info, because info requires a silent stderr and a warning is due here. The
    // status is still 0: the rest of the instrument is readable.
    const auto result = run ("info '" + sparse + "'");
    EXPECT_EQ (result.exitCode, 0);
    ASSERT_EQ (result.errLines.size(), 1u);
    EXPECT_NE (result.errLines.front().find ("2147483647 bytes is over the limit"), std::string::npos);

    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (juce::String (result.out), parsed).wasOk()) << result.out;
    EXPECT_EQ ((juce::int64) parsed["imageBytes"], 0);
    EXPECT_EQ ((juce::int64) parsed["refusedImageBytes"], (juce::int64) claimed);
    EXPECT_EQ (parsed["name"].toString(), "N");
}

TEST_F (OrvelQrxTest, buildReadsOnlyASmallRegularManifest)
{
    const auto large = makeFile ("large.json");
    // 16777217 bytes, one more than the limit quoted in the expected message.
    ASSERT_EQ (::truncate (large.getFullPathName().toRawUTF8(), 16 * 1024 * 1024 + 1), 0);

    const std::pair<juce::File, const char*> cases[] = {
        { root.getChildFile ("pipe"), "is a FIFO" },
        { juce::File ("/dev/zero"), "is a device" },
        { root.getChildFile ("out"), "is a folder" },
        { large, "larger than 16777216 bytes" },
    };

    const auto instrument = root.getChildFile ("out/built.qrx");

    // The same output path serves all the cases, so it must still be absent after each refusal.
    for (const auto& [manifest, reason] : cases)
    {
        const auto result = run ("build " + quoted (manifest) + " " + quoted (instrument));
        EXPECT_EQ (result.exitCode, 1);
        ASSERT_EQ (result.errLines.size(), 1u);
        EXPECT_NE (result.errLines.front().find (reason), std::string::npos) << result.errLines.front();
        EXPECT_FALSE (instrument.exists());
    }
}

// The instrument replaces a regular file or is new: a FIFO, a link, a
// folder or a device in its place (or in the place of its temporary file),
// or a file the manifest names, is refused with status 1, and left alone.
TEST_F (OrvelQrxTest, buildRefusesOutputsThatAreNoRegularFileOrAnInput)
{
    ASSERT_TRUE (root.getChildFile ("layout.xml").replaceWithText ("<player/>"));
    // Plain text will do as the picture, since the build does not decode it.
    ASSERT_TRUE (root.getChildFile ("picture.png").replaceWithText ("not decoded when built"));
    const auto manifest = writeManifest (R"({ "layoutFile": "layout.xml", "image": "picture.png",
        "groups": [ { "name": "g", "zones": [ { "sample": "samples/pad.wav", "keyHigh": 127, "velocityHigh": 127 } ] } ] })");

    const auto fresh = root.getChildFile ("out/fresh.qrx");
    const auto part = root.getChildFile ("out/fresh.qrx.part");
    // A link waits where the temporary file of fresh.qrx would go. Written through, it would
    // change linked.txt, which is why the loop below watches that file as well.
    ASSERT_EQ (
        ::symlink (root.getChildFile ("linked.txt").getFullPathName().toRawUTF8(), part.getFullPathName().toRawUTF8()),
        0);

    // The path handed to the tool and the path that must stay unchanged. They differ just for
    // fresh.qrx, where the obstacle is its ".part" file.
    struct Case
    {
        juce::File output, target;
        std::string reason;
    };

    std::vector<Case> cases;

    // This call also creates the targets and linked.txt, so it must come before the loop takes its
    // first snapshot.
    for (const auto& target : orvel::test::nonRegularTargets (root))
        cases.push_back ({ target.file, target.file, target.reason });

    cases.insert (cases.end(),
        {
            { manifest, manifest, "it is the manifest" },
            { root.getChildFile ("layout.xml"), root.getChildFile ("layout.xml"), "it is the layoutFile" },
            { root.getChildFile ("picture.png"), root.getChildFile ("picture.png"), "it is the image" },
            { samples().getChildFile ("pad.wav"), samples().getChildFile ("pad.wav"), "it is a sample" },
            { fresh, part, "it is a symbolic link" },
        });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output.getFullPathName());
        // Taken anew for each case, just before the run. whatIsAt describes a link itself and not
        // what it points to, so the linked file needs a snapshot of its own.
        const auto before = orvel::test::whatIsAt (c.target);
        const auto linked = orvel::test::whatIsAt (root.getChildFile ("linked.txt"));
        const auto result = run ("build " + quoted (manifest) + " " + quoted (c.output));

        EXPECT_EQ (result.exitCode, 1);
        ASSERT_EQ (result.errLines.size(), 1u);
        EXPECT_NE (result.errLines[0].find (c.reason), std::string::npos) << result.errLines[0];
        EXPECT_EQ (orvel::test::whatIsAt (c.target), before);
        EXPECT_EQ (orvel::test::whatIsAt (root.getChildFile ("linked.txt")), linked);
    }

    EXPECT_FALSE (fresh.exists());
    // rfind with position 0 tests for a prefix. The device is checked once more at the end because
    // replacing it would harm the machine beyond this test.
    EXPECT_EQ (orvel::test::whatIsAt (juce::File ("/dev/null")).rfind ("character device", 0), 0u);
}

TEST_F (OrvelQrxTest, answersHelpAndVersionOnStdout)
{
    const auto help = run ("--help");
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.out.rfind ("usage: orvel-qrx", 0), 0u) << help.out;
    EXPECT_TRUE (help.errLines.empty());

    const auto version = run ("--version");
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, std::string ("orvel-qrx ") + ORVEL_VERSION + "\n");
    EXPECT_TRUE (version.errLines.empty());

    // Wrong usage has status 2, unlike the 1 given for inputs or outputs that are refused. Here
    // stderr may have more than one line.
    for (const char* arguments : { "", "--frobnicate" })
    {
        SCOPED_TRACE (arguments);
        const auto refused = run (arguments);
        EXPECT_EQ (refused.exitCode, 2);
        EXPECT_TRUE (refused.out.empty());
        EXPECT_FALSE (refused.errLines.empty());
    }
}
} // namespace

// Imports a small kit twice, with samples beside the instrument and then embedded, and compares
// the complete list of warnings, their order included.
TEST_F (OrvelQrxTest, importsAnSfzInstrumentAndSaysWhatDidNotCarryOver)
{
    const auto kit = root.getChildFile ("kit/kit.sfz");
    ASSERT_TRUE (kit.getParentDirectory().createDirectory());
    // Regions inherit from their group. cutoff is written once but reaches both regions, hence "2
    // times" below. lokey=40 holds for the first region, while the second sets its own 60.
    // default_path goes in front of both sample names and leads from "kit" to "samples".
    ASSERT_TRUE (kit.replaceWithText ("<control> default_path=../samples/\n"
                                      "<group> cutoff=300 lokey=40\n"
                                      "<region> sample=Horn\\C3.wav hikey=59\n"
                                      "<region> sample=pad.wav lokey=60 ampeg_release=0.3\n"
                                      "<effect> type=reverb\n"));

    for (const bool embed : { false, true })
    {
        const auto instrument = root.getChildFile (embed ? "out/embedded.qrx" : "out/kit.qrx");
        const auto result = run ("import " + quoted (kit) + " " + quoted (instrument) + (embed ? " --embed" : ""));
        ASSERT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines.front());

        const std::vector<std::string> expected
            = { "orvel-qrx: not imported: <effect> (1 time)", "orvel-qrx: not imported: cutoff (2 times)" };
        EXPECT_EQ (result.errLines, expected);

        // Samples beside the instrument, or inside it.
        const auto folder = root.getChildFile ("out/" + instrument.getFileNameWithoutExtension() + " Samples");
        EXPECT_EQ (folder.getChildFile ("C3.wav").existsAsFile(), ! embed);
        EXPECT_EQ (folder.getChildFile ("pad.wav").existsAsFile(), ! embed);

        const auto doc = info (instrument);
        EXPECT_EQ (doc["name"].toString(), "kit");
        ASSERT_EQ (doc["groups"].size(), 1);
        const auto& zones = doc["groups"][0]["zones"];
        ASSERT_EQ (zones.size(), 2);
        EXPECT_EQ ((int) zones[0]["keyLow"], 40);
        EXPECT_EQ ((int) zones[1]["keyLow"], 60);
    }
}

// One input names a WAV that does not exist, the other has a syntax error, reported with file and
// line. In both cases neither the instrument nor its sample folder may be left behind.
TEST_F (OrvelQrxTest, anSfzImportThatCannotCompleteWritesNothing)
{
    const std::pair<const char*, const char*> cases[] = {
        { "<region>\nsample=../samples/none.wav\n", "cannot import \"" },
        { "<region sample=x.wav\n", "broken.sfz:1: a header is not closed" },
    };

    for (const auto& [text, expected] : cases)
    {
        const auto sfz = root.getChildFile ("broken.sfz");
        ASSERT_TRUE (sfz.replaceWithText (text));
        const auto instrument = root.getChildFile ("out/broken.qrx");
        const auto result = run ("import " + quoted (sfz) + " " + quoted (instrument));
        EXPECT_EQ (result.exitCode, 1);
        ASSERT_EQ (result.errLines.size(), 1u);
        EXPECT_NE (result.errLines[0].find (expected), std::string::npos) << result.errLines[0];
        EXPECT_FALSE (instrument.exists());
        EXPECT_FALSE (root.getChildFile ("out/broken Samples").exists());
    }
}

// Writes a bank with three presets, then imports one of them, all of them, a preset that is not
// there, and a bank cut short.
TEST_F (OrvelQrxTest, importsOnePresetOrEveryPresetOfASoundFontBank)
{
    using TSF = orvel::test::TestSoundFont;
    TSF bank;
    bank.samples = { { "Tone", std::vector<int16_t> (500, 3000) }, { "Hit", std::vector<int16_t> (200, -2000) } };
    // The numbers are SoundFont generators. 48 is attenuation in tenths of a decibel, so 20
    // becomes the gain of -2 checked below. 8 is the filter cutoff, which the import reports as
    // not carried over. 43 limits the keys to 36-40, 57 sets the exclusive group, and 53 picks the
    // sample by index.
    bank.instruments = { { "Keys", { { TSF::value (48, 20), TSF::value (8, 3000), TSF::value (53, 0) } } },
        { "Kit", { { TSF::range (43, 36, 40), TSF::value (57, 1), TSF::value (53, 1) } } } };
    // Program comes before bank here, but the tool puts the bank first: { "Keys", 3, 0 } is
    // "--preset 0:3" and the file "000-003 Keys.qrx". Generator 41 picks the instrument by index;
    // the last preset has no zones at all.
    bank.presets = { { "Keys", 3, 0, { { TSF::value (41, 0) } } }, { "Kit", 0, 128, { { TSF::value (41, 1) } } },
        { "Silent/Empty", 9, 0, {} } };
    const auto sf2 = root.getChildFile ("Bank.sf2");
    ASSERT_TRUE (sf2.replaceWithData (bank.bytes().data(), bank.bytes().size()));

    // One preset, samples beside it.
    const auto one = root.getChildFile ("out/keys.qrx");
    const auto single = run ("import " + quoted (sf2) + " " + quoted (one) + " --preset 0:3");
    ASSERT_EQ (single.exitCode, 0) << (single.errLines.empty() ? "" : single.errLines.front());
    EXPECT_EQ (single.errLines, std::vector<std::string> { "orvel-qrx: not imported: initialFilterFc (1 time)" });
    EXPECT_TRUE (root.getChildFile ("out/keys Samples/0 Tone.wav").existsAsFile());
    const auto keys = info (one);
    EXPECT_EQ (keys["name"].toString(), "Keys");
    EXPECT_EQ (keys["vendor"].toString(), "Test Bank");
    EXPECT_NEAR ((double) keys["groups"][0]["zones"][0]["gain"], -2.0, 1e-6);

    // Every preset; the one without zones is left out with a line.
    const auto folder = root.getChildFile ("all");
    // Without --preset the output path is a folder, which the test does not create beforehand. A
    // preset that is left out costs a line on stderr, not the exit status.
    const auto every = run ("import " + quoted (sf2) + " " + quoted (folder) + " --embed");
    ASSERT_EQ (every.exitCode, 0);
    EXPECT_EQ (every.errLines.size(), 2u);
    EXPECT_NE (every.errLines[0].find ("left out: preset 0:9 \"Silent/Empty\" has no sample"), std::string::npos)
        << every.errLines[0];
    EXPECT_TRUE (folder.getChildFile ("000-003 Keys.qrx").existsAsFile());
    EXPECT_FALSE (folder.getChildFile ("Samples").exists()) << "embedded";
    const auto kit = info (folder.getChildFile ("128-000 Kit.qrx"));
    EXPECT_EQ ((int) kit["groups"][0]["zones"][0]["exclusiveGroup"], 1);
    EXPECT_EQ ((int) kit["groups"][0]["zones"][0]["keyHigh"], 40);

    // Wrong preset, broken bank: nothing written.
    const auto missing
        = run ("import " + quoted (sf2) + " " + quoted (root.getChildFile ("out/x.qrx")) + " --preset 1:1");
    EXPECT_EQ (missing.exitCode, 1);
    // "1" lacks the colon of bank:program, so it counts as wrong usage (2). 1:1 above is well
    // formed but not in the bank (1).
    EXPECT_EQ (
        run ("import " + quoted (sf2) + " " + quoted (root.getChildFile ("out/x.qrx")) + " --preset 1").exitCode, 2);
    const auto broken = root.getChildFile ("broken.sf2");
    // The first 300 bytes of a good bank: the sizes stored in it still describe the whole, so they
    // reach beyond the cut.
    ASSERT_TRUE (broken.replaceWithData (bank.bytes().data(), 300));
    const auto refused
        = run ("import " + quoted (broken) + " " + quoted (root.getChildFile ("out/y.qrx")) + " --preset 0:3");
    EXPECT_EQ (refused.exitCode, 1);
    ASSERT_EQ (refused.errLines.size(), 1u);
    EXPECT_NE (refused.errLines[0].find ("runs past the end of the file"), std::string::npos) << refused.errLines[0];
    EXPECT_FALSE (root.getChildFile ("out/x.qrx").exists());
    EXPECT_FALSE (root.getChildFile ("out/y.qrx").exists());
    EXPECT_FALSE (root.getChildFile ("out/y Samples").exists());
}
