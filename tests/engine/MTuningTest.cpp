/*
 * Turns Scala scale and keyboard mapping text into key pitches and checks them against values
 * worked out by hand, first as numbers and then as sound. Parser tests go through parsed() or call
 * MTuning::fromScala() directly when they expect a refusal with an exact message. A mailbox test
 * passes finished tables from one thread to another. The instrument tests play a looped 440 Hz
 * sine through SinePlayer and measure the frequency of the rendered output, so they cover the way
 * from setTuning() and the player settings to what a voice really sounds.
 */
#include "../support/TestInstrument.h"

#include <MTuning.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace orvel;
using namespace orvel::test;

namespace
{
constexpr double pi = 3.14159265358979323846;

// A pitch is a key number with a fraction, twelve to the octave and 69 at 440 Hz, whatever the
// scale: pitch 57 gives 220 Hz. In 19 equal, key 50 has pitch 57.
double hertz (double pitch)
{
    return 440.0 * std::pow (2.0, (pitch - 69.0) / 12.0);
}

// Writes a scale file with a comment, a description such as "19 equal", the number of notes and
// then one line a note. Degree 0 is implied in the format, so the lines start at degree 1 and the
// last one is the period.
std::string equalScale (int notes)
{
    std::string scl = "! " + std::to_string (notes) + "-equal.scl\n!\n" + std::to_string (notes) + " equal\n "
        + std::to_string (notes) + "\n!\n";

    for (int i = 1; i < notes; ++i)
    {
        char line[64];
        // The decimal point is what marks a value as cents rather than a ratio. For 19 notes the
        // first line is 63.1578947368 and the last one written here 1136.8421052632.
        std::snprintf (line, sizeof (line), " %.10f\n", 1200.0 * i / notes);
        scl += line;
    }

    // The period is written as a ratio, so it is an exact octave and no rounding adds up from one
    // period to the next.
    return scl + " 2/1\n";
}

// For text that should be valid. If it is refused, the test fails with the parser's message and
// goes on with the default tuning, so callers need not check for an empty result.
MTuning parsed (std::string_view scl, std::string_view kbm = {})
{
    std::string error;
    auto tuning = MTuning::fromScala (scl, kbm, error);
    EXPECT_TRUE (tuning.has_value()) << error;
    return tuning.value_or (MTuning());
}

const std::string twelve = equalScale (12);
} // namespace

TEST (MTuning, defaultIsTwelveEqualWithEveryKeyMapped)
{
    const MTuning tuning;
    EXPECT_TRUE (tuning.isEqualTemperament());
    EXPECT_EQ (tuning.scaleSize(), 12);

    // The default pitches are compared exactly: no rounding may creep in where no scale was
    // loaded.
    for (int key = 0; key < 128; ++key)
    {
        EXPECT_EQ (tuning.pitchOf (key), (double) key);
        EXPECT_TRUE (tuning.isMapped (key));
    }

    EXPECT_FALSE (tuning.isMapped (-1));
    EXPECT_FALSE (tuning.isMapped (128));
}

// The seven mapping values are map size, first note, last note, middle note, reference note,
// reference frequency and formal octave degree. A map size of 0 means a linear mapping, one scale
// degree to a key, with no entries after the header.
TEST (MTuning, aTwelveEqualScaleIsNoTuningAtAll)
{
    // With no mapping and with the standard one written out.
    const char* const standardMapping = "0\n0\n127\n60\n69\n440.0\n12\n";

    // An empty view stands for no mapping file. Both ways must be recognised as equal temperament
    // although the scale was read from text, and must still keep its description.
    for (const std::string_view kbm : { std::string_view(), std::string_view (standardMapping) })
    {
        const auto tuning = parsed (twelve, kbm);
        EXPECT_TRUE (tuning.isEqualTemperament());
        EXPECT_EQ (tuning.description(), "12 equal");
        EXPECT_EQ (tuning.scaleSize(), 12);

        for (int key = 0; key < 128; ++key)
        {
            EXPECT_NEAR (tuning.pitchOf (key), (double) key, 1e-9);
            EXPECT_TRUE (tuning.isMapped (key));
        }
    }
}

TEST (MTuning, nineteenEqualMatchesHandComputedFrequencies)
{
    // Degree 0 on key 60, key 69 at 440 Hz: key k sounds 440 * 2^((k - 69) / 19).
    const auto tuning = parsed (equalScale (19));
    EXPECT_FALSE (tuning.isEqualTemperament());
    EXPECT_EQ (tuning.scaleSize(), 19);

    // Keys 19 apart are an octave apart: 31, 50, 69, 88 and 107 double from 110 to 1760 Hz. Key 72
    // lies three steps above the reference, 440 * 2^(3 / 19).
    const struct
    {
        int key;
        double hz;
    } expected[] = { { 50, 220.0 }, { 60, 316.854238 }, { 69, 440.0 }, { 72, 490.889484 }, { 88, 880.0 }, { 31, 110.0 },
        { 107, 1760.0 } };

    for (const auto& e : expected)
        EXPECT_NEAR (hertz (tuning.pitchOf (e.key)), e.hz, 1e-5) << e.key;
}

TEST (MTuning, aMappingWithUnmappedKeysAnotherMiddleNoteAndA432Reference)
{
    // A just major scale on the twelve keys from D (62), every other key
    // unmapped as a black key would be; key 69 (degree 4, 3/2) at 432 Hz, so
    // degree 0 is 288 Hz; only keys 48 to 84 retuned.
    const char* const scl = "! just.scl\nJust major\n7\n9/8\n5/4\n4/3 fourth\n3/2\n5/3\n15/8\n2\n";
    const char* const kbm = "! just.kbm\n12\n48\n84\n62\n69\n432.0\n7\n! mapping\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
    const auto tuning = parsed (scl, kbm);
    EXPECT_EQ (tuning.scaleSize(), 7);
    EXPECT_FALSE (tuning.isEqualTemperament());

    // The pattern of twelve entries starts at key 62 and moves by 7 degrees, one octave, when it
    // repeats. Key 73 is its last entry, degree 6: 288 * 15/8 = 540 Hz. Key 61 is the same entry
    // one pattern down, 270 Hz. Key 84 falls on an x, while key 85 would be degree 6 again but
    // lies above the last note.
    const struct
    {
        int key;
        double hz; // 0: unmapped
    } expected[] = { { 62, 288.0 }, { 63, 0.0 }, { 64, 324.0 }, { 66, 360.0 }, { 67, 384.0 }, { 69, 432.0 },
        { 71, 480.0 }, { 73, 540.0 }, { 74, 576.0 }, { 83, 960.0 }, { 84, 0.0 }, { 85, 0.0 },
        // Below the middle note: patterns (and periods) downwards.
        { 61, 270.0 }, { 59, 240.0 }, { 50, 144.0 }, { 49, 135.0 }, { 48, 0.0 }, { 47, 0.0 }, { 0, 0.0 },
        { 127, 0.0 } };

    for (const auto& e : expected)
    {
        EXPECT_EQ (tuning.isMapped (e.key), e.hz > 0.0) << e.key;

        // The tolerance grows with the frequency. An unmapped key must still give a finite pitch,
        // since a caller may ask for it without calling isMapped() first.
        if (e.hz > 0.0)
            EXPECT_NEAR (hertz (tuning.pitchOf (e.key)), e.hz, 1e-9 * e.hz) << e.key;
        else
            EXPECT_TRUE (std::isfinite (tuning.pitchOf (e.key)));
    }
}

// A blank line counts as the description while that is still awaited and is skipped after it,
// which is why "empty description" may open with a line end.
TEST (MTuning, readsWhatScalaFilesLookLike)
{
    // Without a mapping key 69 is 440 Hz (pitch 69) and degree 0 is on key
    // 60, whatever the scale.
    struct Case
    {
        const char* what;
        std::string scl, kbm;
        int key;
        double pitch;
        int unmappedKey;
    };

    // Pitches follow from the distance to the reference key. In "Fifths" two keys make an octave,
    // so key 71 is an octave above key 69: 69 + 12 = 81. In "signed cents" key 69 is degree 9, 4 *
    // 1200 - 100 cents, and key 70 is 5 * 1200, which is 1300 cents more: 82. With a map size of 2
    // and a formal octave of degree 1, key 64 is two patterns above key 60 and so two semitones
    // higher, 71.
    const Case cases[] = {
        { "CRLF, byte order mark, blank lines, remarks after values",
            "\xEF\xBB\xBF! x\r\nFifths\r\n\r\n 2 ! two\r\n\r\n 3/2 fifth\r\n 2/1\r\n", "", 71, 81.0, -1 },
        { "CR line ends", "Fifths\r2\r3/2\r2/1\r", "", 67, 57.0, -1 },
        { "empty description", "\n1\n1200.\n", "", 70, 81.0, -1 },
        { "signed cents", "d\n2\n-100.0\n+1200.0\n", "", 70, 82.0, -1 },
        { "linear mapping elsewhere", twelve, "0\n0\n127\n57\n57\n225\n0\n", 69,
            69.0 + 12.0 * std::log2 (225.0 / 220.0), -1 },
        { "a mapping's left-out keys are unmapped", twelve, "12\n0\n127\n60\n60\n440\n12\n0\n1\n", 61, 70.0, 62 },
        { "formal octave other than the period", twelve, "2\n0\n127\n60\n60\n440\n1\n0\n1\n", 64, 71.0, -1 },
        { "formal octave downwards", twelve, "2\n0\n127\n60\n60\n440\n1\n0\n1\n", 58, 68.0, -1 },
        { "upper-case X", twelve, "2\n0\n127\n60\n60\n440.0\n12\n0\nX\n", 62, 81.0, 61 },
    };

    for (const auto& c : cases)
    {
        const auto tuning = parsed (c.scl, c.kbm);
        EXPECT_NEAR (tuning.pitchOf (c.key), c.pitch, 1e-9) << c.what;
        EXPECT_TRUE (tuning.isMapped (c.key)) << c.what;

        // An unmappedKey of -1 means that the case has no such key to check.
        if (c.unmappedKey >= 0)
        {
            EXPECT_FALSE (tuning.isMapped (c.unmappedKey)) << c.what;
        }
    }

    // The byte order mark has to go before the first line is looked at, or the comment would not
    // start with its exclamation mark and would be taken for the description.
    EXPECT_EQ (parsed ("\xEF\xBB\xBF! x\r\nFifths\r\n2\n3/2\n2\n").description(), "Fifths");
}

TEST (MTuning, refusesWhatIsNotAScaleOrMappingAndSaysWhere)
{
    // 400 digits are beyond the range of a double, and the answer must still be the ordinary
    // message about the allowed cents.
    const std::string longNumber (400, '1');
    const char* const mapHead = "12\n0\n127\n60\n69\n440.0\n12\n";

    struct Case
    {
        std::string scl, kbm, error;
    };

    const Case cases[] = {
        { "", "", "scale: the file has no description and no notes" },
        { "! only a comment\n", "", "scale: the file has no description and no notes" },
        { "desc\n", "", "scale: the number of notes is missing" },
        { "d\nabc\n", "", "scale, line 2: \"abc\" is not a number of notes" },
        { "d\n-3\n", "", "scale, line 2: \"-3\" is not a number of notes" },
        { "d\n0\n", "", "scale, line 2: a scale needs at least one note" },
        { "d\n1025\n", "", "scale, line 2: \"1025\" notes is more than the 1024 a scale may have" },
        { "d\n99999999999999999999999\n", "",
            "scale, line 2: \"99999999999999999999999\" notes is more than the 1024 a scale may have" },
        { "! c\nd\n3\n100.0\nabc\n2/1\n", "", "scale, line 5: \"abc\" is not a ratio or a cents value" },
        { "d\n1\n0/1\n", "", "scale, line 3: the ratio \"0/1\" is not above zero" },
        { "d\n1\n-3/2\n", "", "scale, line 3: the ratio \"-3/2\" is not above zero" },
        { "d\n1\n3/0\n", "", "scale, line 3: the ratio \"3/0\" is not above zero" },
        { "d\n1\n0\n", "", "scale, line 3: the ratio \"0\" is not above zero" },
        { "d\n1\n3/\n", "", "scale, line 3: \"3/\" is not a ratio or a cents value" },
        { "d\n1\n3/2/1\n", "", "scale, line 3: \"3/2/1\" is not a ratio or a cents value" },
        { "d\n1\n99999999999999999999/1\n", "",
            "scale, line 3: the ratio \"99999999999999999999/1\" has a number too large" },
        { "d\n1\n200000.0\n", "", "scale, line 3: \"200000.0\" cents is outside -100000 to 100000" },
        { "d\n1\n" + longNumber + ".0\n", "",
            "scale, line 3: \"111111111111111111111111...\" cents is outside -100000 to 100000" },
        { "d\n1\n1.0e5\n", "", "scale, line 3: \"1.0e5\" is not a ratio or a cents value" },
        { "d\n1\ninf.\n", "", "scale, line 3: \"inf.\" is not a ratio or a cents value" },
        { "d\n1\nnan\n", "", "scale, line 3: \"nan\" is not a ratio or a cents value" },
        { "d\n1\n1.2.3\n", "", "scale, line 3: \"1.2.3\" is not a ratio or a cents value" },
        { "d\n1\n.\n", "", "scale, line 3: \".\" is not a ratio or a cents value" },
        { "d\n1\n\x01\xff\n", "", "scale, line 3: \"??\" is not a ratio or a cents value" },
        { "d\n3\n100.0\n2/1\n", "", "scale: 3 notes announced on line 2, only 2 found" },
        { "d\n1\n2/1\n3/1\n", "", "scale, line 4: more pitch lines than the 1 announced on line 2" },
        { "d\n1\n2/1\n! " + std::string (70000, 'c') + "\n", "", "scale: the file is larger than 64 KB" },

        { twelve, "12\n0\n127\n60\n69\n", "keyboard mapping: the reference frequency is missing" },
        { twelve, "129\n", "keyboard mapping, line 1: map size \"129\" is outside 0 to 128" },
        { twelve, "twelve\n", "keyboard mapping, line 1: \"twelve\" is not a whole number (map size)" },
        { twelve, "12\n0\n300\n", "keyboard mapping, line 3: last note \"300\" is outside 0 to 127" },
        { twelve, "12\n-1\n", "keyboard mapping, line 2: first note \"-1\" is outside 0 to 127" },
        { twelve, "12\n0\n127\n99999999999999999999999\n",
            "keyboard mapping, line 4: middle note \"99999999999999999999999\" is outside 0 to 127" },
        { twelve, "12\n50\n40\n60\n69\n440\n12\n", "keyboard mapping, line 3: the last note is below the first note" },
        { twelve, "12\n0\n127\n60\n69\n0.5\n12\n",
            "keyboard mapping, line 6: the reference frequency \"0.5\" Hz is outside 1 to 20000 Hz" },
        { twelve, "12\n0\n127\n60\n69\n30000\n12\n",
            "keyboard mapping, line 6: the reference frequency \"30000\" Hz is outside 1 to 20000 Hz" },
        { twelve, "12\n0\n127\n60\n69\nA440\n12\n", "keyboard mapping, line 6: \"A440\" is not a frequency in Hz" },
        { twelve, "12\n0\n127\n60\n69\n440\n13\n",
            "keyboard mapping, line 7: formal octave degree \"13\" is outside 0 to 12" },
        { twelve, std::string (mapHead) + "0\n1\nq\n", "keyboard mapping, line 10: \"q\" is not a scale degree or x" },
        { twelve, std::string (mapHead) + "0\n13\n",
            "keyboard mapping, line 9: degree \"13\" is outside the scale's 0 to 12" },
        { twelve, "1\n0\n127\n60\n60\n440\n12\n0\n1\n", "keyboard mapping, line 9: more entries than the map size 1" },
        { twelve, std::string (mapHead) + "0\n1\n2\n3\n4\n5\n6\n7\n8\nx\n10\n11\n",
            "keyboard mapping, line 5: the reference note falls on an unmapped key" },
        { twelve, std::string (mapHead) + std::string (70000, '\n'),
            "keyboard mapping: the file is larger than 64 KB" },
    };

    for (const auto& c : cases)
    {
        // A new string for each case, so a message left from the case before cannot match.
        std::string error;
        EXPECT_FALSE (MTuning::fromScala (c.scl, c.kbm, error).has_value()) << c.error;
        EXPECT_EQ (error, c.error);
    }
}

TEST (MTuning, extremeButValidFilesGiveFinitePitchesInRange)
{
    // Periods far above and below zero, the smallest and largest ratios.
    const std::string scales[] = { "d\n1\n100000.0\n", "d\n1\n-100000.0\n", "d\n1\n0.0\n",
        "d\n2\n1/4611686018427387904\n4611686018427387904/4611686018427387903\n",
        "d\n1\n4611686018427387904/4611686018427387903\n" };

    for (const auto& scl : scales)
    {
        // The mapping puts the reference at key 127 and the middle note at key 0, so key 0 is 127
        // periods away from it. With 1000 semitones a period that is far outside the range, and
        // pitchOf() has to keep to its limits.
        for (const std::string_view kbm : { std::string_view(), std::string_view ("1\n0\n127\n0\n127\n20000\n1\n1\n") })
        {
            const auto tuning = parsed (scl, kbm);

            for (int key = 0; key < 128; ++key)
            {
                const double pitch = tuning.pitchOf (key);
                EXPECT_TRUE (std::isfinite (pitch));
                EXPECT_GE (pitch, lowestKeyPitch);
                EXPECT_LE (pitch, highestKeyPitch);
            }
        }
    }
}

TEST (MKeyTableMailbox, theReaderTakesTheLastTablePostedAndNeverATornOne)
{
    // Tunings whose every key is shifted by one amount: a table mixing two
    // would show two.
    auto shifted = [] (int cents)
    {
        // One note of 100 cents is a semitone a key, so moving the reference frequency shifts all
        // keys alike: 10 cents give about 442.549 Hz at key 69 and a pitch of 69.1.
        const char* const scl = "d\n1\n100.0\n";
        char kbm[96];
        // Nine decimals leave an error of about 2e-11 semitones, well below the 1e-9 the
        // comparisons allow.
        std::snprintf (kbm, sizeof (kbm), "0\n0\n127\n60\n69\n%.9f\n1\n", 440.0 * std::pow (2.0, cents / 1200.0));
        std::string error;
        return *MTuning::fromScala (scl, kbm, error);
    };

    MKeyTableMailbox mailbox;
    // Before the first post there is nothing to take, and current() is the plain twelve-equal
    // table.
    EXPECT_FALSE (mailbox.take());
    EXPECT_EQ (mailbox.current().pitch[60], 60.0);

    mailbox.post (shifted (10));
    mailbox.post (shifted (20));
    // Two posts without a take between them leave one table to fetch, the later one: 20 cents, so
    // key 60 is at 60.2. A second take() finds nothing new and leaves current() as it was.
    EXPECT_TRUE (mailbox.take());
    EXPECT_NEAR (mailbox.current().pitch[60], 60.2, 1e-9);
    EXPECT_FALSE (mailbox.take());
    EXPECT_NEAR (mailbox.current().pitch[60], 60.2, 1e-9);

    // Built before the thread starts, so the writer's loop does nothing but post and meets the
    // reader as often as it can.
    const MTuning tunings[] = { shifted (-30), shifted (40) };
    std::atomic<bool> done { false };
    // A plain int is enough: the reader alone writes it, and this thread reads it after the join.
    int torn = 0;

    std::thread reader (
        [&]
        {
            while (! done.load())
            {
                mailbox.take();
                // Key 0 has pitch 0 without a shift, so its pitch is the shift itself. A table
                // with parts of both tunings would differ by 0.7 at some key. The check also needs
                // current() to stay the same between two calls of take().
                const double shift = mailbox.current().pitch[0];

                for (int key = 1; key < 128; ++key)
                    torn += std::abs (mailbox.current().pitch[(size_t) key] - key - shift) > 1e-9 ? 1 : 0;
            }
        });

    for (int i = 0; i < 20000; ++i)
        mailbox.post (tunings[i % 2]);

    mailbox.post (shifted (50));
    done = true;
    reader.join();

    EXPECT_EQ (torn, 0);
    // After the join this thread is the reader. The result of take() is not checked, because the
    // other thread may have fetched the last table already; current() must hold it either way.
    mailbox.take();
    EXPECT_NEAR (mailbox.current().pitch[69], 69.5, 1e-9);
}

namespace
{
/** Frequency from the first and last upward zero crossings, each placed
    between its two samples by linear interpolation. */
double measuredHz (const std::vector<float>& x, double rate = 44100.0)
{
    double first = 0.0, last = 0.0;
    int crossings = 0;

    for (size_t i = 1; i < x.size(); ++i)
    {
        // With one strict and one open comparison, a sample of exactly zero counts as one crossing
        // and not as two.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // From -0.2 to 0.6 the fraction is -0.2 / -0.8 = 0.25, so the crossing lies a quarter
            // of the way after sample i - 1.
            const double t = (double) (i - 1) + (double) x[i - 1] / (double) (x[i - 1] - x[i]);
            first = crossings++ == 0 ? t : first;
            last = t;
        }
    }

    // Between n crossings there are n - 1 whole cycles. Fewer than two crossings, as in silence,
    // give 0.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

double centsBetween (double a, double b)
{
    // Positive when a is the higher one. A measured 0 Hz gives minus infinity, so a silent note
    // fails a comparison instead of passing it.
    return 1200.0 * std::log2 (a / b);
}

/** A 440 Hz sine on root key 69: a key sounds at its own frequency. */
struct SinePlayer : TestInstrument
{
    explicit SinePlayer (bool fixedPitch = false, int keyLow = 0, int keyHigh = 127)
    {
        std::vector<int32_t> sine;

        for (int i = 0; i < 2 * 44100; ++i)
            sine.push_back ((int32_t) std::lround (20000.0 * std::sin (2.0 * pi * 440.0 * i / 44100.0)));

        addZone (group(), wave ("sine.wav", 1, sine), keyLow, keyHigh, 0, 127,
            [fixedPitch] (MZone& z)
            {
                // Looped over whole cycles (2205 frames hold 22), so a note
                // lasts as long as a test needs.
                z.playbackMode = 2;
                // The loop is 88200 - 2205 = 85995 frames, 39 times 2205 and so 858 whole cycles.
                // The seam then falls at the same phase and adds no crossing that would falsify
                // the measurement.
                z.loopStart = 2205;
                z.loopEnd = 88200;
                z.rootKey = 69;
                z.fixedPitch = fixedPitch ? 1 : 0;
            });
    }

    /** What sounds now, past the bend's smoothing and glides. */
    double soundingHz()
    {
        // The first block is rendered and dropped. The second is long enough for about 163 cycles
        // at 440 Hz, which makes the average fine enough for 0.05 cents. Both move the instrument
        // on in time, so a later call measures later sound.
        render (2048);
        return measuredHz (render (16384)[0]);
    }

    // Returns nothing because ASSERT needs a void function. If the text is refused, the instrument
    // keeps the tuning it had.
    void tune (const std::string& scl, const std::string& kbm = {})
    {
        std::string error;
        const auto tuning = MTuning::fromScala (scl, kbm, error);
        ASSERT_TRUE (tuning.has_value()) << error;
        instrument.setTuning (*tuning);
    }
};

// Compares with exact zero, so even the faintest sample on one channel counts as sound.
bool silent (const std::vector<std::vector<float>>& block)
{
    for (const auto& channel : block)
        for (float sample : channel)
            if (sample != 0.0f)
                return false;

    return true;
}
} // namespace

TEST (MInstrumentTuning, thePlayersTuningMovesPitchAsHandComputed)
{
    const std::string nineteen = equalScale (19);

    struct Case
    {
        const char* what;
        bool fixedPitch;
        std::function<void (SinePlayer&)> setUp;
        int note;
        double hz;
        double toleranceCents;
    };

    // Transpose moves the key before the tuning is looked up, and master tune scales the result:
    // 74 - 2 is key 72, 490.889484 Hz in 19 equal, times 432 / 440 is 481.964220 Hz. A zone with
    // fixed pitch ignores key, transpose and tuning but still follows master tune.
    const Case cases[] = {
        { "no tuning", false, {}, 69, 440.0, 0.05 },
        { "no tuning, an octave down", false, {}, 57, 220.0, 0.05 },
        { "master tune 432 Hz", false, [] (SinePlayer& p) { p.instrument.setMasterTune (432.0f); }, 69, 432.0, 0.05 },
        { "transpose +7", false, [] (SinePlayer& p) { p.instrument.setTranspose (7); }, 69, 659.255114, 0.05 },
        // 12 * 8191 / 8192 semitones; the bend's ratio comes in whole cents,
        // which is the engine's bend resolution.
        { "bend range 12, full bend up", false,
            [] (SinePlayer& p)
            {
                p.instrument.setBendRange (12);
                p.pitchBend (0, 16383);
            },
            69, 879.925544, 1.0 },
        { "19 equal", false, [&] (SinePlayer& p) { p.tune (nineteen); }, 72, 490.889484, 0.05 },
        { "19 equal, below the middle note", false, [&] (SinePlayer& p) { p.tune (nineteen); }, 60, 316.854238, 0.05 },
        { "19 equal, transposed -2, master tune 432 Hz", false,
            [&] (SinePlayer& p)
            {
                p.tune (nineteen);
                p.instrument.setTranspose (-2);
                p.instrument.setMasterTune (432.0f);
            },
            74, 481.964220, 0.05 },
        { "fixed pitch: no transpose, no tuning", true,
            [&] (SinePlayer& p)
            {
                p.tune (nineteen);
                p.instrument.setTranspose (7);
            },
            72, 440.0, 0.05 },
        { "fixed pitch: master tune", true, [] (SinePlayer& p) { p.instrument.setMasterTune (432.0f); }, 50, 432.0,
            0.05 },
    };

    for (const auto& c : cases)
    {
        SinePlayer player (c.fixedPitch);

        // An empty std::function throws when called, and the first two cases have none.
        if (c.setUp)
            c.setUp (player);

        // The note comes after setUp because transpose and tuning count from the next note on. A
        // new player for each case keeps settings from carrying over.
        player.noteOn (0, c.note, 100);
        EXPECT_NEAR (centsBetween (player.soundingHz(), c.hz), 0.0, c.toleranceCents) << c.what;
    }
}

TEST (MInstrumentTuning, masterTuneAndBendRangeReachSoundingVoicesTransposeAndTuningTheNextNote)
{
    SinePlayer player;
    player.noteOn (0, 69, 100);
    EXPECT_NEAR (centsBetween (player.soundingHz(), 440.0), 0.0, 0.05);

    player.instrument.setMasterTune (432.0f);
    EXPECT_NEAR (centsBetween (player.soundingHz(), 432.0), 0.0, 0.05);

    // A bend held while its range grows follows it.
    player.pitchBend (0, 16383);
    // The bend's centre is 8192 and its top 16383, so a full bend up is 8191 steps of 8192, just
    // short of the range. With the default range of 2 that is about 199.98 cents.
    const double fullUp = 8191.0 / 8192.0;
    EXPECT_NEAR (centsBetween (player.soundingHz(), 432.0), 200.0 * fullUp, 1.0);
    player.instrument.setBendRange (12);
    EXPECT_NEAR (centsBetween (player.soundingHz(), 432.0), 1200.0 * fullUp, 1.0);
    // Bend and master tune go back to neutral, so that what follows shows transpose and tuning
    // alone.
    player.pitchBend (0, 8192);
    player.instrument.setMasterTune (440.0f);

    player.instrument.setTranspose (12);
    player.tune (equalScale (19));
    EXPECT_NEAR (centsBetween (player.soundingHz(), 440.0), 0.0, 0.05);

    // The next note: 60 + 12 is key 72 of 19 equal.
    player.noteOff (0, 69);
    // In twelve equal, key 72 would be about 523.25 Hz; 490.889484 Hz shows that transpose and the
    // new scale have both arrived.
    player.noteOn (0, 60, 100);
    EXPECT_NEAR (centsBetween (player.soundingHz(), 490.889484), 0.0, 0.05);
    EXPECT_EQ (player.activeVoices(), 1);
}

TEST (MInstrumentTuning, legatoGlidesBetweenTunedPitches)
{
    SinePlayer player;
    player.instrument.settings.playMode = 2;
    player.instrument.settings.glideTime = 20.0f;
    player.tune (equalScale (19));

    player.noteOn (0, 69, 100);
    EXPECT_NEAR (centsBetween (player.soundingHz(), 440.0), 0.0, 0.05);
    // The first key is still held, so in this play mode the sounding voice moves to the new key.
    // The frames soundingHz() drops cover the glide, and one active voice at the end shows that no
    // second one was started.
    player.noteOn (0, 72, 100);
    EXPECT_NEAR (centsBetween (player.soundingHz(), 490.889484), 0.0, 0.05);
    EXPECT_EQ (player.activeVoices(), 1);
}

TEST (MInstrumentTuning, unmappedAndTransposedAwayKeysPlayNothing)
{
    SinePlayer player;
    // The twelve entries start at key 60 and the fourth is an x, so key 63 and its octaves are
    // unmapped. The last note is 100, so keys from 101 up are unmapped too.
    player.tune (equalScale (12), "12\n0\n100\n60\n69\n440.0\n12\n0\n1\n2\nx\n4\n5\n6\n7\n8\n9\n10\n11\n");

    struct Case
    {
        const char* what;
        int transpose;
        int note;
        bool sounds;
    };

    const Case cases[] = {
        { "mapped", 0, 62, true },
        { "x in the mapping", 0, 63, false },
        { "x an octave down", 0, 51, false },
        { "above the mapping's last note", 0, 101, false },
        { "transposed onto x", 1, 62, false },
        { "transposed off x", -1, 63, true },
        { "transposed past 127", 24, 110, false },
        { "transposed below 0", -24, 10, false },
    };

    // The cases share one player, so each has to end without a voice. The noteOff is sent for
    // silent keys as well and must do no harm.
    for (const auto& c : cases)
    {
        player.instrument.setTranspose (c.transpose);
        player.noteOn (0, c.note, 100);
        const auto block = player.render (256);
        EXPECT_EQ (! silent (block), c.sounds) << c.what;
        EXPECT_EQ (player.activeVoices(), c.sounds ? 1 : 0) << c.what;
        player.noteOff (0, c.note);
        player.render (256);
        EXPECT_EQ (player.activeVoices(), 0) << c.what;
    }
}

TEST (MInstrumentTuning, transposeChoosesZonesByTheMovedKeyAndKeySwitchesByThePlayedOne)
{
    // The zone covers key 72 alone. With transpose at 12, playing 72 asks for key 84 and finds no
    // zone, while playing 60 reaches it.
    SinePlayer player (false, 72, 72);
    player.instrument.setTranspose (12);

    player.noteOn (0, 72, 100);
    player.render (64);
    EXPECT_EQ (player.activeVoices(), 0);

    player.noteOn (0, 60, 100);
    player.render (64);
    ASSERT_EQ (player.activeVoices(), 1);
    EXPECT_EQ (player.instrument.voiceAt (0)->getNote(), 72);

    // Released as the key it sounded as, though transpose changed since.
    player.instrument.setTranspose (0);
    // The voice sounds as key 72 but is released by the played key, 60. Adding the present
    // transpose of 0 would look for key 60 and leave the note hanging.
    player.noteOff (0, 60);
    player.render (64);
    EXPECT_EQ (player.activeVoices(), 0);

    auto* a = player.instrument.createGroup ("A");
    auto* b = player.instrument.createGroup ("B");
    // The two switch keys are neighbours, so a transpose of 1 tells the two readings apart: key 24
    // moves to 25, which is B's switch, yet A has to become active.
    a->switchMode = b->switchMode = 2;
    a->switchKey = 24;
    b->switchKey = 25;
    player.instrument.setTranspose (1);

    player.noteOn (0, 24, 100);
    player.render (4);
    EXPECT_TRUE (a->active != 0);
    EXPECT_FALSE (b->active != 0);
}

TEST (MInstrumentTuning, playerSettingsStayInTheirRanges)
{
    MInstrument instrument;
    EXPECT_EQ (instrument.getMasterTune(), 440.0f);
    EXPECT_EQ (instrument.getTranspose(), 0);
    EXPECT_EQ (instrument.getBendRange(), 2);
    EXPECT_TRUE (instrument.getTuning().isEqualTemperament());

    // The order matters for the NaN: the value before it was limited to 415, so 440 shows a return
    // to the default and not the old value kept. Infinity is limited like any other number.
    const struct
    {
        float in, out;
    } tunes[] = { { 432.0f, 432.0f }, { 500.0f, 466.0f }, { 0.0f, 415.0f }, { std::nanf (""), 440.0f },
        { -INFINITY, 415.0f } };

    for (const auto& t : tunes)
    {
        instrument.setMasterTune (t.in);
        EXPECT_EQ (instrument.getMasterTune(), t.out) << t.in;
    }

    // The same input goes to both setters. Transpose runs from -24 to 24 and the bend range from 0
    // to 24, so -1 is kept by one and becomes 0 in the other.
    const struct
    {
        int in, transpose, range;
    } steps[] = { { 7, 7, 7 }, { 30, 24, 24 }, { -30, -24, 0 }, { -1, -1, 0 } };

    for (const auto& s : steps)
    {
        instrument.setTranspose (s.in);
        instrument.setBendRange (s.in);
        EXPECT_EQ (instrument.getTranspose(), s.transpose) << s.in;
        EXPECT_EQ (instrument.getBendRange(), s.range) << s.in;
    }
}
