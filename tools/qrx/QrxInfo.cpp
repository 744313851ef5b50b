/*
 * Prints an instrument as JSON for the info command, and names on the way whatever the load had to
 * leave out. runInfo loads the instrument, reports a refused picture and missing samples, and then
 * prints a tree built from the top down: instrument, groups, zones. Plain record fields go through
 * addFields with a field table, while names and computed values are set by hand. When the load
 * fails, the head of the file is read a second time to give a more exact reason. The
 * missing-sample report is also used by the snapshot command.
 */
#include "QrxCommands.h"
#include "QrxFields.h"

#include <ToolFiles.h>

#include <MInstrument.h>
#include <MInstrumentFile.h>
#include <MLimits.h>

#include <cstring>
#include <iostream>

namespace orvel::qrx
{

namespace
{
/** Why a file the reader refused is not an instrument, as far as its head
    tells. */
std::string loadFailureReason (const juce::File& file)
{
    // A FIFO or device named here must not be waited on or read without end.
    std::string head, why;

    // Eight bytes cover the 4-byte magic and the 4-byte version after it. If even these cannot be
    // read, the reader's own reason is passed on.
    if (! tools::readFileHead (file.getFullPathName().toStdString(), 8, head, why))
        return why;

    // The size test must come first, since memcmp reads four bytes whatever the head holds.
    if (head.size() < 4 || std::memcmp (head.data(), MInstrumentFile::magic, 4) != 0)
        return "not an instrument file";

    int32_t version = 0;

    // A file of 4 to 7 bytes has the magic but no whole version, so version stays 0. The bytes are
    // put together lowest first on every platform: 3, 0, 0, 0 gives 3.
    if (head.size() == 8)
        version = (int32_t) juce::ByteOrder::littleEndianInt (head.data() + 4);

    if (version < MInstrumentFile::minimumVersion)
        return "unsupported version " + std::to_string (version);

    return "damaged instrument file";
}

juce::var zoneToVar (const MZone& zone)
{
    // The raw pointer is owned by no one until the return turns it into a juce::var, which counts
    // references and frees the object with its last holder.
    auto* object = new juce::DynamicObject();
    const auto* source = zone.source.get();

    // A zone may have no source. It then shows a null sample with 0 channels and a rate of 0, so
    // the same keys are present for each zone.
    object->setProperty ("sample", source != nullptr ? juce::var (juce::String (source->path())) : juce::var());
    addFields (*object, &zone.record(), zoneFields());
    object->setProperty ("channels", source != nullptr ? source->channelCount() : 0);
    object->setProperty ("sampleRate", source != nullptr ? source->sampleRate() : 0);
    object->setProperty ("lengthInFrames", (juce::int64) zone.sourceLength());
    object->setProperty ("attackCoefficient", floatToVar (zone.attackCoefficient));
    object->setProperty ("decayCoefficient", floatToVar (zone.decayCoefficient));
    object->setProperty ("releaseCoefficient", floatToVar (zone.releaseCoefficient));
    object->setProperty ("sustainGain", floatToVar (zone.sustainGain));
    object->setProperty ("panLeft", floatToVar (zone.panLeft));
    object->setProperty ("panRight", floatToVar (zone.panRight));
    object->setProperty ("zoneGain", floatToVar (zone.zoneGain));
    return object;
}

juce::var groupToVar (const MGroup& group)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", juce::String (group.name));
    addFields (*object, &group.record(), groupFields());

    juce::Array<juce::var> zones;

    for (const auto& zone : group.zones)
        zones.add (zoneToVar (*zone));

    object->setProperty ("zones", zones);
    return object;
}

// Builds the root of the tree. The picture and the layout appear only as byte counts, which keeps
// the output readable.
juce::var instrumentToVar (const MInstrument& instrument)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", juce::String (instrument.name));
    object->setProperty ("vendor", juce::String (instrument.vendor));
    object->setProperty ("extraText", juce::String (instrument.extraText));

    auto* settings = new juce::DynamicObject();
    addFields (*settings, &instrument.settings, settingsFields());
    object->setProperty ("settings", settings);

    object->setProperty ("imageBytes", (juce::int64) instrument.backgroundImage.size());

    // The key is present only when a picture was refused, so its absence means that none was.
    if (instrument.refusedImageBytes > 0)
        object->setProperty ("refusedImageBytes", (juce::int64) instrument.refusedImageBytes);
    object->setProperty ("layoutBytes", (juce::int64) instrument.layoutXml.size());

    juce::Array<juce::var> groups;

    for (int i = 0; i < instrument.groupCount(); ++i)
        groups.add (groupToVar (*instrument.groupAt (i)));

    object->setProperty ("groups", groups);

    juce::Array<juce::var> active;

    for (const auto* group : instrument.getActiveGroups())
        active.add (juce::String (group->name));

    object->setProperty ("activeGroups", active);

    // There may be no current group. The key is still written, as null, so that a reader can tell
    // this from a group with an empty name.
    const auto* current = instrument.getCurrentGroup();
    object->setProperty ("currentGroup", current != nullptr ? juce::var (juce::String (current->name)) : juce::var());
    return object;
}
} // namespace

// Returns true only if at least one missing sample was found and reported. A failed search gives
// false as well, so false does not prove that the samples are complete. The search is given a
// limit of 10000.
bool reportMissingSamples (const std::string& instrumentPath)
{
    // A load drops the zones whose samples are missing: say which, or the
    // instrument looks merely empty.
    std::vector<std::string> missing;

    if (! MInstrumentFile::findMissingSamples (instrumentPath, missing, 10000))
        return false;

    for (const auto& path : missing)
        reportError ("missing sample: " + path);

    return ! missing.empty();
}

// Returns 2 for wrong usage, 1 if the load fails, and missingSamplesStatus if the JSON was printed
// but samples are missing.
int runInfo (const std::vector<std::string>& arguments)
{
    if (arguments.size() != 1)
    {
        reportError ("usage: orvel-qrx info FILE.qrx");
        return 2;
    }

    // The reader resolves sample names against the instrument's folder and
    // takes a path that begins with "." as having none.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (arguments[0]));
    MInstrument instrument;

    if (! instrument.loadInstrument (file.getFullPathName().toStdString()))
    {
        reportError ("cannot load \"" + arguments[0] + "\": " + loadFailureReason (file));
        return 1;
    }

    if (instrument.refusedImageBytes > 0)
        reportError ("the picture of " + std::to_string (instrument.refusedImageBytes) + " bytes is over the limit of "
            + std::to_string (maxImageBytes) + " bytes and is left out");

    // Missing samples do not stop the output: the tree is printed without their zones, and the
    // exit status carries the news.
    const bool missing = reportMissingSamples (file.getFullPathName().toStdString());
    std::cout << juce::JSON::toString (instrumentToVar (instrument)).toStdString() << std::endl;
    return missing ? missingSamplesStatus : 0;
}

} // namespace orvel::qrx
