// orvel-qrx: prints instrument files as JSON, builds them from manifests and
// imports SFZ instruments and SoundFont banks.

#include "qrx/QrxCommands.h"

#include <algorithm>
#include <iostream>

namespace orvel::qrx
{

void reportError (const std::string& message)
{
    // Scripts read the reason as one line.
    auto line = message;
    std::replace (line.begin(), line.end(), '\n', ' ');
    std::replace (line.begin(), line.end(), '\r', ' ');
    std::cerr << "orvel-qrx: " << line << std::endl;
}

} // namespace orvel::qrx

namespace
{
constexpr const char* usage = "usage: orvel-qrx info FILE.qrx\n"
                              "       orvel-qrx build MANIFEST.json OUT.qrx [--embed]\n"
                              "       orvel-qrx import SOURCE.sfz OUT.qrx [--embed]\n"
                              "       orvel-qrx snapshot INSTRUMENT.qrx OUT.png [--scale N]\n";
}

int main (int argc, char** argv)
{
    const std::vector<std::string> arguments (argv + 1, argv + argc);

    if (arguments.empty())
    {
        std::cerr << usage;
        return 2;
    }

    const auto& command = arguments.front();
    const std::vector<std::string> rest (arguments.begin() + 1, arguments.end());

    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << usage;
        return 0;
    }

    if (command == "--version")
    {
        std::cout << "orvel-qrx " << ORVEL_VERSION << std::endl;
        return 0;
    }

    if (command == "info")
        return orvel::qrx::runInfo (rest);

    if (command == "build")
        return orvel::qrx::runBuild (rest);

    if (command == "import")
        return orvel::qrx::runImport (rest);

    if (command == "snapshot")
        return orvel::qrx::runSnapshot (rest);

    orvel::qrx::reportError ("unknown command \"" + command + "\" (try --help)");
    return 2;
}
