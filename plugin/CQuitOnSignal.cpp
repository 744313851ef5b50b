/*
 * Turns SIGTERM and SIGINT into an ordinary application quit through one process-wide flag, polled
 * every 100 ms because a signal handler may do little else.
 */
#include "CQuitOnSignal.h"

#if ! JUCE_WINDOWS

# include <csignal>

namespace
{
volatile std::sig_atomic_t quitRequested = 0;

struct sigaction previousTerm, previousInt;

extern "C" void requestQuit (int)
{
    quitRequested = 1;
}
} // namespace

CQuitOnSignal::CQuitOnSignal()
{
    // Cleared before the handlers go in, so a signal arriving during setup still counts.
    quitRequested = 0;

    struct sigaction action = {};
    action.sa_handler = requestQuit;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction (SIGTERM, &action, &previousTerm);
    sigaction (SIGINT, &action, &previousInt);

    startTimer (pollMs);
}

CQuitOnSignal::~CQuitOnSignal()
{
    stopTimer();
    sigaction (SIGTERM, &previousTerm, nullptr);
    sigaction (SIGINT, &previousInt, nullptr);
}

void CQuitOnSignal::timerCallback()
{
    if (quitRequested == 0)
        return;

    // Stopped first, so a shutdown outlasting the next poll isn't asked to quit twice.
    stopTimer();

    // The application's own quit: the Standalone saves its state there.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
    else
        juce::JUCEApplicationBase::quit();
}

#endif
