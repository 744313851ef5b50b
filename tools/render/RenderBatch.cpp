/*
 * Renders a list of jobs in parallel by handing them to a pool of child processes and collecting
 * one answer line for each. Finished outputs are skipped first; the remaining job indices form a
 * queue from which idle workers are fed through their stdin, and poll() wakes the loop when an
 * answer or the end of a pipe arrives on their stdout. A worker is reused for job after job until
 * the queue is empty, and one that dies costs only the job it held. Worker pids are also kept in a
 * global table, because a signal handler can reach nothing local to the run.
 */
#include "RenderBatch.h"

#include "RenderProgress.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The running workers, for the signal handler: a signal sent to this process
// alone (SIGTERM from a batch system) reaches every worker, so each removes
// its unfinished file. A terminal's Ctrl-C reaches them anyway.
constexpr int maxParallel = 1024;
// Zero marks a free slot. The run caps its workers at maxParallel, so a new pid finds room.
// Volatile, since the handler can interrupt the code that writes it.
volatile pid_t runningPids[maxParallel] = {};

void forwardAndStop (int signalNumber)
{
    // Only positive pids may be signalled: kill() with 0 would hit this process's own group.
    for (auto& pid : runningPids)
        if (pid > 0)
            ::kill (pid, signalNumber);

    // With the default action back in place, raising the signal again ends this process by that
    // same signal, so its parent sees the true cause rather than an ordinary exit.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

// Adds, removes or swaps a pid by overwriting the first slot that holds `replacing`: (pid, 0)
// takes a free slot, (0, pid) frees it again.
void rememberPid (pid_t pid, pid_t replacing)
{
    for (auto& slot : runningPids)
        if (slot == replacing)
        {
            slot = pid;
            return;
        }
}

// One child process and the pipe ends kept on this side. It has no destructor and is copied
// freely, so the descriptors and the process are released only through endWorker().
struct Worker
{
    pid_t pid = -1;
    int toWorker = -1;   // its stdin
    int fromWorker = -1; // its stdout
    // Output read so far that does not yet form a whole line.
    std::string received;
    // An index into the job list, not into the queue.
    int job = -1; // the job it renders; -1: idle
};

/** Starts a worker with pipes to its stdin and from its stdout; its stderr
    goes nowhere (what fails comes back in its answer). */
bool startWorker (const juce::StringArray& command, Worker& worker)
{
    int in[2], out[2];

    // Close-on-exec keeps these ends out of workers started later. If another child held a copy of
    // the write end, closing ours would not end this worker's stdin.
    if (::pipe2 (in, O_CLOEXEC) != 0)
        return false;

    if (::pipe2 (out, O_CLOEXEC) != 0)
    {
        ::close (in[0]);
        ::close (in[1]);
        return false;
    }

    std::vector<std::string> arguments;

    for (const auto& argument : command)
        arguments.push_back (argument.toStdString());

    // Pointers are taken only once all strings are stored: a growing vector moves them, and the
    // characters of a short string can move along.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The duplicates on descriptors 0 and 1 do not carry the close-on-exec flag, so they survive
    // into the worker while the originals close.
    posix_spawn_file_actions_adddup2 (&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t pid = -1;
    const int error = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (in[0]);
    ::close (out[1]);

    // posix_spawn returns its error instead of setting errno. It is copied there after the closes,
    // which could change errno, so that the caller can read every failure the same way.
    if (error != 0)
    {
        ::close (in[1]);
        ::close (out[0]);
        errno = error;
        return false;
    }

    worker = {};
    worker.pid = pid;
    worker.toWorker = in[1];
    worker.fromWorker = out[0];
    rememberPid (pid, 0);
    return true;
}

/** Closes the worker's pipes and waits for it; its exit status. */
int endWorker (Worker& worker)
{
    // The pipes close before the wait: a worker blocked reading its stdin would otherwise never
    // see the end of it, and both sides would wait for each other.
    if (worker.toWorker >= 0)
        ::close (worker.toWorker);

    if (worker.fromWorker >= 0)
        ::close (worker.fromWorker);

    int status = 0;

    while (::waitpid (worker.pid, &status, 0) < 0 && errno == EINTR)
    {
    }

    // Forgotten only once it has been waited for. The reset then leaves pid at -1, by which the
    // run recognises ended workers and erases them.
    rememberPid (0, worker.pid);
    worker = {};
    return status;
}

// A single write() may take only part of the bytes, so it goes on from where the last one stopped.
// False means the other end is gone or the write failed; some bytes may already be out.
bool writeAll (int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        const auto wrote = ::write (fd, bytes.data() + done, bytes.size() - done);

        if (wrote < 0 && errno == EINTR)
            continue;

        if (wrote <= 0)
            return false;

        done += (size_t) wrote;
    }

    return true;
}

// Turns a wait status into text: a worker killed by signal 9 gives "ended by signal 9 (Killed)".
juce::String deathReason (int status)
{
    if (WIFSIGNALED (status))
        return "ended by signal " + juce::String (WTERMSIG (status)) + " ("
            + juce::String (::strsignal (WTERMSIG (status))) + ")";

    return "the render ended with exit status " + juce::String (WIFEXITED (status) ? WEXITSTATUS (status) : -1);
}

juce::String jsonText (const juce::String& text)
{
    juce::String quoted ("\"");

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (c == '"' || c == '\\')
            quoted << '\\' << juce::String::charToString (c);
        else if (c < 0x20)
            quoted << juce::String::formatted ("\\u%04x", (int) c);
        else
            quoted << juce::String::charToString (c);
    }

    return quoted + "\"";
}

// JSON has no infinity or NaN, so those become null; a silent file's peak of minus infinity takes
// this way.
juce::String jsonNumber (double value, int decimals)
{
    return std::isfinite (value) ? juce::String (value, decimals) : juce::String ("null");
}
} // namespace

bool RenderBatch::isCompleteWav (const juce::File& file)
{
    struct stat info
    {
    };

    // Only regular files go on to be opened: opening a named pipe could block. Twelve bytes are
    // what the header check reads.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 12)
        return false;

    unsigned char header[12] = {};
    std::FILE* in = std::fopen (file.getFullPathName().toRawUTF8(), "rb");

    if (in == nullptr)
        return false;

    const bool read = std::fread (header, 1, sizeof (header), in) == sizeof (header);
    std::fclose (in);

    // The size is stored little-endian and leaves out the first 8 bytes: a file of 1044 bytes must
    // say 1036. The sum below is done in 64 bits so that it cannot wrap.
    const uint32_t riffSize = (uint32_t) header[4] | ((uint32_t) header[5] << 8) | ((uint32_t) header[6] << 16)
        | ((uint32_t) header[7] << 24);

    // JUCE writes the sizes last; a file cut short keeps the ones of its start.
    return read && std::memcmp (header, "RIFF", 4) == 0 && std::memcmp (header + 8, "WAVE", 4) == 0
        && (int64_t) riffSize + 8 == (int64_t) info.st_size;
}

juce::String RenderBatch::reportLine (const Job& job, const juce::String& status, double seconds, double cpuSeconds,
    double peak, long long clipped, const juce::String& error)
{
    // Measurements exist only for a rendered file; for the others they are written as null, so the
    // zeros passed in do not look like results.
    const bool rendered = status == "ok";
    const auto number = [rendered] (double value, int decimals)
    { return rendered ? jsonNumber (value, decimals) : juce::String ("null"); };

    // The peak comes in as a linear level: 1.0 gives 0.00 dBFS, 0.5 gives -6.02.
    return "{\"input\":" + jsonText (job.midi.getFullPathName()) + ",\"output\":" + jsonText (job.out.getFullPathName())
        + ",\"status\":" + jsonText (status) + ",\"seconds\":" + number (seconds, 6) + ",\"cpu_seconds\":"
        + number (cpuSeconds, 6) + ",\"peak_dbfs\":" + number (peak > 0.0 ? 20.0 * std::log10 (peak) : -INFINITY, 2)
        + ",\"clipped\":" + (rendered ? juce::String (clipped) : juce::String ("null"))
        + ",\"error\":" + (error.isEmpty() ? juce::String ("null") : jsonText (error)) + "}";
}

// Returns the number of failed files, including those the caller had already counted in
// failedBefore.
int RenderBatch::run (const std::vector<Job>& jobs, const Settings& settings)
{
    int failed = settings.failedBefore, rendered = 0, skipped = 0;
    double audioSeconds = 0.0, peak = 0.0;
    long long clipped = 0;
    const double started = juce::Time::getMillisecondCounterHiRes();
    RenderProgress progress;

    int report = -1;

    if (settings.report != juce::File())
    {
        // Appended line by line, each in one write: runs of other shards may
        // share the file.
        report
            = ::open (settings.report.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

        if (report < 0)
        {
            std::cerr << "orvel-render: cannot write the report \"" << settings.report.getFullPathName()
                      << "\": " << std::strerror (errno) << std::endl;
            // Nothing has been started yet, so every job counts as failed.
            return failed + (int) jobs.size();
        }
    }

    const auto record = [&] (const Job& job, const juce::String& status, double seconds, double cpu, double level,
                            long long over, const juce::String& error)
    {
        if (report >= 0)
            writeAll (report, (reportLine (job, status, seconds, cpu, level, over, error) + "\n").toStdString());
    };

    const auto fail = [&] (const Job& job, const juce::String& reason)
    {
        progress.clear();
        std::cerr << "orvel-render: " << job.shown << ": " << reason << std::endl;
        record (job, "failed", 0.0, 0.0, 0.0, 0, reason);
        ++failed;
    };

    // Answered at once, before any worker starts: what a resumed run finds done.
    std::vector<size_t> queue;

    for (size_t i = 0; i < jobs.size(); ++i)
    {
        if (settings.skipExisting && isCompleteWav (jobs[i].out))
        {
            std::cout << jobs[i].shown << ": skipped, " << jobs[i].out.getFullPathName() << " is complete" << std::endl;
            record (jobs[i], "skipped", 0.0, 0.0, 0.0, 0, {});
            ++skipped;
        }
        else
        {
            queue.push_back (i);
        }
    }

    // Never more workers than queued files: 8 asked for with 3 queued gives 3. The inner max keeps
    // the upper bound at 1 for an empty queue, as clamp needs bounds in order.
    const int parallel = std::clamp (settings.parallel, 1, std::max (1, std::min (maxParallel, (int) queue.size())));
    std::vector<Worker> workers;
    size_t next = 0, done = 0;

    std::signal (SIGPIPE, SIG_IGN); // a worker that died is seen when its pipe ends

    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, forwardAndStop);

    const auto busyCount = [&workers]
    { return (int) std::count_if (workers.begin(), workers.end(), [] (const Worker& w) { return w.job >= 0; }); };

    while (next < queue.size() || busyCount() > 0)
    {
        // Workers for what is left, and work for the idle ones.
        while (next < queue.size() && (int) workers.size() < parallel)
        {
            Worker worker;

            if (! startWorker (settings.worker, worker))
            {
                // A failed start uses up one job, so the loop ends even if no worker can ever be
                // started.
                fail (jobs[queue[next++]], "cannot start a render: " + juce::String (std::strerror (errno)));
                ++done;
                continue;
            }

            workers.push_back (worker);
        }

        for (auto& worker : workers)
        {
            if (worker.job >= 0 || next >= queue.size())
                continue;

            const auto& job = jobs[queue[next]];
            // Both paths end in a zero byte, the one character a path cannot contain, so spaces
            // and line breaks in names need no escaping.
            std::string paths = job.midi.getFullPathName().toStdString();
            paths.push_back ('\0');
            paths += job.out.getFullPathName().toStdString();
            paths.push_back ('\0');

            if (! writeAll (worker.toWorker, paths))
            {
                // Gone before it took the file: the next round starts another.
                endWorker (worker);
                continue;
            }

            // The queue moves on only after the whole request was written; a job whose worker was
            // gone stays next in line.
            worker.job = (int) queue[next++];
        }

        // Idle workers with nothing left to do end (their stdin closes).
        for (auto& worker : workers)
            if (worker.pid > 0 && worker.job < 0 && next >= queue.size())
                endWorker (worker);

        workers.erase (std::remove_if (workers.begin(), workers.end(), [] (const Worker& w) { return w.pid <= 0; }),
            workers.end());

        progress.show ("orvel-render: " + juce::String ((int) done) + " of " + juce::String ((int) queue.size())
                + " files done, " + juce::String (busyCount()) + " rendering",
            true);

        // Without a busy worker no answer can come, and the poll below has no timeout. The loop
        // condition decides whether to start more or finish.
        if (busyCount() == 0)
            continue;

        std::vector<pollfd> fds;

        // Entry w belongs to workers[w], so ended workers are erased only after all entries have
        // been handled.
        for (const auto& worker : workers)
            fds.push_back ({ worker.fromWorker, POLLIN, 0 });

        if (::poll (fds.data(), fds.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;

            break;
        }

        for (size_t w = 0; w < workers.size(); ++w)
        {
            // A hangup counts too, not just data: it makes read() return 0 and so reveals a dead
            // worker.
            if (fds[w].revents == 0)
                continue;

            auto& worker = workers[w];
            char buffer[4096];
            const auto got = ::read (worker.fromWorker, buffer, sizeof (buffer));

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
            {
                // It ended without answering: its file failed.
                const int job = worker.job;
                const int status = endWorker (worker);

                if (job >= 0)
                {
                    fail (jobs[(size_t) job], deathReason (status));
                    ++done;
                }

                continue;
            }

            worker.received.append (buffer, (size_t) got);

            // An answer can arrive in pieces, so it is handled only once its newline is there. One
            // line answers one job.
            for (size_t end; worker.job >= 0 && (end = worker.received.find ('\n')) != std::string::npos;)
            {
                const auto line = juce::String::fromUTF8 (worker.received.data(), (int) end);
                worker.received.erase (0, end + 1);
                const auto& job = jobs[(size_t) worker.job];
                // Makes the worker idle, so the next round gives it another file or ends it.
                worker.job = -1;
                ++done;

                // Tab-separated: "ok", seconds of audio, CPU seconds, linear peak, clipped count
                // and the text to print, or "failed" and the reason. A missing field reads as an
                // empty string.
                const auto fields = juce::StringArray::fromTokens (line, "\t", "");

                if (fields[0] == "ok" && fields.size() >= 6)
                {
                    const double seconds = fields[1].getDoubleValue(), cpu = fields[2].getDoubleValue();
                    const double level = fields[3].getDoubleValue();
                    const long long over = fields[4].getLargeIntValue();
                    progress.clear();
                    std::cout << job.shown << ": " << fields[5] << std::endl;
                    record (job, "ok", seconds, cpu, level, over, {});
                    audioSeconds += seconds;
                    peak = std::max (peak, level);
                    clipped += over;
                    ++rendered;
                }
                else
                {
                    fail (job, fields[0] == "failed" ? fields[1] : "the render gave no result");
                }
            }
        }

        workers.erase (std::remove_if (workers.begin(), workers.end(), [] (const Worker& w) { return w.pid <= 0; }),
            workers.end());
    }

    // Workers are left here only when poll() failed and broke off the loop.
    for (auto& worker : workers)
        if (worker.pid > 0)
            endWorker (worker);

    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, SIG_DFL);

    if (report >= 0)
        ::close (report);

    progress.clear();
    const double wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    // The speed is audio time over wall time: 600 s rendered in 20 s is 30.0x. The peak is the
    // loudest of all rendered files, the clipped count their sum.
    std::cout << juce::String::formatted ("total: %d files, %d rendered, %d failed, %d skipped, %.3f s of audio in "
                                          "%.3f s, %.1fx realtime, peak ",
                     (int) jobs.size() + settings.failedBefore, rendered, failed, skipped, audioSeconds, wallSeconds,
                     wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0)
            + (peak > 0.0 ? juce::String (20.0 * std::log10 (peak), 1) : juce::String ("-inf")) + " dBFS, clipped "
            + juce::String (clipped)
              << std::endl;
    return failed;
}
