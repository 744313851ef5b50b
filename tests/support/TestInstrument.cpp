/*
 * Sets up an instrument directly in memory and plays it without a plugin around it. The
 * constructor fixes the settings, wave() writes a sample file into the object's temporary folder,
 * and addZone() turns such a file into a zone using those same settings. Events queued through the
 * header's helpers are then heard in the next render().
 */
#include "TestInstrument.h"

namespace orvel::test
{

TestInstrument::TestInstrument (bool streaming, int streamFrames, int voices, float sampleRate)
{
    auto& s = instrument.settings;
    s.diskStreaming = s.storedDiskStreaming = streaming ? 1 : 0;
    s.streamBufferFrames = s.storedStreamBufferFrames = streamFrames;
    s.voiceCount = s.storedVoiceCount = voices;
    // Comes after the settings, so that the voices are built from the new values.
    instrument.rebuildVoices();
    instrument.setSampleRate (sampleRate);
}

std::string TestInstrument::wave (const std::string& name, int channels, const std::vector<int32_t>& samples, int rate)
{
    const auto path = dir.path (name);
    writeFile (path, wav16 (channels, samples, rate));
    return path;
}

// Returns null if the source cannot be opened. Otherwise the instrument owns the zone and the
// returned pointer only borrows it.
MZone* TestInstrument::addZone (MGroup* group, const std::string& path, int keyLow, int keyHigh, int velocityLow,
    int velocityHigh, const std::function<void (MZone&)>& configure)
{
    const auto& s = instrument.settings;
    auto zone = std::make_unique<MZone> (s.samples16Bit != 0, s.diskStreaming != 0, s.streamBufferFrames);

    if (! zone->createSource (path, nullptr, 0))
        return nullptr;

    zone->rootKey = 60;
    zone->keyLow = keyLow;
    zone->keyHigh = keyHigh;
    zone->velocityLow = velocityLow;
    zone->velocityHigh = velocityHigh;
    zone->release = 0.0f;
    zone->ignoreVelocity = 1;

    if (configure)
        configure (*zone);

    // Runs after configure, so points set there are clamped to the source too, and before the
    // preload, which depends on the final points.
    zone->clampPoints (zone->sourceLength());

    // As the file reader does: the preload's loop crossfade needs them.
    if (zone->loopCrossfade != 0)
        zone->readPreLoopFrames();

    if (s.diskStreaming != 0)
        zone->preload();

    // Taken before the move, which leaves zone null.
    MZone* added = zone.get();
    instrument.addZone (group, std::move (zone));
    return added;
}

std::vector<std::vector<float>> TestInstrument::render (int samples, int channels, bool perSample)
{
    Block block (channels, samples);

    if (perSample)
        instrument.renderPerSample (block.pointers.data(), channels, samples);
    else
        instrument.render (block.pointers.data(), channels, samples);

    // Returns a copy of the samples; the block and its channel pointers end here.
    return block.data;
}

int TestInstrument::activeVoices() const
{
    int count = 0;

    for (int i = 0; i < instrument.voiceCount(); ++i)
        count += instrument.voiceAt (i)->isActive() ? 1 : 0;

    return count;
}

} // namespace orvel::test
