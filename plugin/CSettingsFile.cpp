#include "CSettingsFile.h"

#include <cstdlib>

juce::PropertiesFile::Options CSettingsFile::options()
{
    juce::PropertiesFile::Options o;
    o.applicationName = "pluginsettings";
    o.filenameSuffix = "dat";
    o.folderName = "Orvel Sampler Player";
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = true;
    o.doNotSave = false;
    // Saved where a value changes (the callers save), never by a timer: hosts
    // create and delete the processor on threads other than JUCE's message
    // thread, and a timer's save could run while its file object is deleted.
    o.millisecondsBeforeSaving = -1;
    o.storageFormat = juce::PropertiesFile::storeAsBinary;
    o.processLock = nullptr;
    return o;
}

juce::File CSettingsFile::location()
{
    const auto o = options();

#if JUCE_LINUX || JUCE_BSD
    // JUCE would put the folder straight into the home folder; Linux users
    // expect it under their configuration folder.
    juce::File configFolder;

    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && juce::File::isAbsolutePath (xdg))
        configFolder = juce::File (xdg);
    else
        configFolder = juce::File ("~/.config");

    return configFolder.getChildFile (o.folderName).getChildFile (o.applicationName + "." + o.filenameSuffix);
#else
    return o.getDefaultFile();
#endif
}

std::unique_ptr<juce::PropertiesFile> CSettingsFile::open()
{
    return std::make_unique<juce::PropertiesFile> (location(), options());
}
