#include "RenderBatch.h"

#include "RenderProgress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The running children, for the signal handler: a signal sent to this
// process alone (SIGTERM from a script) reaches every run, so each removes
// its unfinished file. A terminal's Ctrl-C reaches them anyway.
constexpr int maxParallel = 1024;
volatile pid_t runningPids[maxParallel] = {};

void forwardAndStop (int signalNumber)
{
    for (auto& pid : runningPids)
        if (pid > 0)
            ::kill (pid, signalNumber);

    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

/** A file without a name that takes a child's output; it goes away when closed. */
FILE* makeCapture()
{
    FILE* file = std::tmpfile();

    if (file != nullptr)
        ::fcntl (::fileno (file), F_SETFD, FD_CLOEXEC); // not inherited by the other runs

    return file;
}

std::string readCapture (FILE* file)
{
    std::string text;

    if (file == nullptr)
        return text;

    std::rewind (file);
    char buffer[4096];

    // A run prints one line; anything far longer is not worth keeping.
    for (size_t got; text.size() < 65536 && (got = std::fread (buffer, 1, sizeof (buffer), file)) > 0;)
        text.append (buffer, got);

    std::fclose (file);
    return text;
}

pid_t spawn (const juce::StringArray& command, FILE* out, FILE* err)
{
    std::vector<std::string> arguments;

    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ::fileno (out), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, ::fileno (err), STDERR_FILENO);

    pid_t pid = -1;
    const int error = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (error != 0)
        errno = error;

    return error == 0 ? pid : -1;
}

juce::String firstLine (const std::string& text)
{
    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (text.c_str())))
        if (line.trim().isNotEmpty())
            return line.trim();

    return {};
}

/** Why a run failed, in one line: what it said, else how it ended. */
juce::String failureReason (int status, const std::string& err)
{
    auto reason = firstLine (err);

    if (reason.startsWith ("orvel-render: "))
        reason = reason.fromFirstOccurrenceOf ("orvel-render: ", false, false);

    if (reason.isNotEmpty())
        return reason;

    if (WIFSIGNALED (status))
        return "ended by signal " + juce::String (WTERMSIG (status)) + " ("
            + juce::String (::strsignal (WTERMSIG (status))) + ")";

    return "failed with exit status " + juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : -1);
}

void rememberPid (pid_t pid, pid_t replacing)
{
    for (auto& slot : runningPids)
        if (slot == replacing)
        {
            slot = pid;
            return;
        }
}
} // namespace

int RenderBatch::run (const std::vector<Job>& jobs, int parallel, int failedBefore)
{
    parallel = std::clamp (parallel, 1, std::max (1, std::min (maxParallel, (int) jobs.size())));

    struct Running
    {
        size_t index;
        FILE* out;
        FILE* err;
    };

    std::map<pid_t, Running> running;
    size_t next = 0, done = 0;
    int failed = failedBefore, rendered = 0;
    double audioSeconds = 0.0;
    const double started = juce::Time::getMillisecondCounterHiRes();
    RenderProgress progress;

    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, forwardAndStop);

    const auto fail = [&] (const Job& job, const juce::String& reason)
    {
        progress.clear();
        std::cerr << "orvel-render: " << job.shown << ": " << reason << std::endl;
        ++failed;
    };

    while (next < jobs.size() || ! running.empty())
    {
        while (next < jobs.size() && (int) running.size() < parallel)
        {
            const auto& job = jobs[next++];
            FILE* out = makeCapture();
            FILE* err = makeCapture();
            const pid_t pid = out != nullptr && err != nullptr ? spawn (job.command, out, err) : -1;

            if (pid <= 0)
            {
                readCapture (out);
                readCapture (err);
                fail (job, "cannot start a render: " + juce::String (std::strerror (errno)));
                ++done;
                continue;
            }

            rememberPid (pid, 0);
            running[pid] = { next - 1, out, err };
        }

        progress.show ("orvel-render: " + juce::String (done) + " of " + juce::String ((int) jobs.size())
                + " files done, " + juce::String ((int) running.size()) + " rendering",
            true);

        if (running.empty())
            continue;

        int status = 0;
        const pid_t pid = ::waitpid (-1, &status, 0);

        if (pid < 0)
        {
            if (errno == EINTR)
                continue;

            break; // no children left: nothing more will end
        }

        const auto found = running.find (pid);

        if (found == running.end())
            continue;

        rememberPid (0, pid);
        const auto [index, outFile, errFile] = found->second;
        running.erase (found);
        const auto out = readCapture (outFile);
        const auto err = readCapture (errFile);
        const auto& job = jobs[index];
        ++done;

        const auto summary = firstLine (out);
        double seconds = 0.0;

        if (WIFEXITED (status) && WEXITSTATUS (status) == 0
            && std::sscanf (summary.toRawUTF8(), "rendered %lf s", &seconds) == 1)
        {
            progress.clear();
            std::cout << job.shown << ": " << summary << std::endl;
            audioSeconds += seconds;
            ++rendered;
        }
        else
        {
            fail (job, failureReason (status, err));
        }
    }

    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, SIG_DFL);

    progress.clear();
    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    std::cout << juce::String::formatted ("total: %d files, %d rendered, %d failed, %.3f s of audio in %.3f s, "
                                          "%.1fx realtime",
        (int) jobs.size() + failedBefore, rendered, failed, audioSeconds, wallSeconds,
        wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0)
              << std::endl;
    return failed;
}
