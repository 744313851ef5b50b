#pragma once

// How the command-line tools read their inputs and guard their outputs: a
// name on the command line or in a manifest may be a FIFO, a device, a link
// or one of the run's own inputs.

#include <cstdint>
#include <string>
#include <vector>

namespace orvel::tools
{

/** Opens path for reading when it is a regular file (links followed); a
    FIFO or device is refused without waiting for a writer. Returns the
    descriptor (the caller closes it) and its size, or -1 with the reason,
    e.g. "is a FIFO, not a regular file". */
int openRegularFile (const std::string& path, int64_t& size, std::string& why);

/** The whole regular file at path, refusing one larger than limit bytes. */
bool readRegularFile (const std::string& path, int64_t limit, std::string& bytes, std::string& why);

/** At most count bytes from the start of the regular file at path. */
bool readFileHead (const std::string& path, size_t count, std::string& bytes, std::string& why);

/** The outputs of one run and the files it reads. An output may only
    replace a regular file (or be a new one): never a link, folder, FIFO or
    device, never one of the inputs, never another output. */
class OutputGuard
{
public:
    /** what names the file in messages, e.g. "the instrument". */
    void addInput (const std::string& path, const std::string& what);
    void addOutput (const std::string& path, const std::string& what);

    struct Refusal
    {
        std::string path;   // the output as given
        std::string reason; // e.g. "it is a folder"
    };

    /** The first output that must not be written, or an empty path when all
        may be. The file system is looked at anew on each call, so it also
        serves just before an output is moved into place. */
    Refusal check() const;

private:
    struct Named
    {
        std::string path;
        std::string what;
    };

    std::vector<Named> inputs, outputs;
};

} // namespace orvel::tools
