#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvel
{

/** An SFZ instrument as text: its regions, each with the opcodes it
    inherits from <global>, <master> and <group> and its own (later ones
    win), after #define and #include.

    SFZ files come from strangers: reading is bounded in bytes, include
    depth and regions, only regular files are opened, and anything broken
    fails with the file, line and reason.

    Threads: whichever thread reads (the loader, a tool); no shared state. */
class MSfzFile
{
public:
    /** Bytes of SFZ text read at most, over the file and its includes. */
    static constexpr int64_t maxSourceBytes = 16 << 20;
    static constexpr int maxIncludeDepth = 16;
    static constexpr size_t maxRegions = 65536;
    static constexpr size_t maxDefines = 4096;

    struct Opcode
    {
        std::string value;
        std::string file; // where it was written
        int line = 0;
    };

    struct Region
    {
        std::map<std::string, Opcode> opcodes;
        std::string file;
        int line = 0;
        std::string defaultPath; // the <control> default_path in effect
        int noteOffset = 0;      // <control> note_offset + 12 × octave_offset

        const Opcode* find (const std::string& name) const
        {
            const auto found = opcodes.find (name);
            return found == opcodes.end() ? nullptr : &found->second;
        }
    };

    /** Reads path and its includes; false with "file:line: reason" in error. */
    bool read (const std::string& path, std::string& error);

    /** Reads SFZ text as if it were the file at path (includes are read from
        path's folder). */
    bool parse (const std::string& text, const std::string& path, std::string& error);

    std::vector<Region> regions;

    /** Headers with no meaning here (<curve>, <effect>, <midi>...) and how
        often each occurred. */
    std::map<std::string, int> ignoredHeaders;

    /** The folder of the top file: sample paths and includes are taken from it. */
    std::string folder;

    /** A key as SFZ writes it: a MIDI number or a note name ("c4" is 60,
        "f#2", "eb-1"); false when it is neither. */
    static bool parseKey (const std::string& text, int& key);

private:
    struct Reader;
};

} // namespace orvel
