// Layouts and images from anyone: a clear message or the plain control,
// never a crash, a hang or a huge allocation (run under AddressSanitizer
// by tools/sanitize.sh).

#include "PlayerTestSupport.h"

#include <CImageDecoder.h>
#include <CKnob.h>
#include <DemoLayout.h>
#include <MDefaultLayout.h>
#include <RVUMeter.h>

#include <algorithm>
#include <climits>

using orvel::test::imageEntry;
using orvel::test::PlayerTest;
using orvel::test::pngBytes;

namespace
{
// Takes ints so that character literals and values above 127 can stand in one list without
// narrowing errors. Only one byte of each int is appended, so 0x89 adds a single byte.
juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;

    for (int v : values)
        block.append (&v, 1); // little-endian: the low byte

    return block;
}

// Overwrites four bytes that must already be in the block; nothing grows here. The shifts run 24,
// 16, 8, 0, so 8193 (0x2001) is stored as 00 00 20 01.
void putBigEndian32 (juce::MemoryBlock& block, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        block[at + (size_t) i] = (char) (v >> (24 - 8 * i));
}

/** A PNG signature and header claiming w x h, without pixel data. */
juce::MemoryBlock pngHeader (uint32_t w, uint32_t h)
{
    // Eight signature bytes, a four-byte length of 13 and the four letters of the chunk type come
    // first, which puts the width at offset 16 and the height at 20. The last four bytes are the
    // chunk's checksum and stay zero whatever size is written.
    auto block = bytes ({ 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 0, 0,
        0, 0, 0, 8, 6, 0, 0, 0, 0, 0, 0, 0 });
    putBigEndian32 (block, 16, w);
    putBigEndian32 (block, 20, h);
    return block;
}

// Reserves the full length first, so that layouts with hundreds of thousands of repeats are built
// in one allocation. The count must not be negative, since it is cast to size_t.
std::string repeated (const std::string& text, int count)
{
    std::string all;
    all.reserve (text.size() * (size_t) count);

    for (int i = 0; i < count; ++i)
        all += text;

    return all;
}

/** The drawing work the surface's controls are charged, as the builder
    counts it. */
int64_t paintedPixels (const CPlayerGUI& player)
{
    int64_t sum = 0;

    for (auto* control : player.getComponents())
    {
        // Only the part inside the surface is charged, so a control wholly outside it costs
        // nothing.
        const auto shown = control->getBounds().getIntersection (player.getLocalBounds());

        // A tiny control is charged the minimum area: a 10 x 10 knob counts as minControlArea and
        // not as 100 pixels. The width is widened to 64 bits before the multiplication, so the
        // product can't overflow an int.
        if (! shown.isEmpty())
            sum += std::max ((int64_t) shown.getWidth() * shown.getHeight(), (int64_t) CPlayerGUI::minControlArea);
    }

    return sum;
}

// The lower of two limits: a multiple of the surface's own area, which rules on small surfaces,
// and a fixed number of pixels, which rules on large ones. With a coverage of 4, a surface of 100
// x 100 allows 40000 pixels.
int64_t paintBudget (const CPlayerGUI& player)
{
    return std::min (
        (int64_t) CPlayerGUI::maxCoverage * player.getWidth() * player.getHeight(), CPlayerGUI::maxPaintedPixels);
}

// A 1 x 1 GIF, and the same with an image descriptor of 60000 x 60000.
const std::initializer_list<int> tinyGif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,
    0, '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';' };
// GIF stores sizes with the low byte first, so 0x60, 0xEA reads as 0xEA60, which is 60000. The
// screen size near the start still says 1 x 1; a reader that looked only there would miss the
// large frame.
const std::initializer_list<int> hugeGif { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0,
    0, '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 2, 'D', 1, 0, ';' };

// A JPEG whose frame header claims 10000 x 10.
const std::initializer_list<int> hugeJpeg { 0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 11, 8, 0x27, 0x10, 0, 10,
    1, 1, 0x11, 0, 0xFF, 0xD9 };
} // namespace

// Reading the size and decoding are checked apart, because a header can be perfectly readable and
// its picture still be refused.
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

    // 8192 x 4096 has no side over 8192 but 33,554,432 pixels, so that row meets the limit on area
    // and not the one on sides. A side of 0xFFFFFFFF doesn't fit an int and must come back as
    // INT_MAX, not as -1.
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
        // One claimed side above zero is enough to count as sized: the PNG of 0 x 10 has a
        // readable header although it holds no pixels. Rows of 0 x 0 expect readSize to fail.
        EXPECT_EQ (sized, c.width > 0 || c.height > 0) << c.name;

        if (sized)
        {
            EXPECT_EQ (w, c.width) << c.name;
            EXPECT_EQ (h, c.height) << c.name;
        }

        // Runs for rows without a size too, so decode has to refuse broken data by itself and
        // can't count on a caller having asked for the size first.
        EXPECT_EQ (CImageDecoder::decode (c.data.getData(), c.data.getSize()).isValid(), c.decodes) << c.name;
    }
}

// JUCE writes a block as its byte count in decimal, a dot, and then the encoded characters. The
// alphabet is JUCE's own and has neither '/' nor '='.
TEST (ImageDecoder, base64EntriesMustBeExact)
{
    const auto good = pngBytes (3, 3, juce::Colours::red);
    const auto text = good.toBase64Encoding();
    // The body may contain dots as well, so the first one is the separator; the count before it is
    // digits only.
    const auto dot = text.indexOfChar ('.');
    const auto body = text.substring (dot + 1);
    const auto count = text.substring (0, dot);

    // White space around an entry is accepted, but one character too few or too many in the body
    // is not. 99999999999 is too large for 32 bits, while 2000000000 fits an int and has to be
    // refused because the body is far shorter than it claims.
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

        // After a refusal the content of the output block is left unchecked; callers should go by
        // the return value.
        if (accepted)
        {
            EXPECT_EQ (decoded, good);
        }
    }
}

TEST_F (PlayerTest, hostileNumbersAreBounded)
{
    const auto square = pngBytes (40, 40, juce::Colours::green);
    // Each element carries one or more numbers out of range. Entry 2 is a header over the size
    // limit and entry 3 is text that isn't a picture, which makes the two problems expected at the
    // end.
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

    // A side that is too large is cut to the maximum, while a negative one gives the default.
    EXPECT_EQ (player.getWidth(), CPlayerGUI::maxSide);
    EXPECT_EQ (player.getHeight(), CPlayerGUI::defaultHeight);

    const auto& knobs = player.getKnobs();
    // The knobs are listed in layout order. The strip is 40 pixels long, so 41 frames would leave
    // less than a pixel for each, and the knob falls back to the plain control.
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[0]), nullptr);
    ASSERT_NE (dynamic_cast<CKnob*> (knobs[1]), nullptr);
    // The -3 is ignored and the count comes from the picture: a 40 x 40 square is one frame.
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[1])->getFrameCount(), 1);
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[2]), nullptr);

    EXPECT_EQ (dynamic_cast<RVUMeter*> (player.getMeters()[0])->getFrameCount(), 1);

    const auto* button = player.getButtons()[0];
    // A width of 0 gives the default of 50, while the height is cut to the maximum. The button
    // also names an image 9 that isn't there, and that adds no problem to the list.
    EXPECT_EQ (button->getWidth(), 50);
    EXPECT_EQ (button->getHeight(), CPlayerGUI::maxSide);
    // Positions are bounded on the negative side too, by the same length.
    EXPECT_EQ (player.getLabels()[0]->getX(), -CPlayerGUI::maxSide);
    // 1e300 is beyond the range of a float, so it has to be limited before it can serve as a font
    // height.
    EXPECT_FLOAT_EQ (player.getLabels()[0]->getFont().getHeight(), 10000.0f);

    // The two bad entries are named.
    EXPECT_EQ (player.getProblems().size(), 2) << player.getProblems().joinIntoString ("\n");

    // Nothing in the picture needs more than its own size.
    EXPECT_TRUE (snapshot().isValid());
}

TEST_F (PlayerTest, hugeLayoutsAreCutShort)
{
    // Off the surface: only the count limits them.
    std::string many = "<Player>";

    // A label is 50 wide by default, so at x = -100 it ends at -50 and the drawing budget never
    // comes into play.
    for (int i = 0; i < 100000; ++i)
        many += "<Label x=\"-100\"/>";

    build (many + "</Player>");
    EXPECT_EQ (player.getComponents().size(), CPlayerGUI::maxControls);
    // 100000 - 4096 = 95904. The figures are written out, so a change to maxControls has to be
    // made here too.
    EXPECT_EQ (player.getProblems(), juce::StringArray ("Layout: 95904 controls past the first 4096 are left out"));

    std::string deep;

    // None of the tags is closed. A parser that recursed for each level would need 100000 nested
    // calls before it reached the end of the text.
    for (int i = 0; i < 100000; ++i)
        deep += "<Player>";

    build (deep);
    // Also shows that a failed build doesn't keep the 4096 labels of the build before it.
    EXPECT_TRUE (player.getComponents().isEmpty());
    ASSERT_EQ (player.getProblems().size(), 1);
    EXPECT_TRUE (player.getProblems()[0].startsWith ("Layout XML Format Error")) << player.getProblems()[0];

    // One node past the count, with the root.
    const std::pair<const char*, std::string> crowds[] = {
        { "elements", "<Player>" + repeated ("<a/>", CPlayerGUI::maxNodes) + "</Player>" },
        { "attributes", "<Player" + repeated (" a=\"1\"", CPlayerGUI::maxNodes) + "/>" },
        { "texts between elements", "<Player>" + repeated ("x<a/>", CPlayerGUI::maxNodes / 2) + "</Player>" },
    };

    // Each row spends the node limit on another kind of node, so a count that forgot one kind
    // would let its row through.
    for (const auto& [name, layout] : crowds)
    {
        build (layout);
        EXPECT_EQ (player.getProblems(),
            juce::StringArray ("Layout XML Format Error: more than 262144 elements, attributes and texts"))
            << name;
    }

    // Entities that expand into themselves, or into billions of laughs.
    build ("<!DOCTYPE Player [<!ENTITY a \"&a;&a;\">]><Player><Label 8=\"&a;\"/></Player>");
    // The entity refers to itself twice, so each round of expansion would double the text without
    // end.
    EXPECT_TRUE (player.getComponents().isEmpty());
    ASSERT_EQ (player.getProblems().size(), 1);
    EXPECT_TRUE (player.getProblems()[0].startsWith ("Layout XML Format Error")) << player.getProblems()[0];

    // Depth inside quotes, comments and declarations doesn't count.
    build ("<?xml version=\"1.0\"?><!-- <a><b><c> --><Player a=\"/>>\"><Label/></Player>");
    // The tags in the comment are never closed and the quoted value holds "/>>", so a scan that
    // simply counted brackets would get the depth wrong here.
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

    // Each picture has 12 million pixels: two make 24 million and fit, the third would bring 36
    // million. Every picture has a knob that names it, since pictures without a control are
    // dropped and couldn't show the budget.
    buildBody (body + "</Images><knob 1=\"1\"/><knob 1=\"2\"/><knob 1=\"3\"/>");
    EXPECT_EQ (player.getImages().size(), 2);
    EXPECT_EQ (player.getProblems().size(), 1);
}

TEST_F (PlayerTest, imageEntriesAreCountedAndFoundByNumber)
{
    // 200,000 images and 4096 knobs naming a missing one took over a minute
    // when each knob walked the whole list.
    const auto dot = pngBytes (1, 1, juce::Colours::red);
    std::string body = "<Images>";

    for (int i = 1; i <= CPlayerGUI::maxImages + 10; ++i)
        body += imageEntry (juce::String (i), dot);

    // The first knob names the last entry that is kept, the second the first one left out. The
    // other 1000 name a number that never existed, and stand off the surface so that the drawing
    // budget doesn't remove them.
    body += "</Images><knob 1=\"" + std::to_string (CPlayerGUI::maxImages) + "\"/><knob 1=\""
        + std::to_string (CPlayerGUI::maxImages + 1) + "\"/>" + repeated ("<knob x=\"-100\" 1=\"999999\"/>", 1000);
    buildBody (body);

    EXPECT_EQ (player.getProblems(), juce::StringArray ("Image: 10 entries past the first 4096 are left out"));
    const auto& knobs = player.getKnobs();
    // 1 + 1 + 1000: a knob whose image is missing is still built, as a plain one.
    ASSERT_EQ (knobs.size(), 1002);
    EXPECT_NE (dynamic_cast<CKnob*> (knobs[0]), nullptr);
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[1]), nullptr);
    EXPECT_EQ (dynamic_cast<CKnob*> (knobs[2]), nullptr);
    // Of the 4096 entries accepted, just the one that a knob names is kept.
    EXPECT_EQ (player.getImages().size(), 1);
    EXPECT_TRUE (player.findImage (CPlayerGUI::maxImages).isValid());
    EXPECT_FALSE (player.findImage (1).isValid()); // dropped: no control uses it
}

TEST_F (PlayerTest, textsAreCutToWhatTheirControlsShow)
{
    const std::string e = "\xc3\xa9"; // one character in two bytes
    // The byte length is passed along, and the result is counted in characters: two bytes of this
    // text are one character.
    const auto text = [] (const std::string& utf8) { return juce::String::fromUTF8 (utf8.data(), (int) utf8.size()); };

    // A megabyte label: laid out whole on every paint, 40 MB of text took
    // 5.5 GB.
    buildBody ("<Label 8=\"" + repeated (e, CPlayerGUI::maxLabelText) + "\"/>" // at the limit: whole
        + "<Label 8=\"" + repeated ("word ", 200000) + "\"/>" + "<Button 8=\""
        + repeated (e, CPlayerGUI::maxShortText + 1) + "\"/>" + "<Label 6=\"" + repeated ("F", 100000)
        + "\" 8=\"Name\"/>");

    const auto& labels = player.getLabels();
    ASSERT_EQ (labels.size(), 3);
    // This text takes two bytes for each character of the limit and still comes through whole, so
    // the limit counts characters and not bytes.
    EXPECT_EQ (labels[0]->getText(), text (repeated (e, CPlayerGUI::maxLabelText)));
    // 4096 / 5 gives 819 whole words, or 4095 characters, and the one place left takes the "w" of
    // the next word.
    EXPECT_EQ (labels[1]->getText(), text (repeated ("word ", CPlayerGUI::maxLabelText / 5)) + "w");
    EXPECT_EQ (player.getButtons()[0]->getButtonText(), text (repeated (e, CPlayerGUI::maxShortText)));
    // Font names fall under the short limit, like button texts.
    EXPECT_EQ (labels[2]->getFont().getTypefaceName(), juce::String::repeatedString ("F", CPlayerGUI::maxShortText));
    EXPECT_EQ (labels[2]->getText(), "Name");
    // The three are the long label, the button and the font name; the label exactly at the limit
    // isn't counted.
    EXPECT_EQ (player.getProblems(),
        juce::StringArray (
            "Layout: 3 texts are cut to what their controls show (labels 4096 characters, other texts 256)"));
    EXPECT_TRUE (snapshot().isValid());

    // The engine's texts too: a label of every active group's name.
    for (int i = 0; i < 10; ++i)
        instrument.activateGroup (instrument.createGroup (std::string (1000, 'g')));

    buildBody ("<Label 2=\"3\"/>");
    // The names come from the instrument and not from the layout, so they reach the label only
    // here and must be cut on this path too.
    player.refreshControls();
    EXPECT_EQ (player.getLabels()[0]->getText().length(), CPlayerGUI::maxLabelText);
}

TEST_F (PlayerTest, drawingWorkHasABudget)
{
    struct Case
    {
        const char* name;
        std::string layout;
        // The two add up to the number of controls in the layout.
        int built, leftOut;
    };

    // In the combo box case a coverage of 4 would allow four boxes of 2,073,600 pixels, so it is
    // the fixed limit that stops after one. On the 100 x 100 surface 40000 / 4096 gives 9 whole
    // controls, and 91 of the 100 are left out.
    const Case cases[] = {
        // 100 took over 40 s to draw.
        { "full-size buttons on the largest surface",
            "<Player width=\"8192\" height=\"8192\">" + repeated ("<Button width=\"8192\" height=\"8192\"/>", 100)
                + "</Player>",
            0, 100 },
        // 4096 took over 60 s.
        { "full-size combo boxes",
            "<Player width=\"1920\" height=\"1080\">" + repeated ("<Combo width=\"1920\" height=\"1080\"/>", 4096)
                + "</Player>",
            1, 4095 },
        // 4 x 100 x 100 pixels hold 9 controls of at least 64 x 64.
        { "small controls on a small surface",
            "<Player width=\"100\" height=\"100\">" + repeated ("<knob width=\"10\" height=\"10\"/>", 100)
                + "</Player>",
            9, 91 },
        { "a small control after one past the budget",
            "<Player width=\"2000\" height=\"2000\"><Label width=\"2000\" height=\"2000\"/><Label/></Player>", 1, 1 },
        { "controls off the surface",
            "<Player width=\"100\" height=\"100\">"
                + repeated ("<Combo x=\"100\" width=\"8192\" height=\"8192\"/>", 1000) + "</Player>",
            1000, 0 },
    };

    for (const auto& c : cases)
    {
        build (c.layout);
        EXPECT_EQ (player.getComponents().size(), c.built) << c.name;
        // Adds up the work again from the finished controls' bounds, so the result doesn't rest on
        // the builder's own running total.
        EXPECT_LE (paintedPixels (player), paintBudget (player)) << c.name;

        if (c.leftOut == 0)
        {
            EXPECT_TRUE (player.getProblems().isEmpty()) << c.name;
            // With nothing left out there is no problem text to look at below.
            continue;
        }

        // However many controls are left out, they share one message.
        ASSERT_EQ (player.getProblems().size(), 1) << c.name;
        EXPECT_TRUE (player.getProblems()[0].startsWith (
            "Layout: " + juce::String (c.leftOut) + " controls are left out: drawing them would pass"))
            << c.name << ": " << player.getProblems()[0];
    }

    // The one built is the small one.
    build (cases[3].layout);
    // 50 is the default width, where the large label has 2000. A control that doesn't fit is
    // skipped and building goes on, so a later one can still use what is left of the budget.
    EXPECT_EQ (player.getComponents()[0]->getWidth(), 50);
}

TEST_F (PlayerTest, realLayoutsAreFarInsideTheDrawingBudget)
{
    for (const auto& layout : { DemoLayout::document(), orvel::MDefaultLayout::document() })
    {
        build (layout);
        ASSERT_TRUE (player.getProblems().isEmpty()) << player.getProblems()[0];
        // Asks for less than a quarter of the budget, so that these layouts can grow without
        // losing controls.
        EXPECT_LT (4 * paintedPixels (player), paintBudget (player));
    }
}

TEST_F (PlayerTest, damagedPicturesLeaveTheSurfaceStanding)
{
    // The background cut inside its image data; in the layout, a JPEG cut
    // inside its frame header and a PNG whose header checksum is wrong,
    // beside a sound one.
    const auto png = pngBytes (60, 40, juce::Colours::blue);
    // The bytes are copied, so png stays whole and can serve as the sound entry 3.
    instrument.backgroundImage.assign (
        static_cast<const uint8_t*> (png.getData()), static_cast<const uint8_t*> (png.getData()) + png.getSize() / 2);

    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (
        juce::Image (juce::Image::RGB, 30, 20, true, juce::SoftwareImageType()), jpeg);
    const auto* j = static_cast<const uint8_t*> (jpeg.getData());
    // Starts behind the two bytes that open every JPEG.
    size_t frame = 2;

    // Looks for the marker FF C0 that begins a baseline frame header. If there is none, the loop
    // ends near the end of the data and the assertion below fails.
    while (frame + 1 < jpeg.getDataSize() && ! (j[frame] == 0xFF && j[frame + 1] == 0xC0))
        ++frame;

    ASSERT_LT (frame + 12, jpeg.getDataSize());
    // Twelve bytes from the marker cover the marker, length, sample depth, both sides and the
    // component count, plus two bytes of the component table. The size can be read, but the header
    // is incomplete.
    const juce::MemoryBlock cutJpeg (j, frame + 12);

    auto badChecksum = png;
    // The header chunk's 13 data bytes start at offset 16, so its checksum starts at 29. Flipping
    // one bit is sure to make it differ.
    badChecksum[29] = (char) (badChecksum[29] ^ 1);

    buildBody ("<Images>" + imageEntry ("1", cutJpeg) + imageEntry ("2", badChecksum) + imageEntry ("3", png)
        + "</Images><knob 1=\"1\"/><knob 1=\"2\"/><knob 1=\"3\"/>");

    const auto& problems = player.getProblems();
    // The background's problem comes first, then those of the entries in layout order; the indexes
    // below rely on that.
    ASSERT_EQ (problems.size(), 3) << problems.joinIntoString ("\n");
    EXPECT_TRUE (problems[0].contains ("background picture")) << problems[0];
    EXPECT_TRUE (problems[1].contains ("entry 1")) << problems[1];
    EXPECT_TRUE (problems[2].contains ("entry 2")) << problems[2];
    EXPECT_EQ (player.getImages().size(), 1);
    // The knobs of the two damaged entries are still built.
    EXPECT_EQ (player.getKnobs().size(), 3);
    EXPECT_TRUE (snapshot().isValid());
}

TEST_F (PlayerTest, aPictureTheFileLeftOutForItsSizeIsNamedAndTheBuiltInOneShows)
{
    instrument.backgroundImage.clear();
    // An empty picture together with a byte count above zero is how the instrument tells that a
    // picture was left out. 0x7FFFFFFF is 2147483647, the largest signed 32-bit number, and must
    // be printed without a change of sign.
    instrument.refusedImageBytes = 0x7FFFFFFF;
    buildBody ("");

    ASSERT_EQ (player.getProblems().size(), 1);
    EXPECT_TRUE (player.getProblems()[0].contains ("2147483647 bytes is over the limit")) << player.getProblems()[0];
    EXPECT_TRUE (snapshot().isValid());
}
