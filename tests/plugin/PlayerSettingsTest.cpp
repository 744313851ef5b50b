// What the player keeps for its user between instances: favourites, recent
// instruments, the last instrument, library rescans, and one question for
// every sample a load misses.

#include "../support/MessagePump.h"
#include "../support/TestFiles.h"

#include <CQRN.h>
#include <MInstrumentWriter.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace orvel;
using namespace orvel::test;

namespace
{
/** An instrument of one group whose zones play samples s0.wav, s1.wav ...
    from sampleFolder (relative to the instrument). */
std::string writeInstrument (TempDir& dir, const std::string& file, const std::string& name, int samples = 1,
    const std::string& sampleFolder = "")
{
    MInstrumentDocument doc;
    doc.name = name;
    doc.vendor = "Pembrake Audio";
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;
    doc.settings.voiceCount = doc.settings.storedVoiceCount = 4;

    MInstrumentDocument::Group group;
    group.name = "Main";
    group.record.active = 1;

    for (int i = 0; i < samples; ++i)
    {
        // Beside the instrument, as its zone names it.
        const auto sample = sampleFolder + "s" + std::to_string (i) + ".wav";
        // The sample's place is worked out from the instrument's folder, not from dir: "one/a.qrx"
        // gets its s0.wav in "one", and with "Samples/" it goes one level deeper.
        const auto samplePath = juce::File (juce::String (dir.path (file))).getParentDirectory().getChildFile (sample);
        // Creates the sample folder when it is not there yet; an existing one is left as it is.
        samplePath.getParentDirectory().createDirectory();
        writeFile (samplePath.getFullPathName().toStdString(), wav16 (1, std::vector<int32_t> (2000, 4000 + i)));
        group.zones.push_back (fullRangeZone (sample, "", 2000));
    }

    doc.groups.push_back (group);
    std::string error;
    EXPECT_TRUE (MInstrumentWriter::write (doc, dir.path (file), error)) << error;
    return dir.path (file);
}

/** Loads path and runs the message loop until the end of the load was taken. */
void loadAndFinish (CQRN& plugin, const std::string& path)
{
    // An index of -1 goes with a request by path; the rescan test does the opposite, passing an
    // index and an empty path.
    plugin.requestInstrument (-1, path, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    // waitForLoads() covers the loading only, while the recent list changes on the message loop,
    // which has to be run here. The condition holds at once if path already heads the list, so in
    // that case it does not prove the end of this load.
    ASSERT_TRUE (pumpUntil ([&] { return plugin.getRecent()[0] == juce::String (path); }));
}

/** A settings file of the test's own: other tests running at the same time
    must not open the last instrument because this one asked for it. */
class PlayerSettings : public ::testing::Test
{
protected:
    // Runs before the test body and so before any processor is built, which is what makes them use
    // the temporary folder for their settings.
    void SetUp() override
    {
        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            previous = old;

        setenv ("XDG_CONFIG_HOME", config.root().c_str(), 1);
    }

    void TearDown() override
    {
        // An empty previous stands for a variable that was not set, so it is removed again rather
        // than left behind as an empty string.
        if (previous.empty())
            unsetenv ("XDG_CONFIG_HOME");
        else
            setenv ("XDG_CONFIG_HOME", previous.c_str(), 1);
    }

    TempDir config;
    std::string previous;
};

/** A processor made as the given wrapper makes it. */
std::unique_ptr<CQRN> makeAs (juce::AudioProcessor::WrapperType type)
{
    // The type applies to the processor constructed next, and resetting it afterwards keeps it
    // from reaching later ones.
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto plugin = std::make_unique<CQRN>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return plugin;
}
} // namespace

TEST_F (PlayerSettings, favouritesAndRecentInstrumentsOutliveTheInstance)
{
    TempDir dir;
    const auto a = writeInstrument (dir, "a.qrx", "Ay");
    const auto b = writeInstrument (dir, "b.qrx", "Bee");

    {
        CQRN plugin;
        plugin.scanInstrumentFolders (dir.root());
        plugin.setFavourite (a, true);
        plugin.setFavourite (b, true);
        // Taking a favourite back must be stored too: only b may be left for the next instance.
        plugin.setFavourite (a, false);
        loadAndFinish (plugin, b);
        loadAndFinish (plugin, a);
        loadAndFinish (plugin, b); // once in the list, at its top
    }

    // Built after the first instance is gone, so what it knows can only have come from the stored
    // settings.
    CQRN later;
    EXPECT_EQ (later.getFavourites(), juce::StringArray (juce::String (b)));
    // At least two, not exactly two, since only the two newest entries matter here.
    ASSERT_GE (later.getRecent().size(), 2);
    EXPECT_EQ (later.getRecent()[0], juce::String (b));
    EXPECT_EQ (later.getRecent()[1], juce::String (a));
    // Searches from position 1, behind the entry at the top: loading b twice must move it up, not
    // list it twice.
    EXPECT_EQ (later.getRecent().indexOf (juce::String (b), false, 1), -1);
    later.setFavourite (b, false);
}

TEST_F (PlayerSettings, theStandaloneReopensItsLastInstrumentAPlugInItsFirstUnlessAsked)
{
    TempDir dir;
    const auto first = writeInstrument (dir, "a.qrx", "Ay");
    const auto last = writeInstrument (dir, "b.qrx", "Bee");

    {
        CQRN plugin;
        plugin.scanInstrumentFolders (dir.root());
        // Stored for the user, not for this instance, which is why the processors built below
        // follow it.
        plugin.setOpensLastInstrument (false);
        loadAndFinish (plugin, last);
    }

    // No instrument is requested here: the processor picks one by itself when it is built, and the
    // lambda waits for that load before asking for its path.
    auto loadedBy = [] (juce::AudioProcessor::WrapperType type)
    {
        auto plugin = makeAs (type);
        EXPECT_TRUE (plugin->waitForLoads (10000));
        return plugin->getLoadedPath();
    };

    EXPECT_EQ (loadedBy (juce::AudioProcessor::wrapperType_Standalone), juce::String (last));
    // The setting is off, so a plug-in takes the library's first file, a.qrx, although b.qrx was
    // the last one loaded. The standalone above ignores the setting.
    EXPECT_EQ (loadedBy (juce::AudioProcessor::wrapperType_VST3), juce::String (first));

    {
        CQRN plugin;
        plugin.setOpensLastInstrument (true);
    }

    EXPECT_EQ (loadedBy (juce::AudioProcessor::wrapperType_VST3), juce::String (last));

    // Gone since: the library's first instead.
    juce::File (juce::String (last)).deleteFile();
    EXPECT_EQ (loadedBy (juce::AudioProcessor::wrapperType_Standalone), juce::String (first));

    CQRN plugin;
    plugin.setOpensLastInstrument (false);
}

TEST_F (PlayerSettings, rescanFindsNewFilesAndKeepsTheLoadedInstrument)
{
    TempDir dir;
    writeInstrument (dir, "b.qrx", "Bee");
    const auto c = writeInstrument (dir, "c.qrx", "Cee");

    CQRN plugin;
    plugin.scanInstrumentFolders (dir.root());
    // Position 1 in the list of b.qrx and c.qrx, so c is the loaded one.
    plugin.requestInstrument (1, {}, {}, false);
    ASSERT_TRUE (plugin.waitForLoads (10000));
    // Nothing has changed on disk since the scan, so the answer is false.
    EXPECT_FALSE (plugin.rescanLibraryIfChanged());

    // The new file sorts in front of the others and moves c from position 1 to 2. The path must
    // stay the same, while the index and the host's program number must follow.
    const auto a = writeInstrument (dir, "a.qrx", "Ay");
    EXPECT_TRUE (plugin.rescanLibraryIfChanged());
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.getInstrumentFiles().size(), 3);
    EXPECT_EQ (plugin.getInstrumentFiles()[0], juce::String (a));
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (c));
    EXPECT_EQ (plugin.getLoadedIndex(), 2);
    EXPECT_EQ (plugin.getCurrentProgram(), 2);
}

TEST_F (PlayerSettings, addingAFolderJoinsItsInstrumentsWithoutLoading)
{
    TempDir dir;
    mkdir (dir.path ("one").c_str(), 0755);
    mkdir (dir.path ("two").c_str(), 0755);
    const auto a = writeInstrument (dir, "one/a.qrx", "Ay");
    const auto z = writeInstrument (dir, "two/z.qrx", "Zed");
    const juce::String one (dir.path ("one")), two (dir.path ("two"));

    CQRN plugin;
    plugin.scanInstrumentFolders (one);
    // Waits for the first folder's instrument, so that a load started by the folders added next
    // would show up as a different path.
    ASSERT_TRUE (plugin.waitForLoads (10000));
    plugin.addInstrumentFolder (two);
    plugin.addInstrumentFolder (two); // once only
    ASSERT_TRUE (plugin.waitForLoads (10000));

    EXPECT_EQ (plugin.getInstrumentFiles().joinIntoString ("|"), juce::String (a) + "|" + juce::String (z));
    EXPECT_EQ (plugin.getInstrumentFolders(), one + ";" + two);
    EXPECT_EQ (plugin.getLoadedPath(), juce::String (a));
}

TEST_F (PlayerSettings, oneFolderQuestionServesEveryMissingSampleOfALoad)
{
    TempDir dir, moved;
    const auto instrument = writeInstrument (dir, "kit.qrx", "Kit", 3, "Samples/");

    // The samples leave for another folder.
    mkdir (moved.path ("found").c_str(), 0755);
    // The instrument still names Samples/s0.wav to s2.wav, but none of them is there any more.
    for (int i = 0; i < 3; ++i)
        juce::File (juce::String (dir.path ("Samples/s" + std::to_string (i) + ".wav")))
            .moveFileTo (juce::File (juce::String (moved.path ("found/s" + std::to_string (i) + ".wav"))));

    for (const bool cancel : { false, true })
    {
        SCOPED_TRACE (cancel ? "cancelled" : "folder picked");
        CQRN plugin;
        // Clears the remembered folder, so that an answer from an earlier round cannot settle the
        // question before it is asked.
        plugin.getSettings()->setValue ("missing folder", "");
        int questions = 0;
        plugin.askForSampleFolder = [&] (const juce::String& fileName, const juce::String&)
        {
            ++questions;
            EXPECT_EQ (fileName, "s0.wav");
            // The answer is the folder above "found", so the search has to look into subfolders.
            // An empty string means the user cancelled.
            return cancel ? juce::String() : juce::String (moved.root());
        };

        plugin.requestInstrument (-1, instrument, {}, false);
        ASSERT_TRUE (plugin.waitForLoads (10000));
        // One question for three missing samples, whatever the answer: a folder serves the others
        // too, and after a cancel the user is not asked again.
        EXPECT_EQ (questions, 1);

        const auto report = plugin.getLoadReport();
        // Missing samples do not make the load fail; they are only counted and listed in the
        // report.
        EXPECT_TRUE (report.succeeded);
        EXPECT_EQ (report.path, juce::String (instrument));
        EXPECT_EQ (report.missingCount, cancel ? 3 : 0);
        EXPECT_EQ (report.missingSamples.size(), cancel ? 3 : 0);

        auto content = plugin.instrument.readContent();
        // A zone without its sample is dropped while its group stays: no zones after a cancel, all
        // three once the folder is known.
        EXPECT_EQ (plugin.instrument.groupAt (0)->zones.size(), cancel ? 0u : 3u);
        plugin.getSettings()->setValue ("missing folder", "");
    }
}
