/*
 * Reads pixels back from the X server into JUCE images, and compares such images with each other.
 * A window capture only works out the window's rectangle in root coordinates, then goes through
 * the same read of the root window as a screen capture. The captures and the wake-up messages
 * share one connection, opened on first use; without it the captures return an invalid image and
 * the wake-up does nothing. The picture comparisons work on plain images and need no display.
 */
#include "ScreenCapture.h"

// After JUCE: Xlib's macros (None, Bool, Window...) would break its headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orvel::test
{

namespace
{
/** One connection of our own, beside the ones JUCE opens. */
Display* display()
{
    // Opened once and never retried: a failed open stays null for the rest of the process, so each
    // caller checks for it.
    static Display* const connection = XOpenDisplay (nullptr);
    return connection;
}

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. The test for zero keeps an
// empty mask from looping forever.
int shiftOf (unsigned long mask)
{
    int shift = 0;

    while (mask != 0 && (mask & 1) == 0)
    {
        mask >>= 1;
        ++shift;
    }

    return shift;
}

// Scales a colour field of whatever width the server uses to 0..255. With mask 0xf800 the shift is
// 11 and the maximum 31, so a field of 16 becomes 16 * 255 / 31 = 131. An empty mask yields 0
// instead of a division by zero.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    const auto shift = shiftOf (mask);
    const auto maximum = mask >> shift;
    return maximum == 0 ? 0 : (juce::uint8) (((pixel & mask) >> shift) * 255 / maximum);
}
} // namespace

juce::Image captureScreen (juce::Rectangle<int> area)
{
    auto* x = display();

    if (x == nullptr)
        return {};

    const auto root = DefaultRootWindow (x);
    XWindowAttributes screen;
    XGetWindowAttributes (x, root, &screen);
    // XGetImage fails with an error if the rectangle reaches outside the root window, so the
    // picture may come out smaller than the area asked for.
    area = area.getIntersection ({ 0, 0, screen.width, screen.height });

    if (area.isEmpty())
        return {};

    // Everything drawn so far by any client has reached the server once our
    // own round trip returns.
    XSync (x, False);
    auto* image = XGetImage (
        x, root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);

    if (image == nullptr)
        return {};

    // Left uncleared, since the loop below writes every pixel.
    juce::Image picture (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    {
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < area.getHeight(); ++y)
            for (int column = 0; column < area.getWidth(); ++column)
            {
                const auto value = XGetPixel (image, column, y);
                pixels.setPixelColour (column, y,
                    juce::Colour (channel (value, image->red_mask), channel (value, image->green_mask),
                        channel (value, image->blue_mask)));
            }
    }

    XDestroyImage (image);
    return picture;
}

juce::Image captureScreen()
{
    // 32768 pixels each way, which the clipping above cuts down to the root window's size.
    return captureScreen ({ 0, 0, 1 << 15, 1 << 15 });
}

juce::Image captureWindow (juce::Component& window)
{
    auto* x = display();
    auto* peer = window.getPeer();

    if (x == nullptr || peer == nullptr)
        return {};

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    int left = 0, top = 0;
    ::Window child = 0;
    XWindowAttributes attributes;

    // The attributes give a position relative to the parent window, so the window's own origin is
    // translated to root coordinates instead.
    if (XGetWindowAttributes (x, handle, &attributes) == 0
        || ! XTranslateCoordinates (x, handle, DefaultRootWindow (x), 0, 0, &left, &top, &child))
        return {};

    return captureScreen ({ left, top, attributes.width, attributes.height });
}

namespace
{
void wakeTree (Display* x, ::Window window, Atom type)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    // With an empty event mask the server sends the event to the client that created the window,
    // whatever events that client selected.
    XSendEvent (x, window, False, NoEventMask, &event);

    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (x, window, &root, &parent, &children, &count) == 0)
        return;

    for (unsigned int i = 0; i < count; ++i)
        wakeTree (x, children[i], type);

    if (children != nullptr)
        XFree (children);
}
} // namespace

void wakeWindowOwners (juce::Component& window)
{
    auto* x = display();
    auto* peer = window.getPeer();

    if (x == nullptr || peer == nullptr)
        return;

    wakeTree (x, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), XInternAtom (x, "ORVEL_WAKE", False));
    XFlush (x);
}

juce::Image overBackground (const juce::Image& picture, juce::Colour background)
{
    juce::Image result (juce::Image::RGB, picture.getWidth(), picture.getHeight(), false);
    juce::Graphics g (result);
    g.fillAll (background);
    g.drawImageAt (picture, 0, 0);
    return result;
}

int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    const int width = juce::jmin (a.getWidth(), b.getWidth());
    const int height = juce::jmin (a.getHeight(), b.getHeight());
    // Starts from the larger area less the shared part: 10x10 against 12x8 share 80 pixels, so 100
    // - 80 = 20 count before any are compared.
    int different = juce::jmax (a.getWidth() * a.getHeight(), b.getWidth() * b.getHeight()) - width * height;

    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (first.getPixelColour (x, y).getARGB() != second.getPixelColour (x, y).getARGB())
                ++different;

    return different;
}

std::optional<juce::Point<int>> findPicture (const juce::Image& whole, const juce::Image& part)
{
    if (! whole.isValid() || ! part.isValid() || part.getWidth() > whole.getWidth()
        || part.getHeight() > whole.getHeight())
        return std::nullopt;

    const juce::Image::BitmapData big (whole, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData small (part, juce::Image::BitmapData::readOnly);
    const auto corner = small.getPixelColour (0, 0).getARGB();

    // Both bounds are inclusive, so a part as large as the whole is still tried once at 0, 0.
    // Scanning by rows returns the topmost match, and the leftmost within that row.
    for (int top = 0; top + part.getHeight() <= whole.getHeight(); ++top)
        for (int left = 0; left + part.getWidth() <= whole.getWidth(); ++left)
        {
            // One pixel rules out most positions before the full comparison, which itself stops at
            // the first mismatch.
            if (big.getPixelColour (left, top).getARGB() != corner)
                continue;

            bool same = true;

            for (int y = 0; y < part.getHeight() && same; ++y)
                for (int x = 0; x < part.getWidth() && same; ++x)
                    same = big.getPixelColour (left + x, top + y).getARGB() == small.getPixelColour (x, y).getARGB();

            if (same)
                return juce::Point<int> (left, top);
        }

    return std::nullopt;
}

} // namespace orvel::test
