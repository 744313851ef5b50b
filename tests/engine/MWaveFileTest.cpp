/*
 * Builds WAV images chunk by chunk in memory, writes them to a temporary file and checks what the
 * reader makes of them: the header facts, the reason for a refusal, and the samples as 16-bit
 * integers and floats. One reader and one path serve a whole test, so opening another image must
 * leave nothing of the former one behind. Reading moves a frame position forward, so a test that
 * reads the same image twice seeks in between.
 */
#include "../support/TestFiles.h"

#include <MWaveFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace orvel;
using namespace orvel::test;
using namespace orvel::wave;

namespace
{
class MWaveFileTest : public ::testing::Test
{
protected:
    bool open (const Bytes& bytes)
    {
        writeFile (file, bytes);
        return wave.open (file, nullptr, 0);
    }

    // Members are initialised in this order: file needs dir for its path, and wave, coming last,
    // is destroyed before the directory it reads from.
    TempDir dir;
    std::string file = dir.path ("sample.wav");
    MWaveFile wave;
};
} // namespace

TEST_F (MWaveFileTest, parsesPastOtherChunksBeforeFmt)
{
    Chunk list { "LIST", { 'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 1, 0, 0, 0, 'x', 0 } };
    ASSERT_TRUE (open (wavBytes ({ list, fmtChunk (1, 2, 48000, 16), dataChunk (rampSamples (10, 2), 2) })));

    EXPECT_EQ (wave.channelCount(), 2);
    EXPECT_EQ (wave.sampleRate(), 48000);
    EXPECT_EQ (wave.lengthInFrames(), 10u);
    EXPECT_EQ (wave.formatCode(), 2);
    EXPECT_FALSE (wave.hasSampleInfo());

    int16_t frames[20] = {};
    EXPECT_EQ (wave.readInt16 (frames, 10), 10u);
    EXPECT_EQ (frames[18], 9);
    EXPECT_EQ (frames[19], -9);
}

TEST_F (MWaveFileTest, rejectsWhatItCannotPlay)
{
    const auto pcm = dataChunk ({ 0, 0 }, 2);

    // The optional fifth argument of fmtChunk is the frame size in bytes: two channels of 16 bits
    // need 4, so 2 is refused. Format 0xFFFE needs a longer body that names its sub-format, and
    // INT32_MIN read as unsigned is 2^31.
    const std::pair<const char*, Bytes> cases[] = {
        { "64-bit float", wavBytes ({ fmtChunk (3, 1, 44100, 64), pcm }) },
        { "compressed", wavBytes ({ fmtChunk (2, 1, 44100, 4), pcm }) },
        { "extensible cut short", wavBytes ({ fmtChunk (0xFFFE, 2, 44100, 16), pcm }) },
        { "three channels", wavBytes ({ fmtChunk (1, 3, 44100, 16), pcm }) },
        { "no channels", wavBytes ({ fmtChunk (1, 0, 44100, 16), pcm }) },
        { "no frame size", wavBytes ({ fmtChunk (1, 1, 44100, 0, 0), pcm }) },
        { "frame smaller than its samples", wavBytes ({ fmtChunk (1, 2, 44100, 16, 2), pcm }) },
        { "data before fmt", wavBytes ({ pcm, fmtChunk (1, 1, 44100, 16) }) },
        { "no fmt", wavBytes ({ pcm }) },
        { "short fmt", wavBytes ({ Chunk { "fmt ", { 1, 0, 1, 0 } }, pcm }) },
        // 65535 channels of 46204 bits, no block align: nothing may be computed from them.
        { "absurd channels and bits",
            wavBytes (
                { Chunk { "fmt ", { 1, 0, 0xFF, 0xFF, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 0x7C, 0xB4 } }, pcm }) },
        // A voice would never move on from its first frame, nor end.
        { "rate 0", wavBytes ({ fmtChunk (1, 1, 0, 16), pcm }) },
        { "rate past 2^31", wavBytes ({ fmtChunk (1, 1, INT32_MIN, 16), pcm }) },
        { "not RIFF", Bytes { 'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E' } },
        { "not WAVE", Bytes { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' ' } },
        { "empty", Bytes {} },
    };

    for (const auto& [what, bytes] : cases)
    {
        EXPECT_FALSE (open (bytes)) << what;
        EXPECT_FALSE (wave.isOpen()) << what;
        EXPECT_FALSE (wave.whyNotRead().empty()) << what;
    }

    // Goes past the open helper, which would create the file.
    EXPECT_FALSE (wave.open (dir.path ("missing.wav"), nullptr, 0));
}

TEST_F (MWaveFileTest, aRefusalSaysWhatTheFileIsAndWhatIsRead)
{
    const Bytes aiff { 'F', 'O', 'R', 'M', 4, 0, 0, 0, 'A', 'I', 'F', 'F' };
    // Messages are compared word for word, so rewording one in the reader means changing it here.
    // The foreign files hold just 12 bytes, enough to show their tags.
    const std::pair<Bytes, const char*> cases[] = {
        { Bytes { 'f', 'L', 'a', 'C', 0, 0, 0, 34, 0, 0, 0, 0 }, "it is a FLAC file, not a WAV file" },
        { Bytes { 'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0 }, "it is an Ogg file, not a WAV file" },
        { aiff, "it is an AIFF file, not a WAV file" },
        { wavBytes ({ fmtChunk (1, 3, 44100, 16), dataChunk ({ 0, 0, 0 }, 2) }), "3 channels; one or two are read" },
        { wavBytes ({ fmtChunk (3, 1, 44100, 64), dataChunk ({ 0, 0 }, 4) }),
            "64-bit float samples; float samples are read in 32 bits" },
    };

    for (const auto& [bytes, why] : cases)
    {
        EXPECT_FALSE (open (bytes)) << why;
        EXPECT_EQ (wave.whyNotRead(), why);
    }
}

TEST_F (MWaveFileTest, floatSamplesAreReadFiniteAndBounded)
{
    // 32-bit float, plain and in the extensible form: values past full
    // scale stay (up to +30 dB), what is not a number becomes silence.
    const float stored[] = { 0.5f, -0.25f, 2.0f, std::nanf (""), INFINITY, -1.0e30f };
    Bytes data;
    for (float v : stored)
    {
        uint32_t bits;
        std::memcpy (&bits, &v, sizeof (bits));
        appendLE (data, bits, 4);
    }

    Chunk extensible = fmtChunk (0xFFFE, 1, 48000, 32);
    // The 16 bytes of a plain body grow by 2 for the extension size and 22 for the extension. The
    // sub-format's bytes after its code stay zero, so the code alone must be enough to accept it.
    extensible.body.resize (40, 0);
    extensible.body[16] = 22; // extension size
    extensible.body[18] = 32; // valid bits
    extensible.body[24] = 3;  // sub-format: IEEE float
    for (const auto& format : { fmtChunk (3, 1, 48000, 32), extensible })
    {
        ASSERT_TRUE (open (wavBytes ({ format, Chunk { "data", data } }))) << wave.whyNotRead();
        EXPECT_EQ (wave.lengthInFrames(), 6u);

        float floats[6] = {};
        EXPECT_EQ (wave.readFloat (floats, 6), 6u);
        // The bound is 32 times full scale, about 30.1 dB, so -1e30 becomes -32, and infinity is
        // silenced like NaN. As 16-bit values, 2.0 and -32 clip to the ends of the range.
        const float wantFloats[] = { 0.5f, -0.25f, 2.0f, 0.0f, 0.0f, -32.0f };
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (floats[i], wantFloats[i]) << i;

        wave.seek (0);
        int16_t shorts[6] = {};
        EXPECT_EQ (wave.readInt16 (shorts, 6), 6u);
        const int16_t wantShorts[] = { 16384, -8192, 32767, 0, 0, -32768 };
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (shorts[i], wantShorts[i]) << i;
    }
}

TEST_F (MWaveFileTest, convertsEveryWidthAsTheTableSays)
{
    struct Case
    {
        int bits;
        int32_t stored;
        int16_t asInt16;
        float asFloat;
    };

    // Narrowing and widening go by scale: 127 * 256 = 32512 from 8 bits, -196608 / 65536 = -3 from
    // 32. A right shift would turn the 24-bit -255 into -1 instead of 0. The largest 32-bit value
    // reads as 1.0 because a float can't hold 2^31 - 1.
    const Case cases[] = {
        { 8, 0, 0, 0.0f },             // stored 128: the middle
        { 8, 127, 32512, 0.9921875f }, // stored 255
        { 8, -128, -32768, -1.0f },    // stored 0
        { 16, -12345, -12345, -12345.0f / 32768.0f },
        { 24, 0x7FFFFF, 32767, 0.99999988f },
        { 24, -0x800000, -32768, -1.0f },
        { 24, -255, 0, -255.0f / 8388608.0f }, // truncates toward zero
        { 32, 0x7FFFFFFF, 32767, 1.0f },
        { 32, -65536 * 3, -3, -3.0f / 32768.0f },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (
            open (wavBytes ({ fmtChunk (1, 1, 44100, c.bits), dataChunk ({ c.stored, c.stored }, c.bits / 8) })))
            << c.bits;

        int16_t shorts[2] = {};
        EXPECT_EQ (wave.readInt16 (shorts, 2), 2u);
        EXPECT_EQ (shorts[1], c.asInt16) << c.bits << " bits, " << c.stored;

        float floats[2] = {};
        // The integer read has used up both frames. Going back to frame 1 and asking for two shows
        // that the count returned is what was left.
        wave.seek (1);
        EXPECT_EQ (wave.readFloat (floats, 2), 1u); // one frame left after frame 1
        EXPECT_FLOAT_EQ (floats[0], c.asFloat) << c.bits << " bits, " << c.stored;
    }
}

TEST_F (MWaveFileTest, samplerChunkGivesRootKeyAndFirstLoop)
{
    // Of two loops the first counts, and its end is kept as stored; MZone adds one to it. The root
    // key is the low byte taken as signed, so 200 becomes 200 - 256 = -56.
    ASSERT_TRUE (open (wavBytes ({ fmtChunk (1, 1, 44100, 16), smplChunk (0x13C, { { 100, 200 }, { 300, 400 } }),
        dataChunk (rampSamples (500, 1), 2) })));
    EXPECT_TRUE (wave.hasSampleInfo());
    EXPECT_TRUE (wave.hasLoop());
    EXPECT_EQ (wave.sourceLoopStart(), 100u);
    EXPECT_EQ (wave.sourceLoopEnd(), 200u);
    EXPECT_EQ (wave.sourceRootKey(), 60); // low byte 0x3C

    ASSERT_TRUE (
        open (wavBytes ({ fmtChunk (1, 1, 44100, 16), smplChunk (200, {}), dataChunk (rampSamples (500, 1), 2) })));
    EXPECT_TRUE (wave.hasSampleInfo());
    EXPECT_FALSE (wave.hasLoop());
    EXPECT_EQ (wave.sourceRootKey(), -56); // a signed byte
}

TEST_F (MWaveFileTest, instChunkOfSevenBytesCountsAsEightAndOddChunksAreNotPadded)
{
    // Eight bytes with a declared size of 7: stepping by 7 would start the next header on the
    // eighth byte and miss the data chunk.
    Chunk inst { "inst", { 60, 0, 0, 0, 127, 0, 127, 0 }, 7 }; // the eighth byte belongs to the chunk
    ASSERT_TRUE (open (wavBytes ({ fmtChunk (1, 1, 44100, 16), inst, dataChunk (rampSamples (4, 1), 2) })));
    EXPECT_EQ (wave.lengthInFrames(), 4u);

    // Rounding the size up to 4 would swallow the first letter of the data tag.
    Chunk odd { "junk", { 1, 2, 3 } }; // no pad byte follows
    ASSERT_TRUE (open (wavBytes ({ fmtChunk (1, 1, 44100, 16), odd, dataChunk (rampSamples (4, 1), 2) })));
    EXPECT_EQ (wave.lengthInFrames(), 4u);
}

TEST_F (MWaveFileTest, readsInStepsOfTheScratchArea)
{
    ASSERT_TRUE (open (wav16 (2, rampSamples (100000, 2))));

    // Static, so the lambda can reach it without a capture; cleared because it would keep its
    // contents if the test were repeated in one run.
    static std::vector<uint64_t> steps;
    steps.clear();
    wave.stepObserver = [] (uint64_t frames) { steps.push_back (frames); };

    std::vector<int16_t> frames (200000);
    EXPECT_EQ (wave.readInt16 (frames.data(), 100000), 100000u);
    EXPECT_EQ (steps, (std::vector<uint64_t> { 66150, 33850 }));
    // Frame 77777 lies in the second step, so this also shows that the write position moved on. As
    // int16_t the value wraps to 77777 - 65536 = 12241.
    EXPECT_EQ (frames[2 * 77777], (int16_t) 77777);
    EXPECT_EQ (frames[2 * 77777 + 1], (int16_t) -77777);
}

TEST_F (MWaveFileTest, paddedSixteenBitFramesAreUnpackedNotCopiedWhole)
{
    // Block align 6 for one 16-bit channel: each frame carries 4 bytes of
    // padding that must not reach the caller's buffer of one value a frame.
    Bytes stored;
    for (int f = 0; f < 4; ++f)
    {
        appendLE (stored, (uint64_t) (uint16_t) (100 * f - 150), 2);
        appendLE (stored, 0xEEEEEEEEu, 4);
    }

    ASSERT_TRUE (open (wavBytes ({ fmtChunk (1, 1, 44100, 16, 6), Chunk { "data", stored } })));
    ASSERT_EQ (wave.lengthInFrames(), 4u);

    // Copied whole, the four frames would take 24 bytes, twice what these six values hold. The
    // last two must keep their 99.
    std::vector<int16_t> values (6, 99);
    EXPECT_EQ (wave.readInt16 (values.data(), 4), 4u);
    EXPECT_EQ (values, (std::vector<int16_t> { -150, -50, 50, 150, 99, 99 }));
}

TEST_F (MWaveFileTest, dataThatClaimsMoreThanTheFileHoldsKeepsWhatIsThere)
{
    auto data = dataChunk (rampSamples (6, 1), 2);
    // The data size and the RIFF size both claim far more than the 12 bytes of samples present, so
    // the length has to come from the file: 12 / 2 = 6 frames.
    data.declaredSize = 1 << 30;
    ASSERT_TRUE (open (wavBytes ({ fmtChunk (1, 1, 44100, 16), data }, 0x7FFFFFFF)));
    EXPECT_EQ (wave.lengthInFrames(), 6u);

    std::vector<int16_t> frames (16, 99);
    EXPECT_EQ (wave.readInt16 (frames.data(), 16), 6u);
    EXPECT_EQ (frames[5], 5);
    EXPECT_EQ (frames[6], 99); // nothing written past what was read
}

TEST_F (MWaveFileTest, aFileCutAtAnyByteNeverReadsPastItsEnd)
{
    const auto whole
        = wavBytes ({ fmtChunk (1, 2, 44100, 24), smplChunk (60, { { 1, 3 } }), dataChunk (rampSamples (8, 2), 3) });

    // The cuts run from an empty file to one lacking just its last byte. A refusal is fine, but a
    // file that opens may not claim more than the 8 frames it was built with. The buffer has room
    // for 32 stereo frames.
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        const bool opened = open (Bytes (whole.begin(), whole.begin() + (long) cut));

        if (opened)
        {
            std::vector<float> frames (64);
            const auto read = wave.readFloat (frames.data(), 32);
            EXPECT_LE (read, wave.lengthInFrames()) << cut;
            EXPECT_LE (wave.lengthInFrames(), 8u) << cut;
        }
    }
}
