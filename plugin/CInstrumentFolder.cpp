#include "CInstrumentFolder.h"

#include <platform/MFileSystem.h>

#include <cstdlib>

juce::File CInstrumentFolder::besideModule (const juce::File& moduleFile)
{
    if (moduleFile.getFullPathName().isEmpty())
        return {};

    auto module = moduleFile;

    // VST3: X.vst3/Contents/<arch>/X.so; LV2: X.lv2/X.so. The folder belongs
    // beside the bundle, not inside it where an update would replace it.
    const auto archFolder = module.getParentDirectory();
    const auto contents = archFolder.getParentDirectory();

    if (contents.getFileName() == "Contents" && contents.getParentDirectory().hasFileExtension ("vst3"))
        module = contents.getParentDirectory();
    else if (archFolder.hasFileExtension ("lv2"))
        module = archFolder;

    return module.getParentDirectory().getChildFile (module.getFileNameWithoutExtension() + ".instruments");
}

juce::File CInstrumentFolder::shared()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say.
    juce::File dataFolder;

    if (const char* xdg = std::getenv ("XDG_DATA_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        dataFolder = juce::File (xdg);
    else
        dataFolder = juce::File ("~/.local/share");

    return dataFolder.getChildFile ("Orvel Sampler Player").getChildFile ("Instruments");
}

juce::String CInstrumentFolder::choose (const juce::String& remembered, const juce::File& moduleFile)
{
    // The scan stores ';'-separated folders; a library of several folders
    // comes back when any of them is still there.
    juce::StringArray pieces;
    pieces.addTokens (remembered, ";", "\"");
    pieces.trim();

    for (const auto& piece : pieces)
        if (piece.isNotEmpty() && orvel::MFileSystem::isDirectory (piece.unquoted().toStdString()))
            return remembered;

    const auto beside = besideModule (moduleFile);

    if (beside != juce::File() && orvel::MFileSystem::isDirectory (beside.getFullPathName().toStdString()))
        return beside.getFullPathName();

    return shared().getFullPathName();
}
