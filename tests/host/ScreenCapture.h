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

/** Sends a message that means nothing to the window and to each window
    inside it, so that every program owning one of them reads its X
    connection again. JUCE reads its connection only when the socket has
    new bytes: events that one of its own round trips pulled off the socket
    (an embedded window's creation or its size) wait until the next event
    arrives, and on a display without a window manager or a mouse none
    may ever come. */
void wakeWindowOwners (juce::Component& window);

/** The picture as it shows over an opaque background. */
juce::Image overBackground (const juce::Image& picture, juce::Colour background);

/** Pixels at which the two pictures differ, comparing the top-left part they
    share; a difference in size counts every pixel outside it. */
int countDifferentPixels (const juce::Image& a, const juce::Image& b);

/** Where the part shows inside the whole, exactly; nullopt when nowhere. */
std::optional<juce::Point<int>> findPicture (const juce::Image& whole, const juce::Image& part);

} // namespace orvel::test
