#pragma once

#include <string>
#include <vector>

namespace orvel::qrx
{

/** Exit status of the commands: 0 done, 1 failed, 2 wrong usage; info and
    snapshot give missingSamplesStatus when samples are missing. */
constexpr int missingSamplesStatus = 3;

int runInfo (const std::vector<std::string>& arguments);

/** Refuses out-of-range values, warns about what will not play (--strict:
    refuses it) and says what it wrote. */
int runBuild (const std::vector<std::string>& arguments);

/** An SFZ instrument converted to an instrument file, with what did not
    carry over on stderr. */
int runImport (const std::vector<std::string>& arguments);

/** The instrument's player surface as a PNG, built without a display. */
int runSnapshot (const std::vector<std::string>& arguments);

/** The reference documents, printed from the tables the tool works with. */
int runDocs (const std::vector<std::string>& arguments);

/** One line on stderr, prefixed with the tool's name. */
void reportError (const std::string& message);

/** "missing sample: PATH" for each sample the instrument file names that is
    not there; true when there was one. */
bool reportMissingSamples (const std::string& instrumentPath);

} // namespace orvel::qrx
