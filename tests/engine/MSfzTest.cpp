/*
 * Follows SFZ text all the way to sound. MSfzFile parses the text into regions that carry their
 * inherited opcodes, MSfzImport turns those into an instrument document and reports what it
 * ignored or approximated, and an instrument loads either the SFZ file itself or the document
 * written out. The sound tests use samples of constant level or rising ramps, so an output value
 * tells which region, or which frame, is playing. Files live in temporary folders and must be
 * written before the parse or load that refers to them.
 */
#include "../support/TestInstrument.h"
#include "../support/TestSoundFiles.h"

#include <MInstrumentFile.h>
#include <MSfzFile.h>
#include <MSfzImport.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

using namespace orvel;
using namespace orvel::test;

namespace
{
/** A mono sample whose every frame is value: the level a render shows
    names the region that played. */
std::vector<int32_t> level (int32_t value, int frames = 20000)
{
    return std::vector<int32_t> ((size_t) frames, value);
}

void writeText (const std::string& path, const std::string& text)
{
    writeFile (path, Bytes (text.begin(), text.end()));
}

// The text is parsed from memory and test.sfz is never written. Its path only gives errors a file
// name and includes a folder to start from. A failed parse is recorded, but the caller still gets
// the result and goes on.
MSfzFile parsed (const std::string& text, TempDir& dir)
{
    MSfzFile sfz;
    std::string error;
    EXPECT_TRUE (sfz.parse (text, dir.path ("test.sfz"), error)) << error;
    return sfz;
}

// The placeholder lets a test tell an opcode that is absent from one whose value is empty.
std::string opcode (const MSfzFile::Region& region, const std::string& name)
{
    const auto* found = region.find (name);
    return found != nullptr ? found->value : "(none)";
}
} // namespace

TEST (MSfzFileTest, inheritsDefinesIncludesAndReadsValuesWithSpaces)
{
    TempDir dir;
    // $LOW is not defined here but in the text that includes this file, so the test also shows
    // that defines reach into includes.
    writeText (dir.path ("shared.sfz"), "<group> volume=-3 lokey=$LOW\n");

    // The nearest header wins: region over group, group over master, master over global. A value
    // may hold spaces and runs until the next opcode or header, which is how the sample name below
    // ends before pitch_keycenter.
    const auto sfz = parsed ("// a comment\n"
                             "#define $LOW 40\n"
                             "#define $LOWER 30\n"
                             "<control> default_path=Samples\\Piano/\n"
                             "<global> pan=10 /* block\n comment */ tune=5\n"
                             "<master> volume=-1 hikey=c5\n"
                             "<group> lokey=$LOWER\n"
                             "<region> sample=Grand C4 soft.wav pitch_keycenter=c4 <region> sample=b.wav tune=7\n"
                             "#include \"shared.sfz\"\n"
                             "<region>sample=c.wav\n"
                             "<master>\n"
                             "<region> sample=d.wav\n",
        dir);

    ASSERT_EQ (sfz.regions.size(), 4u);
    const auto& a = sfz.regions[0];
    EXPECT_EQ (opcode (a, "sample"), "Grand C4 soft.wav");
    EXPECT_EQ (opcode (a, "pan"), "10");
    EXPECT_EQ (opcode (a, "tune"), "5");
    EXPECT_EQ (opcode (a, "volume"), "-1");
    EXPECT_EQ (opcode (a, "lokey"), "30"); // the longer define wins
    // The backslash in the path has become a slash.
    EXPECT_EQ (a.defaultPath, "Samples/Piano/");
    EXPECT_EQ (opcode (sfz.regions[1], "tune"), "7");

    // The include's group replaced the file's; the master stays.
    const auto& c = sfz.regions[2];
    // The included group's -3 hides the master's -1, while hikey still comes from that master.
    EXPECT_EQ (opcode (c, "volume"), "-3");
    EXPECT_EQ (opcode (c, "lokey"), "40");
    EXPECT_EQ (opcode (c, "hikey"), "c5");

    // A new master drops the master's and the group's opcodes, not the global's.
    const auto& d = sfz.regions[3];
    EXPECT_EQ (opcode (d, "volume"), "(none)");
    EXPECT_EQ (opcode (d, "lokey"), "(none)");
    EXPECT_EQ (opcode (d, "pan"), "10");

    // Octave -1 starts at key 0, so a name gives (octave + 1) * 12 plus the semitone: a0 is 12 + 9
    // = 21 and eb-1 is 3. A plain number is taken as it stands, and -1 is accepted.
    const std::pair<const char*, int> keys[]
        = { { "c4", 60 }, { "C#4", 61 }, { "eb-1", 3 }, { "a0", 21 }, { "127", 127 }, { "-1", -1 } };

    for (const auto& [text, expected] : keys)
    {
        // Starts at a value no case expects, since -1 is a legitimate result here and would hide a
        // key that was never written.
        int key = -99;
        EXPECT_TRUE (MSfzFile::parseKey (text, key)) << text;
        EXPECT_EQ (key, expected) << text;
    }

    // In turn: nothing at all, a letter that is no note, a note without an octave, a number with
    // text after it, and an octave far out of range.
    for (const char* text : { "", "h4", "c", "4x", "c#99999" })
    {
        int key = 0;
        EXPECT_FALSE (MSfzFile::parseKey (text, key)) << text;
    }
}

TEST (MSfzFileTest, brokenFilesFailWithFileLineAndReason)
{
    TempDir dir;
    writeText (dir.path ("loop.sfz"), "<region> sample=a.wav\n#include \"loop.sfz\"\n");
    // These two include each other, so the check must look at the whole chain of open files and
    // not only at the file holding the include.
    writeText (dir.path ("deep.sfz"), "#include \"deep2.sfz\"\n");
    writeText (dir.path ("deep2.sfz"), "#include \"deep.sfz\"\n");

    // An error names the file and line where the fault stands, so the loop is reported at
    // loop.sfz:2 and not at the include in test.sfz. The last text gives its length, 9, because a
    // string built from the literal alone would stop at the zero byte.
    const std::pair<std::string, std::string> cases[] = {
        { "<region sample=a.wav\n", "test.sfz:1: a header is not closed" },
        { "\n\nsample=a.wav\n", "test.sfz:3: opcode \"sample\" comes before any header" },
        { "<region>\ngarbage sample=a.wav\n", "test.sfz:2: expected an opcode" },
        { "<region> sample=a.wav\n#include \"missing.sfz\"\n", "test.sfz:2: the included file" },
        { "#include \"loop.sfz\"\n", "loop.sfz:2: \"loop.sfz\" includes itself" },
        { "#include \"deep.sfz\"\n", "includes itself" },
        { "#define NAME 1\n", "test.sfz:1: #define needs a $NAME" },
        { std::string ("<region>\0", 9), "holds a zero byte" },
    };

    for (const auto& [text, expected] : cases)
    {
        MSfzFile sfz;
        std::string error;
        EXPECT_FALSE (sfz.parse (text, dir.path ("test.sfz"), error)) << text;
        EXPECT_NE (error.find (expected), std::string::npos) << text << " gave: " << error;
    }

    MSfzFile sfz;
    std::string error;
    // Unlike parse, read opens the file itself, so an absent file and a folder have to fail here
    // with a message of their own.
    EXPECT_FALSE (sfz.read (dir.path ("absent.sfz"), error));
    EXPECT_NE (error.find ("absent.sfz"), std::string::npos);
    EXPECT_FALSE (sfz.read (dir.root(), error)) << "a folder is not a file";
}

// Converts one text that holds a region for each kind of mapping, then looks the results up by
// key. The regions use different low keys where possible, so that the key identifies them.
TEST (MSfzImportTest, mapsOpcodesToZonesAndGroupsAndReportsTheRest)
{
    TempDir dir;
    std::filesystem::create_directories (dir.path ("Samples"));
    writeFile (dir.path ("Samples/a.wav"), wav16 (1, level (1000, 1000)));

    const auto sfz = parsed ("<control> default_path=samples/\n" // another case than on disk
                             "<global> fil_type=lpf_2p cutoff=500 amp_velcurve_1=0.5 amp_velcurve_127=1\n"
                             "<region> sample=A.wav lokey=40 hikey=50 pitch_keycenter=45 lovel=10 hivel=90 tune=-20"
                             " transpose=2 volume=-6 pan=-50 offset=10 end=900 loop_mode=loop_continuous"
                             " loop_start=100 loop_end=199 ampeg_attack=0.01 ampeg_decay=0.5 ampeg_sustain=50"
                             " ampeg_release=0.25 ampeg_hold=0.1 amp_veltrack=0 pitch_keytrack=0\n"
                             "<region> sample=a.wav key=60 trigger=release rt_decay=6 loop_mode=one_shot\n"
                             "<region> sample=a.wav key=61 seq_length=2 seq_position=2\n"
                             "<region> sample=a.wav key=61 seq_length=2 seq_position=1 group=1 off_by=2\n"
                             "<region> sample=a.wav key=62 group=2\n"
                             "<region> sample=a.wav key=63 group=3\n"
                             "<region> sample=a.wav key=64 lorand=0.5\n"
                             "<region> sample=a.wav key=65 sw_last=c1 sw_label=Staccato\n"
                             "<region> sample=a.wav key=65 sw_last=d1 sw_default=d1\n"
                             "<region> sample=a.wav key=66 lochan=3 hichan=3\n"
                             "<region> sample=a.wav key=67 locc64=64 hicc64=127\n"
                             "<region> sample=*sine\n"
                             "<region> sample=a.wav hikey=-1\n"
                             "<effect> type=reverb\n",
        dir);

    MInstrumentDocument doc;
    MSfzImport::Report report;
    std::string error;
    ASSERT_TRUE (MSfzImport::convert (sfz, dir.path ("test.sfz"), doc, report, MSfzImport::MissingSamples::fail, error))
        << error;

    EXPECT_EQ (doc.name, "test");
    // The pointers refer into doc, which must not change while they are in use. Both key switch
    // regions share key 65, where the later group overwrites the earlier one, so those groups are
    // checked by their place in the document instead.
    std::map<int, std::pair<const MInstrumentDocument::Group*, std::vector<const MInstrumentDocument::Zone*>>> byKey;

    for (const auto& group : doc.groups)
        for (const auto& zone : group.zones)
        {
            byKey[zone.record.keyLow].first = &group;
            byKey[zone.record.keyLow].second.push_back (&zone);
        }

    const auto& r = byKey[40].second.at (0)->record;
    // The text says samples/ and A.wav, the disk has Samples/a.wav: the name is matched without
    // regard to case, and the zone keeps the spelling on disk.
    EXPECT_EQ (byKey[40].second.at (0)->sampleName, dir.path ("Samples/a.wav"));
    EXPECT_EQ (r.keyHigh, 50);
    EXPECT_EQ (r.rootKey, 45);
    EXPECT_EQ (r.velocityLow, 10);
    EXPECT_EQ (r.velocityHigh, 90);
    // Two semitones of transpose and a tune of -20 join into one value in cents: 2 * 100 - 20 =
    // 180.
    EXPECT_FLOAT_EQ (r.fineTune, 180.0f);
    EXPECT_FLOAT_EQ (r.gain, -6.0f);
    // SFZ pans from -100 to 100, the zone from -1 to 1.
    EXPECT_FLOAT_EQ (r.pan, -0.5f);
    EXPECT_EQ (r.sampleStart, 10u);
    EXPECT_EQ (r.sampleEnd, 900u);
    EXPECT_EQ (r.playbackMode, 2);
    EXPECT_EQ (r.loopStart, 100u);
    EXPECT_EQ (r.loopEnd, 200u) << "SFZ's loop_end is the last frame played";
    // Times turn from seconds into milliseconds. For the decay below, the hold takes 100 ms and
    // half of the decay 250 ms, so the level must be 30 dB down at 350 ms. That makes the time
    // constant 350 / (1.5 * ln 10), the same as 700 / ln 1000, about 101.3 ms.
    EXPECT_FLOAT_EQ (r.attack, 10.0f);
    // The decay is a time constant, 30 dB down where SFZ's is: halfway
    // through its decay, after the hold.
    EXPECT_NEAR (r.decay, 700.0f / std::log (1000.0f), 1e-2f);
    // Half the amplitude, expressed in decibels: 20 * log10 (0.5).
    EXPECT_NEAR (r.sustain, -6.0206f, 1e-3f);
    EXPECT_FLOAT_EQ (r.release, 250.0f);
    EXPECT_EQ (r.ignoreVelocity, 1);
    EXPECT_EQ (r.fixedPitch, 1);

    const auto* release = byKey[60].first;
    EXPECT_EQ (release->record.releaseTrigger, 1);
    EXPECT_FLOAT_EQ (release->record.releaseTriggerDecay, 2000.0f);
    // loop_mode=one_shot gives mode 1, where loop_continuous above gave 2.
    EXPECT_EQ (byKey[60].second.at (0)->record.playbackMode, 1);

    // Round robin: the last position first, as the choice starts at the
    // second zone (the sound test plays them in order).
    const auto* robin = byKey[61].first;
    EXPECT_EQ (robin->record.zoneChoice, 1);
    ASSERT_EQ (robin->zones.size(), 2u);
    // Zone 1 is the region with seq_position=1, whose off_by=2 names the group of the region on
    // key 62. The two must share an exclusive group for one to stop the other.
    EXPECT_EQ (robin->zones[1].record.exclusiveGroup, byKey[62].second.at (0)->record.exclusiveGroup);
    EXPECT_NE (robin->zones[1].record.exclusiveGroup, 0);
    // An exclusive group of 0 means none. It is given to zones whose group no off_by names, and to
    // those that name none themselves.
    EXPECT_EQ (robin->zones[0].record.exclusiveGroup, 0);
    EXPECT_EQ (byKey[63].second.at (0)->record.exclusiveGroup, 0) << "nothing turns group 3 off";

    // A region limited by lorand makes its group choose with mode 3, while the sequence above uses
    // mode 1.
    EXPECT_EQ (byKey[64].first->record.zoneChoice, 3);

    // Key switches: their own groups, first in the list, the default on.
    const auto& staccato = doc.groups.at (0);
    EXPECT_EQ (staccato.name, "Staccato");
    EXPECT_EQ (staccato.record.switchMode, 2);
    // c1 is (1 + 1) * 12 = 24, and d1 two keys higher is 26.
    EXPECT_EQ (staccato.record.switchKey, 24);
    // sw_default=d1 is written on the other region, yet it decides for this one too: only the
    // group whose key is the default starts active.
    EXPECT_EQ (staccato.record.active, 0);
    EXPECT_EQ (doc.groups.at (1).record.switchKey, 26);
    EXPECT_EQ (doc.groups.at (1).record.active, 1);

    EXPECT_EQ (byKey[66].first->record.switchMode, 1);
    // SFZ counts MIDI channels from 1, the record from 0.
    EXPECT_EQ (byKey[66].first->record.switchChannel, 2);
    const auto& pedal = byKey[67].first->record;
    EXPECT_EQ (pedal.switchMode, 3);
    EXPECT_EQ (pedal.switchController, 64);
    EXPECT_EQ (pedal.switchControllerLow, 64);
    EXPECT_EQ (pedal.switchControllerHigh, 127);
    // The group starts off, although no controller has been received yet.
    EXPECT_EQ (pedal.active, 0);

    // Every region carries the global's filter: counted per region.
    EXPECT_EQ (report.ignored["fil_type"], 13);
    EXPECT_EQ (report.ignored["cutoff"], 13);
    // Numbered opcodes are counted under one name: two curve points in each of the thirteen
    // regions make 26. The generated and the unreachable region count as well, though neither
    // becomes a zone.
    EXPECT_EQ (report.ignored["amp_velcurve_N"], 26);
    EXPECT_EQ (report.ignored["<effect>"], 1);
    EXPECT_EQ (report.ignored["regions no key reaches"], 1);
    // Looking up with count checks that the entry exists without adding it, as the index operator
    // would.
    EXPECT_EQ (report.ignored.count ("sample=*sine (generated sound)"), 1u);
    EXPECT_EQ (report.approximated["ampeg_hold"], 1);
    EXPECT_EQ (report.approximated.count ("lorand/hirand"), 1u);
}

TEST (MSfzImportTest, aSampleThatCannotBeReadFailsAnImportWithItsLine)
{
    TempDir dir;
    // This file exists but is no sound file, so both an absent and an unreadable sample are
    // covered.
    writeFile (dir.path ("bad.wav"), Bytes { 'n', 'o', 'p', 'e' });

    for (const char* sample : { "missing.wav", "bad.wav" })
    {
        const auto sfz = parsed (std::string ("<group>\n<region>\nsample=") + sample + "\n", dir);
        MInstrumentDocument doc;
        MSfzImport::Report report;
        std::string error;
        EXPECT_FALSE (
            MSfzImport::convert (sfz, dir.path ("test.sfz"), doc, report, MSfzImport::MissingSamples::fail, error));
        // Finding the text at position 0 means the message starts with it. The line is that of the
        // sample opcode, the third, not that of the region header.
        EXPECT_EQ (error.rfind ("test.sfz:3: sample \"", 0), 0u) << error;

        // A load keeps the zone for the missing-sample search.
        EXPECT_TRUE (
            MSfzImport::convert (sfz, dir.path ("test.sfz"), doc, report, MSfzImport::MissingSamples::keep, error));
        // doc was already passed to the conversion that failed. Exactly one group shows that
        // nothing from that attempt is left beside the new result.
        ASSERT_EQ (doc.groups.size(), 1u);
        EXPECT_EQ (doc.groups[0].zones.size(), 1u);
    }

    // Keeping missing samples does not help here: with no region at all there is no zone to keep,
    // so the conversion still fails.
    const auto empty = parsed ("<group> volume=1\n", dir);
    MInstrumentDocument doc;
    MSfzImport::Report report;
    std::string error;
    EXPECT_FALSE (
        MSfzImport::convert (empty, dir.path ("test.sfz"), doc, report, MSfzImport::MissingSamples::keep, error));
    EXPECT_NE (error.find ("no region plays a sample"), std::string::npos);
}

//==============================================================================
class MSfzSoundTest : public ::testing::Test
{
protected:
    // Writes the samples, then the kit that names them, loads it, and last measures the unit. A
    // fatal failure here keeps the test body from running, so the tests can count on a loaded kit
    // and a positive unit.
    void SetUp() override
    {
        // The release sample ends soon after it starts: a note-off cannot stop it.
        for (int n = 1; n <= 8; ++n)
            play.wave ("d" + std::to_string (n) + ".wav", 1, level (n * 1000, n == 5 ? 1000 : 20000));

        // Sample dN holds the constant N * 1000, and velocity does not change the level, so the
        // level alone names the region. Round robin position 2 is written before position 1, to
        // show that the position decides and not the order in the file. The last two regions
        // belong to group 1 and are turned off by group 1, so each silences the other.
        writeText (play.dir.path ("kit.sfz"),
            "<global> amp_veltrack=0 ampeg_release=0\n"
            "<group> lokey=60 hikey=62 pitch_keycenter=60\n"
            "<region> sample=d1.wav hivel=63\n"
            "<region> sample=d2.wav lovel=64\n"
            "<group> key=64 seq_length=2\n"
            "<region> sample=d4.wav seq_position=2\n"
            "<region> sample=d3.wav seq_position=1\n"
            "<group> key=65 trigger=release\n"
            "<region> sample=d5.wav\n"
            "<group> key=67\n"
            "<region> sample=d6.wav sw_last=36 sw_default=36\n"
            "<region> sample=d7.wav sw_last=37\n"
            "<group> group=1 off_by=1 loop_mode=one_shot\n"
            "<region> key=69 sample=d8.wav\n"
            "<region> key=70 sample=d8.wav volume=-6.0206\n");

        ASSERT_TRUE (play.instrument.loadInstrument (play.dir.path ("kit.sfz"))) << play.instrument.lastLoadError();
        play.instrument.setSampleRate (44100.0f);
        // unit is still 0, so levelAfter returns the raw output. Velocity 40 falls in the layer up
        // to 63 and plays d1, whose frames hold 1000. After the division, later levels read as
        // sample values: d2 gives 2000. The note is still sounding when the test body begins.
        unit = levelAfter ([this] { play.noteOn (0, 60, 40); }) / 1000.0f;
        ASSERT_GT (unit, 0.0f);
    }

    /** Plays what act queues, then the level of the left channel after
        the voices settled (in units of the d1 region once unit is set). */
    float levelAfter (const std::function<void()>& act)
    {
        act();
        const auto out = play.render (512);
        return out[0].back() / (unit > 0.0f ? unit : 1.0f);
    }

    // Releases the keys the tests use and renders long enough for the voices to fade and for the
    // 1000 frames of d5 to run out. One-shot regions ignore the note-off, so d8 is not silenced by
    // this.
    void allOff()
    {
        // Not 65: its note-off plays the release sample.
        for (int note : { 37, 60, 62, 64, 67, 69, 70 })
            play.noteOff (0, note);

        play.render (2048);
    }

    TestInstrument play;
    // Zero means not measured yet; levelAfter then divides by 1.
    float unit = 0.0f;
};

TEST_F (MSfzSoundTest, eachRegionSoundsWhereItsOpcodesSay)
{
    // Ends the note that SetUp left sounding, which would otherwise add its 1000 to the first
    // level.
    allOff();
    EXPECT_NEAR (levelAfter ([this] { play.noteOn (0, 62, 100); }), 2000.0f, 1.0f) << "velocity layer";
    allOff();

    // The sequence begins at position 1 and wraps around after two notes.
    for (float expected : { 3000.0f, 4000.0f, 3000.0f })
    {
        EXPECT_NEAR (levelAfter ([this] { play.noteOn (0, 64, 100); }), expected, 1.0f) << "round robin";
        allOff();
    }

    EXPECT_NEAR (levelAfter ([this] { play.noteOn (0, 65, 100); }), 0.0f, 1.0f) << "release only";
    // The 512 samples rendered are shorter than the 1000 frames of d5, so the last one still
    // carries its level.
    EXPECT_NEAR (levelAfter ([this] { play.noteOff (0, 65); }), 5000.0f, 1.0f) << "release trigger";
    allOff();

    // No switch key has been pressed so far, so d6 can only come from sw_default=36.
    EXPECT_NEAR (levelAfter ([this] { play.noteOn (0, 67, 100); }), 6000.0f, 1.0f) << "default key switch";
    allOff();
    // Key 37 has no region of its own and makes no sound. Its choice outlasts the note-off, as the
    // next note on 67 shows.
    play.noteOn (0, 37, 100);
    play.noteOff (0, 37);
    EXPECT_NEAR (levelAfter ([this] { play.noteOn (0, 67, 100); }), 7000.0f, 1.0f) << "switched";
    allOff();

    // One-shots play on after note-off; the second chokes the first.
    EXPECT_NEAR (levelAfter (
                     [this]
                     {
                         play.noteOn (0, 69, 100);
                         play.noteOff (0, 69);
                     }),
        8000.0f, 1.0f);
    // Together with the render before it, this takes 2560 of the 20000 frames of d8, so the
    // one-shot is still sounding when key 70 starts.
    play.render (2048);
    // Key 70 plays d8 at -6.0206 dB, half of 8000. Had the first voice gone on, the two would add
    // up to 12000.
    EXPECT_NEAR (levelAfter ([this] { play.noteOn (0, 70, 100); }), 4000.0f, 1.0f) << "choked";
}

TEST (MSfzPlayTest, pitchAndLoopFollowTheRegion)
{
    TestInstrument play;
    play.wave ("ramp.wav", 1, rampSamples (4000, 1));
    // Both regions read the same ramp, whose value grows with the frame number, so an output level
    // can be turned back into a position in the file.
    writeText (play.dir.path ("ramp.sfz"),
        "<region> sample=ramp.wav hikey=71 pitch_keycenter=48 amp_veltrack=0 loop_mode=loop_continuous loop_start=100"
        " loop_end=299\n"
        "<region> sample=ramp.wav key=72 transpose=-12 offset=1000\n");
    ASSERT_TRUE (play.instrument.loadInstrument (play.dir.path ("ramp.sfz")));
    play.instrument.setSampleRate (44100.0f);

    // An octave above the centre: two frames a sample, round the loop.
    play.noteOn (0, 60, 127);
    // At two frames a sample, 400 samples would reach frame 798 without the loop. The loop is
    // entered for the first time after about 150 samples.
    const auto up = play.render (400)[0];
    // The gain of the whole path is not known in advance, so it is taken from two neighbouring
    // samples of the ramp.
    const float step = up[11] - up[10];
    ASSERT_GT (step, 0.0f);
    const float scale = step / 2.0f; // output per frame index

    // These samples cover roughly frames 20 to 80, before the first jump back, so the slope must
    // be even.
    for (int i = 10; i < 40; ++i)
        EXPECT_NEAR (up[(size_t) i + 1] - up[(size_t) i], 2.0f * scale, scale * 0.01f) << i;

    // Frame 299 is played, then 100: no frame past the loop.
    float highest = 0;

    for (float v : up)
        highest = std::max (highest, v / scale);

    EXPECT_NEAR (highest, 299.0f, 1.0f);

    // key is its own centre; transposed down an octave, from the offset.
    play.noteOff (0, 60);
    // Gives the released voice time to fade, so the next note is measured alone.
    play.render (512);
    play.noteOn (0, 72, 127);
    const auto at = play.render (64)[0];
    EXPECT_NEAR (at[0] / scale, 1000.0f, 1.0f);
    // An octave down means half a frame per sample, so ten samples advance five frames.
    EXPECT_NEAR (at[50] / scale - at[40] / scale, 5.0f, 0.1f);
}

// One SFZ file is loaded directly and also converted, written as an instrument file and loaded
// from there. Both instruments then get the same notes and must give the same samples.
TEST (MSfzPlayTest, aDirectLoadSoundsAsTheImportedFile)
{
    TestInstrument direct;
    direct.wave ("a.wav", 1, rampSamples (30000, 1));
    direct.wave ("b.wav", 1, level (3000, 30000));
    writeText (direct.dir.path ("x.sfz"),
        "<group> ampeg_attack=0.005 ampeg_release=0.05 volume=-3\n"
        "<region> sample=a.wav hikey=60 pan=30\n"
        "<region> sample=b.wav lokey=61 tune=30 seq_length=1\n");

    MInstrumentDocument doc;
    MSfzImport::Report report;
    std::string error;
    ASSERT_TRUE (MSfzImport::read (direct.dir.path ("x.sfz"), doc, report, MSfzImport::MissingSamples::fail, error));
    // The written file lies in the same folder as the samples, and both instruments read them from
    // there, so the folder of direct must outlive the loads.
    ASSERT_TRUE (MInstrumentWriter::write (doc, direct.dir.path ("x.qrx"), error)) << error;

    TestInstrument imported;
    ASSERT_TRUE (direct.instrument.loadInstrument (direct.dir.path ("x.sfz")));
    ASSERT_TRUE (imported.instrument.loadInstrument (direct.dir.path ("x.qrx")));

    // Both instruments need the same rate, mode and notes before the first render, or the
    // comparison below would fail for reasons unrelated to the file.
    for (auto* play : { &direct, &imported })
    {
        play->instrument.setSampleRate (44100.0f);
        play->instrument.setNonRealtime (true);
        play->noteOn (0, 55, 90);
        play->noteOn (0, 66, 30, 100);
    }

    for (int block = 0; block < 40; ++block)
    {
        // Releasing one of the two notes halfway brings the release stage into the comparison,
        // while the other note stays held.
        if (block == 20)
            for (auto* play : { &direct, &imported })
                play->noteOff (0, 55);

        // Compares every channel for exact equality, with no tolerance.
        ASSERT_EQ (direct.render (256), imported.render (256)) << block;
    }
}

TEST (MSfzPlayTest, flacAndFloatSamplesPlayTheirExactValues)
{
    TestInstrument play;
    std::vector<int32_t> ramp;

    // The highest value is 2999 * 7 = 20993, which fits in 16 bits.
    for (int i = 0; i < 3000; ++i)
        ramp.push_back (i * 7);

    ASSERT_TRUE (writeSoundFile (play.dir.path ("ramp.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 16, ramp));
    // Format tag 3 in a WAV header stands for IEEE float, here with one channel and 32 bits.
    writeFile (play.dir.path ("float.wav"),
        wave::wavBytes ({ wave::fmtChunk (3, 1, 44100, 32),
            wave::Chunk { "data",
                []
                {
                    Bytes data;
                    for (int i = 0; i < 3000; ++i)
                    {
                        // Dividing by 32768 puts the float ramp on the scale of the 16-bit one.
                        // Such fractions are exact in a float, so nothing is lost to rounding.
                        const float v = (float) (i * 7) / 32768.0f;
                        uint32_t bits;
                        // The bits are copied out as an integer so that they can be written in
                        // little-endian order, as WAV demands, whatever the order of the host.
                        std::memcpy (&bits, &v, 4);
                        wave::appendLE (data, bits, 4);
                    }
                    return data;
                }() } }));
    // The second region replaces the group's centre with 61, so each of the two notes plays at its
    // own root and moves one frame per sample.
    writeText (play.dir.path ("both.sfz"),
        "<group> amp_veltrack=0 pitch_keycenter=60\n<region> sample=ramp.flac hikey=60\n"
        "<region> sample=float.wav lokey=61 pitch_keycenter=61\n");

    MInstrumentDocument doc;
    MSfzImport::Report report;
    std::string error;
    ASSERT_TRUE (MSfzImport::read (play.dir.path ("both.sfz"), doc, report, MSfzImport::MissingSamples::fail, error))
        << error;
    ASSERT_TRUE (play.instrument.loadInstrument (play.dir.path ("both.sfz"))) << play.instrument.lastLoadError();
    play.instrument.setSampleRate (44100.0f);

    // Both play the ramp, frame by frame, at their root keys.
    for (int note : { 60, 61 })
    {
        play.noteOn (0, note, 100);
        const auto out = play.render (64)[0];
        // One step of the ramp serves as the unit, so the check needs neither the gain nor the
        // starting level: frame i must lie i units above the first.
        const float unit = out[1] - out[0];
        ASSERT_GT (unit, 0.0f) << note;

        for (int i = 1; i < 64; ++i)
            EXPECT_NEAR ((out[(size_t) i] - out[0]) / unit, (float) i, 1e-3f) << note << " frame " << i;

        play.noteOff (0, note);
        // Lets the first note fade before the second is measured.
        play.render (2048);
    }
}
