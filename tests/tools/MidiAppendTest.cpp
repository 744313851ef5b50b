// orvel-render's block filler: events appended to a JUCE MidiBuffer without
// JUCE walking the buffer for each.

#include <MidiAppend.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
/** Event i in its bytes: channel, controller and value hold 18 bits. Every
    97th one a system exclusive message, so that sizes differ. */
juce::MidiMessage numbered (int i)
{
    if (i % 97 == 0)
    {
        const juce::uint8 body[] = { (juce::uint8) (i >> 14), (juce::uint8) ((i >> 7) & 127), (juce::uint8) (i & 127) };
        return juce::MidiMessage::createSysExMessage (body, (int) sizeof (body));
    }

    return juce::MidiMessage::controllerEvent (1 + (i >> 14), (i >> 7) & 127, i & 127);
}

int numberOf (const juce::MidiMessage& message)
{
    const auto* bytes = message.isSysEx() ? message.getSysExData() : message.getRawData() + 1;
    const int high = message.isSysEx() ? bytes[0] : (message.getChannel() - 1);
    return high << 14 | bytes[message.isSysEx() ? 1 : 0] << 7 | bytes[message.isSysEx() ? 2 : 1];
}

/** Seven events a sample: runs of one time, in order. */
int sampleOf (int i)
{
    return i / 7;
}
} // namespace

TEST (MidiAppendTest, aHundredThousandEventsArriveWholeAndInOrder)
{
    constexpr int count = 100000;
    juce::MidiBuffer buffer, scratch;

    for (int i = 0; i < count; ++i)
        appendEvent (buffer, scratch, numbered (i), sampleOf (i));

    int expected = 0;

    for (const auto metadata : buffer)
    {
        ASSERT_LT (expected, count);
        EXPECT_EQ (metadata.samplePosition, sampleOf (expected));
        ASSERT_EQ (numberOf (metadata.getMessage()), expected);
        ++expected;
    }

    EXPECT_EQ (expected, count);
}

TEST (MidiAppendTest, laysOutTheBufferAsJuceDoes)
{
    // The layout appended to must be JUCE's own: the same events added by
    // MidiBuffer::addEvent give the same bytes.
    juce::MidiBuffer appended, added, scratch;

    for (int i = 0; i < 2000; ++i)
    {
        appendEvent (appended, scratch, numbered (i), sampleOf (i));
        added.addEvent (numbered (i), sampleOf (i));
    }

    EXPECT_EQ (appended.data, added.data);
}
