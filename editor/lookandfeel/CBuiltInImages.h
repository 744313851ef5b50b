#pragma once

#include <juce_graphics/juce_graphics.h>

/** The images built into the plug-in, for instruments that bring none
    (drawn by resources/player/generate_player_images.cpp). Decoded once and
    shared through the framework's image cache: callers must not draw into
    them or change their properties (copy with createCopy() first). Message
    thread. */
class CBuiltInImages
{
public:
    static constexpr int backgroundWidth = 593, backgroundHeight = 242;
    static constexpr int buttonStripWidth = 34, buttonStripHeight = 17;
    static constexpr int faderCapWidth = 31, faderCapHeight = 34;
    static constexpr int meterBarWidth = 2, meterBarHeight = 14;
    static constexpr int vuFrameSize = 100, vuFrameCount = 60;

    /** The player's background picture, 593 x 242, with caption areas for
        the built-in layout's names and knobs. */
    static juce::Image background();

    /** Two frames of 17 x 17 side by side: normal and pressed. */
    static juce::Image buttonStrip();

    /** A fader cap, 31 x 34. */
    static juce::Image faderCap();

    /** A lit level-meter bar, 2 x 14. */
    static juce::Image meterBar();

    /** 60 frames of a VU meter, 100 x 100 each, stacked top to bottom, the
        needle moving from the left stop to the right stop. */
    static juce::Image vuStrip();

    CBuiltInImages() = delete;
};
