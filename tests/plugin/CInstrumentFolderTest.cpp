// Where the library is when the user has chosen no folder, and what the
// processor scans on its own.

#include "../support/TestFiles.h"

#include <CInstrumentFolder.h>
#include <CQRN.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace orvel;
using namespace orvel::test;

namespace
{
/** Sets an environment variable for one scope (nullptr unsets it). */
class ScopedEnvironment
{
public:
    // Takes the old value before touching the variable and copies it into a std::string, because
    // setenv and unsetenv may invalidate the pointer that getenv returned.
    ScopedEnvironment (const char* name, const char* value)
        : variable (name)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadPrevious = true;

        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }

    // Puts back exactly what was there: a variable that was set, even to an empty string, gets its
    // value again, and one that was unset is removed rather than left empty.
    ~ScopedEnvironment()
    {
        if (hadPrevious)
            setenv (variable.c_str(), previous.c_str(), 1);
        else
            unsetenv (variable.c_str());
    }

    // A copy would restore the variable a second time, at the end of its own scope.
    ScopedEnvironment (const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator= (const ScopedEnvironment&) = delete;

private:
    std::string variable, previous;
    // Kept apart from the string because an empty previous value is not the same as no previous
    // value.
    bool hadPrevious = false;
};

juce::String folderIn (const TempDir& dir, const std::string& name)
{
    return juce::String (dir.path (name));
}
} // namespace

TEST (CInstrumentFolder, besideTheModuleOrItsBundle)
{
    // A plain module swaps its last extension only, so "orvel.player.bin" keeps "orvel.player". A
    // module inside a bundle takes the bundle's name and lands beside the bundle, not in it: the
    // .vst3 case climbs out of Contents/x86_64-linux first, the .lv2 case goes up just one level.
    const std::pair<const char*, const char*> cases[] = {
        { "/home/u/.vst/Orvel Sampler Player.so", "/home/u/.vst/Orvel Sampler Player.instruments" },
        { "/home/u/.vst3/Orvel.vst3/Contents/x86_64-linux/Orvel.so", "/home/u/.vst3/Orvel.instruments" },
        { "/home/u/.lv2/Orvel.lv2/Orvel.so", "/home/u/.lv2/Orvel.instruments" },
        { "/opt/bin/orvel.player.bin", "/opt/bin/orvel.player.instruments" },
    };

    for (const auto& [module, folder] : cases)
        EXPECT_EQ (CInstrumentFolder::besideModule (juce::File (module)).getFullPathName(), juce::String (folder));

    // Without a module file the result is an empty path, not a stray ".instruments" name.
    EXPECT_EQ (CInstrumentFolder::besideModule (juce::File()).getFullPathName(), juce::String());
}

TEST (CInstrumentFolder, theSharedFolderFollowsXdgDataHome)
{
    const auto home = juce::File ("~").getFullPathName();

    // Only an absolute XDG_DATA_HOME is used. Empty and relative values give the same folder under
    // the home directory as an unset variable.
    const struct
    {
        const char* xdgDataHome; // nullptr: unset
        juce::String expected;
    } cases[] = {
        { "/data/u", "/data/u/Orvel Sampler Player/Instruments" },
        { nullptr, home + "/.local/share/Orvel Sampler Player/Instruments" },
        { "", home + "/.local/share/Orvel Sampler Player/Instruments" },
        { "relative/data", home + "/.local/share/Orvel Sampler Player/Instruments" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xdgDataHome != nullptr ? c.xdgDataHome : "(unset)");
        // Lives for one pass of the loop, so each case starts from the original environment.
        // shared() has to read the variable on each call; a result cached from the first case
        // would fail the second.
        const ScopedEnvironment data ("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ (CInstrumentFolder::shared().getFullPathName(), c.expected);
    }
}

// The checks run in two rounds over the same paths, first without and then with the folder beside
// the bundle, so their order matters.
TEST (CInstrumentFolder, rememberedWinsThenBesideTheModuleThenShared)
{
    TempDir dir;
    // Points the shared folder into the temporary directory, away from the user's own library.
    // Declared after dir, so the environment is restored before dir is destroyed.
    const ScopedEnvironment data ("XDG_DATA_HOME", dir.path ("data").c_str());
    const auto shared = folderIn (dir, "data/Orvel Sampler Player/Instruments");

    // A module in an LV2 bundle; its folder beside the bundle exists or not.
    mkdir (dir.path ("lv2").c_str(), 0755);
    // Neither the bundle nor the module is created, only their parent, so the choice has to work
    // from the module's path alone.
    const juce::File module (dir.path ("lv2/Orvel.lv2/Orvel.so"));
    const auto beside = folderIn (dir, "lv2/Orvel.instruments");
    const auto chosen = folderIn (dir, "chosen");
    const auto gone = folderIn (dir, "gone");
    mkdir (chosen.toRawUTF8(), 0755);

    EXPECT_EQ (CInstrumentFolder::choose ({}, module), shared);
    EXPECT_EQ (CInstrumentFolder::choose (gone, module), shared);
    EXPECT_EQ (CInstrumentFolder::choose (chosen, module), chosen);
    // One existing folder in a semicolon-separated list is enough, and the list comes back whole,
    // with the missing entry still in it.
    EXPECT_EQ (CInstrumentFolder::choose (gone + ";" + chosen, module), gone + ";" + chosen);
    EXPECT_EQ (CInstrumentFolder::choose ({}, juce::File()), shared);

    // From here on the folder beside the bundle exists: it now beats the shared one when the
    // remembered folder is empty or gone, but still loses to a remembered folder that exists.
    mkdir (beside.toRawUTF8(), 0755);
    EXPECT_EQ (CInstrumentFolder::choose ({}, module), beside);
    EXPECT_EQ (CInstrumentFolder::choose (gone, module), beside);
    EXPECT_EQ (CInstrumentFolder::choose (chosen, module), chosen);

    // Choosing creates nothing, the shared folder included.
    EXPECT_FALSE (juce::File (shared).exists());
}

TEST (CInstrumentFolder, aProcessorWithNoChosenFolderPlaysTheSharedLibrary)
{
    TempDir dir;
    const ScopedEnvironment data ("XDG_DATA_HOME", dir.path ("data").c_str());
    const juce::File library (folderIn (dir, "data/Orvel Sampler Player/Instruments"));
    // Has to be the key under which the processor remembers its folder, since the test both clears
    // it and reads it back at the end.
    const auto key = juce::String (CQRN::pluginVendor) + ":GRANITE Horn v1.instruments";

    {
        // No folder chosen, none beside the test program, no shared library
        // yet: an empty library, and no folder made anywhere.
        CQRN plugin;
        // A remembered folder that exists would win over the shared one, so any entry is removed
        // and saved before the next processor is built.
        plugin.getSettings()->removeValue (key);
        plugin.getSettings()->saveIfNeeded();
    }

    {
        CQRN plugin;
        ASSERT_TRUE (plugin.waitForLoads (10000));
        EXPECT_EQ (plugin.getInstrumentFolders(), library.getFullPathName());
        EXPECT_EQ (plugin.getNumPrograms(), 0);
        EXPECT_FALSE (library.exists());
    }

    // Made only after the previous processor has been checked and destroyed, as that one had to
    // find no library. Creates the missing parent folders as well.
    ASSERT_TRUE (library.createDirectory());
    writeFile (dir.path ("tone.wav"), wav16 (1, std::vector<int32_t> (4000, 8000)));
    MInstrumentDocument doc;
    doc.name = "Shared";
    doc.vendor = CQRN::pluginVendor;
    doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;
    MInstrumentDocument::Group group;
    group.name = "Main";
    group.record.active = 1;
    group.zones.push_back (fullRangeZone (dir.path ("tone.wav"), "", 4000));
    doc.groups.push_back (group);
    std::string error;
    ASSERT_TRUE (
        MInstrumentWriter::write (doc, library.getChildFile ("Shared.qrx").getFullPathName().toStdString(), error))
        << error;

    // Nothing is requested here: constructing the processor is enough to scan the shared folder
    // and load the instrument found in it.
    CQRN plugin;
    ASSERT_TRUE (plugin.waitForLoads (10000));
    EXPECT_EQ (plugin.getProgramName (0), "Shared");
    EXPECT_EQ (plugin.instrument.name, "Shared");

    // The scan remembers the folder it found instruments in.
    EXPECT_EQ (plugin.getSettings()->getValue (key), library.getFullPathName());
    // Takes the temporary path out again so that it does not stay behind as the remembered folder.
    plugin.getSettings()->removeValue (key);
}
