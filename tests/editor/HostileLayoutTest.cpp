// Layouts and images from anyone: a clear message or the plain control,
// never a crash, a hang or a huge allocation (run under AddressSanitizer
// by tools/sanitize.sh).

#include "PlayerTestSupport.h"

#include <CImageDecoder.h>
#include <CKnob.h>
#include <RVUMeter.h>

#include <climits>

using orvel::test::imageEntry;
using orvel::test::PlayerTest;
using orvel::test::pngBytes;

namespace
{
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (int v : values)
        block.append (&v, 1); // little-endian: the low byte

    return block;
}

void putBigEndian32 (juce::MemoryBlock& block, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        block[at + (size_t) i] = (char) (v >> (24 - 8 * i));
}

/** A PNG signature and header claiming w x h, without pixel data. */
juce::MemoryBlock pngHeader (uint32_t w, uint32_t h)
{
    auto block = bytes ({ 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 0, 0,
        0, 0, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0 });
    putBigEndian32 (block, 16, w);
    putBigEndian32 (block, 20, h);
    return block;
}

// A 1 x 1 GIF, and the same with an image descriptor of 60000 x 60000.
const std::initializer_list<int> tinyGif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,
    0, '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';' };
const std::initializer_list<int> hugeGif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,
    0, '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 2, 'D', 1, 0, ';' };

// A JPEG whose frame header claims 10000 x 10.
const std::initializer_list<int> hugeJpeg { 0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x27, 0x10, 0, 10,
    1, 1, 0x11, 0, 0xFF, 0xD9 };
} // namespace

TEST (ImageDecoder, refusesCanvasesBeyondTheLimitsBeforeDecoding)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        int width, height; // what the header claims; 0: not sized
        bool decodes;
    };

    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (
        juce::Image (juce::Image::RGB, 30, 20, true, juce::SoftwareImageType()), jpeg);

    const Case cases[] = {
        { "png", pngBytes (12, 7, juce::Colours::red), 12, 7, true },
        { "jpeg", jpeg.getMemoryBlock(), 30, 20, true },
        { "gif: sized, never decoded", bytes (tinyGif), 1, 1, false },
        { "png wider than 8192", pngHeader (8193, 10), 8193, 10, false },
        { "png of 33 megapixels", pngHeader (8192, 4096), 8192, 4096, false },
        { "png of 4 gigapixels", pngHeader (0xFFFFFFFF, 0xFFFFFFFF), INT_MAX, INT_MAX, false },
        { "png of no pixels", pngHeader (0, 10), 0, 10, false },
        { "gif frame beyond its screen", bytes (hugeGif), 60000, 60000, false },
        { "jpeg higher than 8192", bytes (hugeJpeg), 10, 10000, false },
        { "truncated png", bytes ({ 0x89, 'P', 'N', 'G' }), 0, 0, false },
        { "text", bytes ({ 'h', 'e', 'l', 'l', 'o' }), 0, 0, false },
    };

    for (const auto& c : cases)
    {
        int w = 0, h = 0;
        const bool sized = CImageDecoder::readSize (c.data.getData(), c.data.getSize(), w, h);
        EXPECT_EQ (sized, c.width > 0 || c.height > 0) << c.name;

        if (sized)
        {
            EXPECT_EQ (w, c.width) << c.name;
            EXPECT_EQ (h, c.height) << c.name;
        }

        EXPECT_EQ (CImageDecoder::decode (c.data.getData(), c.data.getSize()).isValid(), c.decodes) << c.name;
    }
}

TEST (ImageDecoder, base64EntriesMustBeExact)
{
    const auto good = pngBytes (3, 3, juce::Colours::red);
    const auto text = good.toBase64Encoding();
    const auto dot = text.indexOfChar ('.');
    const auto body = text.substring (dot + 1);
    const auto count = text.substring (0, dot);

    const std::pair<juce::String, bool> cases[] = {
        { text, true },
        { "\n  " + text + "\n", true },
        { count + "." + body.dropLastCharacters (1), false },
        { count + "." + body + "A", false },
        { count + "." + body.replaceSection (3, 1, "/"), false },
        { count + "." + body.replaceSection (3, 1, "="), false },
        { "99999999999." + body, false },
        { "2000000000." + body, false },
        { "-5." + body, false },
        { "." + body, false },
        { body, false },
        { "", false },
    };

    for (const auto& [entry, accepted] : cases)
    {
        juce::MemoryBlock decoded;
        EXPECT_EQ (CImageDecoder::decodeBase64 (entry, decoded), accepted) << entry.substring (0, 40);

        if (accepted)
        {
            EXPECT_EQ (decoded, good);
        }
    }
}

TEST_F (PlayerTest, hostileNumbersAreBounded)
{
    const auto square = pngBytes (40, 40, juce::Colours::green);
    build ("<Player width=\"100000\" height=\"-5\"><Images>" + imageEntry ("1", square)
        + imageEntry ("2", pngHeader (9000, 9000)) + "<3>12.AAAA</3>"
        + "</Images>"
          "<knob 1=\"1\" 11=\"41\"/>"    // more frames than pixels
          "<knob 1=\"1\" 11=\"-3\"/>"    // ignored: the strip's own frames
          "<knob 1=\"2\"/>"              // an image that didn't decode
          "<vu 1=\"1\" 11=\"1000000\"/>" // ignored
          "<Button 1=\"9\" width=\"0\" height=\"99999\"/>"
          "<Label x=\"-99999999999\" 7=\"1e300\"/>"
          "</Player>");

    EXPECT_EQ (player.getWidth(), CPlayerGUI::maxSide);
    EXPECT_EQ (player.getHeight(), CPlayerGUI::defaultHeight);

    const auto& knobs = player.getKnobs();
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[0]), nullptr);
    ASSERT_NE (dynamic_cast<CKnob*> (knobs[1]), nullptr);
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[1])->getFrameCount(), 1);
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[2]), nullptr);

    EXPECT_EQ (dynamic_cast<RVUMeter*> (player.getMeters()[0])->getFrameCount(), 1);

    const auto* button = player.getButtons()[0];
    EXPECT_EQ (button->getWidth(), 50);
    EXPECT_EQ (button->getHeight(), CPlayerGUI::maxSide);
    EXPECT_EQ (player.getLabels()[0]->getX(), -CPlayerGUI::maxSide);
    EXPECT_FLOAT_EQ (player.getLabels()[0]->getFont().getHeight(), 10000.0f);

    // The two bad entries are named.
    EXPECT_EQ (player.getProblems().size(), 2) << player.getProblems().joinIntoString ("\n");

    // Nothing in the picture needs more than its own size.
    EXPECT_TRUE (snapshot().isValid());
}

TEST_F (PlayerTest, hugeLayoutsAreCutShort)
{
    std::string many = "<Player>";

    for (int i = 0; i < 100000; ++i)
        many += "<Label/>";

    build (many + "</Player>");
    EXPECT_EQ (player.getComponents().size(), CPlayerGUI::maxControls);
    EXPECT_EQ (player.getProblems().size(), 1);

    std::string deep;

    for (int i = 0; i < 100000; ++i)
        deep += "<Player>";

    build (deep);
    EXPECT_TRUE (player.getComponents().isEmpty());
    ASSERT_EQ (player.getProblems().size(), 1);
    EXPECT_TRUE (player.getProblems()[0].startsWith ("Layout XML Format Error")) << player.getProblems()[0];

    // Entities that expand into themselves, or into billions of laughs.
    build ("<!DOCTYPE Player [<!ENTITY a \"&a;&a;\">]><Player><Label 8=\"&a;\"/></Player>");
    EXPECT_TRUE (player.getComponents().isEmpty());
    ASSERT_EQ (player.getProblems().size(), 1);
    EXPECT_TRUE (player.getProblems()[0].startsWith ("Layout XML Format Error")) << player.getProblems()[0];

    // Depth inside quotes, comments and declarations doesn't count.
    build ("<?xml version=\"1.0\"?><!-- <a><b><c> --><Player a=\"/>>\"><Label/></Player>");
    EXPECT_EQ (player.getLabels().size(), 1);
    EXPECT_TRUE (player.getProblems().isEmpty()) << player.getProblems()[0];
}

TEST_F (PlayerTest, imagesHaveAPixelBudget)
{
    // Each within the limits, all together beyond them.
    const auto large = pngBytes (4000, 3000, juce::Colours::red);
    std::string body = "<Images>";

    for (int i = 1; i <= 3; ++i)
        body += imageEntry (juce::String (i), large);

    buildBody (body + "</Images><knob 1=\"1\"/><knob 1=\"2\"/><knob 1=\"3\"/>");
    EXPECT_EQ (player.getImages().size(), 2);
    EXPECT_EQ (player.getProblems().size(), 1);
}

TEST_F (PlayerTest, damagedPicturesLeaveTheSurfaceStanding)
{
    // The background cut inside its image data; in the layout, a JPEG cut
    // inside its frame header and a PNG whose header checksum is wrong,
    // beside a sound one.
    const auto png = pngBytes (60, 40, juce::Colours::blue);
    instrument.backgroundImage.assign (
        static_cast<const uint8_t*> (png.getData()), static_cast<const uint8_t*> (png.getData()) + png.getSize() / 2);

    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (
        juce::Image (juce::Image::RGB, 30, 20, true, juce::SoftwareImageType()), jpeg);
    const auto* j = static_cast<const uint8_t*> (jpeg.getData());
    size_t frame = 2;

    while (frame + 1 < jpeg.getDataSize() && ! (j[frame] == 0xFF && j[frame + 1] == 0xC0))
        ++frame;

    ASSERT_LT (frame + 12, jpeg.getDataSize());
    const juce::MemoryBlock cutJpeg (j, frame + 12);

    auto badChecksum = png;
    badChecksum[29] = (char) (badChecksum[29] ^ 1);

    buildBody ("<Images>" + imageEntry ("1", cutJpeg) + imageEntry ("2", badChecksum) + imageEntry ("3", png)
        + "</Images><knob 1=\"1\"/><knob 1=\"2\"/><knob 1=\"3\"/>");

    const auto& problems = player.getProblems();
    ASSERT_EQ (problems.size(), 3) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems[0].contains ("background picture")) << problems[0];
    EXPECT_TRUE (problems[1].contains ("entry 1")) << problems[1];
    EXPECT_TRUE (problems[2].contains ("entry 2")) << problems[2];
    EXPECT_EQ (player.getImages().size(), 1);
    EXPECT_EQ (player.getKnobs().size(), 3);
    EXPECT_TRUE (snapshot().isValid());
}
