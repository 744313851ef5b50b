/*
 * Checks a text against the strict grammar of JSON and describes the first problem with its line
 * and column, without building a value. A Checker decodes the text into an array of characters and
 * walks it once with a shared position. The parsing methods call each other by recursion: each
 * starts on the first character of its piece and leaves the position just behind the last. A
 * problem is thrown as a Refused from any depth and turned into a message in check(). An empty
 * result means that nothing was found.
 */
#include "QrxStrictJson.h"

#include <cstring>
#include <set>
#include <vector>

namespace orvel::qrx
{

namespace
{
// Beyond this a manifest is refused before it gets here; the bound keeps the
// recursion finite on any input.
constexpr int maxDepth = 256;

// Carries the index and not the line and column, which are worked out only once, when the message
// is made.
struct Refused
{
    size_t at;
    juce::String reason;
};

class Checker
{
public:
    explicit Checker (const juce::String& text)
    {
        // Decoding up front gives each character a fixed index, so the methods can look ahead and
        // where() can count from the start. The loop ends at the terminating null, so no stored
        // character is 0.
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            chars.push_back (p.getAndAdvance());

        // A byte order mark at the very start is skipped, since it is not a blank in JSON and
        // value() would refuse it.
        if (! chars.empty() && chars.front() == 0xFEFF)
            pos = 1;
    }

    // Call it once per Checker, as the position is not set back. An empty text is refused by
    // value(), because JSON needs exactly one value at the root.
    juce::String check()
    {
        try
        {
            blanks();
            value (0);
            blanks();

            if (pos < chars.size())
                refuse ("more text after the value");
        }
        catch (const Refused& r)
        {
            return where (r.at) + ": " + r.reason;
        }

        return {};
    }

private:
    // The 0 given at the end matches no character of the grammar, so callers can compare without
    // testing for the end first. No real character is 0, so shown() can read it as the end of the
    // text.
    juce::juce_wchar peek() const { return pos < chars.size() ? chars[pos] : 0; }
    bool atEnd() const { return pos >= chars.size(); }

    [[noreturn]] void refuse (const juce::String& reason) const { throw Refused { pos, reason }; }

    juce::String where (size_t at) const
    {
        int line = 1, column = 1;

        for (size_t i = 0; i < at && i < chars.size(); ++i)
        {
            if (chars[i] == '\n')
            {
                ++line;
                column = 1;
            }
            else
                ++column;
        }

        return "line " + juce::String (line) + ", column " + juce::String (column);
    }

    static juce::String shown (juce::juce_wchar c)
    {
        if (c == 0)
            return "the end of the text";

        if (c < 0x20)
            return "a control character";

        return "'" + juce::String::charToString (c) + "'";
    }

    void blanks()
    {
        while (! atEnd())
        {
            const auto c = peek();

            // These four are the only blanks JSON knows, so a no-break space is refused by
            // whichever method meets it.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                ++pos;
            else if (c == '/' && pos + 1 < chars.size() && (chars[pos + 1] == '/' || chars[pos + 1] == '*'))
                refuse ("comments are not allowed in JSON");
            else
                return;
        }
    }

    void value (int depth)
    {
        // The root has depth 0 and each object or array adds 1: in [[1]] the number has depth 2.
        // Without this bound a long run of opening brackets could exhaust the stack.
        if (depth > maxDepth)
            refuse ("nested too deep");

        const auto c = peek();

        if (c == '{')
            object (depth);
        else if (c == '[')
            array (depth);
        else if (c == '"')
            string();
        else if (c == '-' || (c >= '0' && c <= '9'))
            number();
        else if (c == '\'')
            refuse ("strings take double quotes, not single quotes");
        else if (! word ("true") && ! word ("false") && ! word ("null"))
            refuse ("expected a value, found " + shown (c));
    }

    // Moves on only after a full match. It does not look at what follows: in "trueish" the first
    // four letters are taken, and the caller then refuses the i.
    bool word (const char* w)
    {
        const auto length = std::strlen (w);

        for (size_t i = 0; i < length; ++i)
            if (pos + i >= chars.size() || chars[pos + i] != (juce::juce_wchar) w[i])
                return false;

        pos += length;
        return true;
    }

    void object (int depth)
    {
        ++pos;
        blanks();

        if (peek() == '}')
        {
            ++pos;
            return;
        }

        // Made anew for each object, so a nested object may use a name of the outer one again. The
        // comparison minds case, so "gain" and "Gain" are two names.
        std::set<juce::String> names;

        for (;;)
        {
            blanks();

            if (peek() == '\'')
                refuse ("names take double quotes, not single quotes");

            // An empty object has returned above, so a closing brace seen here can only follow a
            // comma.
            if (peek() != '"')
                refuse (peek() == '}' ? juce::String ("a trailing comma before '}'")
                                      : "expected a name in double quotes, found " + shown (peek()));

            // Kept because string() moves past the name, while a repeated name is to be reported
            // at its opening quote. That is also why the throw below does not go through refuse().
            const auto nameAt = pos;
            const auto name = string();

            if (! names.insert (name).second)
                throw Refused { nameAt, "\"" + name + "\" is given twice in this object" };

            blanks();

            if (peek() != ':')
                refuse ("expected ':' after the name, found " + shown (peek()));

            ++pos;
            blanks();
            value (depth + 1);
            blanks();

            if (peek() == ',')
            {
                ++pos;
                continue;
            }

            if (peek() == '}')
            {
                ++pos;
                return;
            }

            refuse ("expected ',' or '}', found " + shown (peek()));
        }
    }

    void array (int depth)
    {
        ++pos;
        blanks();

        if (peek() == ']')
        {
            ++pos;
            return;
        }

        for (;;)
        {
            blanks();

            // As in object(), the empty array is already dealt with, so this bracket must follow a
            // comma.
            if (peek() == ']')
                refuse ("a trailing comma before ']'");

            value (depth + 1);
            blanks();

            if (peek() == ',')
            {
                ++pos;
                continue;
            }

            if (peek() == ']')
            {
                ++pos;
                return;
            }

            refuse ("expected ',' or ']', found " + shown (peek()));
        }
    }

    // Expects the position on the opening quote. Escapes are kept as written and not decoded, so
    // the result serves to compare and show names, not as the string's value.
    juce::String string()
    {
        ++pos;
        juce::String text;

        for (;;)
        {
            if (atEnd())
                refuse ("a string is not closed");

            const auto c = chars[pos];

            if (c == '"')
            {
                ++pos;
                return text;
            }

            // Line breaks fall under this too, so a missing closing quote is usually reported on
            // its own line and not at the end of the text.
            if (c < 0x20)
                refuse ("a control character inside a string (write \\n, \\t...)");

            if (c == '\\')
            {
                ++pos;
                const auto e = peek();

                if (e == 'u')
                {
                    // Looks ahead without moving, so a refusal points at the u of the escape.
                    for (int i = 1; i <= 4; ++i)
                        if (pos + (size_t) i >= chars.size()
                            || juce::CharacterFunctions::getHexDigitValue (chars[pos + (size_t) i]) < 0)
                            refuse ("\\u takes four hex digits");

                    // One for the u and four for the digits.
                    pos += 5;
                    text << "\\u";
                    continue;
                }

                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    refuse ("unknown escape \\" + juce::String::charToString (e));

                text << '\\' << juce::String::charToString (e);
                ++pos;
                continue;
            }

            text << juce::String::charToString (c);
            ++pos;
        }
    }

    // Takes at least one digit, which is what refuses "-", "1." and "1e" when nothing more
    // follows.
    void digits()
    {
        if (! (peek() >= '0' && peek() <= '9'))
            refuse ("expected a digit, found " + shown (peek()));

        while (peek() >= '0' && peek() <= '9')
            ++pos;
    }

    // Checks the form only, not the range. In -0.5e+3 the minus and the 0 are taken, the point
    // needs the 5 behind it, and the e takes its sign and the 3.
    void number()
    {
        if (peek() == '-')
            ++pos;

        // A leading 0 must stand alone: 0 and 0.5 pass, 01 is refused.
        if (peek() == '0')
        {
            ++pos;

            if (peek() >= '0' && peek() <= '9')
                refuse ("numbers do not start with 0");
        }
        else
            digits();

        if (peek() == '.')
        {
            ++pos;
            digits();
        }

        if (peek() == 'e' || peek() == 'E')
        {
            ++pos;

            if (peek() == '+' || peek() == '-')
                ++pos;

            digits();
        }
    }

    std::vector<juce::juce_wchar> chars;
    size_t pos = 0;
};
} // namespace

juce::String strictJsonProblem (const juce::String& text)
{
    return Checker (text).check();
}

} // namespace orvel::qrx
