#pragma once

// The built plug-in binaries, one per format, and how a host finds each.

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>

namespace orvel::test
{

struct PluginBinary
{
    const char* formatName;
    const char* path;
    const char* identifier; // what the format lists the plug-in by
};

inline void PrintTo (const PluginBinary& binary, std::ostream* out)
{
    *out << binary.formatName << " " << binary.path;
}

inline const PluginBinary pluginBinaries[] = {
    { "VST", ORVEL_VST2_MODULE, ORVEL_VST2_MODULE },
    { "VST3", ORVEL_VST3_BUNDLE, ORVEL_VST3_BUNDLE },
    { "LV2", ORVEL_LV2_BUNDLE, ORVEL_LV2_URI },
};

/** The binary's format among the manager's; null when this build hosts none. */
inline juce::AudioPluginFormat* formatOf (juce::AudioPluginFormatManager& formats, const PluginBinary& binary)
{
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == binary.formatName)
            return candidate;

    return nullptr;
}

/** What the format lists for the binary, as a host's scan finds it. LV2 lists
    plug-ins by URI after a scan of the bundle's folder. */
inline void findPluginTypes (
    juce::AudioPluginFormat& format, const PluginBinary& binary, juce::OwnedArray<juce::PluginDescription>& types)
{
    if (juce::String (binary.formatName) == "LV2")
    {
        const juce::File bundle (juce::File (binary.path).getLinkedTarget());
        format.searchPathsForPlugins (
            juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
    }

    format.findAllTypesForFile (types, binary.identifier);
}

} // namespace orvel::test
