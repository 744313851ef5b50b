/*
 * Draws an instrument's player surface, or the library browser at the same size, into a PNG file.
 * runSnapshot reads the arguments, loads the instrument and clears the output path with a guard
 * before it draws anything. The player is laid out even for the library panel, because its size
 * decides the size of that picture. Both ways end in one image, which is encoded in memory and
 * only then written.
 */
#include "QrxCommands.h"

#include <ToolFiles.h>

#include <CLibraryBrowser.h>
#include <CLookAndFeel.h>
#include <CPlayerGUI.h>
#include <MInstrument.h>
#include <MInstrumentFile.h>
#include <platform/MFileSystem.h>
#include <RLevelMeter.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvel::qrx
{

namespace
{
constexpr const char* snapshotUsage = "usage: orvel-qrx snapshot INSTRUMENT.qrx OUT.png [--scale N] [--panel library]";
// Must stay below 100 while the parser in runSnapshot accepts no more than two digits.
constexpr int maxScale = 8;

/** The plug-in's look and feel while the surface is drawn. */
class ScopedLookAndFeel
{
public:
    // JUCE keeps only a pointer to the default look and feel. The member is already built when
    // this body runs, and is destroyed only after the destructor body has taken the pointer back.
    ScopedLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    ~ScopedLookAndFeel() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    // A copy would reset the default when it died, while the first object was still meant to be in
    // force.
    ScopedLookAndFeel (const ScopedLookAndFeel&) = delete;
    ScopedLookAndFeel& operator= (const ScopedLookAndFeel&) = delete;

private:
    CLookAndFeel lookAndFeel;
};

/** The window's library browser over a library of the instrument's folder,
    at the surface's size, the instrument loaded. */
juce::Image libraryPicture (const juce::File& instrumentFile, MInstrument& instrument, int width, int height, int scale)
{
    const auto folder = instrumentFile.getParentDirectory();
    juce::StringArray files;

    // The extension test takes a list parted by semicolons, so a file passes with either
    // extension. The paths are UTF-8 and must be decoded as such, or names outside ASCII would be
    // garbled.
    for (const auto& path : MFileSystem::regularFilesBelow (folder.getFullPathName().toStdString()))
        if (juce::File (juce::String::fromUTF8 (path.c_str())).hasFileExtension ("qrx;sfz"))
            files.add (juce::String::fromUTF8 (path.c_str()));

    // Natural order compares numbers by value, so "Piano 2" comes before "Piano 10".
    files.sortNatural();

    // The function passed in supplies the name for a path by reading it out of that instrument
    // file.
    auto entries = CLibraryBrowser::makeEntries (
        files,
        [] (const juce::String& path)
        {
            std::string name;
            MInstrument::readInstrumentSummary (path.toStdString(), MInstrument::SummaryText::name, name);
            return juce::String::fromUTF8 (name.c_str());
        },
        folder.getFullPathName());

    for (auto& entry : entries)
    {
        std::vector<std::string> missing;
        // Only whether anything is missing matters here, so the limit is 1, where
        // reportMissingSamples gives 10000.
        MInstrumentFile::findMissingSamples (entry.path.toStdString(), missing, 1);
        entry.missingSamples = ! missing.empty();
    }

    CLibraryBrowser browser;
    browser.setEntries (entries);

    // Every folder open, the loaded instrument selected.
    for (const auto& entry : entries)
        browser.selectPath (entry.path);

    browser.setLoadedPath (instrumentFile.getFullPathName());
    // Selected again after the loop, which otherwise leaves the last entry selected.
    browser.selectPath (instrumentFile.getFullPathName());
    // The alpha stored in the setting is overridden, so the accent is drawn opaque.
    browser.setAccentColour (juce::Colour (instrument.settings.accentColour).withAlpha ((juce::uint8) 0xFF));
    browser.setStatusText (juce::String (files.size()) + (files.size() == 1 ? " instrument" : " instruments"));

    const auto picture = browser.snapshot (width, height);

    // The browser's picture is taken at the surface's own size. Larger scales enlarge its pixels,
    // unlike the player's picture, which is drawn at the scale itself.
    if (scale == 1)
        return picture;

    return picture.rescaled (width * scale, height * scale, juce::Graphics::highResamplingQuality);
}
} // namespace

// Returns 2 for wrong arguments, 1 if loading, the output guard, the surface size or writing stops
// the work, and missingSamplesStatus if the picture was written but samples are missing.
int runSnapshot (const std::vector<std::string>& arguments)
{
    std::vector<std::string> paths;
    int scale = 1;
    bool libraryPanel = false;

    for (size_t i = 0; i < arguments.size(); ++i)
    {
        if (arguments[i] == "--panel" && i + 1 < arguments.size())
        {
            // Steps i on to the option's value, so the value is not taken for a path and the
            // message below can quote it.
            if (arguments[++i] != "library")
            {
                reportError ("--panel takes \"library\", not \"" + arguments[i] + "\"");
                return 2;
            }

            libraryPanel = true;
            continue;
        }

        if (arguments[i] == "--scale" && i + 1 < arguments.size())
        {
            // Digits only: "2.5" must not quietly draw at 2.
            const juce::String given (arguments[++i]);
            // Whatever does not fit becomes 0, which the range test then refuses: "2.5" has a
            // point, "100" is too long, and an empty text reads as 0. "08" is accepted as 8.
            scale = given.containsOnly ("0123456789") && given.length() <= 2 ? given.getIntValue() : 0;

            if (scale < 1 || scale > maxScale)
            {
                reportError ("--scale takes a whole number from 1 to " + std::to_string (maxScale) + ", not \""
                    + arguments[i] + "\"");
                return 2;
            }
        }
        else
            paths.push_back (arguments[i]);
    }

    if (paths.size() != 2)
    {
        reportError (snapshotUsage);
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (juce::String::fromUTF8 (paths[0].c_str()));
    const auto output = cwd.getChildFile (juce::String::fromUTF8 (paths[1].c_str()));

    // Components, fonts and the software renderer; no display is opened.
    juce::ScopedJuceInitialiser_GUI juceGui;
    // Locals die in reverse order, so the instrument and the player go before this look and feel,
    // and JUCE's shutdown comes last. Keep the declarations in this order.
    ScopedLookAndFeel lookAndFeel;
    MInstrument instrument;

    if (! instrument.loadInstrument (input.getFullPathName().toStdString()))
    {
        reportError ("cannot load \"" + paths[0] + "\"");
        return 1;
    }

    const bool missing = reportMissingSamples (input.getFullPathName().toStdString());

    // The picture replaces only a regular file, and never what it shows.
    tools::OutputGuard guard;
    guard.addInput (input.getFullPathName().toStdString(), "the instrument");

    // Each sample file on disk counts as an input too, so an output path that names one is
    // refused.
    for (int g = 0; g < instrument.groupCount(); ++g)
        for (const auto& zone : instrument.groupAt (g)->zones)
            if (zone->source != nullptr && zone->source->path().rfind ('/', 0) == 0) // embedded: a bare name
                guard.addInput (zone->source->path(), "a sample of the instrument");

    guard.addOutput (output.getFullPathName().toStdString(), "the picture");

    if (const auto refused = guard.check(); ! refused.path.empty())
    {
        reportError ("will not write \"" + refused.path + "\": " + refused.reason);
        return 1;
    }

    // A layout that fails shows the picture at the default size.
    CPlayerGUI player (instrument, nullptr);
    player.setSize (CPlayerGUI::defaultWidth, CPlayerGUI::defaultHeight);
    player.loadLayout();
    player.refreshControls();

    // Meters as a musician sees them with no sound: fallen to rest (a new
    // meter shows 0 dB). Each step lowers by 1 dB; bounded for any range.
    for (auto* meter : player.getMeters())
        for (int step = 0; step < 1000 && meter->getLevelDb() >= meter->getMinimumDb(); ++step)
            meter->decayStep();

    for (const auto& problem : player.getProblems())
        reportError (problem.toStdString());

    if (player.getWidth() < 1 || player.getHeight() < 1)
    {
        reportError ("the layout gives no surface");
        return 1;
    }

    // The largest surface at scale 1: a bigger picture is refused, not allocated.
    const int64_t pixels = (int64_t) player.getWidth() * player.getHeight() * scale * scale;

    // The scale counts twice: a 593 x 242 surface has 143506 pixels at scale 1, but 574024 at
    // scale 2 and 9184384 at scale 8. The 64-bit product keeps the test itself from overflowing.
    if (pixels > (int64_t) CPlayerGUI::maxSide * CPlayerGUI::maxSide)
    {
        reportError ("the picture would be " + std::to_string (player.getWidth() * scale) + " x "
            + std::to_string (player.getHeight() * scale) + " pixels; use a smaller scale");
        return 1;
    }

    const auto picture = libraryPanel ? libraryPicture (input, instrument, player.getWidth(), player.getHeight(), scale)
                                      : player.createComponentSnapshot (player.getLocalBounds(), true, (float) scale);
    juce::PNGImageFormat png;
    juce::MemoryOutputStream encoded;

    // The file is touched only after the encoding has succeeded, so a failed encoding leaves an
    // earlier picture in place.
    if (! png.writeImageToStream (picture, encoded)
        || ! output.replaceWithData (encoded.getData(), encoded.getDataSize()))
    {
        reportError ("cannot write \"" + paths[1] + "\"");
        return 1;
    }

    return missing ? missingSamplesStatus : 0;
}

} // namespace orvel::qrx
