// orvel-find-on-screen PICTURE.png TIMEOUT_MS [SCREEN.png]
// Waits until the picture shows somewhere on the X server's screen; prints
// where and exits 0. On time-out exits 1, says how far the best place was
// off and keeps the last screen in SCREEN.png when given; 2 for wrong use
// or no display.
//
// Tolerance: the top-left corner (64 x 32) must show exactly; of the rest,
// at most 64 pixels may differ, none by more than 8 in any channel. In the
// Standalone window (placed for the editor's first size, then grown to the
// surface's) the anti-aliased bottom corners of the demo's text buttons come
// out a few levels off: ten pixels, by up to 6. The same surface in a host
// window matches exactly.

#include "ScreenCapture.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace
{
constexpr int maxDifferentPixels = 64;
constexpr int maxChannelDifference = 8;

struct Difference
{
    int pixels = 0;
    int largest = 0;
};

Difference differenceAt (const juce::Image& screen, juce::Point<int> at, const juce::Image& expected)
{
    Difference difference;
    const juce::Image::BitmapData seen (screen, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData wanted (expected, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < expected.getHeight(); ++y)
        for (int x = 0; x < expected.getWidth(); ++x)
        {
            if (at.x + x >= screen.getWidth() || at.y + y >= screen.getHeight())
            {
                ++difference.pixels;
                difference.largest = 255;
                continue;
            }

            const auto a = seen.getPixelColour (at.x + x, at.y + y);
            const auto b = wanted.getPixelColour (x, y);

            if (a == b)
                continue;

            ++difference.pixels;
            difference.largest = juce::jmax (difference.largest, std::abs (a.getRed() - b.getRed()),
                std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()));
        }

    return difference;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::cerr << "usage: orvel-find-on-screen PICTURE.png TIMEOUT_MS [SCREEN.png]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    const auto picture
        = juce::ImageFileFormat::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! picture.isValid())
    {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }

    // The screen has no alpha: the picture as it shows over black, which is
    // what an uncovered screen shows; opaque pictures are unchanged.
    const auto expected = orvel::test::overBackground (picture, juce::Colours::black);
    const auto corner = expected.getClippedImage (
        { 0, 0, juce::jmin (64, expected.getWidth()), juce::jmin (32, expected.getHeight()) });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (std::atoi (argv[2]));
    juce::Image screen;
    std::optional<juce::Point<int>> place;
    Difference difference;

    do
    {
        screen = orvel::test::captureScreen();

        if (! screen.isValid())
        {
            std::cerr << "no display\n";
            return 2;
        }

        place = orvel::test::findPicture (screen, corner);

        if (place)
        {
            difference = differenceAt (screen, *place, expected);

            if (difference.pixels <= maxDifferentPixels && difference.largest <= maxChannelDifference)
            {
                std::cout << "found at " << place->x << ", " << place->y << " (" << difference.pixels
                          << " pixels off by at most " << difference.largest << ")\n";
                return 0;
            }
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (200));
    } while (std::chrono::steady_clock::now() < until);

    if (argc > 3)
    {
        juce::FileOutputStream out (juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (screen, out);
    }

    if (place)
        std::cout << "its corner shows at " << place->x << ", " << place->y << ", but " << difference.pixels
                  << " pixels differ there, by up to " << difference.largest << "\n";
    else
        std::cout << "not on the screen\n";

    return 1;
}
