#pragma once

// Runs the built command-line tools as a user does and makes the demo
// instrument they play, in a fresh temporary folder per test.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace orvel::test
{

/** Prefixed to a tool's command line: a hang ends with status 124 (or 137). */
constexpr const char* hangLimit = "timeout --kill-after=10 300 ";

struct ToolResult
{
    int exitCode = -1;
    std::string out;
    std::vector<std::string> errLines;
};

inline std::string shellQuoted (const juce::String& text)
{
    return "'" + text.replace ("'", "'\\''").toStdString() + "'";
}

/** Runs tool with the (already quoted) arguments, in folder when one is
    given; its output goes through files in scratch. A run that hangs is
    killed after minutes, so that the test fails instead of CI hanging. */
inline ToolResult runTool (
    const char* tool, const std::string& arguments, const juce::File& scratch, const juce::File& folder = {})
{
    const auto outFile = scratch.getChildFile ("stdout.txt");
    const auto errFile = scratch.getChildFile ("stderr.txt");
    const std::string cd
        = folder == juce::File() ? std::string() : "cd " + shellQuoted (folder.getFullPathName()) + " && ";
    const std::string command = cd + hangLimit + shellQuoted (tool) + " " + arguments + " > "
        + shellQuoted (outFile.getFullPathName()) + " 2> " + shellQuoted (errFile.getFullPathName());

    ToolResult result;
    const int status = std::system (command.c_str());
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.out = outFile.loadFileAsString().toStdString();

    for (const auto& line : juce::StringArray::fromLines (errFile.loadFileAsString().trimEnd()))
        if (line.isNotEmpty())
            result.errLines.push_back (line.toStdString());

    return result;
}

/** A temporary folder that the test's files live in, removed afterwards. */
class ScratchFolder
{
public:
    ScratchFolder()
        : root (juce::File::createTempFile ("orvel-tool-test"))
    {
        root.createDirectory();
    }

    ~ScratchFolder() { root.deleteRecursively(); }

    ScratchFolder (const ScratchFolder&) = delete;
    ScratchFolder& operator= (const ScratchFolder&) = delete;

    juce::File file (const juce::String& name) const { return root.getChildFile (name); }

    /** Runs tool with the (already quoted) arguments; see runTool. */
    ToolResult run (const char* tool, const std::string& arguments) const { return runTool (tool, arguments, root); }

#ifdef ORVEL_MAKE_DEMO_TOOL
    /** The demo instrument and piece, written by orvel-make-demo. */
    juce::File makeDemo() const
    {
        const auto folder = file ("demo");
        const auto result = run (ORVEL_MAKE_DEMO_TOOL, shellQuoted (folder.getFullPathName()));
        EXPECT_EQ (result.exitCode, 0) << (result.errLines.empty() ? "" : result.errLines.front());
        return folder;
    }
#endif

private:
    juce::File root;
};

} // namespace orvel::test
