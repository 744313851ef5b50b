/*
 * Checks how a CQRN instance scans folders, loads instruments, and saves and restores its state,
 * using small files written to temporary folders. Loads are queued and finish later, so a test
 * calls waitForLoads after a scan, request or restore before it reads what was loaded. A state is
 * one chunk of bytes: the path with its zero byte, 592 bytes of settings, an 8-byte group header,
 * 580 bytes per group and a tuning block. Several tests cut or patch it at those offsets, so a
 * change of layout must be followed here. Values in getSettings() outlive the instance and can
 * reach the next one, which is why some tests remove theirs at the end.
 */
#include "../support/MessagePump.h"
#include "../support/TestFiles.h"
#include "../support/TestSoundFont.h"

#include <CQRN.h>
#include <MMidi.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;
using namespace orvel::test;

namespace
{
// After the groups: "ORVT", version, size, three tuning values, two empty
// texts, the zone seed's flag and value.
constexpr size_t untunedTuningBytes = 40;

/** Writes a playable instrument; vendor empty makes it one the library refuses. */
std::string writeInstrument (TempDir& dir, const std::string& file, const std::string& name,
    const std::string& vendor = "Pembrake Audio", int groups = 2, float gain = 0.0f)
{
    // Each call writes the same tone.wav again in the root of dir, even when the instrument itself
    // goes into a subfolder. Its 4000 frames match the length given to the zones below.
    writeFile (dir.path ("tone.wav"), wav16 (1, std::vector<int32_t> (4000, 8000)));
    MInstrumentDocument doc;
    doc.name = name;
    doc.vendor = vendor;
    doc.settings.gain = gain;
    // The live and the stored fields are set together, so both start equal. The restore test
    // counts on the 0 here and the 8 voices below coming from the file.
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 8;

    for (int g = 0; g < groups; ++g)
    {
        MInstrumentDocument::Group group;
        group.name = "Group " + std::to_string (g);
        // Only the first group starts active. Tests that switch on group 1 can therefore tell a
        // restored flag from the file's own.
        group.record.active = g == 0 ? 1 : 0;
        // The zone refers to the sample by path, so tone.wav must still be found when the
        // instrument is loaded, not just when it is written.
        group.zones.push_back (fullRangeZone (dir.path ("tone.wav"), "", 4000));
        doc.groups.push_back (group);
    }

    // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value, which a
    // function returning a string does not allow.
    std::string error;
    const auto path = dir.path (file);
    EXPECT_TRUE (MInstrumentWriter::write (doc, path, error)) << error;
    return path;
}

// Returns the state in a block of its own, which can be patched, cut or compared after the plugin
// has changed or gone.
juce::MemoryBlock stateOf (CQRN& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}
} // namespace

// The names are picked so that each sorting rule shows: B between a and c9 needs case to be
// ignored, and c9 before c10 needs digits compared as numbers. Full paths put all of lib1 before
// lib2.
TEST (Library, sortsNaturallyIgnoringCaseAndLeavesOutWhatItCannotRead)
{
    // Two libraries; the whole list is sorted by full path.
    TempDir dir;
    mkdir (dir.path ("lib1").c_str(), 0755);
    mkdir (dir.path ("lib2").c_str(), 0755);
    mkdir (dir.path ("lib2/deep").c_str(), 0755);
    writeInstrument (dir, "lib1/B.qrx", "Bee");
    writeInstrument (dir, "lib1/a.qrx", "Ay");
    writeInstrument (dir, "lib1/c10.qrx", "Ten", "Maker Ten");
    writeInstrument (dir, "lib1/c9.qrx", "Nine");
    // Refused for its empty vendor. By name it would come last in lib1, so accepting it would show
    // up between c10 and d.
    writeInstrument (dir, "lib1/zz-no-vendor.qrx", "Nobody", "");
    // Would sort after lib2/deep/d.QRX, at the very end of the list. The vendor check below thus
    // shows that a refused file does not set the vendor name.
    writeFile (dir.path ("lib2/zzz-broken.qrx"), { 'n', 'o', 'p', 'e' });
    // The upper-case extension and the extra folder level check that the scan ignores the case of
    // extensions and goes down into subfolders.
    writeInstrument (dir, "lib2/deep/d.QRX", "Dee", "Maker Dee");

    CQRN plugin;
    const auto folders = juce::String (dir.path ("lib1")) + ";" + juce::String (dir.path ("lib2"));
    plugin.scanInstrumentFolders (folders);
    ASSERT_TRUE (plugin.waitForLoads (10000));

    juce::StringArray names;
    for (const auto& file : plugin.getInstrumentFiles())
        names.add (juce::File (file).getFileName());

    EXPECT_EQ (names.joinIntoString (","), "a.qrx,B.qrx,c9.qrx,c10.qrx,d.QRX");
    EXPECT_EQ (plugin.getProgramName (0), "Ay");
    // Five entries have the indexes 0 to 4, so 5 is the first one past the end; it gives an empty
    // name.
    EXPECT_EQ (plugin.getProgramName (5), "");
    EXPECT_EQ (plugin.getNumPrograms(), 5);
    EXPECT_EQ (plugin.getVendorName(), "Maker Dee"); // from the last accepted file
    // The folders are stored as given, semicolon included, under a key that begins with the vendor
    // name found by the scan.
    EXPECT_EQ (plugin.getSettings()->getValue ("Maker Dee:GRANITE Horn v1.instruments"), folders);

    // The first entry loads.
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (dir.path ("lib1/a.qrx")));
    EXPECT_EQ (plugin.instrument.name, "Ay");
    EXPECT_EQ (plugin.getCurrentProgram(), 0);
}

// The folder holds one real instrument, one pipe and three links that lead back to lib. Both the
// scan and findFileUnderRoots have to come to an end and report the real file once.
TEST (Library, fifosAndLinkLoopsBelowTheFolderNeitherBlockNorRepeat)
{
    // A FIFO blocks whoever opens it; followed without a check, links back
    // up the tree make the walk endless.
    TempDir dir;
    mkdir (dir.path ("lib").c_str(), 0755);
    mkdir (dir.path ("lib/sub").c_str(), 0755);
    writeInstrument (dir, "lib/sub/a.qrx", "Ay");
    // The .qrx extension makes the pipe look like an instrument, so it has to be ruled out by its
    // file type before it is opened: with no writer, opening it for reading would wait forever.
    ASSERT_EQ (mkfifo (dir.path ("lib/pipe.qrx").c_str(), 0600), 0);
    // A relative link is resolved from the folder that holds it: lib/sub/up leads to lib, and
    // lib/self below leads to lib as well. The third link reaches lib by its full path.
    ASSERT_EQ (symlink ("..", dir.path ("lib/sub/up").c_str()), 0);
    ASSERT_EQ (symlink (".", dir.path ("lib/self").c_str()), 0);
    ASSERT_EQ (symlink (dir.path ("lib").c_str(), dir.path ("lib/sub/again").c_str()), 0);

    CQRN plugin;
    plugin.scanInstrumentFolders (dir.path ("lib"));
    ASSERT_TRUE (plugin.waitForLoads (10000));

    ASSERT_EQ (plugin.getInstrumentFiles().size(), 1);
    EXPECT_EQ (juce::File (plugin.getInstrumentFiles()[0]).getFileName(), "a.qrx");
    EXPECT_EQ (plugin.instrument.name, "Ay");
    // The search by name walks the same tree without using the scan's list, so it needs its own
    // guard against the loops and the pipe.
    EXPECT_EQ (CQRN::findFileUnderRoots (dir.path ("lib"), "a.qrx"), juce::String (dir.path ("lib/sub/a.qrx")));
    EXPECT_EQ (CQRN::findFileUnderRoots (dir.path ("lib"), "pipe.qrx"), "");
}

// With no library found, the plugin still has to answer its host: no programs, an empty path and
// an info text that says so.
TEST (Library, emptyOrMissingFolderLoadsNothingAndStoresNothing)
{
    CQRN plugin;
    plugin.scanInstrumentFolders ("/no/such/folder");
    EXPECT_EQ (plugin.getNumPrograms(), 0);
    EXPECT_EQ (plugin.getLoadedPath(), "");
    EXPECT_EQ (plugin.infoText(), "Vendor: No instrument loaded\nEngine Version: 2.93\nPlayer Version: 2.9.3");
}

// Covers requests by index and by path, their order in the queue, and the rule that a request for
// the loaded instrument is dropped.
TEST (Library, requestsQueueAndTheLoadedOneIsNotLoadedAgain)
{
    TempDir dir;
    const auto first = writeInstrument (dir, "1.qrx", "One");
    const auto second = writeInstrument (dir, "2.qrx", "Two");

    CQRN plugin;
    plugin.scanInstrumentFolders (dir.root());
    // Index 1 is 2.qrx in the sorted list. The scan has already asked for entry 0, so this request
    // must win whether that load is waiting, running or done.
    plugin.requestInstrument (1, {}, {}, false); // while the first may still load
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (second));
    EXPECT_EQ (plugin.instrument.name, "Two");

    // Asking for what is loaded does nothing: no reload undoes a change.
    plugin.instrument.name = "changed";
    // The changed name is the marker: a reload would read "Two" from the file again. Asking by
    // index and asking by path must both recognise the loaded instrument.
    plugin.setCurrentProgram (1);
    plugin.requestInstrument (-1, second, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.instrument.name, "changed");

    // A file outside the library loads; the program reads 0 then.
    TempDir other;
    const auto outside = writeInstrument (other, "x.qrx", "Outside");
    plugin.requestInstrument (-1, outside, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.instrument.name, "Outside");
    // The first entry of a library reads 0 here too, so the current program alone cannot tell the
    // two cases apart; the loaded index of -1 can.
    EXPECT_EQ (plugin.getCurrentProgram(), 0);
    EXPECT_EQ (plugin.getLoadedIndex(), -1);
    (void) first;
}

// The file has a gain of -3 and the live value becomes -9, so finding -9 in a fresh instance shows
// that the state is applied after the file is loaded and not overwritten by it.
TEST (State, restoresTheInstrumentAndItsLiveSettingsInAFreshInstance)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "horn.qrx", "Horn", "Pembrake Audio", 2, -3.0f);

    juce::MemoryBlock saved;
    {
        CQRN plugin;
        plugin.requestInstrument (-1, path, {}, false);
        ASSERT_TRUE (plugin.waitForLoads (10000));

        // A reference into the live instrument: these writes change what getStateInformation
        // saves, not the file on disk.
        auto& s = plugin.instrument.settings;
        s.gain = -9.0f;
        s.pan = 0.25f;
        s.lfoRate = 5.0f;
        s.filterType = 2;
        s.filterCutoff = 0.4f;
        s.velocityFloorDb = -30;
        s.playMode = 1;
        s.interpolation = 0;
        s.reverbMix = 0.3f;
        s.voiceCount = 3; // not restored: the file's value stays
        s.accentColour = 0x12345678;
        plugin.instrument.groupAt (1)->gain = -4.0f;
        // The file has group 1 inactive. The two active groups expected after the restore are
        // group 0 from the file and this one from the state.
        plugin.instrument.groupAt (1)->active = 1;
        plugin.instrument.setCurrentGroup (1);
        saved = stateOf (plugin);
    }

    const auto pathBytes = std::strlen (path.c_str()) + 1;
    // With two groups everything after the path takes 592 + 8 + 1160 + 40 = 1800 bytes. The path
    // counts in UTF-8 bytes, with its closing zero.
    EXPECT_EQ (saved.getSize(), pathBytes + 592 + 8 + 2 * 580 + untunedTuningBytes);

    CQRN restored;
    // This one call asks for the load and hands over the settings, which can only be applied once
    // the file is in. Reading them before waitForLoads would be too early.
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));

    const auto& s = restored.instrument.settings;
    EXPECT_EQ (restored.getLoadedPath(), juce::String (path));
    EXPECT_FLOAT_EQ (s.gain, -9.0f);
    EXPECT_FLOAT_EQ (s.pan, 0.25f);
    EXPECT_FLOAT_EQ (s.lfoRate, 5.0f);
    EXPECT_EQ (s.filterType, 2);
    EXPECT_FLOAT_EQ (s.filterCutoff, 0.4f);
    EXPECT_EQ (s.velocityFloorDb, -30);
    EXPECT_EQ (s.playMode, 1);
    EXPECT_EQ (s.interpolation, 0);
    EXPECT_FLOAT_EQ (s.reverbMix, 0.3f);
    // Voice count, disk streaming and accent colour keep the file's values: 8 and not the saved 3,
    // and 0 and not the saved 0x12345678.
    EXPECT_EQ (s.voiceCount, 8);
    EXPECT_EQ (s.diskStreaming, 0);
    EXPECT_EQ (s.accentColour, 0u);
    EXPECT_FLOAT_EQ (restored.instrument.groupAt (1)->gain, -4.0f);
    EXPECT_EQ (restored.instrument.getActiveGroups().size(), 2u);
    EXPECT_EQ (restored.instrument.currentGroupIndex(), 1);
}

// A restore that names the loaded file must skip the load but still apply the settings. The gain
// shows the second, the name the first.
TEST (State, restoreIntoTheSameInstrumentOnlyAppliesTheSettings)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "horn.qrx", "Horn");
    CQRN plugin;
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));

    plugin.instrument.settings.gain = -12.0f;
    const auto saved = stateOf (plugin);
    plugin.instrument.settings.gain = 0.0f;
    // The name is not part of the state, so only a reload could turn it back into "Horn".
    plugin.instrument.name = "not reloaded";

    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.instrument.name, "not reloaded");
    EXPECT_FLOAT_EQ (plugin.instrument.settings.gain, -12.0f);
}

// A failed load is reported by didLastLoadSucceed and must leave the instrument, its groups and
// the loaded path as they were.
TEST (State, aMissingFileKeepsTheOldInstrument)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "horn.qrx", "Horn");
    CQRN plugin;
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));

    const std::string gone = dir.path ("gone.qrx");
    std::vector<char> chunk (gone.begin(), gone.end());
    chunk.push_back (0);
    // Completes a chunk by hand: after the path and its zero byte come 592 zero bytes of settings
    // and an 8-byte group header with a count of 0, so no group records follow.
    chunk.resize (chunk.size() + 592 + 8, 0);
    plugin.setStateInformation (chunk.data(), (int) chunk.size());
    ASSERT_TRUE (plugin.waitForLoads (10000));

    EXPECT_FALSE (plugin.didLastLoadSucceed());
    EXPECT_EQ (plugin.instrument.name, "Horn");
    EXPECT_EQ (plugin.instrument.groupCount(), 2);
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (path));
}

// Feeds the restore chunks that are too short, have no end of path, stop at odd places or
// contradict the loaded instrument. The plugin must keep its groups and name through all of them.
TEST (State, malformedChunksAreSafe)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "horn.qrx", "Horn");
    CQRN plugin;
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    plugin.instrument.settings.gain = -5.0f;
    auto whole = stateOf (plugin);
    // Points into whole, which must not be resized from here on. The copy made further down has
    // memory of its own, so this pointer stays good.
    const auto* bytes = static_cast<const char*> (whole.getData());

    // A lone zero byte, and a chunk without any zero: nothing happens.
    const char zero = 0;
    plugin.setStateInformation (&zero, 1);
    const std::string noZero (300, 'x');
    plugin.setStateInformation (noZero.data(), (int) noZero.size());

    // Cut anywhere: never read past the end; whatever is complete applies.
    for (size_t cut = 1; cut < whole.getSize(); cut += 37)
    {
        // A heap copy of exactly this size, so a read past the cut leaves the allocation, where a
        // memory checker can notice it. The step of 37 is smaller than the settings, a group
        // record and the tuning block (592, 580 and 40 bytes), so at least one cut falls inside
        // each.
        juce::HeapBlock<char> copy (cut);
        std::memcpy (copy.get(), bytes, cut);
        plugin.instrument.settings.gain = 0.0f;
        plugin.setStateInformation (copy.get(), (int) cut);
        ASSERT_TRUE (plugin.waitForLoads (10000));
    }

    EXPECT_EQ (plugin.instrument.groupCount(), 2);
    EXPECT_EQ (plugin.instrument.name, "Horn");

    // A group count that differs skips the group records.
    auto changed = whole;
    // The group count is the first field after the settings: path, zero byte, 592 bytes, then four
    // bytes of count.
    const auto countAt = std::strlen (bytes) + 1 + 592;
    const int32_t three = 3;
    changed.copyFrom (&three, (int) countAt, 4);
    // A marker: were the group records applied despite the count of 3 against 2 loaded groups, the
    // saved gain would replace this 1. The settings stand before the count and still apply, hence
    // the -5 below.
    plugin.instrument.groupAt (0)->gain = 1.0f;
    plugin.setStateInformation (changed.getData(), (int) changed.getSize());
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_FLOAT_EQ (plugin.instrument.settings.gain, -5.0f);
    EXPECT_FLOAT_EQ (plugin.instrument.groupAt (0)->gain, 1.0f);
}

// Patches bad numbers into a valid state, checks what each field holds after the restore, and then
// renders to see that nothing infinite or undefined reaches the output.
TEST (State, hostileNumbersInAStateAreHeldBeforeTheyAreRendered)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "horn.qrx", "Horn");
    CQRN plugin;
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));

    auto state = stateOf (plugin);
    auto* bytes = static_cast<char*> (state.getData());
    const auto settingsAt = std::strlen (bytes) + 1;
    // Start of the first group record, just past the settings and the group header.
    const auto groupAt = settingsAt + 592 + 8;
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A finite number far out of range. Unlike NaN and infinity it can be clamped, so it tests the
    // other way of holding a value.
    const int32_t hugePair = 1 << 30;

    // The offsets of the structs in memory serve as offsets in the chunk, so moving a field in
    // MInstrumentSettings or MGroupRecord also changes the saved format.
    for (const auto offset : { offsetof (MInstrumentSettings, gain), offsetof (MInstrumentSettings, pan),
             offsetof (MInstrumentSettings, lfoDepth), offsetof (MInstrumentSettings, reverbSize) })
        std::memcpy (bytes + settingsAt + offset, &nan, 4);

    std::memcpy (bytes + settingsAt + offsetof (MInstrumentSettings, delayFeedback), &inf, 4);
    std::memcpy (bytes + groupAt + offsetof (MGroupRecord, gain), &inf, 4);
    std::memcpy (bytes + groupAt + offsetof (MGroupRecord, tune), &nan, 4);
    std::memcpy (bytes + groupAt + offsetof (MGroupRecord, outputPair), &hugePair, 4);

    // Restored into the instrument already loaded: applied without a reload.
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (plugin.waitForLoads (10000));

    const auto& s = plugin.instrument.settings;
    // NaN equals nothing, itself included, so these checks fail if one survives. What replaces it
    // depends on the field: 0 for gain, pan and LFO depth, but 0.6 for the reverb size.
    EXPECT_EQ (s.gain, 0.0f);
    EXPECT_EQ (s.pan, 0.0f);
    EXPECT_EQ (s.lfoDepth, 0.0f);
    EXPECT_FLOAT_EQ (s.reverbSize, 0.6f);
    EXPECT_FLOAT_EQ (s.delayFeedback, 0.01f); // infinity is not a number to clamp either
    EXPECT_EQ (plugin.instrument.groupAt (0)->gain, 0.0f);
    EXPECT_EQ (plugin.instrument.groupAt (0)->tune, 0.0f);
    // Clamped to the last pair: the 32 channels rendered below make 16 pairs, 0 to 15.
    EXPECT_EQ (plugin.instrument.groupAt (0)->outputPair, 15);

    // With both effects on, the replaced reverb size and delay feedback take part in the rendering
    // instead of lying idle.
    plugin.instrument.settings.reverbEnable = plugin.instrument.settings.delayEnable = 1;
    // Clipping is switched off so that it cannot hide a bad value from the check of the output.
    plugin.instrument.settings.clipOutput = 0;
    plugin.instrument.applySettings();
    plugin.instrument.addMidiEvent (MMidi::noteOn, 0, 60, 100, 0);

    std::vector<std::vector<float>> channels (32, std::vector<float> (256));
    // render takes an array of channel pointers. They stay valid because channels is not resized
    // after this.
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back (channel.data());

    // 20 blocks of 256 make 5120 frames, more than the 4000 in the sample file.
    for (int block = 0; block < 20; ++block)
    {
        plugin.instrument.render (pointers.data(), 32, 256);

        for (const auto& channel : channels)
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x));
    }
}

// The path comes from the state here and not from a folder scan, so the loader itself must turn
// the pipe away without opening it and waiting.
TEST (State, aStateNamingAFifoNeitherBlocksNorReplacesTheInstrument)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "horn.qrx", "Horn");
    ASSERT_EQ (mkfifo (dir.path ("pipe.qrx").c_str(), 0600), 0);

    CQRN plugin;
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));

    const auto fifo = dir.path ("pipe.qrx");
    // The + 1 sends the closing zero of c_str() along. Without it the path would have no end and
    // the chunk would be ignored before any load was tried.
    plugin.setStateInformation (fifo.c_str(), (int) fifo.size() + 1);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_FALSE (plugin.didLastLoadSucceed());
    EXPECT_EQ (plugin.instrument.name, "Horn");
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (path));
}

// statePath limits the saved path to 4095 bytes of UTF-8, so that with its zero byte it fits in
// 4096, and it must not split a character.
TEST (State, longPathsAreCutOnAWholeCharacter)
{
    // 5000 bytes of two-byte characters after a one-byte slash.
    juce::String path = "/";
    // Ends at 5001 bytes: one for the slash plus two for each added character never gives exactly
    // 5000.
    while (path.getNumBytesAsUTF8() < 5000)
        path += juce::String::charToString ((juce::juce_wchar) 0xE9);

    const auto cut = CQRN::statePath (path);
    EXPECT_EQ (cut.getNumBytesAsUTF8(), 4095u); // 1 + 2 x 2047
    EXPECT_TRUE (path.startsWith (cut));

    // One-byte characters fill all 4095 bytes, the zero byte the 4096th.
    const auto ascii = "/" + juce::String::repeatedString ("a", 4999);
    EXPECT_EQ (CQRN::statePath (ascii), ascii.substring (0, 4095));
    EXPECT_EQ (CQRN::statePath ("/short/path.qrx"), "/short/path.qrx");

    // Nothing loaded: the state is a lone zero byte and restores nothing.
    CQRN plugin;
    const auto state = stateOf (plugin);
    // An empty path is just its zero byte, but settings, group header, one group record and the
    // tuning still follow: 1 + 592 + 8 + 580 + 40 = 1221 bytes.
    EXPECT_EQ (state.getSize(), 1u + 592 + 8 + 580 + untunedTuningBytes);
    EXPECT_EQ (static_cast<const char*> (state.getData())[0], 0);
}

// Fixes where locateSampleFile looks: below the folder the sample path names, if that exists, and
// then below the folders in the "missing folder" setting.
TEST (MissingSamples, searchTheHoldingFolderThenTheMissingFolders)
{
    TempDir library, elsewhere;
    mkdir (library.path ("Samples").c_str(), 0755);
    mkdir (library.path ("Samples/Horn").c_str(), 0755);
    writeFile (library.path ("Samples/Horn/C3.wav"), wav16 (1, { 1, 2 }));
    mkdir (elsewhere.path ("x").c_str(), 0755);
    writeFile (elsewhere.path ("x/D3.WAV"), wav16 (1, { 1, 2 }));

    CQRN plugin;
    // The folder Old does not exist, and the search does not climb to its parent, although Horn
    // holds a C3.wav.
    EXPECT_EQ (plugin.locateSampleFile (juce::String (library.root()) + "/Samples/Horn/Old/C3.wav"), "");
    // Samples does exist, so the search starts there and goes down into Horn.
    EXPECT_EQ (plugin.locateSampleFile (juce::String (library.root()) + "/Samples/C3.wav"),
        juce::String (library.path ("Samples/Horn/C3.wav")));

    // The setting takes several folders separated by semicolons; one that does not exist is passed
    // over and the next one is searched.
    plugin.getSettings()->setValue ("missing folder", "/no/such;" + juce::String (elsewhere.root()));
    // Only the file name counts for this search. It must be split off at the backslashes on this
    // platform too, and d3.wav must match D3.WAV whatever the case.
    EXPECT_EQ (plugin.locateSampleFile ("D:\\Lib\\Samples\\d3.wav"), juce::String (elsewhere.path ("x/D3.WAV")));

    // Clears the list for the next check and also for later tests, since the setting outlives this
    // plugin.
    plugin.getSettings()->setValue ("missing folder", "");
    EXPECT_EQ (plugin.locateSampleFile ("D:\\Lib\\Samples\\d3.wav"), ""); // no drive to search
}

// Runs the same search as part of a real load: the instrument names a tone.wav that is gone, and
// the copy in another folder has to take its place.
TEST (MissingSamples, aMovedSampleIsFoundWhileLoading)
{
    TempDir dir, moved;
    writeFile (moved.path ("tone.wav"), wav16 (1, std::vector<int32_t> (4000, 8000)));
    const auto path = writeInstrument (dir, "horn.qrx", "Horn");
    // Must come after writeInstrument, which puts tone.wav into dir each time it is called.
    std::remove (dir.path ("tone.wav").c_str());

    CQRN plugin;
    // Set before the request, because the search happens while the instrument loads.
    plugin.getSettings()->setValue ("missing folder", juce::String (moved.root()));
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    ASSERT_EQ (plugin.instrument.groupCount(), 2);
    // The zone would be missing if its sample had not been found.
    EXPECT_EQ (plugin.instrument.groupAt (0)->zones.size(), 1u);
}

// Destroys the plugin with three loads just requested. Five rounds give the race between loading
// and closing several chances to go differently.
TEST (Library, closingDuringALoadNeverHangs)
{
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i)
        paths.push_back (writeInstrument (dir, "i" + std::to_string (i) + ".qrx", "I" + std::to_string (i)));

    for (int round = 0; round < 5; ++round)
    {
        auto plugin = std::make_unique<CQRN>();

        for (const auto& path : paths)
            plugin->requestInstrument (-1, path, {}, false);

        plugin.reset(); // waits for the running load, drops the queued ones
    }
}

// Follows scale, mapping, master tune, transpose and bend range through save and restore, then
// through a state without a tuning block and one with a false text length.
TEST (State, theTuningTravelsWithTheProjectAndAnOlderStateLeavesItAlone)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "i.qrx", "Tuned");
    const juce::String scale = "! 19-tet.scl\n19 equal\n19\n" +
        []
    {
        // Step i lies at 1200 x i / 19 cents: 63.15789 for the first, 1200.00000 for the last. The
        // decimals matter, as a scale file reads a number with a point as cents and one without as
        // a ratio.
        juce::String lines;
        for (int i = 1; i <= 19; ++i)
            lines << juce::String (1200.0 * i / 19.0, 5) << "\n";
        return lines;
    }();
    // Puts key 69 at 432 Hz, which the pitch check after the restore relies on.
    const juce::String mapping = "0\n0\n127\n60\n69\n432.0\n0\n";

    // Parameters are found by position, so adding one before these shifts the numbers. As used
    // below, 93 is the master tune, 94 the transpose and 95 the bend range.
    auto parameter = [] (CQRN& plugin, int index)
    { return dynamic_cast<juce::RangedAudioParameter*> (plugin.getParameters()[index]); };

    // older becomes saved without its tuning block, whose size is the 40 fixed bytes plus the
    // UTF-8 bytes of the two texts.
    juce::MemoryBlock saved, older;
    {
        CQRN plugin;
        plugin.requestInstrument (-1, path, {}, false);
        ASSERT_TRUE (plugin.waitForLoads (10000));

        juce::String error;
        ASSERT_TRUE (plugin.setTuning (scale, mapping, error)) << error;
        // A scale that cannot be read must return false with an error text and leave the one set
        // before in place.
        EXPECT_FALSE (plugin.setTuning ("not a scale\nmany\n", {}, error));
        EXPECT_TRUE (error.isNotEmpty());
        EXPECT_EQ (plugin.getTuningScale(), scale); // the bad one changed nothing
        EXPECT_EQ (plugin.getTuningName(), "19 equal");

        // setValueNotifyingHost takes a value from 0 to 1, so the real value is converted first.
        parameter (plugin, 93)->setValueNotifyingHost (parameter (plugin, 93)->convertTo0to1 (432.0f));
        parameter (plugin, 94)->setValueNotifyingHost (parameter (plugin, 94)->convertTo0to1 (-5.0f));
        parameter (plugin, 95)->setValueNotifyingHost (parameter (plugin, 95)->convertTo0to1 (12.0f));
        EXPECT_FLOAT_EQ (plugin.instrument.getMasterTune(), 432.0f);
        saved = stateOf (plugin);

        // A state as the player wrote it before it had tunings: cut at the groups.
        older.replaceAll (saved.getData(),
            saved.getSize() - untunedTuningBytes - (size_t) scale.getNumBytesAsUTF8()
                - (size_t) mapping.getNumBytesAsUTF8());
    }

    CQRN restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    EXPECT_EQ (restored.getTuningScale(), scale);
    EXPECT_EQ (restored.getTuningMapping(), mapping);
    // Pitch is counted in semitones with key 69 at 440 Hz: 432 Hz lies about 0.318 below it, so
    // the result is near 68.682.
    EXPECT_DOUBLE_EQ (restored.instrument.getTuning().pitchOf (69), 69.0 + 12.0 * std::log2 (432.0 / 440.0));
    EXPECT_FLOAT_EQ (restored.instrument.getMasterTune(), 432.0f);
    EXPECT_EQ (restored.instrument.getTranspose(), -5);
    EXPECT_EQ (restored.instrument.getBendRange(), 12);

    // The host parameters show what the state brought.
    ASSERT_TRUE (pumpUntil (
        [&] { return parameter (restored, 95)->convertFrom0to1 (parameter (restored, 95)->getValue()) == 12.0f; }));
    // The instrument has its values at once, but the parameters follow through the message loop,
    // hence the pumping above. It waits for 95 alone, so 93 must have been updated by then.
    EXPECT_FLOAT_EQ (parameter (restored, 93)->convertFrom0to1 (parameter (restored, 93)->getValue()), 432.0f);

    // An older state restores what it holds and leaves the tuning as it is.
    restored.instrument.settings.gain = -20.0f;
    restored.setStateInformation (older.getData(), (int) older.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    // The saved gain was the file's 0, so the change from -20 shows that the older state was
    // applied.
    EXPECT_FLOAT_EQ (restored.instrument.settings.gain, 0.0f);
    EXPECT_EQ (restored.getTuningScale(), scale);
    EXPECT_EQ (restored.instrument.getTranspose(), -5);

    // A tuning block that lies about its texts is ignored whole.
    auto lying = saved;
    // Counted back from the end: 8 bytes of zone seed, the mapping and its 4-byte length, the
    // scale and its own 4-byte length. That makes 16 bytes besides the two texts.
    const auto scaleLengthAt
        = saved.getSize() - 16 - (size_t) mapping.getNumBytesAsUTF8() - (size_t) scale.getNumBytesAsUTF8();
    // The largest signed 32-bit number: far beyond the chunk, and adding it to an offset held in
    // an int would overflow.
    const uint32_t huge = 0x7FFFFFFF;
    std::memcpy (static_cast<char*> (lying.getData()) + scaleLengthAt, &huge, 4);
    CQRN fresh;
    fresh.setStateInformation (lying.getData(), (int) lying.getSize());
    ASSERT_TRUE (fresh.waitForLoads (10000));
    EXPECT_EQ (fresh.getTuningScale(), "");
    // The tuning values stand before the false length and are intact, yet 432 must not be taken
    // over: the block counts as a whole or not at all.
    EXPECT_FLOAT_EQ (fresh.instrument.getMasterTune(), 440.0f);
}

// Tells three cases apart: a state with a seed sets it, one whose flag says there is none clears
// it, and one without the field leaves it alone.
TEST (State, theZoneSeedTravelsWithTheProjectAndAStateWithoutOneLeavesItUnset)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "i.qrx", "Seeded");
    juce::MemoryBlock seeded, unseeded;

    {
        CQRN plugin;
        plugin.requestInstrument (-1, path, {}, false);
        ASSERT_TRUE (plugin.waitForLoads (10000));
        EXPECT_FALSE (plugin.getZoneSeed().has_value());
        unseeded = stateOf (plugin);
        // Larger than a signed 32-bit number can hold, so passing the seed through an int on the
        // way would show.
        plugin.setZoneSeed (4000000000u);
        EXPECT_EQ (plugin.getZoneSeed(), std::optional<uint32_t> (4000000000u));
        seeded = stateOf (plugin);
    }

    // As a player without seeds wrote it: the block ends with the mapping.
    auto older = unseeded;
    // Drops the flag and the value, which are the last 8 bytes.
    older.setSize (older.getSize() - 8);
    // Finds the block's size field. The block now has 40 - 8 = 32 bytes, so it starts 32 before
    // the end, and the size follows 8 bytes of tag and version. It must shrink by 8 too, or it
    // would promise bytes that are gone.
    const auto lengthAt = older.getSize() - untunedTuningBytes + 8 + 8;
    uint32_t length = 0;
    std::memcpy (&length, static_cast<const char*> (older.getData()) + lengthAt, 4);
    length -= 8;
    std::memcpy (static_cast<char*> (older.getData()) + lengthAt, &length, 4);

    CQRN restored;
    restored.setStateInformation (seeded.getData(), (int) seeded.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    EXPECT_EQ (restored.getZoneSeed(), std::optional<uint32_t> (4000000000u));

    // An older state keeps the seed there is; a state without one unsets it.
    restored.setStateInformation (older.getData(), (int) older.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    EXPECT_EQ (restored.getZoneSeed(), std::optional<uint32_t> (4000000000u));
    restored.setStateInformation (unseeded.getData(), (int) unseeded.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    EXPECT_FALSE (restored.getZoneSeed().has_value());

    CQRN fresh;
    fresh.setStateInformation (older.getData(), (int) older.getSize());
    ASSERT_TRUE (fresh.waitForLoads (10000));
    EXPECT_FALSE (fresh.getZoneSeed().has_value());
    // The shorter tuning block must not spoil the rest of the state: the instrument still loads.
    EXPECT_EQ (fresh.getLoadedPath(), juce::String (path));
}

// A host may save again before the load a restore asked for has finished. The plugin must then
// give back the state it was handed and not a mixture with the instrument still loaded.
TEST (State, savingRightAfterARestoreKeepsTheRestoredState)
{
    TempDir dir;
    const auto first = writeInstrument (dir, "first.qrx", "First");
    const auto second = writeInstrument (dir, "second.qrx", "Second", "Pembrake Audio", 2, -7.0f);

    juce::MemoryBlock saved;
    {
        CQRN plugin;
        plugin.requestInstrument (-1, second, {}, false);
        ASSERT_TRUE (plugin.waitForLoads (10000));
        saved = stateOf (plugin);
    }

    CQRN plugin;
    plugin.requestInstrument (-1, first, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));

    // Before the restore's load has run, the state to save is the restored one.
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    // Deliberately no waitForLoads before this. The comparison covers every byte, so the waiting
    // state has to be kept complete, settings and tuning included.
    EXPECT_EQ (stateOf (plugin), saved);

    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.instrument.name, "Second");
    EXPECT_EQ (stateOf (plugin), saved);

    // A program change drops what a restore had asked for.
    plugin.setStateInformation (saved.getData(), (int) saved.getSize());
    // A later request wins over the waiting restore, so Second must neither load nor come back
    // afterwards.
    plugin.requestInstrument (-1, first, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.instrument.name, "First");
}

// The second instance is given no folders: it has to find them in the settings when it is
// constructed.
TEST (Library, aLibraryOfSeveralFoldersComesBackWithTheNextInstance)
{
    TempDir dir;
    mkdir (dir.path ("one").c_str(), 0755);
    mkdir (dir.path ("two").c_str(), 0755);
    writeInstrument (dir, "one/a.qrx", "Ay", "Another Maker");
    writeInstrument (dir, "two/b.qrx", "Bee", "Another Maker");
    const auto folders = juce::String (dir.path ("one")) + ";" + juce::String (dir.path ("two"));

    {
        // Lives in its own scope so that it is gone, and its settings are stored, before the next
        // instance reads them.
        CQRN plugin;
        plugin.scanInstrumentFolders (folders);
        ASSERT_TRUE (plugin.waitForLoads (10000));
    }

    CQRN next;
    ASSERT_TRUE (next.waitForLoads (10000));
    EXPECT_EQ (next.getInstrumentFolders(), folders);
    EXPECT_EQ (next.getNumPrograms(), 2);

    // Removes both vendors' library keys, as an instance in a later test would otherwise start
    // with one of these libraries. Other tests in this program scan files under the first name.
    next.getSettings()->removeValue ("Pembrake Audio:GRANITE Horn v1.instruments");
    next.getSettings()->removeValue ("Another Maker:GRANITE Horn v1.instruments");
}

// The limit is read when an instance is constructed, so one instance stores it and a second one is
// tested.
TEST (Library, theMemoryLimitSettingRefusesAnInstrumentThatNeedsMore)
{
    TempDir dir;
    const auto path = writeInstrument (dir, "big.qrx", "Big", "Pembrake Audio", 200);

    {
        CQRN plugin;
        plugin.getSettings()->setValue (CQRN::memoryLimitKey, 1);
        // Writes the value out now, so that the next instance finds it.
        plugin.getSettings()->saveIfNeeded();
    }

    // 200 zones of 4000 frames held in memory: more than 1 MB.
    CQRN plugin;
    // The setting counts in units of 2^20 bytes, so 1 gives 1,048,576. The samples come to 800,000
    // frames, or 1,600,000 bytes at 16 bits. As the zones share one file, the limit has to count
    // per zone.
    EXPECT_EQ (plugin.instrument.getMemoryLimit(), uint64_t (1) << 20);
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_FALSE (plugin.didLastLoadSucceed());
    EXPECT_NE (plugin.instrument.lastLoadError().find ("memory"), std::string::npos);

    // Left in place, the limit would also apply to instances made by later tests.
    plugin.getSettings()->removeValue (CQRN::memoryLimitKey);
}

// An SFZ file has no vendor or stored name, so the list shows its file name without the extension,
// and a saved path has to bring it back like any other instrument.
TEST (Library, sfzFilesAreEntriesByFileNameAndStatesBringThemBack)
{
    TempDir dir;
    mkdir (dir.path ("lib").c_str(), 0755);
    writeInstrument (dir, "lib/b.qrx", "Bee");
    // The SFZ text names its sample relative to its own folder, so lib needs a tone.wav beside the
    // one writeInstrument puts in the root.
    writeFile (dir.path ("lib/tone.wav"), wav16 (1, std::vector<int32_t> (4000, 8000)));
    // One group with two regions must become one group with two zones.
    const std::string sfz = "<group> ampeg_release=0.2\n<region> sample=tone.wav\n<region> sample=tone.wav key=90\n";
    writeFile (dir.path ("lib/A Piano.SFZ"), Bytes (sfz.begin(), sfz.end()));

    juce::MemoryBlock saved;
    {
        CQRN plugin;
        plugin.scanInstrumentFolders (dir.path ("lib"));
        ASSERT_TRUE (plugin.waitForLoads (10000));
        EXPECT_EQ (plugin.getNumPrograms(), 2);
        EXPECT_EQ (plugin.getProgramName (0), "A Piano");
        EXPECT_EQ (plugin.getProgramName (1), "Bee");

        // The first entry, the SFZ file, is loaded and plays.
        EXPECT_EQ (plugin.getLoadedPath(), juce::String (dir.path ("lib/A Piano.SFZ")));
        EXPECT_EQ (plugin.instrument.name, "A Piano");
        ASSERT_EQ (plugin.instrument.groupCount(), 1);
        EXPECT_EQ (plugin.instrument.groupAt (0)->zones.size(), 2u);
        plugin.instrument.settings.gain = -7.0f;
        saved = stateOf (plugin);
    }

    CQRN restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    EXPECT_EQ (restored.getLoadedPath(), juce::String (dir.path ("lib/A Piano.SFZ")));
    EXPECT_FLOAT_EQ (restored.instrument.settings.gain, -7.0f);
    EXPECT_EQ (restored.instrument.groupAt (0)->zones.size(), 2u);
}

// A bank is one file but gives one library entry per preset. The loaded path tells them apart by a
// suffix of # with bank and program, and that suffix is what a state brings back.
TEST (Library, aBankIsAnEntryPerPresetAndStatesBringThePresetBack)
{
    using TSF = TestSoundFont;
    TempDir dir;
    mkdir (dir.path ("lib").c_str(), 0755);
    TSF bank;
    bank.samples = { { "Tone", std::vector<int16_t> (2000, 4000) } };
    // In the SoundFont format generator 53 links to a sample and 41 to an instrument, so all three
    // presets lead through instrument 0 to sample 0.
    bank.instruments = { { "Tone", { { TSF::value (53, 0) } } } };
    bank.presets = { { "Drums", 0, 128, { { TSF::value (41, 0) } } }, { "Organ", 16, 0, { { TSF::value (41, 0) } } },
        { "Piano", 0, 0, { { TSF::value (41, 0) } } } };
    writeFile (dir.path ("lib/GM.sf2"), bank.bytes());
    // Has the first four bytes of a bank and nothing more, so it must not add an entry.
    writeFile (dir.path ("lib/broken.sf2"), { 'R', 'I', 'F', 'F' });

    juce::MemoryBlock saved;
    const auto organ = juce::String (dir.path ("lib/GM.sf2#0:16"));
    {
        CQRN plugin;
        plugin.scanInstrumentFolders (dir.path ("lib"));
        ASSERT_TRUE (plugin.waitForLoads (10000));
        ASSERT_EQ (plugin.getNumPrograms(), 3) << "the broken bank is left out";
        // Sorted by bank and then program, not by their order in the file: Piano is 0:0, Organ
        // 0:16 and Drums 128:0.
        EXPECT_EQ (plugin.getProgramName (0), "Piano");
        EXPECT_EQ (plugin.getProgramName (1), "Organ");
        EXPECT_EQ (plugin.getProgramName (2), "Drums");
        EXPECT_EQ (plugin.getLoadedPath(), juce::String (dir.path ("lib/GM.sf2#0:0")));
        EXPECT_EQ (plugin.instrument.name, "Piano");

        plugin.setCurrentProgram (1);
        ASSERT_TRUE (plugin.waitForLoads (10000));
        EXPECT_EQ (plugin.getLoadedPath(), organ);
        EXPECT_EQ (plugin.instrument.name, "Organ");
        plugin.instrument.settings.pan = 0.5f;
        saved = stateOf (plugin);
    }

    CQRN restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (restored.waitForLoads (10000));
    // The path must come back with its suffix; the file name alone would not say which of the
    // three presets was saved.
    EXPECT_EQ (restored.getLoadedPath(), organ);
    EXPECT_EQ (restored.instrument.name, "Organ");
    EXPECT_FLOAT_EQ (restored.instrument.settings.pan, 0.5f);
    ASSERT_EQ (restored.instrument.groupCount(), 1);
    EXPECT_EQ (restored.instrument.groupAt (0)->zones.size(), 1u);
}
