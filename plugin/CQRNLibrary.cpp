// The instrument library of CQRN: folder scans, load requests, the load job
// on the loader thread, the missing-sample search and the information box.

#include "CMessageThreadCall.h"
#include "CQRN.h"
#include "CQRNEngineParameter.h"

#include "CSettingsFile.h"

#include <MSoundFontImport.h>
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
} // namespace

//==============================================================================
juce::StringArray CQRN::libraryFilesIn (const juce::String& folders) const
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

            const auto name = juce::File (file).getFileName();

            if (name.matchesWildcard ("*.qrx", true) || name.matchesWildcard ("*.sfz", true)
                || orvel::MSoundFontImport::isBankFile (path))
                files.add (file);
        }
    }

    files.sortNatural();
    return files;
}

void CQRN::scanInstrumentFolders (const juce::String& folders, bool loadFirst)
{
    const auto files = libraryFilesIn (folders);

    juce::StringArray accepted;
    juce::HashMap<juce::String, juce::String> names;
    juce::String lastVendor;

    for (const auto& file : files)
    {
        // A bank is one entry per preset, in bank and program order; only
        // its preset list is read (a bank that cannot be read is left out).
        if (orvel::MSoundFontImport::isBankFile (file.toStdString()))
        {
            orvel::MSoundFont bank;
            std::string ignored;

            if (bank.read (file.toStdString(), ignored))
                for (const auto& preset : bank.presets)
                {
                    const auto entry = juce::String::fromUTF8 (
                        orvel::MSoundFontImport::presetPath (file.toStdString(), preset.bank, preset.program).c_str());
                    accepted.add (entry);
                    names.set (entry, juce::String::fromUTF8 (preset.name.c_str()));
                }

            continue;
        }

        // SFZ files are read when loaded, not for the list: large libraries
        // hold thousands. They go by their file name.
        if (orvel::MInstrument::isImportedFormat (file.toStdString()))
        {
            accepted.add (file);
            names.set (file, juce::File (file).getFileNameWithoutExtension());
            continue;
        }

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

        // A rescan keeps the loaded instrument; a first scan loads entry 0.
        loadedIndex = loadFirst ? -1 : accepted.indexOf (loadedPath);
        instrumentFolders = folders;
        scannedFiles = files;

        if (lastVendor.isNotEmpty())
            vendorName = lastVendor;
    }

    if (accepted.isEmpty())
        return;

    if (loadFirst)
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

bool CQRN::rescanLibrary()
{
    const auto before = getInstrumentFiles();
    scanInstrumentFolders (getInstrumentFolders(), false);
    const auto after = getInstrumentFiles();

    if (before == after)
        return false;

    // The host's program list follows the library.
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    return true;
}

bool CQRN::rescanLibraryIfChanged()
{
    const auto files = libraryFilesIn (getInstrumentFolders());

    {
        const juce::ScopedLock lock (libraryLock);

        if (files == scannedFiles)
            return false;
    }

    return rescanLibrary();
}

void CQRN::addInstrumentFolder (const juce::String& folder)
{
    auto folders = splitFolders (getInstrumentFolders());

    if (! folders.contains (folder))
        folders.add (folder);

    // A folder whose name holds the separator keeps it inside quotes.
    for (auto& f : folders)
        if (f.containsChar (';'))
            f = f.quoted();

    const auto joined = folders.joinIntoString (";");

    {
        const juce::ScopedLock lock (libraryLock);
        instrumentFolders = joined;
    }

    rescanLibrary();

    // Remembered even while the new folder holds nothing yet.
    if (settings != nullptr)
    {
        settings->setValue (juce::String (pluginVendor) + ":" + productName + ".instruments", joined);
        settings->saveIfNeeded();
    }
}

//==============================================================================
juce::StringArray CQRN::readList (const char* key) const
{
    juce::StringArray list;

    if (settings != nullptr)
        list.addLines (settings->getValue (key));

    list.removeEmptyStrings();
    return list;
}

void CQRN::writeList (const char* key, const juce::StringArray& list)
{
    if (settings == nullptr)
        return;

    settings->setValue (key, list.joinIntoString ("\n"));
    settings->saveIfNeeded();
}

juce::StringArray CQRN::getFavourites() const
{
    return readList (favouritesKey);
}

void CQRN::setFavourite (const juce::String& path, bool favourite)
{
    auto list = readList (favouritesKey);
    list.removeString (path);

    if (favourite)
        list.add (path);

    writeList (favouritesKey, list);
}

juce::StringArray CQRN::getRecent() const
{
    return readList (recentKey);
}

void CQRN::rememberLoaded (const juce::String& path)
{
    auto recent = readList (recentKey);
    recent.removeString (path);
    recent.insert (0, path);
    recent.removeRange (maxRecent, recent.size());
    writeList (recentKey, recent);

    if (settings != nullptr)
    {
        settings->setValue (lastInstrumentKey, path);
        settings->saveIfNeeded();
    }
}

bool CQRN::opensLastInstrument() const
{
    return settings != nullptr && settings->getBoolValue (openLastKey, false);
}

void CQRN::setOpensLastInstrument (bool shouldOpen)
{
    if (settings == nullptr)
        return;

    settings->setValue (openLastKey, shouldOpen);
    settings->saveIfNeeded();
}

int CQRN::getMiddleCOctave() const
{
    return settings != nullptr && settings->getIntValue (middleCKey, 3) == 4 ? 4 : 3;
}

void CQRN::setMiddleCOctave (int octave)
{
    if (settings == nullptr)
        return;

    settings->setValue (middleCKey, octave == 4 ? 4 : 3);
    settings->saveIfNeeded();
}

void CQRN::openStartInstrument()
{
    // The Standalone is one musician's instrument: it comes back as it was
    // left (its saved state follows and finds this instrument requested).
    // Plug-in instances open the library's first entry unless asked.
    const bool reopen = wrapperType == wrapperType_Standalone || opensLastInstrument();
    const auto last = settings != nullptr ? settings->getValue (lastInstrumentKey) : juce::String();

    if (reopen && last.isNotEmpty())
    {
        std::string bankPath;
        int bank = 0, program = 0;
        const auto file = orvel::MSoundFontImport::splitPresetPath (last.toStdString(), bankPath, bank, program)
            ? juce::String::fromUTF8 (bankPath.c_str())
            : last;

        if (juce::File (file).existsAsFile())
        {
            requestInstrument (-1, last, {}, false);
            return;
        }
    }

    if (getInstrumentFiles().size() > 0)
        requestInstrument (0, {}, {}, false);
}

void CQRN::setSampleMemoryLimit (int megabytes)
{
    const auto bytes = megabytes > 0 ? (uint64_t) megabytes << 20 : orvel::MInstrument::defaultMemoryLimit();
    memoryLimitWanted = bytes;

    if (settings == nullptr)
        return;

    if (megabytes > 0)
        settings->setValue (memoryLimitKey, megabytes);
    else
        settings->removeValue (memoryLimitKey);

    settings->saveIfNeeded();
}

int CQRN::getSampleMemoryLimit() const
{
    return settings != nullptr ? juce::jmax (0, settings->getIntValue (memoryLimitKey)) : 0;
}

CQRN::LoadReport CQRN::getLoadReport() const
{
    const juce::ScopedLock lock (libraryLock);
    return loadReport;
}

void CQRN::sampleLeftOut (const std::string& path)
{
    const juce::ScopedLock lock (libraryLock);

    if (runningReport.missingSamples.size() < maxReportedMissing)
        runningReport.missingSamples.add (juce::String::fromUTF8 (path.c_str()));

    ++runningReport.missingCount;
}

void CQRN::requestInstrument (int index, const juce::String& path, const juce::MemoryBlock& state, bool restore)
{
    startRequest (index, path, state, restore, 0);
}

void CQRN::startRequest (
    int index, const juce::String& path, const juce::MemoryBlock& state, bool restore, uint64_t chunkId)
{
    // Host parameters set from now on win over what this request brings.
    const uint64_t requestStamp = nextChangeStamp();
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

            // Another instrument replaces a restore that has not run yet.
            if (! restore)
                pendingChunk.reset();
        }
    }

    if (startLoad)
    {
        std::string ignored;
        const auto colour = orvel::MInstrument::readInstrumentSummary (
            resolvedPath.toStdString(), orvel::MInstrument::SummaryText::name, ignored);

        loadProgressFraction.store (0.0f, std::memory_order_relaxed);
        loadingColour.store (colour, std::memory_order_relaxed);

        // Windows belong to the message thread; they notice a request from
        // another thread (a host's state call) at their next timer tick.
        if (juce::MessageManager::existsAndIsCurrentThread())
            loadListeners.call ([colour] (LoadListener& listener) { listener.loadStarted (juce::Colour (colour)); });

        loaderPool->removeAllJobs (false, 0);

        // Waits for a running job, but never for ever.
        for (int waited = 0; loaderPool->getNumJobs() > 0 && waited < requestWaitMs; waited += 10)
            juce::Thread::sleep (10);

        loaderPool->addJob ([this, resolvedPath, resolvedIndex, state, requestStamp, chunkId]
            { runLoadJob (resolvedPath, resolvedIndex, state, requestStamp, chunkId); });
        return;
    }

    if (restore && state.getSize() > 0)
    {
        loaderPool->addJob ([this, state, requestStamp, chunkId] { runRestoreJob (state, requestStamp, chunkId); });
        return;
    }

    // Nothing to restore after all.
    releasePendingChunk (chunkId);
}

void CQRN::releasePendingChunk (uint64_t chunkId)
{
    // Only the job that carries the chunk lets it go: a project saved while
    // an earlier load ends still names the instrument it restores.
    const juce::ScopedLock lock (libraryLock);

    if (chunkId != 0 && chunkId == pendingChunkId)
    {
        pendingChunk.reset();
        pendingChunkId = 0;
    }
}

void CQRN::runLoadJob (
    const juce::String& path, int index, const juce::MemoryBlock& state, uint64_t requestStamp, uint64_t chunkId)
{
    // What a save returns while the content is being replaced.
    {
        auto snapshot = makeStateChunk();
        const juce::ScopedLock lock (libraryLock);
        stateBeforeLoad = std::move (snapshot);
        runningReport = {};
        runningReport.path = path;
    }

    sampleFolderAsked = false;

    // No load runs now: the limit may change.
    if (const auto limit = memoryLimitWanted.exchange (0); limit > 0)
        instrument.setMemoryLimit (limit);

    uint64_t writtenStamp = 0;
    const bool succeeded = instrument.loadInstrument (path.toStdString(),
        [&] (bool loaded)
        {
            // Still inside the replacement: no block plays between the load and
            // what is laid over it.
            if (loaded)
                applySavedState (state);

            writtenStamp = nextChangeStamp();
            writeHostChangesSince (requestStamp);
        });

    writeHostChangesMissedBy (writtenStamp);

    lastLoadSucceeded = succeeded;
    const auto error = juce::String (instrument.lastLoadError()); // the next load clears it

    {
        const juce::ScopedLock lock (libraryLock);

        if (succeeded)
        {
            loadedPath = path;
            loadedIndex = index;
        }

        stateBeforeLoad.reset();
        runningReport.succeeded = succeeded;
        runningReport.error = error;
        loadReport = runningReport;
    }

    releasePendingChunk (chunkId);
    loadInProgress = false;
    postLoadEnd (succeeded, path, error);
}

void CQRN::runRestoreJob (const juce::MemoryBlock& state, uint64_t requestStamp, uint64_t chunkId)
{
    uint64_t writtenStamp = 0;
    instrument.replaceContent (
        [&]
        {
            applySavedState (state);
            writtenStamp = nextChangeStamp();
            writeHostChangesSince (requestStamp);
        });

    writeHostChangesMissedBy (writtenStamp);

    releasePendingChunk (chunkId);
    postLoadEnd (true, {}, {});
}

void CQRN::writeHostChangesSince (uint64_t requestStamp)
{
    // Before the parameters exist the host cannot have set any.
    if (! parametersMade.load (std::memory_order_acquire))
        return;

    for (auto* parameter : engineParameters)
        if (parameter->lastHostChange() > requestStamp)
            parameter->writeEngine();
}

void CQRN::writeHostChangesMissedBy (uint64_t writtenStamp)
{
    // A host change that came after the replacement wrote its changes but
    // before it let readers in found the content taken and wrote nothing.
    if (auto content = instrument.readContent())
        writeHostChangesSince (writtenStamp);
}

void CQRN::postLoadEnd (bool succeeded, const juce::String& path, const juce::String& error)
{
    // Posted, never waited for: a busy message thread delays the end of a
    // load but cannot lose it, and the loader is free at once.
    auto life = lifeline;
    juce::MessageManager::callAsync (
        [life, succeeded, path, error]
        {
            const std::lock_guard<std::mutex> lock (life->lock);
            auto* self = life->processor;

            if (self == nullptr)
                return;

            self->showEngineValuesInParameters();

            if (path.isEmpty())
                return; // a restore alone: no load to finish

            // The current program only: parameter names and the latency never
            // change. A VST3 host may still be setting up or tearing down the
            // wrapper's parameter list on its own thread while this runs on
            // the plug-in's message thread; walking that list crashed.
            if (succeeded)
            {
                self->updateHostDisplay (ChangeDetails().withProgramChanged (true));
                self->rememberLoaded (path);
            }

            if (self->getActiveEditor() != nullptr)
                self->finishLoad (succeeded, path, error);
        });
}

void CQRN::finishLoad (bool succeeded, const juce::String& path, const juce::String& error)
{
    loadListeners.call ([succeeded] (LoadListener& listener) { listener.loadEnded (succeeded); });

    if (succeeded)
        return;

    auto message = "Unable to load this instrument: " + path;

    // A load refused by the memory limit says so, and where to raise it.
    if (error.isNotEmpty())
        message << "\n\n"
                << error.substring (0, 1).toUpperCase() << error.substring (1)
                << ". Right-click the window and choose Sample Memory Limit to raise it.";

    alerts.showMessage (juce::MessageBoxIconType::InfoIcon, productName, message, getActiveEditor());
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
    const auto holdingFolder
        = separator >= 0 ? path.substring (0, separator).replaceCharacter ('\\', '/') : juce::String();
    const auto fileName = separator >= 0 ? path.substring (separator + 1) : path;

    juce::String found;

    if (holdingFolder.isNotEmpty() && juce::File::isAbsolutePath (holdingFolder))
        found = findFileUnderRoots (holdingFolder, fileName);

    // Without a "missing folder" there is no drive to fall back on here:
    // the search never walks the whole file system.
    if (found.isEmpty() && missingFolders.isNotEmpty())
        found = findFileUnderRoots (missingFolders, fileName);

    // One box per load: the folder picked serves every sample after it
    // (the search above looks there), and a cancel means none is wanted.
    if (found.isEmpty() && ! shuttingDown && (askForSampleFolder || canShowDialogs())
        && ! sampleFolderAsked.exchange (true))
    {
        const auto picked = askForSampleFolder ? askForSampleFolder (fileName, missingFolders)
                                               : chooseSampleFolder (fileName, missingFolders);

        if (picked.isNotEmpty())
        {
            if (settings != nullptr)
            {
                settings->setValue (missingFolderKey, picked);
                settings->saveIfNeeded();
            }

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
    };

    auto choice = std::make_shared<Choice>();
    const auto start = juce::File (splitFolders (startFolder)[0]);

    // The dialog belongs to the processor (message thread), so that closing
    // the plug-in closes it; the answer goes to this thread's waiting choice.
    const bool launched = CMessageThreadCall::runAndWait (
        [this, weakChoice = std::weak_ptr<Choice> (choice), fileName, start]
        {
            sampleFolderChooser = std::make_unique<juce::FileChooser> ("Locate Sample Folder for " + fileName, start);
            sampleFolderChooser->launchAsync (
                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                [weakChoice] (const juce::FileChooser& chooser)
                {
                    if (auto waiting = weakChoice.lock())
                    {
                        waiting->folder = chooser.getResult().getFullPathName();
                        waiting->done.signal();
                    }
                });
        },
        shuttingDown);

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
    auto text = "Vendor: " + (loaded.isNotEmpty() ? getVendorName() : juce::String ("No instrument loaded"))
        + "\nEngine Version: " + juce::String (2.93, 2) + "\n" + "Player Version: " + JucePlugin_VersionString;

    // Only when it happened: events and controls past what a block takes.
    const auto droppedEvents = instrument.droppedMidiEvents();
    const auto droppedControls = instrument.droppedControls();

    if (droppedEvents + droppedControls > 0)
        text << "\nDropped: " << (juce::int64) droppedEvents << " MIDI events, " << (juce::int64) droppedControls
             << " controls";

    return text;
}

void CQRN::showInstrumentInfo (juce::Component* shownOver)
{
    if (! COwnedAlerts::screenExists())
        return;

    const auto background = juce::Colour (instrument.settings.accentColour).withAlpha ((juce::uint8) 0xFF);
    auto window
        = std::make_unique<juce::AlertWindow> (productName, infoText(), juce::MessageBoxIconType::NoIcon, shownOver);
    window->setLookAndFeel (&lookAndFeel);
    window->setColour (juce::AlertWindow::backgroundColourId, background);
    window->setColour (juce::AlertWindow::textColourId, background.contrasting (1.0f));
    window->addButton ("OK", 1);
    window->addButton ("Cancel", 0);
    alerts.show (std::move (window));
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

juce::String CQRN::getInstrumentName (const juce::String& path) const
{
    const juce::ScopedLock lock (libraryLock);
    return instrumentNames[path];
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
