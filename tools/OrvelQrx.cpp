// orvel-qrx: prints instrument files as JSON, builds them from manifests,
// imports SFZ instruments and SoundFont banks, draws player surfaces and
// writes the reference documents.

#include "qrx/QrxCommands.h"
#include "qrx/QrxDocs.h"

#include <algorithm>
#include <iostream>

namespace orvel::qrx
{

// Takes the message as const and edits a copy, because file names and parser texts inside it may
// hold line breaks. Each break character becomes one space, so "a\r\nb" comes out with two spaces
// between a and b.
void reportError (const std::string& message)
{
    // Scripts read the reason as one line.
    auto line = message;
    std::replace (line.begin(), line.end(), '\n', ' ');
    std::replace (line.begin(), line.end(), '\r', ' ');
    std::cerr << "orvel-qrx: " << line << std::endl;
}

// The return value becomes the exit status through main: 2 for wrong usage, 1 when the folder or a
// document cannot be written, 0 when everything was. The first failure ends the run, and documents
// written before it stay in the folder.
int runDocs (const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
    {
        reportError ("usage: orvel-qrx docs OUTDIR");
        return 2;
    }

    // A relative OUTDIR is taken from the working directory, while getChildFile returns an
    // absolute path as it is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (arguments[0]));

    // A folder that already exists counts as success, and missing parent folders are made too, so
    // the command can be repeated over its own output.
    if (! folder.createDirectory())
    {
        reportError ("cannot make the folder \"" + arguments[0] + "\"");
        return 1;
    }

    for (const auto& [name, text] : referenceDocuments())
    {
        const auto file = folder.getChildFile (name);

        // The two false arguments ask for UTF-8 without a byte order mark, and "\n" fixes the line
        // ending, so the same tables give the same bytes on every platform.
        if (! file.replaceWithText (text, false, false, "\n"))
        {
            reportError ("cannot write \"" + file.getFullPathName().toStdString() + "\"");
            return 1;
        }
    }

    return 0;
}

} // namespace orvel::qrx

namespace
{
// One entry drives everything main does with a command: the lookup by name, the call through run,
// the list in the overview and the command's own help text.
struct Command
{
    const char* name;
    int (*run) (const std::vector<std::string>&);
    const char* usage;
    const char* summary;
    const char* details;
    const char* example;
};

// Keep names shorter than ten characters: printOverview pads with 10 minus the length, which is
// unsigned. "snapshot" has eight and gets two spaces, but eleven would wrap round to a huge count.
const Command commands[] = {
    { "build", orvel::qrx::runBuild, "orvel-qrx build MANIFEST.json OUT.qrx [--embed] [--strict] [--middle-c 3|4]",
        "write an instrument from a JSON manifest",
        "Refuses values out of range and JSON that is not strict, with the field or the line and column; warns\n"
        "about zones no key or velocity reaches, empty or inverted loops, groups without zones and samples that\n"
        "look wrong. Prints one line on success.\n"
        "  --embed         store the samples in the instrument\n"
        "  --strict        refuse the manifest when there is any warning\n"
        "  --middle-c 3|4  key 60 is C3 (default, as the player window) or C4, for note names such as \"F#2\"\n"
        "Exit status: 0 built, 1 refused, 2 wrong usage. Fields: docs/MANIFEST.md.",
        "orvel-qrx build horn.json Horn.qrx --strict" },
    { "info", orvel::qrx::runInfo, "orvel-qrx info FILE.qrx", "print an instrument file as JSON",
        "Loads the file as the player does and prints its texts, settings, groups and zones. Each sample the\n"
        "file names that is missing gives \"missing sample: PATH\" on stderr.\n"
        "Exit status: 0 done, 1 not an instrument, 2 wrong usage, 3 samples missing (the JSON is still printed).",
        "orvel-qrx info Horn.qrx" },
    { "import", orvel::qrx::runImport, "orvel-qrx import SOURCE.sfz|SOURCE.sf2 OUT [--embed] [--preset BANK:PROGRAM]",
        "convert an SFZ instrument or SoundFont presets",
        "Writes OUT.qrx (samples beside it unless --embed) and lists on stderr what did not carry over. A bank\n"
        "without --preset and a folder as OUT writes every preset. See docs/SFZ.md and docs/SOUNDFONT.md.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage.",
        "orvel-qrx import GM.sf2 Piano.qrx --preset 0:0" },
    { "snapshot", orvel::qrx::runSnapshot, "orvel-qrx snapshot INSTRUMENT.qrx OUT.png [--scale N] [--panel library]",
        "draw an instrument's player surface as a PNG",
        "Builds the surface as the plug-in shows it after a load, without a display, at scale 1 to 8. Layout\n"
        "problems and missing samples (\"missing sample: PATH\") are listed on stderr; the picture is still written.\n"
        "--panel library draws the window's library browser instead, over a library of the instrument's folder.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage, 3 samples missing. Layout format: docs/LAYOUT.md.",
        "orvel-qrx snapshot Horn.qrx horn.png --scale 2" },
    { "docs", orvel::qrx::runDocs, "orvel-qrx docs OUTDIR", "write the reference documents",
        "Writes MANIFEST.md, LAYOUT.md and SETTINGS.md into OUTDIR from the tool's own tables.\n"
        "Exit status: 0 done, 1 failed, 2 wrong usage.",
        "orvel-qrx docs docs" },
};

// The caller picks the stream: standard output when help was asked for, standard error when the
// tool was started without arguments.
void printOverview (std::ostream& out)
{
    out << "usage: orvel-qrx COMMAND ARGUMENTS...   (orvel-qrx help COMMAND for more)\n\n";

    for (const auto& c : commands)
        out << "  " << c.name << std::string (10 - std::string (c.name).size(), ' ') << c.summary << "\n    " << c.usage
            << "\n    e.g. " << c.example << "\n";

    out << "\n  --help, help [COMMAND]   this text, or one command's\n  --version                the version\n";
}

// The full stop after the summary is added here, so summaries in the table end without one.
void printCommand (const Command& c)
{
    std::cout << "usage: " << c.usage << "\n\n"
              << c.summary << ".\n"
              << c.details << "\n\nExample:\n  " << c.example << "\n";
}

// The match is exact and case-sensitive. The pointer leads into the static table, so it stays
// valid for the whole run; null means that there is no such command.
const Command* findCommand (const std::string& name)
{
    for (const auto& c : commands)
        if (name == c.name)
            return &c;

    return nullptr;
}

// Looks at every argument, so "build a.json --help" prints help and builds nothing. The bare word
// "help" does not count here, only as the first word in main.
bool asksForHelp (const std::vector<std::string>& arguments)
{
    return std::any_of (
        arguments.begin(), arguments.end(), [] (const std::string& a) { return a == "--help" || a == "-h"; });
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    if (arguments.empty())
    {
        printOverview (std::cerr);
        return 2;
    }

    // A reference into arguments, which is const and lives until main returns.
    const auto& command = arguments.front();
    const std::vector<std::string> rest (arguments.begin() + 1, arguments.end());

    // Handled before the table lookup, since "help" is not an entry there: "help help" therefore
    // ends as an unknown command with status 2. Words after the second are ignored.
    if (command == "--help" || command == "-h" || command == "help")
    {
        if (rest.empty())
        {
            printOverview (std::cout);
            return 0;
        }

        if (const auto* c = findCommand (rest.front()))
        {
            printCommand (*c);
            return 0;
        }

        orvel::qrx::reportError ("unknown command \"" + rest.front() + "\" (try --help)");
        return 2;
    }

    if (command == "--version")
    {
        std::cout << "orvel-qrx " << ORVEL_VERSION << std::endl;
        return 0;
    }

    if (const auto* c = findCommand (command))
    {
        // Checked before run, so a command's own argument parsing never meets --help or -h.
        if (asksForHelp (rest))
        {
            printCommand (*c);
            return 0;
        }

        return c->run (rest);
    }

    // Mistyped options end here as well, as the first argument must be a help word, --version or a
    // name from the table.
    orvel::qrx::reportError ("unknown command \"" + command + "\" (try --help)");
    return 2;
}
