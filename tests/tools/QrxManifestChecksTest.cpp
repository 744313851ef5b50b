// What orvel-qrx build refuses, warns about and says, note names in both
// conventions, and info and snapshot on an instrument whose samples moved:
// the built tool run as a user runs it, on manifests and WAVs written here.

#include "../support/TestWave.h"
#include "ToolRun.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using orvel::test::TestWave;

namespace
{
// Outcome of one run of the tool, with standard error already split into lines so that a test can
// count the messages as well as read them.
struct QrxRun
{
    // Starts at -1, which none of the tests expects, so a result that was never filled in cannot
    // pass for a success.
    int exitCode = -1;
    std::string out;
    std::vector<std::string> errLines;

    // Joins the error lines again, each ended by a newline, for failure messages and for searching
    // the whole of standard error at once.
    std::string err() const
    {
        std::string all;

        for (const auto& line : errLines)
            all += line + "\n";

        return all;
    }
};

// Each test gets its own temporary folder with four sample files in it. The tool runs with that
// folder as its working directory, so manifests and arguments can use short relative paths such as
// samples/plain.wav.
class QrxManifestChecksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder still has to be created before
        // anything is written into it.
        root = juce::File::createTempFile ("orvel-qrx-checks");
        ASSERT_TRUE (root.createDirectory());

        // 1000 frames with a loop at 100..800; and a mono one without.
        TestWave looped;
        // The loop stored here is what a zone falls back on when its manifest gives no loopStart:
        // the case "loop past the end" sets only loopEnd and expects the loop to be reported as
        // 100..90000.
        looped.rootKey = 48;
        looped.loops = { { 100, 800 } };
        ASSERT_TRUE (looped.write (path ("samples/looped.wav")));

        TestWave plain;
        plain.channels = 1;
        ASSERT_TRUE (plain.write (path ("samples/plain.wav")));

        // A rate low enough to draw the warning about a wrong-looking rate, while the file itself
        // remains a readable WAV.
        TestWave slow;
        slow.sampleRate = 500;
        ASSERT_TRUE (slow.write (path ("samples/slow.wav")));

        // A single frame is the shortest sample that is not empty, and the tool is expected to
        // call it too short to play.
        TestWave tiny;
        tiny.frames = 1;
        ASSERT_TRUE (tiny.write (path ("samples/tiny.wav")));
    }

    void TearDown() override { root.deleteRecursively(); }

    // Gives the absolute path of a file under root and creates its parent folder on the way, which
    // is how the samples folder comes to exist on the first write.
    std::string path (const juce::String& name) const
    {
        const auto file = root.getChildFile (name);
        file.getParentDirectory().createDirectory();
        return file.getFullPathName().toStdString();
    }

    static std::string quoted (const std::string& text) { return orvel::test::shellQuoted (juce::String (text)); }

    // Runs the tool with arguments that must already be quoted for a shell. A default-constructed
    // folder means root, so a caller names one only to run from elsewhere.
    QrxRun run (const std::string& arguments, const juce::File& folder = {}) const
    {
        const auto ran = orvel::test::runTool (ORVEL_QRX_TOOL, arguments, root, folder == juce::File() ? root : folder);
        return { ran.exitCode, ran.out, ran.errLines };
    }

    /** build of json as manifest.json into out.qrx, with more arguments. */
    QrxRun build (const juce::String& json, const std::string& more = {}) const
    {
        // A failed write is recorded but does not stop the helper, because the fatal ASSERT macros
        // cannot be used in a function that returns a value. more is appended directly to the file
        // name, so it has to begin with a space, as in " --strict".
        EXPECT_TRUE (root.getChildFile ("manifest.json").replaceWithText (json));
        return run ("build manifest.json out.qrx" + more);
    }

    /** A manifest of one group holding the zones given as JSON objects. */
    static juce::String oneGroup (const juce::String& zones, const juce::String& groupFields = {})
    {
        // groupFields lands between the name and the zones, so text passed there must end with a
        // comma, as in "switchMode": 7 followed by a comma and a space. The default empty text
        // leaves the object valid.
        return "{ \"groups\": [ { \"name\": \"g\", " + groupFields + "\"zones\": [ " + zones + " ] } ] }";
    }

    // Reads an instrument back through the tool's own info command, so a test can compare what was
    // stored with what the manifest asked for. If the output does not parse, the failure is
    // recorded and the returned value holds nothing useful.
    juce::var info (const juce::File& instrument) const
    {
        const auto result = run ("info " + quoted (instrument.getFullPathName().toStdString()));
        EXPECT_EQ (result.exitCode, 0) << result.err();
        juce::var parsed;
        EXPECT_TRUE (juce::JSON::parse (juce::String (result.out), parsed).wasOk());
        return parsed;
    }

    juce::File root;
};

// Fields of a zone that builds without a warning, given without braces so that a case can add
// more. Both upper limits are spelled out because a limit left out counts as 0 and draws a
// warning.
const char* const playable = R"("sample": "samples/plain.wav", "keyHigh": 127, "velocityHigh": 127)";

// One manifest or command line that must be refused, with the exit code and a part of the message
// to look for. arguments follows the rule of build: empty, or starting with a space.
struct Refusal
{
    const char* name;
    juce::String json;
    const char* arguments;
    int exitCode;
    const char* message;
};

// Runs each bad input through a full build and checks three things together: the exit code, a
// single line on standard error holding the expected text, and that no instrument appeared.
TEST_F (QrxManifestChecksTest, refusesWithTheFieldTheValueAndTheRange)
{
    // Puts the case's fields after the playable ones. A field that playable already has would then
    // be given twice and be refused for that reason, which is why the first case removes
    // playable's own keyHigh from the text.
    const auto zone
        = [] (const char* fields) { return oneGroup (juce::String ("{ ") + playable + ", " + fields + " }"); };

    // A bad manifest exits with 1 and a bad command line with 2. For the note name, C3 is key 60
    // by default, so C9 lies six octaves higher at 60 + 72 = 132, and the message shows both the
    // name as written and the key it became.
    const Refusal cases[] = {
        { "key above 127", zone (R"("keyLow": 0, "keyHigh": 200)").replace (R"("keyHigh": 127, )", ""), "", 1,
            "orvel-qrx: groups[0].zones[0].keyHigh: 200 is outside 0..127" },
        { "playback mode", zone (R"("playbackMode": 9)"), "", 1,
            "orvel-qrx: groups[0].zones[0].playbackMode: 9 is outside 0..2" },
        { "zone gain", zone (R"("gain": 24.5)"), "", 1, "groups[0].zones[0].gain: 24.5 is outside -144..24" },
        { "fine tune", zone (R"("fineTune": -9601)"), "", 1, "fineTune: -9601 is outside -9600..9600" },
        { "flag", zone (R"("fixedPitch": 2)"), "", 1, "groups[0].zones[0].fixedPitch: 2 is outside 0..1" },
        { "negative velocity", zone (R"("velocityLow": -1)"), "", 1, "velocityLow: -1 is outside 0..127" },
        { "group switch mode", oneGroup (juce::String ("{ ") + playable + " }", R"("switchMode": 7, )"), "", 1,
            "orvel-qrx: groups[0].switchMode: 7 is outside 0..5" },
        { "group output", oneGroup (juce::String ("{ ") + playable + " }", R"("outputPair": 16, )"), "", 1,
            "groups[0].outputPair: 16 is outside 0..15" },
        { "settings", R"({ "settings": { "voiceCount": 0 } })", "", 1, "settings.voiceCount: 0 is outside 1..4096" },
        { "settings lfo", R"({ "settings": { "lfoShape": 5 } })", "", 1, "settings.lfoShape: 5 is outside 0..4" },
        { "note name too high", zone (R"("rootKey": "C3", "keyLow": "C9")"), "", 1,
            "groups[0].zones[0].keyLow: \"C9\" (key 132) is outside 0..127" },
        { "not a note name", zone (R"("rootKey": "H3")"), "", 1,
            "groups[0].zones[0].rootKey: \"H3\" is not a note name or a whole number from -128 to 255" },
        { "text for a number", zone (R"("exclusiveGroup": "hats")"), "", 1,
            "groups[0].zones[0].exclusiveGroup must be a whole number" },
        { "text for a flag", zone (R"("loopCrossfade": "yes")"), "", 1,
            "groups[0].zones[0].loopCrossfade must be a whole number from 0 to 1 (or true/false)" },
        { "trailing comma", "{\n  \"name\": \"x\",\n}", "", 1,
            "is not valid JSON: line 3, column 1: a trailing comma before '}'" },
        { "comment", "{\n  \"name\": \"x\" // mine\n}", "", 1,
            "is not valid JSON: line 2, column 15: comments are not allowed in JSON" },
        { "single quotes", "{ \"name\": 'x' }", "", 1,
            "is not valid JSON: line 1, column 11: strings take double quotes" },
        { "a field twice", oneGroup (juce::String ("{ ") + playable + ", \"keyHigh\": 60 }"), "", 1,
            "\"keyHigh\" is given twice in this object" },
        { "middle C elsewhere", "{}", " --middle-c 5", 2, "--middle-c takes 3" },
        { "middle C missing", "{}", " --middle-c", 2, "--middle-c takes 3" },
        { "unknown option", "{}", " --lenient", 2, "unknown option \"--lenient\"" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = build (c.json, c.arguments);
        EXPECT_EQ (result.exitCode, c.exitCode);
        // One line means the refusal stands alone. Several of these manifests have no groups,
        // which would earn a warning on its own, so a warning printed before the refusal would
        // fail here.
        ASSERT_EQ (result.errLines.size(), 1u) << result.err();
        EXPECT_NE (result.errLines[0].find (c.message), std::string::npos) << result.errLines[0];
        EXPECT_TRUE (result.out.empty()) << result.out;
        // Nothing in this test ever builds successfully, so the file must stay absent through the
        // whole loop without being deleted between cases.
        EXPECT_FALSE (root.getChildFile ("out.qrx").exists());
    }
}

// Builds every case twice. The plain build must succeed with one warning and write the file; with
// --strict the same text must come back as an error and nothing may be written.
TEST_F (QrxManifestChecksTest, warnsAboutWhatWillNotPlayAndStrictRefusesIt)
{
    // A manifest that is valid but has exactly one thing in it worth a warning, and the text that
    // warning must contain.
    struct Case
    {
        const char* name;
        juce::String json;
        const char* warning;
    };

    // Unlike the helper in the refusal test, this one adds no playable fields, since many cases
    // are about a field that is left out.
    const auto zone = [] (const char* fields) { return oneGroup (juce::String ("{ ") + fields + " }"); };

    // Each manifest is kept free of other problems, because a second warning would break the line
    // counts below. In the case of keys outside the group's, C5 and C6 are keys 84 and 96 and B4
    // is 83, so the zone's 0..83 ends one key below the group. The replace changes only the zone's
    // limit, as the group's is written as a note name.
    const Case cases[] = {
        { "keyHigh left out", zone (R"("sample": "samples/plain.wav", "velocityHigh": 127)"),
            "groups[0].zones[0]: keyHigh is not given, so it is 0: only key 0 reaches the zone" },
        { "keyHigh left out above keyLow", zone (R"("sample": "samples/plain.wav", "keyLow": 60, "velocityHigh": 127)"),
            "keyHigh is not given, so it is 0: no key reaches the zone" },
        { "keys inverted", zone (R"("sample": "samples/plain.wav", "keyLow": 72, "keyHigh": 60, "velocityHigh": 127)"),
            "groups[0].zones[0]: no key reaches the zone: keyLow 72 is above keyHigh 60" },
        { "keys outside the group's",
            oneGroup (juce::String ("{ ") + playable + " }", R"("keyLow": "C5", "keyHigh": "C6", )")
                .replace (R"("keyHigh": 127)", R"("keyHigh": "B4")"),
            "its keys 0..83 are outside its group's 84..96" },
        { "velocityHigh left out", zone (R"("sample": "samples/plain.wav", "keyHigh": 127)"),
            "velocityHigh is not given, so it is 0: no note reaches the zone" },
        { "velocities inverted",
            zone (R"("sample": "samples/plain.wav", "keyHigh": 127, "velocityLow": 100, "velocityHigh": 50)"),
            "no velocity reaches the zone: velocityLow 100, velocityHigh 50" },
        { "loop inverted", zone (R"("sample": "samples/plain.wav", "keyHigh": 127, "velocityHigh": 127,
            "playbackMode": 2, "loopStart": 900, "loopEnd": 800)"),
            "groups[0].zones[0]: the loop is inverted: loopStart 900 is not before loopEnd 800" },
        { "loop empty", zone (R"("sample": "samples/looped.wav", "keyHigh": 127, "velocityHigh": 127,
            "loopStart": 500, "loopEnd": 500)"),
            "the loop is empty: loopStart 500 is not before loopEnd 500" },
        { "loop past the end", zone (R"("sample": "samples/looped.wav", "keyHigh": 127, "velocityHigh": 127,
            "loopEnd": 90000)"),
            "the loop 100..90000 runs past the sample's end (1000 frames)" },
        { "slow sample", zone (R"("sample": "samples/slow.wav", "keyHigh": 127, "velocityHigh": 127)"),
            "a rate of 500 Hz looks wrong" },
        { "one frame", zone (R"("sample": "samples/tiny.wav", "keyHigh": 127, "velocityHigh": 127)"),
            "has 1 frame: too short to play" },
        { "group without zones", R"({ "groups": [ { "name": "Staccato" } ] })",
            "groups[0] (\"Staccato\") has no zones: it plays nothing" },
        { "group no velocity reaches",
            oneGroup (juce::String ("{ ") + playable + " }", R"("velocityLow": 0, "velocityHigh": 0, )"),
            "no velocity reaches the group" },
        { "no groups", R"({ "groups": [] })", "the instrument has no groups: it plays nothing" },
    };

    const auto out = root.getChildFile ("out.qrx");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removed before the build, so that finding the file afterwards proves this run wrote it
        // and not the previous case.
        out.deleteFile();
        const auto lenient = build (c.json);
        EXPECT_EQ (lenient.exitCode, 0) << lenient.err();
        ASSERT_EQ (lenient.errLines.size(), 1u) << lenient.err();
        // rfind with position 0 can match only at the start of the line, so this tests for a
        // prefix. The rest of the line is checked separately.
        EXPECT_EQ (lenient.errLines[0].rfind ("orvel-qrx: warning: ", 0), 0u) << lenient.errLines[0];
        EXPECT_NE (lenient.errLines[0].find (c.warning), std::string::npos) << lenient.errLines[0];
        EXPECT_TRUE (out.existsAsFile());
        EXPECT_EQ (lenient.out.rfind ("built out.qrx: ", 0), 0u) << lenient.out;

        // The lenient build has just left a file here. Without this the check that a strict build
        // writes nothing would fail on the old file.
        out.deleteFile();
        const auto strict = build (c.json, " --strict");
        EXPECT_EQ (strict.exitCode, 1);
        // The first line is the former warning, now labelled an error, and the second gives the
        // reason that nothing was written along with the count, in the singular for one.
        ASSERT_EQ (strict.errLines.size(), 2u) << strict.err();
        EXPECT_EQ (strict.errLines[0].rfind ("orvel-qrx: error: ", 0), 0u) << strict.errLines[0];
        EXPECT_NE (strict.errLines[0].find (c.warning), std::string::npos) << strict.errLines[0];
        EXPECT_EQ (strict.errLines[1], "orvel-qrx: not written: 1 warning with --strict");
        EXPECT_TRUE (strict.out.empty());
        EXPECT_FALSE (out.exists());
    }
}

// The summary counts distinct samples and not uses: plain.wav serves two of the three zones, which
// gives 3 zones but 2 samples.
TEST_F (QrxManifestChecksTest, aCleanBuildSaysWhatItWroteInOneLine)
{
    // Three zones over two samples, one looped as its file says.
    const auto json = R"({ "groups": [
        { "name": "Sustain", "zones": [
            { "sample": "samples/looped.wav", "keyLow": 0, "keyHigh": 59, "velocityHigh": 127 },
            { "sample": "samples/plain.wav", "keyLow": 60, "keyHigh": 127, "velocityHigh": 127 } ] },
        { "name": "Soft", "zones": [
            { "sample": "samples/plain.wav", "keyHigh": 127, "velocityLow": 1, "velocityHigh": 40 } ] } ] })";

    // A manifest without warnings must build the same with --strict. --embed can change the size
    // of the file, so the expected size is read from disk on each pass.
    for (const char* more : { "", " --strict", " --embed" })
    {
        SCOPED_TRACE (more);
        const auto result = build (json, more);
        ASSERT_EQ (result.exitCode, 0) << result.err();
        EXPECT_TRUE (result.errLines.empty()) << result.err();

        const auto size = root.getChildFile ("out.qrx").getSize();
        // Sizes count in thousands and not in 1024s: 999 would show as "999 bytes" and 12345 as
        // "12.3 KB".
        const auto shown = size < 1000 ? juce::String (size) + " bytes" : juce::String (size / 1000.0, 1) + " KB";
        EXPECT_EQ (result.out, "built out.qrx: 2 groups, 3 zones, 2 samples, " + shown.toStdString() + "\n");
    }

    // Counts of one must be in the singular. Cutting the line at ", 1" drops everything from the
    // zone count on, so "1 groups" would leave a different text and fail.
    const auto one = build (oneGroup (juce::String ("{ ") + playable + " }"));
    EXPECT_EQ (juce::String (one.out).upToFirstOccurrenceOf (", 1", false, false), "built out.qrx: 1 group");
    EXPECT_NE (one.out.find ("1 zone, 1 sample"), std::string::npos) << one.out;
}

// Writes to a folder that does not exist. The message must give the output path as the user typed
// it and the full path of the folder.
TEST_F (QrxManifestChecksTest, aMissingFolderIsNamedNotTheTemporaryFile)
{
    ASSERT_TRUE (root.getChildFile ("manifest.json").replaceWithText ("{}"));
    // Calls run directly because build always writes to out.qrx in root.
    const auto result = run ("build manifest.json nowhere/out.qrx");
    EXPECT_EQ (result.exitCode, 1);
    ASSERT_EQ (result.errLines.size(), 2u) << result.err(); // the warning about no groups, then the refusal
    EXPECT_EQ (result.errLines[1],
        "orvel-qrx: cannot write nowhere/out.qrx: folder "
            + root.getChildFile ("nowhere").getFullPathName().toStdString() + " does not exist");
    // The name of an unfinished output would mean nothing to the user, so it must not show up in
    // either line.
    EXPECT_EQ (result.err().find (".part"), std::string::npos);
    // The tool must not create the folder on its own; a mistyped path would otherwise leave stray
    // folders behind.
    EXPECT_FALSE (root.getChildFile ("nowhere").exists());
}

// Builds one manifest under each octave convention and reads the keys back with info, so both the
// parsing and the stored numbers are covered.
TEST_F (QrxManifestChecksTest, keysTakeNoteNamesInEitherConvention)
{
    // The rootKey text exactly as it goes into the JSON, quotes included, and the key it must give
    // when middle C is called C3 and when it is called C4.
    struct Case
    {
        const char* text;
        int middleC3, middleC4;
    };

    // The two conventions lie an octave apart, so the expected keys differ by 12: F#2 is 60 - 12 +
    // 6 = 54 with C3 as middle C and 42 with C4. The plain number 61 is a key already and must not
    // move.
    const Case cases[] = { { "\"C3\"", 60, 48 }, { "\"c4\"", 72, 60 }, { "\"F#2\"", 54, 42 }, { "\"Bb-1\"", 22, 10 },
        { "\"C-1\"", 12, 0 }, { "\"g8\"", 127, 115 }, { "61", 61, 61 } };

    // One zone per case, in table order, so that zone i in the output of info belongs to cases[i].
    juce::String zones;

    for (const auto& c : cases)
        zones << (zones.isEmpty() ? "" : ", ") << "{ " << playable << ", \"rootKey\": " << c.text << " }";

    // Group and switch keys too.
    const auto json = oneGroup (zones, R"("switchKey": "C#0", "keyHigh": "G8", )");

    for (const int middleC : { 3, 4 })
    {
        SCOPED_TRACE ("middle C in octave " + std::to_string (middleC));
        // C3 as middle C is the default, so that pass gives no option and tests the default as
        // well.
        const auto built = build (json, middleC == 3 ? "" : " --middle-c 4");
        ASSERT_EQ (built.exitCode, 0) << built.err();
        // With --middle-c 4 the group ends at key 115 while its zones reach 127. They still
        // overlap, so no warning is due.
        EXPECT_TRUE (built.errLines.empty()) << built.err();

        const auto doc = info (root.getChildFile ("out.qrx"));
        const auto& group = doc["groups"][0];
        // C#0 is three octaves and a semitone away from C3: 60 - 36 + 1 = 25, or 13 when middle C
        // is C4.
        EXPECT_EQ ((int) group["switchKey"], middleC == 3 ? 25 : 13);
        EXPECT_EQ ((int) group["keyHigh"], middleC == 3 ? 127 : 115);

        for (int i = 0; i < (int) std::size (cases); ++i)
            EXPECT_EQ ((int) group["zones"][i]["rootKey"], middleC == 3 ? cases[i].middleC3 : cases[i].middleC4)
                << cases[i].text;
    }
}

// Moves a built instrument away from its samples and checks that both commands still do their
// work, report each missing file and exit with 3, a code of its own apart from 1 and 2.
TEST_F (QrxManifestChecksTest, infoAndSnapshotNameTheSamplesThatMoved)
{
    const auto json = R"({ "groups": [ { "name": "g", "zones": [
        { "sample": "samples/looped.wav", "keyHigh": 60, "velocityHigh": 127 },
        { "sample": "samples/plain.wav", "keyLow": 61, "keyHigh": 127, "velocityHigh": 127 },
        { "sample": "samples/plain.wav", "keyHigh": 127, "velocityHigh": 127 } ] } ] })";
    ASSERT_EQ (build (json).exitCode, 0);

    // Moved without its samples, which it names relative to itself.
    const auto moved = root.getChildFile ("elsewhere/deeper/out.qrx");
    ASSERT_TRUE (moved.getParentDirectory().createDirectory());
    ASSERT_TRUE (root.getChildFile ("out.qrx").moveFileTo (moved));

    // The expected paths lie beside the instrument's new place, since the stored names are taken
    // relative to the file that holds them.
    const auto looped = moved.getSiblingFile ("samples/looped.wav").getFullPathName();
    const auto plain = moved.getSiblingFile ("samples/plain.wav").getFullPathName();
    // Three zones but two lines: plain.wav is used twice and must be reported once. The order
    // follows the first use in the manifest.
    const std::vector<std::string> expected
        = { "orvel-qrx: missing sample: " + looped.toStdString(), "orvel-qrx: missing sample: " + plain.toStdString() };

    const auto shown = run ("info elsewhere/deeper/out.qrx");
    EXPECT_EQ (shown.exitCode, 3);
    EXPECT_EQ (shown.errLines, expected);
    juce::var parsed;
    // The JSON on standard output has to remain complete and parseable even though samples are
    // missing, so the messages must go to standard error only.
    ASSERT_TRUE (juce::JSON::parse (juce::String (shown.out), parsed).wasOk()) << shown.out;
    EXPECT_EQ (parsed["groups"][0]["name"].toString(), "g");

    const auto drawn = run ("snapshot elsewhere/deeper/out.qrx surface.png");
    EXPECT_EQ (drawn.exitCode, 3);
    EXPECT_EQ (drawn.errLines, expected);
    // The picture is drawn in spite of the missing samples; exit code 3 does not mean that there
    // is no output.
    EXPECT_GT (root.getChildFile ("surface.png").getSize(), 0);

    // Back beside its samples, nothing is missing.
    ASSERT_TRUE (moved.moveFileTo (root.getChildFile ("out.qrx")));
    // The same file, moved back and not rebuilt, must load without complaint, which shows that the
    // move alone caused the messages.
    const auto whole = run ("info out.qrx");
    EXPECT_EQ (whole.exitCode, 0);
    EXPECT_TRUE (whole.errLines.empty()) << whole.err();
}

// Holds the help text to a fixed shape: every command appears in the overview with an example, and
// its own page can be reached in two ways that must print the same.
TEST_F (QrxManifestChecksTest, helpSaysWhatEachCommandDoesWithAnExample)
{
    const auto overview = run ("--help");
    EXPECT_EQ (overview.exitCode, 0);

    for (const char* command : { "build", "info", "import", "snapshot", "docs" })
    {
        SCOPED_TRACE (command);
        // The leading newline and two spaces tie the match to the start of an entry in the list,
        // so a mention of the command inside a sentence does not count.
        EXPECT_NE (overview.out.find (std::string ("\n  ") + command + " "), std::string::npos) << overview.out;
        EXPECT_NE (overview.out.find (std::string ("e.g. orvel-qrx ") + command), std::string::npos);

        const auto byHelp = run (std::string ("help ") + command);
        const auto byOption = run (std::string (command) + " --help");
        EXPECT_EQ (byHelp.exitCode, 0);
        EXPECT_EQ (byOption.exitCode, 0);
        EXPECT_EQ (byHelp.out, byOption.out);
        EXPECT_NE (byHelp.out.find ("Example:\n  orvel-qrx " + std::string (command)), std::string::npos);
        EXPECT_NE (byHelp.out.find ("Exit status"), std::string::npos);
    }

    const auto build = run ("help build");
    EXPECT_NE (build.out.find ("--strict"), std::string::npos);
    EXPECT_NE (build.out.find ("--middle-c 3|4  key 60 is C3 (default"), std::string::npos);
    // Asking for help on an unknown command counts as a usage error and gives 2, as an unknown
    // option does.
    EXPECT_EQ (run ("help frobnicate").exitCode, 2);
}
} // namespace
