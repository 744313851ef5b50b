#pragma once

// Pixels as the X server shows them: what a plug-in draws into a window of
// its own inside a host's window is there, and nowhere in the host's
// components.

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace orvel::test
{

/** The screen's pixels inside area (clipped to the screen), opaque RGB; an
    invalid image when no display can be opened. */
juce::Image captureScreen (juce::Rectangle<int> area);

/** The whole screen. */
juce::Image captureScreen();

/** The pixels of a window on the desktop, child windows included. */
juce::Image captureWindow (juce::Component& window);

/** The picture as it shows over an opaque background. */
juce::Image overBackground (const juce::Image& picture, juce::Colour background);

/** Pixels at which the two pictures differ, comparing the top-left part they
    share; a difference in size counts every pixel outside it. */
int countDifferentPixels (const juce::Image& a, const juce::Image& b);

/** Where the part shows inside the whole, exactly; nullopt when nowhere. */
std::optional<juce::Point<int>> findPicture (const juce::Image& whole, const juce::Image& part);

} // namespace orvel::test
