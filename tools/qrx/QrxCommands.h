#pragma once

#include <string>
#include <vector>

namespace orvel::qrx
{

/** Exit status of the commands: 0 done, 1 failed, 2 wrong usage. */
int runInfo (const std::vector<std::string>& arguments);
int runBuild (const std::vector<std::string>& arguments);

/** An SFZ instrument converted to an instrument file, with what did not
    carry over on stderr. */
int runImport (const std::vector<std::string>& arguments);

/** The instrument's player surface as a PNG, built without a display. */
int runSnapshot (const std::vector<std::string>& arguments);

/** One line on stderr, prefixed with the tool's name. */
void reportError (const std::string& message);

} // namespace orvel::qrx
