/*
 * Checks the platform wrappers against the running Linux system: real threads, a real sleep,
 * /proc, /tmp and symbolic links in a temporary folder. Each test builds its own objects and needs
 * no other test to have run. Where timing or system limits differ between machines, the
 * expectations are bounds instead of exact values.
 */
#include <platform/MClock.h>
#include <platform/MFileSystem.h>
#include <platform/MModulePath.h>
#include <platform/MSemaphore.h>
#include <platform/MThread.h>

#include <gtest/gtest.h>

#include "../support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

TEST (MSemaphore, countStopsAtItsMaximum)
{
    MSemaphore semaphore (0, 999);

    for (int i = 0; i < 999; ++i)
        ASSERT_TRUE (semaphore.release());

    // A full semaphore refuses the release and keeps its count. Taking one leaves 998, so the next
    // release has room again.
    EXPECT_FALSE (semaphore.release());
    EXPECT_EQ (semaphore.count(), 999);

    semaphore.acquire();
    EXPECT_EQ (semaphore.count(), 998);
    EXPECT_TRUE (semaphore.release());
}

TEST (MSemaphore, wakesAWaitingThreadOncePerRelease)
{
    MSemaphore semaphore (0, 999);
    std::atomic<int> woken { 0 };
    MThread worker;

    // The thread's function holds references to the semaphore and the counter, so it must be
    // joined before they go out of scope.
    ASSERT_TRUE (worker.start (
        [&]
        {
            for (int i = 0; i < 3; ++i)
            {
                semaphore.acquire();
                ++woken;
            }
        }));

    for (int i = 0; i < 3; ++i)
        semaphore.release();

    worker.join();
    EXPECT_EQ (woken.load(), 3);
    // Three releases were matched by three acquires, so nothing may be left to take.
    EXPECT_FALSE (semaphore.tryAcquire());
}

TEST (MThread, joinWithoutStartAndSecondStartAreHarmless)
{
    MThread thread;
    thread.join();

    std::atomic<bool> ran { false };
    ASSERT_TRUE (thread.start ([&] { ran = true; }));
    // Refused even if the first function has already returned: the thread counts as started until
    // it is joined.
    EXPECT_FALSE (thread.start ([] {}));
    thread.join();
    EXPECT_TRUE (ran.load());
    EXPECT_FALSE (thread.isStarted());
}

TEST (MClock, isMonotonicInMilliseconds)
{
    const double before = MClock::milliseconds();
    usleep (20000);
    const double elapsed = MClock::milliseconds() - before;

    // The sleep is 20 ms. The lower bound allows 1 ms of slack, and the upper one still catches a
    // clock counting microseconds, which would give about 20000.
    EXPECT_GE (elapsed, 19.0);
    EXPECT_LT (elapsed, 5000.0);
}

TEST (MFileSystem, directoryTest)
{
    EXPECT_TRUE (MFileSystem::isDirectory ("/"));
    EXPECT_TRUE (MFileSystem::isDirectory ("/tmp"));
    EXPECT_FALSE (MFileSystem::isDirectory (""));
    EXPECT_FALSE (MFileSystem::isDirectory ("/proc/self/exe"));
    EXPECT_FALSE (MFileSystem::isDirectory ("/no/such/folder"));
}

TEST (MFileSystem, raisesTheOpenFileLimitAsFarAsAllowed)
{
    rlimit limit {};
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &limit), 0);

    const long result = MFileSystem::raiseOpenFileLimit (2048);
    // RLIM_INFINITY is the largest rlim_t; cast to long it would turn negative and make the check
    // below meaningless.
    const long hard = limit.rlim_max == RLIM_INFINITY ? 2048 : (long) limit.rlim_max;

    EXPECT_GE (result, std::min (2048L, hard));
    EXPECT_GE (result, (long) std::min<rlim_t> (limit.rlim_cur, 2048)); // never lowered
}

TEST (MModulePath, findsTheRunningExecutable)
{
    char self[4096] = {};
    // readlink adds no terminating zero; the cleared buffer and the byte held back supply it.
    ASSERT_GT (readlink ("/proc/self/exe", self, sizeof (self) - 1), 0);

    EXPECT_EQ (MModulePath::moduleFile(), std::string (self));
    const auto library = MModulePath::moduleFile (reinterpret_cast<const void*> (&std::puts));
    EXPECT_NE (library.find (".so"), std::string::npos); // a shared library, not the program
    EXPECT_NE (library, std::string (self));
}

TEST (MFileSystem, walkSkipsLinksToFoldersAboveItAndStopsAtItsEntryLimit)
{
    // A link to "/" or to a folder holding the library would walk the whole
    // system; a link to a folder beside it is a library's own business.
    orvel::test::TempDir dir;
    mkdir (dir.path ("lib").c_str(), 0755);
    mkdir (dir.path ("elsewhere").c_str(), 0755);
    orvel::test::writeFile (dir.path ("lib/a.qrx"), { 1 });
    orvel::test::writeFile (dir.path ("elsewhere/b.qrx"), { 1 });
    ASSERT_EQ (symlink ("/", dir.path ("lib/root").c_str()), 0);
    ASSERT_EQ (symlink (dir.root().c_str(), dir.path ("lib/above").c_str()), 0);
    ASSERT_EQ (symlink (dir.path ("elsewhere").c_str(), dir.path ("lib/beside").c_str()), 0);

    auto files = MFileSystem::regularFilesBelow (dir.path ("lib"));
    // Sorted so that the comparison does not depend on the order of the walk.
    std::sort (files.begin(), files.end());
    EXPECT_EQ (files, (std::vector<std::string> { dir.path ("lib/a.qrx"), dir.path ("lib/beside/b.qrx") }));

    for (int i = 0; i < 40; ++i)
        orvel::test::writeFile (dir.path ("elsewhere/" + std::to_string (i)), { 1 });

    // The folder now holds 41 files, b.qrx and the 40 just written, so a limit of 10 has to cut
    // the walk short.
    EXPECT_LE (MFileSystem::regularFilesBelow (dir.path ("elsewhere"), 10).size(), 10u);
    EXPECT_EQ (MFileSystem::regularFilesBelow (dir.path ("elsewhere")).size(), 41u);
}
