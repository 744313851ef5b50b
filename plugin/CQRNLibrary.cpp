// The instrument library of CQRN: folder scans, load requests, the load job
// on the loader thread, the missing-sample search and the information box.

#include "CQRN.h"

#include "../editor/CQRNGUI.h"
#include "CSettingsFile.h"

#include <platform/MClock.h>
#include <platform/MFileSystem.h>

#include <algorithm>
#include <cstdlib>

namespace
{
constexpr int requestWaitMs = 1000;
constexpr const char* missingFolderKey = "missing folder";

juce::StringArray splitFolders (const juce::String& folders)
{
    juce::StringArray pieces;
    pieces.addTokens (folders, ";", "\"");
    pieces.trim();
    pieces.removeEmptyStrings();

    for (auto& piece : pieces)
        piece = piece.unquoted();

    return pieces;
}

/** Windows can show a folder chooser whenever it likes; here one needs a
    display and a running message loop. */
bool canShowDialogs()
{
    return juce::MessageManager::getInstanceWithoutCreating() != nullptr
           && (std::getenv ("DISPLAY") != nullptr || std::getenv ("WAYLAND_DISPLAY") != nullptr);
}

/** Runs work on the message thread and waits for it, giving up when the
    processor shuts down or the message loop never picks it up (offline
    hosts, tools): a load must never hang on a thread that is not there. */
template <typename Work>
bool runOnMessageThreadAndWait (Work&& work, const std::atomic<bool>& shuttingDown, int startTimeoutMs = 2000)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        work();
        return true;
    }

    struct Handover
    {
        juce::WaitableEvent done;
        std::atomic<bool> started { false };
        std::atomic<bool> abandoned { false };
    };

    auto handover = std::make_shared<Handover>();
    auto task = std::make_shared<std::decay_t<Work>> (std::forward<Work> (work));

    if (! juce::MessageManager::callAsync ([handover, task]
    {
        if (handover->abandoned)
            return;

        handover->started = true;
        (*task)();
        handover->done.signal();
    }))
        return false;

    const double askedAt = orvel::MClock::milliseconds();

    while (! handover->done.wait (50))
    {
        const bool neverStarted = ! handover->started && orvel::MClock::milliseconds() - askedAt > startTimeoutMs;

        if (shuttingDown || neverStarted)
        {
            handover->abandoned = true;
            return false;
        }
    }

    return true;
}
} // namespace

//==============================================================================
void CQRN::scanInstrumentFolders (const juce::String& folders)
{
    juce::StringArray files;

    for (const auto& folder : splitFolders (folders))
    {
        const juce::File root (folder);

        if (! root.isDirectory())
            continue;

        // Hidden files included; the extension in any case, as on Windows.
        // Regular files only (a FIFO would block the reader), each folder
        // once (a link loop would never end).
        for (const auto& path : orvel::MFileSystem::regularFilesBelow (root.getFullPathName().toStdString()))
        {
            const auto file = juce::String::fromUTF8 (path.c_str());

            if (juce::File (file).getFileName().matchesWildcard ("*.qrx", true))
                files.add (file);
        }
    }

    files.sortNatural();

    juce::StringArray accepted;
    juce::HashMap<juce::String, juce::String> names;
    juce::String lastVendor;

    for (const auto& file : files)
    {
        std::string vendor, name;
        orvel::MInstrument::readInstrumentSummary (file.toStdString(), orvel::MInstrument::SummaryText::vendor, vendor);

        if (vendor.empty())
            continue;

        orvel::MInstrument::readInstrumentSummary (file.toStdString(), orvel::MInstrument::SummaryText::name, name);
        accepted.add (file);
        names.set (file, juce::String::fromUTF8 (name.c_str()));
        lastVendor = juce::String::fromUTF8 (vendor.c_str());
    }

    {
        const juce::ScopedLock lock (libraryLock);
        instrumentFiles = accepted;
        instrumentNames.clear();

        for (juce::HashMap<juce::String, juce::String>::Iterator i (names); i.next();)
            instrumentNames.set (i.getKey(), i.getValue());

        loadedIndex = -1;
        instrumentFolders = folders;

        if (lastVendor.isNotEmpty())
            vendorName = lastVendor;
    }

    if (accepted.isEmpty())
        return;

    requestInstrument (0, {}, {}, false);

    if (settings != nullptr)
    {
        settings->setValue (getVendorName() + ":" + productName + ".instruments", folders);

        // The next instance looks the folders up under the plug-in's own
        // vendor; a library from another maker would never be found again.
        settings->setValue (juce::String (pluginVendor) + ":" + productName + ".instruments", folders);
        settings->saveIfNeeded();
    }
}

void CQRN::requestInstrument (int index, const juce::String& path, const juce::MemoryBlock& state, bool restore)
{
    juce::String resolvedPath = path;
    int resolvedIndex = index;
    bool startLoad = false;

    {
        const juce::ScopedLock lock (libraryLock);

        if (! juce::isPositiveAndBelow (index, instrumentFiles.size()) || path.isNotEmpty())
        {
            const int found = instrumentFiles.indexOf (path);

            if (found >= 0)
                resolvedIndex = found;
        }
        else
        {
            resolvedPath = instrumentFiles[index];
        }

        if (resolvedPath.isNotEmpty() && resolvedPath != requestedPath)
        {
            loadInProgress = true;
            requestedPath = resolvedPath;
            startLoad = true;
        }
    }

    if (startLoad)
    {
        if (! restore)
        {
            const juce::ScopedLock lock (libraryLock);
            pendingChunk.reset();
        }

        std::string ignored;
        const auto colour = orvel::MInstrument::readInstrumentSummary (resolvedPath.toStdString(), orvel::MInstrument::SummaryText::name, ignored);

        if (juce::MessageManager::existsAndIsCurrentThread())
            if (auto* editor = dynamic_cast<CQRNGUI*> (getActiveEditor()))
                editor->showLoading (juce::Colour (colour), requestWaitMs);

        loaderPool->removeAllJobs (false, 0);

        // Waits for a running job, but never for ever.
        for (int waited = 0; loaderPool->getNumJobs() > 0 && waited < requestWaitMs; waited += 10)
            juce::Thread::sleep (10);

        loaderPool->addJob ([this, resolvedPath, resolvedIndex, state] { runLoadJob (resolvedPath, resolvedIndex, state); });
        return;
    }

    if (restore && state.getSize() > 0)
    {
        loaderPool->addJob ([this, state]
        {
            applySavedState (state);
            const juce::ScopedLock lock (libraryLock);
            pendingChunk.reset();
        });
        return;
    }

    // Nothing to restore after all.
    const juce::ScopedLock lock (libraryLock);
    pendingChunk.reset();
}

void CQRN::runLoadJob (const juce::String& path, int index, const juce::MemoryBlock& state)
{
    suspendProcessing (true);
    const bool succeeded = instrument.loadInstrument (path.toStdString());
    lastLoadSucceeded = succeeded;
    suspendProcessing (false);

    if (succeeded)
    {
        {
            const juce::ScopedLock lock (libraryLock);
            loadedPath = path;
            loadedIndex = index;
        }

        applySavedState (state);
    }

    {
        const juce::ScopedLock lock (libraryLock);
        pendingChunk.reset();
    }

    loadInProgress = false;

    if (getActiveEditor() != nullptr && ! shuttingDown)
        runOnMessageThreadAndWait ([this, succeeded, path] { finishLoad (succeeded, path); }, shuttingDown);
}

void CQRN::finishLoad (bool succeeded, const juce::String& path)
{
    if (auto* editor = dynamic_cast<CQRNGUI*> (getActiveEditor()))
        editor->loadFinished (succeeded);

    if (succeeded)
    {
        updateHostDisplay (ChangeDetails().withLatencyChanged (true).withParameterInfoChanged (true).withProgramChanged (true));
        return;
    }

    auto message = "Unable to load this instrument: " + path;

    // A load refused by the memory limit says so, and where to raise it.
    if (const auto reason = juce::String (instrument.lastLoadError()); reason.isNotEmpty())
        message << "\n\n" << reason.substring (0, 1).toUpperCase() << reason.substring (1) << ". The setting \""
                << memoryLimitKey << "\" (MB) in " << CSettingsFile::location().getFullPathName() << " raises it.";

    juce::NativeMessageBox::showAsync (juce::MessageBoxOptions()
                                           .withTitle (productName)
                                           .withMessage (message)
                                           .withButton ("OK"),
                                       nullptr);
}

bool CQRN::waitForLoads (int timeoutMs)
{
    const double deadline = orvel::MClock::milliseconds() + timeoutMs;

    while (loaderPool->getNumJobs() > 0 || loadInProgress)
    {
        if (orvel::MClock::milliseconds() > deadline)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}

//==============================================================================
juce::String CQRN::locateSampleFile (const juce::String& path)
{
    const juce::String missingFolders = settings != nullptr ? settings->getValue (missingFolderKey) : juce::String();

    // Paths may come in Windows form; the name is what matters.
    const auto separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    const auto holdingFolder = separator >= 0 ? path.substring (0, separator).replaceCharacter ('\\', '/') : juce::String();
    const auto fileName = separator >= 0 ? path.substring (separator + 1) : path;

    juce::String found;

    if (holdingFolder.isNotEmpty() && juce::File::isAbsolutePath (holdingFolder))
        found = findFileUnderRoots (holdingFolder, fileName);

    // Without a "missing folder" there is no drive to fall back on here:
    // the search never walks the whole file system.
    if (found.isEmpty() && missingFolders.isNotEmpty())
        found = findFileUnderRoots (missingFolders, fileName);

    if (found.isEmpty() && canShowDialogs() && ! shuttingDown)
    {
        const auto picked = chooseSampleFolder (fileName, missingFolders);

        if (picked.isNotEmpty())
        {
            if (settings != nullptr)
                settings->setValue (missingFolderKey, picked);

            found = findFileUnderRoots (picked, fileName);
        }
    }

    const juce::ScopedLock lock (libraryLock);
    locatedPath = found;
    return found;
}

juce::String CQRN::chooseSampleFolder (const juce::String& fileName, const juce::String& startFolder)
{
    struct Choice
    {
        juce::WaitableEvent done;
        juce::String folder;
        std::unique_ptr<juce::FileChooser> chooser;
    };

    auto choice = std::make_shared<Choice>();
    const auto start = juce::File (splitFolders (startFolder)[0]);

    const bool launched = runOnMessageThreadAndWait ([choice, fileName, start]
    {
        choice->chooser = std::make_unique<juce::FileChooser> ("Locate Sample Folder for " + fileName, start);
        choice->chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                      [choice] (const juce::FileChooser& chooser)
                                      {
                                          choice->folder = chooser.getResult().getFullPathName();
                                          choice->done.signal();
                                      });
    }, shuttingDown);

    if (! launched)
        return {};

    // The user may take their time; closing the plug-in ends the wait.
    while (! choice->done.wait (50))
        if (shuttingDown)
            return {};

    return choice->folder;
}

juce::String CQRN::findFileUnderRoots (const juce::String& roots, const juce::String& fileName)
{
    if (fileName.isEmpty())
        return {};

    for (const auto& folder : splitFolders (roots))
    {
        const juce::File root (folder);

        if (! root.isDirectory())
            continue;

        auto paths = orvel::MFileSystem::regularFilesBelow (root.getFullPathName().toStdString());

        // The walk's order is the file system's: sorted, the first hit is the same every time.
        std::sort (paths.begin(), paths.end());

        for (const auto& path : paths)
        {
            const juce::File file (juce::String::fromUTF8 (path.c_str()));

            if (file.getFileName().matchesWildcard (fileName, true))
                return file.getFullPathName();
        }
    }

    return {};
}

//==============================================================================
juce::String CQRN::infoText() const
{
    const auto loaded = getLoadedPath();
    return "Vendor: " + (loaded.isNotEmpty() ? getVendorName() : juce::String ("No instrument loaded")) + "\nEngine Version: "
           + juce::String (2.93, 2) + "\n" + "Player Version: " + "2.9.3";
}

void CQRN::showInstrumentInfo()
{
    const auto background = juce::Colour (instrument.settings.accentColour).withAlpha ((juce::uint8) 0xFF);
    auto window = std::make_unique<juce::AlertWindow> (productName, infoText(), juce::MessageBoxIconType::NoIcon);
    window->setColour (juce::AlertWindow::backgroundColourId, background);
    window->setColour (juce::AlertWindow::textColourId, background.contrasting (1.0f));
    window->addButton ("OK", 1);
    window->addButton ("Cancel", 0);
    window->enterModalState (true, nullptr, true);
    window.release();
}

juce::String CQRN::getInstrumentFolders() const
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentFolders;
}

juce::StringArray CQRN::getInstrumentFiles() const
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentFiles;
}

juce::String CQRN::getLoadedPath() const
{
    const juce::ScopedLock lock (libraryLock);
    return loadedPath;
}

juce::String CQRN::getVendorName() const
{
    const juce::ScopedLock lock (libraryLock);
    return vendorName;
}

int CQRN::getLoadedIndex() const
{
    const juce::ScopedLock lock (libraryLock);
    return loadedIndex;
}
