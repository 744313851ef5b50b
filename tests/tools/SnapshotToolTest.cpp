// orvel-qrx snapshot, run as a user runs it: without a display.

#include "OutputTargets.h"
#include "ToolRun.h"

namespace
{
using orvel::test::ScratchFolder;
using orvel::test::shellQuoted;

/** Width and height from a PNG's header; 0 x 0 when it is none. */
std::pair<int, int> pngSize (const juce::File& file)
{
    juce::MemoryBlock data;

    // The size test runs before memcmp, so a short file is never read past its end. 24 bytes are
    // the 8-byte signature, the chunk length and type at 4 bytes each, then width and height at 4
    // bytes each.
    if (! file.loadFileAsData (data) || data.getSize() < 24 || std::memcmp (data.begin() + 12, "IHDR", 4) != 0)
        return { 0, 0 };

    auto be32 = [&data] (size_t at)
    {
        const auto* p = static_cast<const uint8_t*> (data.getData()) + at;
        // PNG stores numbers high byte first. Each byte is widened to uint32_t before its shift,
        // as a top byte of 128 or more shifted by 24 would not fit an int. The bytes 0, 0, 0, 120
        // give 120.
        return (int) ((uint32_t) p[0] << 24 | (uint32_t) p[1] << 16 | (uint32_t) p[2] << 8 | p[3]);
    };
    return { be32 (16), be32 (20) };
}

// GoogleTest makes a new fixture for each test, so the scratch folder is not shared between tests.
// Within one test, both helpers work on files in that folder.
class SnapshotToolTest : public ::testing::Test
{
protected:
    // Checks nothing itself; callers judge the exit code and the error lines. extra is appended to
    // the shell command as it stands, so it must begin with a space and be quoted where needed.
    orvel::test::ToolResult snapshot (
        const juce::File& instrument, const juce::File& out, const std::string& extra = {})
    {
        // No X server: the tool must not need one.
        return scratch.run ("/usr/bin/env",
            "-u DISPLAY -u WAYLAND_DISPLAY " + shellQuoted (ORVEL_QRX_TOOL) + " snapshot "
                + shellQuoted (instrument.getFullPathName()) + " " + shellQuoted (out.getFullPathName()) + extra);
    }

    // Writes a manifest and has the tool's build command turn it into an instrument. The file
    // names are fixed, so a second call in the same test returns the same path as the first.
    juce::File buildInstrument (const juce::String& layout, const juce::File& picture = {})
    {
        juce::DynamicObject::Ptr manifest (new juce::DynamicObject());
        manifest->setProperty ("name", "Snapshot");
        manifest->setProperty ("layoutXml", layout);

        if (picture != juce::File())
            manifest->setProperty ("image", picture.getFullPathName());

        const auto manifestFile = scratch.file ("manifest.json");
        manifestFile.replaceWithText (juce::JSON::toString (juce::var (manifest.get())));
        const auto instrument = scratch.file ("snapshot.qrx");
        const auto result = scratch.run (ORVEL_QRX_TOOL,
            "build " + shellQuoted (manifestFile.getFullPathName()) + " " + shellQuoted (instrument.getFullPathName()));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a file. After a failed build the test goes on with the path.
        EXPECT_EQ (result.exitCode, 0);
        return instrument;
    }

    ScratchFolder scratch;
};
} // namespace

TEST_F (SnapshotToolTest, drawsTheDemoSurfaceAtItsScale)
{
    const auto demo = scratch.makeDemo().getChildFile ("Orvel Demo Keys.qrx");
    const auto out = scratch.file ("demo.png");

    const auto plain = snapshot (demo, out);
    EXPECT_EQ (plain.exitCode, 0);
    // The streamed front() is evaluated only when the check fails, which means there is at least
    // one line.
    EXPECT_TRUE (plain.errLines.empty()) << plain.errLines.front();
    const auto [w, h] = pngSize (out);
    // pngSize gives 0 x 0 for an unreadable picture, and twice zero is still zero, so without this
    // check the doubled comparison below could pass on nothing.
    EXPECT_GT (w, 0);

    const auto doubled = snapshot (demo, out, " --scale 2");
    EXPECT_EQ (doubled.exitCode, 0);
    EXPECT_EQ (pngSize (out), std::make_pair (2 * w, 2 * h));

    // The library browser takes the window the surface gives it.
    const auto library = snapshot (demo, out, " --panel library");
    EXPECT_EQ (library.exitCode, 0);
    // The same output file held the doubled picture before, so the plain size also shows that it
    // was written anew.
    EXPECT_EQ (pngSize (out), std::make_pair (w, h));
    EXPECT_EQ (snapshot (demo, out, " --panel mixer").exitCode, 2);
}

TEST_F (SnapshotToolTest, reportsBadImagesAndLayoutsOnStderr)
{
    const auto out = scratch.file ("bad.png");
    const auto instrument = buildInstrument (
        "<Player width=\"120\" height=\"80\"><Images><7>12.AAAA</7></Images><knob 1=\"7\"/></Player>");

    const auto result = snapshot (instrument, out);
    EXPECT_EQ (result.exitCode, 0);
    // ASSERT stops the test here, since the next line indexes the first entry.
    ASSERT_EQ (result.errLines.size(), 1u);
    EXPECT_NE (result.errLines[0].find ("entry 7"), std::string::npos) << result.errLines[0];
    EXPECT_EQ (pngSize (out), std::make_pair (120, 80));

    // The build step accepts this layout; the wrong root is only reported when the snapshot is
    // drawn.
    const auto wrongRoot = snapshot (buildInstrument ("<Surface/>"), out);
    ASSERT_EQ (wrongRoot.errLines.size(), 1u);
    EXPECT_NE (wrongRoot.errLines[0].find ("No Player Node found"), std::string::npos) << wrongRoot.errLines[0];
}

TEST_F (SnapshotToolTest, reportsDamagedPicturesAndStillDraws)
{
    // A 4 x 4 PNG cut inside its image data, and a JPEG cut inside its
    // frame header.
    const uint8_t cutPng[] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x08, 0x02, 0x00, 0x00, 0x00, 0x26, 0x93, 0x09, 0x29,
        0x00, 0x00, 0x00, 0x39, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x05, 0xC1, 0x91, 0x02, 0x00, 0x30, 0x08, 0x05 };
    const uint8_t cutJpeg[] = { 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00,
        0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03 };

    const auto picture = scratch.file ("cut.png");
    ASSERT_TRUE (picture.replaceWithData (cutPng, sizeof (cutPng)));
    // JUCE's own text form, not standard Base64: the byte count, a dot, then the data. These 30
    // bytes give an entry that begins with "30.".
    const auto entry = juce::MemoryBlock (cutJpeg, sizeof (cutJpeg)).toBase64Encoding();
    const auto instrument = buildInstrument (
        "<Player width=\"90\" height=\"60\"><Images><4>" + entry + "</4></Images><knob 1=\"4\"/></Player>", picture);

    const auto out = scratch.file ("damaged.png");
    const auto result = snapshot (instrument, out);
    EXPECT_EQ (result.exitCode, 0);
    ASSERT_EQ (result.errLines.size(), 2u);
    // The order matters: the background from the manifest is reported before the image entry in
    // the layout.
    EXPECT_NE (result.errLines[0].find ("background picture"), std::string::npos) << result.errLines[0];
    EXPECT_NE (result.errLines[1].find ("entry 4"), std::string::npos) << result.errLines[1];
    EXPECT_EQ (pngSize (out), std::make_pair (90, 60));
}

TEST_F (SnapshotToolTest, failsWithoutAnInstrumentOrWithABadScale)
{
    EXPECT_EQ (snapshot (scratch.file ("missing.qrx"), scratch.file ("x.png")).exitCode, 1);
    EXPECT_FALSE (scratch.file ("x.png").exists());

    // Whole numbers only: 2.5 was drawn at 2.
    for (const char* scale : { "0", "9", "2.5", "2x", "-1", "" })
    {
        SCOPED_TRACE (scale);
        const auto refused
            = snapshot (scratch.file ("missing.qrx"), scratch.file ("x.png"), " --scale " + shellQuoted (scale));
        // The instrument is missing here too, which alone gives status 1. Status 2 therefore shows
        // that the scale is refused before the instrument is looked for.
        EXPECT_EQ (refused.exitCode, 2);
        ASSERT_EQ (refused.errLines.size(), 1u);
        EXPECT_NE (refused.errLines[0].find ("whole number"), std::string::npos) << refused.errLines[0];
    }

    // The largest surface doubled would be a gigabyte of pixels.
    const auto huge = buildInstrument ("<Player width=\"8192\" height=\"8192\"/>");
    // 8192 doubled is 16384 a side, or 268,435,456 pixels; at 4 bytes each that is 1 GiB.
    EXPECT_EQ (snapshot (huge, scratch.file ("x.png"), " --scale 2").exitCode, 1);
    EXPECT_FALSE (scratch.file ("x.png").exists());
}

// The picture replaces a regular file or is new: never a FIFO, a link, a
// folder, a device or the instrument drawn. Status 1, as for any file that
// cannot be written.
TEST_F (SnapshotToolTest, refusesOutputsThatAreNoRegularFileOrTheInstrument)
{
    const auto instrument = buildInstrument ("<Player width=\"120\" height=\"80\"/>");
    auto targets = orvel::test::nonRegularTargets (scratch.file (""));
    // The instrument is a regular file, so it needs a case and a reason of its own.
    targets.push_back ({ instrument, "it is the instrument" });

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.file.getFullPathName());
        const auto before = orvel::test::whatIsAt (target.file);
        // Watched apart from the target: writing through a link changes the file behind it and
        // leaves the link itself as it was.
        const auto linked = orvel::test::whatIsAt (scratch.file ("linked.txt"));
        const auto result = snapshot (instrument, target.file);

        EXPECT_EQ (result.exitCode, 1);
        ASSERT_EQ (result.errLines.size(), 1u);
        EXPECT_NE (result.errLines[0].find (target.reason), std::string::npos) << result.errLines[0];
        EXPECT_EQ (orvel::test::whatIsAt (target.file), before);
        EXPECT_EQ (orvel::test::whatIsAt (scratch.file ("linked.txt")), linked);
    }

    // rfind with position 0 can match only at the start, so this tests for a prefix. The device
    // must still be a device and not have been replaced by a picture.
    EXPECT_EQ (orvel::test::whatIsAt (juce::File ("/dev/null")).rfind ("character device", 0), 0u);
}
