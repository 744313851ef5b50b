/*
 * Moves values between host parameter and engine without an echo: engine values shown here are
 * flagged for a later report, host changes are stamped, then written.
 */
#include "CQRNEngineParameter.h"

#include "CQRN.h"

#include <cmath>

bool CQRNEngineParameter::showEngineValue (float value)
{
    auto& ranged = hostParameter();
    const float normalised = ranged.convertTo0to1 (value);
    juce::AudioProcessorParameter& parameter = ranged; // its public setValue

    if (std::abs (normalised - parameter.getValue()) < 1.0e-6f)
        return false;

    // A host change arriving on another thread meanwhile is still the host's.
    showingOn.store (std::this_thread::get_id(), std::memory_order_release);
    // setValue calls valueChanged on this thread, where the id stored above makes hostChanged
    // return before stamping or writing.
    parameter.setValue (normalised);
    showingOn.store (std::thread::id(), std::memory_order_release);
    reportPending.store (true, std::memory_order_release);
    return true;
}

void CQRNEngineParameter::reportToHost()
{
    // Cleared before the value is read, so a move made meanwhile raises the flag again for the
    // next call.
    if (! reportPending.exchange (false, std::memory_order_acq_rel))
        return;

    auto& parameter = hostParameter();
    parameter.sendValueChangedMessageToListeners (parameter.getValue());
}

void CQRNEngineParameter::hostChanged (CQRN& owner)
{
    if (showingOn.load (std::memory_order_acquire) == std::this_thread::get_id())
        return;

    // Stamped before the try, so a change that finds the content locked is still on record.
    hostChange.store (owner.nextChangeStamp(), std::memory_order_release);

    if (auto content = owner.instrument.tryReadContent())
        writeEngine();

    owner.settingsChanged();
}
