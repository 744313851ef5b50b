#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

class CQRN;

/** What our host parameters share besides their field: they write one
    engine field, can read it back, and remember when the host last set them.

    After a load or restore the processor shows the engine's values in the
    parameters (showEngineValue, message thread) without writing them back,
    and writes again the parameters the host set after the load was asked
    for (writeEngine, loader thread, inside the content write). The host
    hears of the shown values from the audio thread (reportToHost): the
    plug-in's message thread may not be the host's, and a host still
    building or tearing down its side of the instance crashed when told from
    there; a host that runs blocks is done with both. */
class CQRNEngineParameter
{
public:
    virtual ~CQRNEngineParameter() = default;

    /** The engine's value in the parameter's own units; nothing while the
        parameter reaches no engine field. Caller holds a content read. */
    virtual std::optional<float> readEngine() const = 0;

    /** Writes the parameter's present value into the engine. Caller holds
        the content read or write side. */
    virtual void writeEngine() = 0;

    virtual juce::RangedAudioParameter& hostParameter() noexcept = 0;

    /** The processor's change stamp when the host last set the parameter;
        0 when it never did. */
    uint64_t lastHostChange() const noexcept { return hostChange.load (std::memory_order_acquire); }

    /** Moves the parameter to value without writing it into the engine or
        telling the host; true when it moved. Message thread. */
    bool showEngineValue (float value);

    /** Tells the host the parameter's value when showEngineValue moved it
        since the last report. Audio thread. */
    void reportToHost();

protected:
    /** What every valueChanged does: a change from the host is stamped and
        written into the engine (unless a load is replacing the content: the
        load writes it when it is done), and the editor is asked to refresh;
        a change that only shows an engine value does nothing. */
    void hostChanged (CQRN& owner);

private:
    std::atomic<uint64_t> hostChange { 0 };
    std::atomic<std::thread::id> showingOn {}; // the thread inside showEngineValue
    std::atomic<bool> reportPending { false };
};
