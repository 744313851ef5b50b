#pragma once

#include <juce_core/juce_core.h>

/** Where the instrument library lives when the user has not chosen a folder.

    One library serves every format: VST 2, VST3, LV2 and the Standalone
    share the per-user data folder. A folder beside the module, as earlier
    installs set it up, is used first when it exists; a folder the user chose
    (remembered in the settings file) wins over both. Nothing here creates a
    folder. */
class CInstrumentFolder
{
public:
    /** Beside the module, named after it with ".instruments". A module inside
        a VST3 or LV2 bundle counts as the bundle. Empty when the module is
        unknown. */
    static juce::File besideModule (const juce::File& moduleFile);

    /** The library all formats share: "Orvel Sampler Player/Instruments" in
        $XDG_DATA_HOME, or in ~/.local/share when that is unset or not an
        absolute path. */
    static juce::File shared();

    /** The folders text to scan: remembered (one folder or several separated
        by ';') when any of its folders exists, else the folder beside the
        module when it exists, else the shared folder. */
    static juce::String choose (const juce::String& remembered, const juce::File& moduleFile);
};
