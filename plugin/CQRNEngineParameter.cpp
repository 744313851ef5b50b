#include "CQRNEngineParameter.h"

#include "CQRN.h"

#include <cmath>

void CQRNEngineParameter::showEngineValue (float value)
{
    auto& parameter = hostParameter();
    const float normalised = parameter.convertTo0to1 (value);

    if (std::abs (normalised - parameter.getValue()) < 1.0e-6f)
        return;

    // A host change arriving on another thread meanwhile is still the host's.
    showingOn.store (std::this_thread::get_id(), std::memory_order_release);
    parameter.setValueNotifyingHost (normalised);
    showingOn.store (std::thread::id(), std::memory_order_release);
}

void CQRNEngineParameter::hostChanged (CQRN& owner)
{
    if (showingOn.load (std::memory_order_acquire) == std::this_thread::get_id())
        return;

    hostChange.store (owner.nextChangeStamp(), std::memory_order_release);

    if (auto content = owner.instrument.tryReadContent())
        writeEngine();

    owner.settingsChanged();
}
