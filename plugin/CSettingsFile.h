#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** The plug-in's settings file: folders of the instrument library, the last
    folder searched for missing samples, the last folder opened in the editor.

    On Linux it lives in the user's configuration folder
    ($XDG_CONFIG_HOME, else ~/.config): "Orvel Sampler Player/pluginsettings.dat". */
class CSettingsFile
{
public:
    static juce::PropertiesFile::Options options();

    /** Where the settings file lives for the current user. */
    static juce::File location();

    static std::unique_ptr<juce::PropertiesFile> open();
};
