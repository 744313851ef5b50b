/*
 * Turns SFZ text into a flat list of regions with their inherited opcodes already merged in. The
 * two entry points clear the last result, set the folder and hand the text to a Reader made for
 * that one call. The Reader goes line by line: comments are stripped, then a directive is obeyed,
 * or defines are expanded and the line is split into headers and opcodes. An include re-enters the
 * same Reader in mid-text, so the current header, the defines and the byte budget carry across
 * files. A region is stored only when the next header or the end of the top text closes it.
 */
#include "MSfzFile.h"

#include "MFileStream.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace orvel
{

namespace
{
// '$' counts as a name character so that one scan serves both opcode names and the $NAME of a
// #define. The cast keeps bytes above 127 from reaching isalnum as negative values, which it does
// not accept.
bool isNameChar (char c) noexcept
{
    return std::isalnum ((unsigned char) c) != 0 || c == '_' || c == '$';
}

bool isSpace (char c) noexcept
{
    // No '\n' here, since lines are already split at it. '\r' is included so that the line ends of
    // CRLF files are trimmed away.
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string trim (const std::string& text)
{
    size_t begin = 0, end = text.size();

    while (begin < end && isSpace (text[begin]))
        ++begin;
    while (end > begin && isSpace (text[end - 1]))
        --end;

    return text.substr (begin, end - begin);
}

// "kit.sfz" gives ".", "/kit.sfz" gives "/" and "/a/kit.sfz" gives "/a", so the result is never
// empty and a "/" with a name can be appended to it.
std::string folderOf (const std::string& path)
{
    const auto cut = path.find_last_of ('/');
    return cut == std::string::npos ? std::string (".") : (cut == 0 ? std::string ("/") : path.substr (0, cut));
}

std::string shownName (const std::string& path)
{
    const auto cut = path.find_last_of ('/');
    return cut == std::string::npos ? path : path.substr (cut + 1);
}

std::string lower (std::string text)
{
    std::transform (text.begin(), text.end(), text.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    return text;
}
} // namespace

struct MSfzFile::Reader
{
    enum class Level
    {
        // The state before the first header, in which an opcode is an error.
        none,
        control,
        global,
        master,
        group,
        region,
        // A header not known here: its opcodes are read and dropped, so they cannot land in the
        // group or region before it.
        other
    };

    MSfzFile& target;
    std::string& error;
    // One budget for the whole reading, lowered by each file as it is read; a file included twice
    // is charged twice.
    int64_t bytesLeft = maxSourceBytes;
    std::vector<std::string> includeStack; // for cycles
    // Kept until the reading ends: a name defined in an included file also holds in the including
    // file from there on.
    std::vector<std::pair<std::string, std::string>> defines;

    Level level = Level::none;
    std::map<std::string, Opcode> global, master, group, region;
    // True from a <region> header until finishRegion stores the region; the maps alone cannot
    // tell, as a region may have no opcodes.
    bool inRegion = false;
    std::string regionFile;
    int regionLine = 0;
    std::string defaultPath;
    int noteOffset = 0, octaveOffset = 0;

    Reader (MSfzFile& file, std::string& errorText)
        : target (file)
        , error (errorText)
    {
    }

    bool fail (const std::string& file, int line, const std::string& why)
    {
        error = shownName (file) + ":" + std::to_string (line) + ": " + why;
        return false;
    }

    bool readFile (const std::string& path, const std::string& fromFile, int fromLine)
    {
        // The stack holds the files still open, the top one included, so the top file and 16
        // levels of includes below it pass and a further level fails.
        if (includeStack.size() > (size_t) maxIncludeDepth)
            return fail (
                fromFile, fromLine, "includes nest deeper than " + std::to_string (maxIncludeDepth) + " files");

        // Only files still being read are on the stack, so including one file twice in a row is
        // allowed. Paths are compared as text; a loop that spells its paths differently is ended
        // by the depth limit above.
        if (std::find (includeStack.begin(), includeStack.end(), path) != includeStack.end())
            return fail (fromFile, fromLine, "\"" + shownName (path) + "\" includes itself");

        MFileStream file;

        if (! file.openForReading (path))
        {
            if (fromLine == 0)
            {
                error = "\"" + path + "\" cannot be opened as a regular file";
                return false;
            }

            return fail (fromFile, fromLine, "the included file \"" + path + "\" cannot be opened as a regular file");
        }

        // Checked before the buffer is made, so an oversized file costs no memory.
        if (file.size() > bytesLeft)
            return fail (fromLine == 0 ? path : fromFile, fromLine,
                "the instrument's text is larger than " + std::to_string (maxSourceBytes >> 20) + " MB");

        std::string text ((size_t) file.size(), '\0');

        if (file.read (text.data(), text.size()) != text.size())
            return fail (path, 0, "the file cannot be read");

        bytesLeft -= file.size();
        return readText (text, path);
    }

    bool readText (const std::string& text, const std::string& path)
    {
        if (text.find ('\0') != std::string::npos)
            return fail (path, 1 + (int) std::count (text.begin(), text.begin() + (long) text.find ('\0'), '\n'),
                "holds a zero byte: not an SFZ text file");

        includeStack.push_back (path);
        // Local to this text: a block comment may span lines but ends with its file, and an
        // included file starts outside any comment.
        bool inComment = false;
        int lineNumber = 0;
        size_t at = 0;

        while (at <= text.size())
        {
            const auto end = std::min (text.find ('\n', at), text.size());
            std::string line = text.substr (at, end - at);
            at = end + 1;
            ++lineNumber;

            line = stripComments (line, inComment);

            if (! readLine (line, path, lineNumber))
                return false;

            // Without this break, text lacking a final newline would still stop, as at is then
            // past the end; text ending in one gives a last empty line, which is harmless.
            if (end == text.size())
                break;
        }

        includeStack.pop_back();
        return true;
    }

    // Removes comments from one line, with inComment carrying an open block comment to the next.
    // Quotes and values get no exemption: "sample=a//b.wav" keeps only "sample=a".
    static std::string stripComments (const std::string& line, bool& inComment)
    {
        std::string kept;

        for (size_t i = 0; i < line.size(); ++i)
        {
            if (inComment)
            {
                if (line.compare (i, 2, "*/") == 0)
                {
                    inComment = false;
                    ++i;
                    kept.push_back (' ');
                }
                continue;
            }

            if (line.compare (i, 2, "/*") == 0)
            {
                inComment = true;
                ++i;
                continue;
            }

            if (line.compare (i, 2, "//") == 0)
                break;

            kept.push_back (line[i]);
        }

        return kept;
    }

    // Replaces defines wherever they start, even inside a longer word. With $K as 1 and $KEY as
    // 60, "$KEYS" becomes "60S". A '$' that matches no define stays as it is.
    std::string expand (const std::string& line) const
    {
        if (line.find ('$') == std::string::npos || defines.empty())
            return line;

        // One pass, longest name first: a value is never expanded again, so
        // defines cannot grow the text without bound.
        std::string result;

        for (size_t i = 0; i < line.size();)
        {
            if (line[i] == '$')
            {
                const std::pair<std::string, std::string>* best = nullptr;

                for (const auto& define : defines)
                    if (line.compare (i, define.first.size(), define.first) == 0
                        && (best == nullptr || define.first.size() > best->first.size()))
                        best = &define;

                if (best != nullptr)
                {
                    result += best->second;
                    i += best->first.size();
                    continue;
                }
            }

            result.push_back (line[i++]);
        }

        return result;
    }

    bool readLine (const std::string& raw, const std::string& path, int lineNumber)
    {
        // Directives are looked for before expansion, or a second #define of a name would have
        // that name replaced by its old value. They count only at the start of a line.
        const std::string directive = trim (raw);

        if (directive.rfind ("#define", 0) == 0)
            return readDefine (directive.substr (7), path, lineNumber);

        if (directive.rfind ("#include", 0) == 0)
            return readInclude (directive.substr (8), path, lineNumber);

        const std::string line = expand (raw);
        size_t i = 0;

        while (i < line.size())
        {
            if (isSpace (line[i]))
            {
                ++i;
                continue;
            }

            if (line[i] == '<')
            {
                const auto close = line.find ('>', i);

                if (close == std::string::npos)
                    return fail (path, lineNumber, "a header is not closed with '>'");

                if (! startHeader (lower (trim (line.substr (i + 1, close - i - 1))), path, lineNumber))
                    return false;

                i = close + 1;
                continue;
            }

            size_t nameEnd = i;

            while (nameEnd < line.size() && isNameChar (line[nameEnd]))
                ++nameEnd;

            if (nameEnd == i || nameEnd >= line.size() || line[nameEnd] != '=')
                return fail (path, lineNumber,
                    "expected an opcode (name=value) or a header, found \"" + trim (line.substr (i, 40)) + "\"");

            const std::string name = line.substr (i, nameEnd - i);
            const size_t valueStart = nameEnd + 1;
            const size_t valueEnd = valueEndAt (line, valueStart);
            const std::string value = trim (line.substr (valueStart, valueEnd - valueStart));

            if (! addOpcode (name, value, path, lineNumber))
                return false;

            i = valueEnd;
        }

        // Reaching the end closes nothing: the header stays open and opcodes on the next line
        // still belong to it.
        return true;
    }

    /** A value runs to the next header, the next "name=" after a space or
        the end of the line: sample paths may hold spaces. */
    static size_t valueEndAt (const std::string& line, size_t from)
    {
        // In "sample=Grand Piano.wav key=60" the space before "Piano" does not end the value, as
        // '.' follows the name, but the space before "key" does, as '=' follows. A '<' with no '>'
        // after it is part of the value.
        for (size_t i = from; i < line.size(); ++i)
        {
            if (line[i] == '<' && line.find ('>', i) != std::string::npos)
                return i;

            if (isSpace (line[i]))
            {
                size_t j = i;

                while (j < line.size() && isSpace (line[j]))
                    ++j;

                size_t k = j;

                while (k < line.size() && isNameChar (line[k]))
                    ++k;

                if (k > j && k < line.size() && line[k] == '=')
                    return i;
            }
        }

        return line.size();
    }

    bool readDefine (const std::string& rest, const std::string& path, int lineNumber)
    {
        const std::string text = trim (rest);
        size_t nameEnd = 0;

        while (nameEnd < text.size() && isNameChar (text[nameEnd]))
            ++nameEnd;

        // At least two characters: the '$' and one more. This also keeps every stored name
        // non-empty, so expand moves forward on each match.
        if (nameEnd < 2 || text[0] != '$')
            return fail (path, lineNumber, "#define needs a $NAME and a value");

        const std::string name = text.substr (0, nameEnd);
        const std::string value = trim (text.substr (nameEnd));

        for (auto& define : defines)
            if (define.first == name)
            {
                // A redefinition affects only lines read later, since each line is expanded as it
                // is read, and it does not count towards the limit.
                define.second = value;
                return true;
            }

        if (defines.size() >= maxDefines)
            return fail (path, lineNumber, "more than " + std::to_string (maxDefines) + " #define names");

        defines.emplace_back (name, value);
        return true;
    }

    bool readInclude (const std::string& rest, const std::string& path, int lineNumber)
    {
        // Expanded here because readLine passes directives on raw; a define may therefore supply
        // part of the file name.
        const std::string text = trim (expand (rest));

        if (text.size() < 2 || text.front() != '"' || text.find ('"', 1) == std::string::npos)
            return fail (path, lineNumber, "#include needs a file name in double quotes");

        std::string name = text.substr (1, text.find ('"', 1) - 1);
        std::replace (name.begin(), name.end(), '\\', '/');

        if (name.empty())
            return fail (path, lineNumber, "#include names no file");

        // Includes are named from the top file's folder, as sample paths are.
        const std::string included = name[0] == '/' ? name : target.folder + "/" + name;
        return readFile (included, path, lineNumber);
    }

    bool startHeader (const std::string& header, const std::string& path, int lineNumber)
    {
        // Must come before the maps below are cleared: the open region still has to inherit from
        // them. It also fixes the default path and offsets before a following <control> can change
        // them.
        if (! finishRegion())
            return fail (path, lineNumber, "more than " + std::to_string (maxRegions) + " regions");

        if (header == "control")
        {
            level = Level::control;
        }
        else if (header == "global")
        {
            level = Level::global;
            global.clear();
            master.clear();
            group.clear();
        }
        else if (header == "master")
        {
            level = Level::master;
            master.clear();
            group.clear();
        }
        else if (header == "group")
        {
            level = Level::group;
            group.clear();
        }
        else if (header == "region")
        {
            level = Level::region;
            region.clear();
            inRegion = true;
            regionFile = path;
            regionLine = lineNumber;
        }
        else
        {
            level = Level::other;
            // Cut to 32 characters so that a long header cannot make a huge key.
            ++target.ignoredHeaders["<" + header.substr (0, 32) + ">"];
        }

        return true;
    }

    bool addOpcode (const std::string& name, const std::string& value, const std::string& path, int lineNumber)
    {
        Opcode opcode { value, path, lineNumber };

        switch (level)
        {
            case Level::control:
                // A later <control> changes just the settings it names; the others stay in effect.
                if (name == "default_path")
                {
                    defaultPath = value;
                    std::replace (defaultPath.begin(), defaultPath.end(), '\\', '/');
                }
                else if (name == "note_offset")
                    noteOffset = std::clamp (std::atoi (value.c_str()), -127, 127);
                else if (name == "octave_offset")
                    octaveOffset = std::clamp (std::atoi (value.c_str()), -10, 10);
                else
                    ++target.ignoredHeaders["<control> " + name.substr (0, 32)];
                // Control opcodes without a use here are counted in ignoredHeaders as well, under
                // "<control> name".
                return true;

            case Level::global:
                global[name] = opcode;
                return true;
            case Level::master:
                master[name] = opcode;
                return true;
            case Level::group:
                group[name] = opcode;
                return true;
            case Level::region:
                region[name] = opcode;
                return true;
            case Level::other:
                return true;
            case Level::none:
                break;
        }

        return fail (path, lineNumber, "opcode \"" + name + "\" comes before any header");
    }

    bool finishRegion()
    {
        if (! inRegion)
            return true;

        inRegion = false;

        if (target.regions.size() >= maxRegions)
            return false;

        Region made;
        made.file = regionFile;
        made.line = regionLine;
        made.defaultPath = defaultPath;
        // For example, note_offset=2 with octave_offset=-1 gives 2 - 12 = -10.
        made.noteOffset = noteOffset + 12 * octaveOffset;

        // From the widest level to the narrowest, each overwriting the last: volume=-6 in <global>
        // and volume=0 in <region> leave 0. Each opcode keeps the file and line it was written at.
        for (const auto* inherited : { &global, &master, &group, &region })
            for (const auto& [name, opcode] : *inherited)
                made.opcodes[name] = opcode;

        target.regions.push_back (std::move (made));
        return true;
    }
};

// On failure, regions finished before the error remain in the list, so the result counts only when
// this returns true.
bool MSfzFile::read (const std::string& path, std::string& error)
{
    regions.clear();
    ignoredHeaders.clear();
    folder = folderOf (path);
    Reader reader (*this, error);

    if (! reader.readFile (path, path, 0))
        return false;

    if (! reader.finishRegion())
        return reader.fail (path, 0, "more than " + std::to_string (maxRegions) + " regions");

    return true;
}

bool MSfzFile::parse (const std::string& text, const std::string& path, std::string& error)
{
    regions.clear();
    ignoredHeaders.clear();
    folder = folderOf (path);
    Reader reader (*this, error);

    if ((int64_t) text.size() > maxSourceBytes)
        return reader.fail (
            path, 0, "the instrument's text is larger than " + std::to_string (maxSourceBytes >> 20) + " MB");

    // Charged here because readText does not count bytes; the includes get what is left.
    reader.bytesLeft -= (int64_t) text.size();

    if (! reader.readText (text, path))
        return false;

    if (! reader.finishRegion())
        return reader.fail (path, 0, "more than " + std::to_string (maxRegions) + " regions");

    return true;
}

// Accepts either case and leaves key untouched on failure. The result is not held to 0..127: "-1"
// gives -1 and "200" gives 200.
bool MSfzFile::parseKey (const std::string& text, int& key)
{
    const std::string t = lower (trim (text));

    if (t.empty())
        return false;

    size_t i = 0;
    int semitone;

    if (t[0] >= 'a' && t[0] <= 'g')
    {
        static constexpr int steps[] = { 9, 11, 0, 2, 4, 5, 7 }; // a b c d e f g
        semitone = steps[t[0] - 'a'];
        i = 1;

        if (i < t.size() && t[i] == '#')
        {
            ++semitone;
            ++i;
        }
        else if (i < t.size() && t[i] == 'b')
        {
            // A 'b' after the letter is a flat, even after the note b: "bb3" is 11 - 1 = 10, then
            // (3 + 1) * 12 + 10 = 58.
            --semitone;
            ++i;
        }
    }
    else
    {
        semitone = 0;
    }

    const bool named = i > 0;
    const bool negative = i < t.size() && t[i] == '-';
    size_t digits = negative ? i + 1 : i;

    // A letter without an octave fails here. At most four digits are taken, which keeps the
    // arithmetic below far from overflow.
    if (digits >= t.size() || t.size() - digits > 4)
        return false;

    int number = 0;

    for (size_t d = digits; d < t.size(); ++d)
    {
        if (! std::isdigit ((unsigned char) t[d]))
            return false;

        number = number * 10 + (t[d] - '0');
    }

    if (negative)
        number = -number;

    // Octave -1 starts at key 0: "f#2" is (2 + 1) * 12 + 6 = 42 and "eb-1" is 0 * 12 + 3 = 3.
    key = named ? (number + 1) * 12 + semitone : number;
    return true;
}

} // namespace orvel
