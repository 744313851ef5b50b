#pragma once

// Helpers for headless component tests: synthetic mouse events, strips of
// distinctly coloured frames, and painting a component into an image.
#include <juce_gui_basics/juce_gui_basics.h>

namespace orvel::test
{

/** A mouse event on component at (x, y), for a press that began at down. */
inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y, juce::Point<float> down, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, {},
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
        juce::MouseInputSource::defaultTiltY, &component, &component, now, down, now, clicks,
        down != juce::Point<float> (x, y));
}

inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y)
{
    return mouseAt (component, x, y, { x, y });
}

inline juce::MouseWheelDetails wheel (float deltaX, float deltaY)
{
    juce::MouseWheelDetails details {};
    details.deltaX = deltaX;
    details.deltaY = deltaY;
    return details;
}

/** The colour that marks frame i of a test strip. */
inline juce::Colour frameColour (int i)
{
    return juce::Colour ((juce::uint8) (10 + i * 3), (juce::uint8) 200, (juce::uint8) 40);
}

/** count frames of frameWidth x frameHeight, each filled with frameColour,
    stacked (vertical) or side by side. */
inline juce::Image frameStrip (int frameWidth, int frameHeight, int count, bool vertical)
{
    juce::Image strip (juce::Image::ARGB, vertical ? frameWidth : frameWidth * count,
        vertical ? frameHeight * count : frameHeight, true);
    juce::Graphics g (strip);
    for (int i = 0; i < count; ++i)
    {
        g.setColour (frameColour (i));
        g.fillRect (vertical ? 0 : i * frameWidth, vertical ? i * frameHeight : 0, frameWidth, frameHeight);
    }
    return strip;
}

inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

/** What the component's own paint draws, on a transparent image. */
inline juce::Image paintOf (juce::Component& component)
{
    juce::Image image (
        juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paint (g);
    return image;
}

} // namespace orvel::test
