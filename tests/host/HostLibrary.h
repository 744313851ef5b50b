#pragma once

// An instrument library that a hosted plug-in finds through a settings file
// of its own, for as long as the object lives.

#include "../support/TestFiles.h"

#include <MDefaultLayout.h>

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace orvel::test
{

struct HostLibrary
{
    /** Points the plug-in at dir/library (made on the first instrument). */
    HostLibrary()
    {
        // The plug-in reads its settings below $XDG_CONFIG_HOME: give this
        // process a folder of its own.
        previousConfig = std::getenv ("XDG_CONFIG_HOME") != nullptr ? std::getenv ("XDG_CONFIG_HOME") : "";
        setenv ("XDG_CONFIG_HOME", dir.path ("config").c_str(), 1);
        pointAt ("library");
    }

    ~HostLibrary()
    {
        if (previousConfig.empty())
            unsetenv ("XDG_CONFIG_HOME");
        else
            setenv ("XDG_CONFIG_HOME", previousConfig.c_str(), 1);
    }

    HostLibrary (const HostLibrary&) = delete;
    HostLibrary& operator= (const HostLibrary&) = delete;

    /** Plug-ins made from now on take dir/folder as their library. */
    void pointAt (const std::string& folder)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "pluginsettings";
        options.filenameSuffix = "dat";
        options.folderName = "Orvel Sampler Player";
        options.ignoreCaseOfKeyNames = true;
        options.storageFormat = juce::PropertiesFile::storeAsBinary;
        juce::PropertiesFile settings (
            juce::File (dir.path ("config/Orvel Sampler Player/pluginsettings.dat")), options);
        settings.setValue ("Pembrake Audio:GRANITE Horn v1.instruments", juce::String (dir.path (folder)));
        settings.saveIfNeeded();
    }

    /** An instrument of one group playing a constant level on an output
        pair, with the built-in surface, at file below dir; configure may
        change the document first. */
    std::string writeInstrument (const std::string& file, const std::string& name, int pair, int32_t level,
        int frames = 44100, const std::function<void (MInstrumentDocument&)>& configure = {})
    {
        const auto path = dir.path (file);
        juce::File (juce::String (path)).getParentDirectory().createDirectory();
        const auto wav = path + ".wav";
        writeFile (wav, wav16 (1, std::vector<int32_t> ((size_t) frames, level)));

        MInstrumentDocument doc;
        doc.name = name;
        doc.vendor = "Pembrake Audio";
        doc.layoutXml = MDefaultLayout::document();
        doc.settings.diskStreaming = doc.settings.storedDiskStreaming = 0;
        doc.settings.voiceCount = doc.settings.storedVoiceCount = 4;

        MInstrumentDocument::Group group;
        group.name = "Main";
        group.record.active = 1;
        group.record.outputPair = pair;
        auto zone = fullRangeZone (wav, "", (uint64_t) frames);
        zone.record.ignoreVelocity = 1;
        group.zones.push_back (zone);
        doc.groups.push_back (group);

        if (configure)
            configure (doc);

        std::string error;
        EXPECT_TRUE (MInstrumentWriter::write (doc, path, error)) << error;
        return path;
    }

    TempDir dir;
    std::string previousConfig;
};

} // namespace orvel::test
