// Draws the player's five built-in images with JUCE's software renderer and
// writes them as PNG files:
//   background.png    593 x 242  the built-in layout's panel: name display,
//                                knob wells with scales and captions, keyboard bed
//   buttonStrip.png    34 x 17   an alert button, normal | pressed
//   faderCap.png       31 x 34   a grey fader cap with a centre line
//   meterBar.png        2 x 14   a lit, segmented level bar
//   vuStrip.png       100 x 6000 60 frames of a VU meter, needle left to right
//
// Usage: generate_player_images OUT_DIR     writes the files
//        generate_player_images --check DIR compares DIR's files with a fresh
//                                           drawing, pixel by pixel
//        generate_player_images --sheet PNG one enlarged contact sheet of all
//                                           five, for looking at them
//
// Regenerate after changing this file (a test checks the committed files
// against a fresh drawing):
//   cmake --build build --target orvel_player_imagegen
//   build/tests/orvel_player_imagegen resources/player
//
// Lettering uses a stroke alphabet of our own, not a system font, so the
// pictures are the same on every machine. Noise comes from a fixed-seed
// generator.

#include <juce_graphics/juce_graphics.h>

#include <cstdio>
#include <map>
#include <vector>

namespace
{

using juce::Colour;
using juce::Graphics;
using juce::Path;
using juce::Point;

// ---------------------------------------------------------------------------
// Lettering: capitals, digits and a few signs as strokes on a 4 x 6 grid.

const std::map<char, const char*>& glyphs()
{
    // Points as "x,y" pairs, strokes separated by "|".
    static const std::map<char, const char*> table {
        { 'A', "0,6 0,2 2,0 4,2 4,6|0,4 4,4" },
        { 'B', "0,6 0,0 3,0 4,1 4,2 3,3 0,3|3,3 4,4 4,5 3,6 0,6" },
        { 'C', "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5" },
        { 'D', "0,0 0,6 3,6 4,5 4,1 3,0 0,0" },
        { 'E', "4,0 0,0 0,6 4,6|0,3 3,3" },
        { 'F', "4,0 0,0 0,6|0,3 3,3" },
        { 'G', "4,1 3,0 1,0 0,1 0,5 1,6 3,6 4,5 4,3 2,3" },
        { 'H', "0,0 0,6|4,0 4,6|0,3 4,3" },
        { 'I', "1,0 3,0|2,0 2,6|1,6 3,6" },
        { 'J', "4,0 4,5 3,6 1,6 0,5" },
        { 'K', "0,0 0,6|4,0 0,4|1,3 4,6" },
        { 'L', "0,0 0,6 4,6" },
        { 'M', "0,6 0,0 2,3 4,0 4,6" },
        { 'N', "0,6 0,0 4,6 4,0" },
        { 'O', "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0" },
        { 'P', "0,6 0,0 3,0 4,1 4,2 3,3 0,3" },
        { 'R', "0,6 0,0 3,0 4,1 4,2 3,3 0,3|2,3 4,6" },
        { 'S', "4,1 3,0 1,0 0,1 0,2 1,3 3,3 4,4 4,5 3,6 1,6 0,5" },
        { 'T', "0,0 4,0|2,0 2,6" },
        { 'U', "0,0 0,5 1,6 3,6 4,5 4,0" },
        { 'V', "0,0 2,6 4,0" },
        { 'W', "0,0 1,6 2,3 3,6 4,0" },
        { 'X', "0,0 4,6|4,0 0,6" },
        { 'Y', "0,0 2,3 4,0|2,3 2,6" },
        { 'Z', "0,0 4,0 0,6 4,6" },
        { '0', "1,0 3,0 4,1 4,5 3,6 1,6 0,5 0,1 1,0" },
        { '1', "1,1 2,0 2,6|1,6 3,6" },
        { '2', "0,1 1,0 3,0 4,1 4,2 0,6 4,6" },
        { '3', "0,1 1,0 3,0 4,1 4,2 3,3 1,3|3,3 4,4 4,5 3,6 1,6 0,5" },
        { '5', "4,0 0,0 0,3 3,3 4,4 4,5 3,6 1,6 0,5" },
        { '7', "0,0 4,0 1,6" },
        { '-', "1,3 3,3" },
        { '+', "1,3 3,3|2,2 2,4" },
    };
    return table;
}

constexpr float glyphAdvance = 6.0f; // 4 wide, 2 apart

float textWidth (const juce::String& text, float height)
{
    const auto scale = height / 6.0f;
    return text.isEmpty() ? 0.0f : ((float) text.length() * glyphAdvance - 2.0f) * scale;
}

Path textPath (const juce::String& text, float x, float y, float height)
{
    const auto scale = height / 6.0f;
    Path path;
    for (int i = 0; i < text.length(); ++i)
    {
        const auto found = glyphs().find ((char) text[i]);
        if (found == glyphs().end())
            continue;

        const auto left = x + (float) i * glyphAdvance * scale;
        for (const auto& stroke : juce::StringArray::fromTokens (found->second, "|", {}))
        {
            const auto points = juce::StringArray::fromTokens (stroke, " ", {});
            for (int p = 0; p < points.size(); ++p)
            {
                const auto px
                    = left + (float) points[p].upToFirstOccurrenceOf (",", false, false).getIntValue() * scale;
                const auto py = y + (float) points[p].fromFirstOccurrenceOf (",", false, false).getIntValue() * scale;
                if (p == 0)
                    path.startNewSubPath (px, py);
                else
                    path.lineTo (px, py);
            }
        }
    }
    return path;
}

void drawText (
    Graphics& g, const juce::String& text, float centreX, float top, float height, float strokeWidth, Colour colour)
{
    const auto path = textPath (text, centreX - textWidth (text, height) / 2.0f, top, height);
    g.setColour (colour);
    g.strokePath (
        path, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Lettering pressed into the panel: a dark edge above, the light face below.
void drawEngraved (
    Graphics& g, const juce::String& text, float centreX, float top, float height, float strokeWidth, Colour colour)
{
    drawText (g, text, centreX, top - 0.6f, height, strokeWidth, juce::Colours::black.withAlpha (0.55f));
    drawText (g, text, centreX, top, height, strokeWidth, colour);
}

// ---------------------------------------------------------------------------
// Helpers

// Fixed-seed noise, the same on every machine.
struct Noise
{
    juce::uint32 state = 0x2545F491u;

    float next() noexcept // 0..1
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / 16777216.0f;
    }
};

Point<float> polar (Point<float> centre, float radius, float angle)
{
    // angle clockwise from twelve o'clock
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

void drawRecess (Graphics& g, juce::Rectangle<float> area, float corner, Colour top, Colour bottom)
{
    // Light catches the lower edge, the upper edge lies in shadow.
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.fillRoundedRectangle (area.translated (0.0f, 1.0f), corner);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRoundedRectangle (area.translated (0.0f, -0.5f), corner);
    g.setGradientFill (
        juce::ColourGradient (top, area.getX(), area.getY(), bottom, area.getX(), area.getBottom(), false));
    g.fillRoundedRectangle (area.reduced (0.5f), corner);
    g.setColour (juce::Colours::black.withAlpha (0.35f));
    g.drawHorizontalLine ((int) area.getY() + 1, area.getX() + corner, area.getRight() - corner);
}

void drawScrew (Graphics& g, Point<float> centre, float angle)
{
    const auto r = 4.5f;
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (centre.x - r, centre.y - r + 0.8f, 2 * r, 2 * r);
    g.setGradientFill (juce::ColourGradient (
        Colour (0xFFB8BCC2), centre.x - 2, centre.y - 3, Colour (0xFF4A4D52), centre.x + 2, centre.y + 4, false));
    g.fillEllipse (centre.x - r, centre.y - r, 2 * r, 2 * r);
    g.setColour (Colour (0xFF1E2023));
    g.drawEllipse (centre.x - r, centre.y - r, 2 * r, 2 * r, 0.7f);
    const auto a = polar (centre, r - 1.2f, angle),
               b = polar (centre, r - 1.2f, angle + juce::MathConstants<float>::pi);
    g.setColour (Colour (0xFF2A2C30));
    g.drawLine (a.x, a.y, b.x, b.y, 1.3f);
}

void drawGrille (Graphics& g, juce::Rectangle<float> area)
{
    for (auto y = area.getY() + 2.5f; y < area.getBottom() - 1.0f; y += 5.0f)
        for (auto x = area.getX() + 2.5f; x < area.getRight() - 1.0f; x += 5.0f)
        {
            g.setColour (juce::Colours::white.withAlpha (0.07f));
            g.fillEllipse (x - 1.0f, y - 0.5f, 2.0f, 2.0f);
            g.setColour (Colour (0xFF0C0D0F));
            g.fillEllipse (x - 1.0f, y - 1.0f, 2.0f, 2.0f);
        }
}

// ---------------------------------------------------------------------------
// The background, made for the built-in layout: labels for the instrument
// and group names at (173, 62) and (149, 82), six 40 x 40 knobs in a row at
// y 123, an alert button at (471, 82), two meters at (479, 67) and
// (485, 67), a keyboard at (9, 180) 574 x 60.

juce::Image makeBackground()
{
    constexpr int width = 593, height = 242;
    juce::Image image (juce::Image::RGB, width, height, true);
    Graphics g (image);

    // Graphite panel, lit from above, with fine horizontal brushing.
    g.setGradientFill (juce::ColourGradient (Colour (0xFF383B41), 0, 0, Colour (0xFF1F2125), 0, (float) height, false));
    g.fillAll();
    Noise noise;
    for (int y = 0; y < height; ++y)
    {
        const auto n = noise.next();
        g.setColour (
            (n < 0.5f ? juce::Colours::black : juce::Colours::white).withAlpha (0.035f * std::abs (n - 0.5f) * 2.0f));
        g.drawHorizontalLine (y, 0.0f, (float) width);
    }

    // Bevelled edge.
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawRect (1, 1, width - 2, height - 2, 1);
    g.setColour (Colour (0xFF0E0F11));
    g.drawRect (0, 0, width, height, 1);

    // Header: name of the player, screws, and a groove under it.
    drawScrew (g, { 13.0f, 13.0f }, 0.6f);
    drawScrew (g, { (float) width - 13.0f, 13.0f }, 2.1f);
    drawEngraved (g, "ORVEL", 62.0f, 15.0f, 15.0f, 2.3f, Colour (0xFFE9EAED));
    g.setColour (Colour (0xFFE0A040));
    g.fillRoundedRectangle (30.0f, 37.0f, 64.0f, 2.0f, 1.0f);
    drawEngraved (g, "SAMPLER PLAYER", 163.0f, 22.0f, 7.0f, 1.2f, Colour (0xFF9CA2AA));
    g.setColour (Colour (0xFF131416));
    g.drawHorizontalLine (49, 8.0f, (float) width - 8.0f);
    g.setColour (juce::Colours::white.withAlpha (0.09f));
    g.drawHorizontalLine (50, 8.0f, (float) width - 8.0f);

    // Name display: instrument name above, group name below.
    const juce::Rectangle<float> display (139.0f, 57.0f, 327.0f, 51.0f);
    drawRecess (g, display, 4.0f, Colour (0xFF0B0F12), Colour (0xFF141B20));
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.05f), 0, display.getY(),
        juce::Colours::transparentWhite, 0, display.getCentreY(), false));
    g.fillRoundedRectangle (display.reduced (1.0f), 4.0f);
    g.setColour (Colour (0xFF5FB8D0).withAlpha (0.16f));
    for (auto x = display.getX() + 8.0f; x < display.getRight() - 8.0f; x += 3.0f)
        g.fillRect (x, 80.0f, 1.5f, 1.0f);

    // Grilles either side of the display.
    drawGrille (g, { 18.0f, 58.0f, 112.0f, 48.0f });
    drawGrille (g, { 508.0f, 58.0f, 72.0f, 48.0f });

    // Module for the alert button and the two meters; unlit meter segments.
    drawRecess (g, { 469.0f, 57.0f, 32.0f, 51.0f }, 3.0f, Colour (0xFF111417), Colour (0xFF181C20));
    for (const auto x : { 479, 485 })
    {
        g.setColour (Colour (0xFF050607));
        g.fillRect ((float) x - 1.0f, 66.0f, 4.0f, 16.0f);
        for (int row = 0; row < 14; row += 2)
        {
            g.setColour (row == 0 ? Colour (0xFF3A1412) : (row < 5 ? Colour (0xFF33300F) : Colour (0xFF13301A)));
            g.fillRect ((float) x, 67.0f + (float) row, 2.0f, 1.0f);
        }
    }
    g.setColour (Colour (0xFF07080A));
    g.fillRoundedRectangle (473.0f, 83.0f, 19.0f, 19.0f, 3.0f);

    // Knob row: a well with its scale and caption under each knob.
    struct Knob
    {
        float x, y;
        const char* caption;
    };
    const Knob knobs[] = { { 75, 123, "ATTACK" }, { 148, 124, "DECAY" }, { 222, 123, "SUSTAIN" },
        { 309, 124, "RELEASE" }, { 393, 124, "GAIN" }, { 477, 124, "PAN" } };
    const auto start = juce::MathConstants<float>::pi * 1.2f, end = juce::MathConstants<float>::pi * 2.8f;
    for (const auto& knob : knobs)
    {
        const Point<float> c (knob.x + 20.0f, knob.y + 20.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.fillEllipse (c.x - 22.0f, c.y - 21.0f, 44.0f, 44.0f);
        g.setGradientFill (
            juce::ColourGradient (Colour (0xFF0E1012), c.x, c.y - 22.0f, Colour (0xFF22252A), c.x, c.y + 22.0f, false));
        g.fillEllipse (c.x - 21.5f, c.y - 21.5f, 43.0f, 43.0f);

        for (int i = 0; i <= 10; ++i)
        {
            const auto angle = start + (end - start) * (float) i / 10.0f;
            const auto major = i == 0 || i == 5 || i == 10;
            const auto a = polar (c, 23.5f, angle), b = polar (c, major ? 27.0f : 25.5f, angle);
            g.setColour (major ? Colour (0xFFC4C9D0) : Colour (0xFF7D838C));
            g.drawLine (a.x, a.y, b.x, b.y, major ? 1.3f : 1.0f);
        }
        drawEngraved (g, knob.caption, c.x, 169.0f, 7.0f, 1.15f, Colour (0xFFBCC2CA));
    }

    // The envelope's four knobs and the output's two are set apart.
    g.setColour (Colour (0xFF141517));
    g.drawVerticalLine (370, 118.0f, 176.0f);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawVerticalLine (371, 118.0f, 176.0f);

    // Keyboard bed with a felt strip behind the keys.
    g.setColour (juce::Colours::white.withAlpha (0.09f));
    g.fillRoundedRectangle (6.0f, 177.0f, 581.0f, 70.0f, 4.0f);
    g.setColour (Colour (0xFF08090A));
    g.fillRoundedRectangle (6.0f, 176.0f, 581.0f, 70.0f, 4.0f);
    g.setColour (Colour (0xFF7A1C1C));
    g.fillRect (8.0f, 178.0f, 577.0f, 2.0f);
    return image;
}

// ---------------------------------------------------------------------------
// The alert button: a dim red square with an exclamation mark, and the same
// square lit.

void drawAlertFrame (Graphics& g, float left, bool lit)
{
    const juce::Rectangle<float> body (left + 1.5f, 1.5f, 14.0f, 14.0f);
    const auto centre = body.getCentre();

    if (lit)
    {
        g.setGradientFill (juce::ColourGradient (
            Colour (0x90FF3020), centre.x, centre.y, Colour (0x00FF3020), centre.x + 9.0f, centre.y, true));
        g.fillEllipse (body.expanded (1.5f));
        g.setGradientFill (juce::ColourGradient (
            Colour (0xFFFF7A62), centre.x, centre.y - 3.0f, Colour (0xFFD0150F), centre.x, centre.y + 8.0f, true));
    }
    else
    {
        g.setGradientFill (juce::ColourGradient (
            Colour (0xFF66191A), centre.x, body.getY(), Colour (0xFF3A0B0C), centre.x, body.getBottom(), false));
    }
    g.fillRoundedRectangle (body, 3.0f);
    g.setColour (lit ? Colour (0xFF6A0806) : Colour (0xFF1A0404));
    g.drawRoundedRectangle (body, 3.0f, 1.0f);

    // Glass highlight along the top.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (lit ? 0.45f : 0.16f), centre.x,
        body.getY(), juce::Colours::transparentWhite, centre.x, centre.y, false));
    g.fillRoundedRectangle (body.reduced (1.5f).withHeight (6.0f), 2.0f);

    const auto mark = lit ? Colour (0xFFFFF6EE) : Colour (0xFFB05A56);
    g.setColour (mark);
    Path bar;
    bar.addRoundedRectangle (centre.x - 1.0f, body.getY() + 2.8f, 2.0f, 6.0f, 1.0f);
    g.fillPath (bar);
    g.fillEllipse (centre.x - 1.1f, body.getY() + 10.0f, 2.2f, 2.2f);
}

juce::Image makeButtonStrip()
{
    juce::Image image (juce::Image::ARGB, 34, 17, true);
    Graphics g (image);
    drawAlertFrame (g, 0.0f, false);
    drawAlertFrame (g, 17.0f, true);
    return image;
}

// ---------------------------------------------------------------------------
// The fader cap: grey, with grip ridges, a centre line and a soft shadow.

juce::Image makeFaderCap()
{
    juce::Image image (juce::Image::ARGB, 31, 34, true);
    Graphics g (image);

    for (int i = 0; i < 3; ++i)
    {
        g.setColour (juce::Colours::black.withAlpha (0.16f));
        g.fillRoundedRectangle (
            juce::Rectangle<float> (3.0f, 4.0f, 27.0f, 29.0f).expanded ((float) i * 0.7f - 0.7f), 4.0f);
    }

    const juce::Rectangle<float> body (1.5f, 1.0f, 27.0f, 29.0f);
    juce::ColourGradient shade (Colour (0xFFEDEEF0), 0, body.getY(), Colour (0xFF8E9298), 0, body.getBottom(), false);
    shade.addColour (0.48, Colour (0xFFC9CCD0));
    shade.addColour (0.52, Colour (0xFFA9ADB3));
    g.setGradientFill (shade);
    g.fillRoundedRectangle (body, 3.0f);

    // Grip ridges: a dark groove with a light edge under it.
    for (const auto y : { 5.0f, 8.0f, 11.0f, 20.0f, 23.0f, 26.0f })
    {
        g.setColour (juce::Colours::black.withAlpha (0.28f));
        g.fillRect (body.getX() + 3.0f, y, body.getWidth() - 6.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.45f));
        g.fillRect (body.getX() + 3.0f, y + 1.0f, body.getWidth() - 6.0f, 1.0f);
    }

    // Centre line.
    g.setColour (Colour (0xFF1C1D20));
    g.fillRect (body.getX() + 1.0f, 14.5f, body.getWidth() - 2.0f, 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    g.fillRect (body.getX() + 1.0f, 16.5f, body.getWidth() - 2.0f, 0.8f);

    g.setColour (Colour (0xFF3B3E43));
    g.drawRoundedRectangle (body, 3.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.6f));
    g.drawHorizontalLine (2, body.getX() + 2.5f, body.getRight() - 2.5f);
    return image;
}

// ---------------------------------------------------------------------------
// The level bar: seven lit segments, green at the bottom, red at the top.

juce::Image makeMeterBar()
{
    juce::Image image (juce::Image::ARGB, 2, 14, true);
    for (int row = 0; row < 14; row += 2)
    {
        const auto colour = row == 0 ? Colour (0xFFFF4030)
            : row == 2               ? Colour (0xFFFFB824)
            : row == 4               ? Colour (0xFFD6F03C)
                                     : Colour (0xFF3CE868);
        image.setPixelAt (0, row, colour.brighter (0.35f));
        image.setPixelAt (1, row, colour);
    }
    return image;
}

// ---------------------------------------------------------------------------
// The VU meter: an ivory face with a scale from -20 to 0 dB on an arc, the
// needle at frame i of 60 turned from the left stop (-20 dB) to the right
// stop (0 dB) in equal steps.

constexpr int vuSize = 100, vuFrames = 60;
constexpr float vuHalfSweep = 0.4887f; // 28 degrees
const Point<float> vuPivot (50.0f, 112.0f);

float vuAngle (float db)
{
    return -vuHalfSweep + 2.0f * vuHalfSweep * (db + 20.0f) / 20.0f;
}

void drawVuFace (Graphics& g)
{
    // Bezel.
    g.setColour (Colour (0xFF0B0C0E));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) vuSize, (float) vuSize, 7.0f);
    g.setGradientFill (juce::ColourGradient (Colour (0xFF3A3D42), 0, 1, Colour (0xFF121315), 0, 99, false));
    g.fillRoundedRectangle (1.0f, 1.0f, 98.0f, 98.0f, 6.5f);

    // Face, lit warm from below.
    const juce::Rectangle<float> face (6.0f, 6.0f, 88.0f, 88.0f);
    g.setGradientFill (
        juce::ColourGradient (Colour (0xFFF6EDD0), 0, face.getY(), Colour (0xFFE4CF9C), 0, face.getBottom(), false));
    g.fillRoundedRectangle (face, 3.0f);
    g.setGradientFill (
        juce::ColourGradient (Colour (0x40FFB040), 50.0f, 96.0f, Colour (0x00FFB040), 50.0f, 30.0f, true));
    g.fillRoundedRectangle (face, 3.0f);

    const Colour ink (0xFF24221E), red (0xFFC8231B);

    // Scale arc, with a red band inside it from -3 dB to 0 dB.
    Path arc;
    arc.addCentredArc (vuPivot.x, vuPivot.y, 70.0f, 70.0f, 0.0f, vuAngle (-20.0f), vuAngle (0.0f), true);
    g.setColour (ink);
    g.strokePath (arc, juce::PathStrokeType (1.0f));
    Path redZone;
    redZone.addCentredArc (vuPivot.x, vuPivot.y, 68.0f, 68.0f, 0.0f, vuAngle (-3.0f), vuAngle (0.0f), true);
    g.setColour (red);
    g.strokePath (redZone, juce::PathStrokeType (3.5f));

    // Ticks at every dB, long ones where there is a number.
    for (int db = -20; db <= 0; ++db)
    {
        const auto major = db == -20 || db == -10 || db == -7 || db == -5 || db == -3 || db == 0;
        const auto a = polar (vuPivot, 70.0f, vuAngle ((float) db)),
                   b = polar (vuPivot, major ? 76.0f : 73.5f, vuAngle ((float) db));
        g.setColour (db > -3 ? red : ink);
        g.drawLine (a.x, a.y, b.x, b.y, major ? 1.2f : 0.8f);
    }
    for (const auto db : { -20, -10, -5, -3, 0 })
    {
        const auto at = polar (vuPivot, 80.0f, vuAngle ((float) db));
        drawText (g, juce::String (std::abs (db)), at.x, at.y - 3.0f, 6.0f, 0.9f, db >= -3 ? red : ink);
    }
    drawText (g, "VU", 50.0f, 56.0f, 10.0f, 1.5f, ink);
}

void drawVuNeedle (Graphics& g, float angle)
{
    const juce::Rectangle<float> face (6.0f, 6.0f, 88.0f, 88.0f);
    g.saveState();
    g.reduceClipRegion (face.toNearestInt());

    const auto base = polar (vuPivot, 22.0f, angle), tip = polar (vuPivot, 80.0f, angle);
    g.setColour (juce::Colours::black.withAlpha (0.22f));
    g.drawLine (base.x + 1.5f, base.y + 1.2f, tip.x + 1.5f, tip.y + 1.2f, 1.4f);
    g.setColour (Colour (0xFF141414));
    g.drawLine (base.x, base.y, tip.x, tip.y, 1.2f);

    // The hood over the needle's foot.
    Path hood;
    hood.startNewSubPath (face.getX(), face.getBottom());
    hood.lineTo (face.getX(), 86.0f);
    hood.quadraticTo (50.0f, 74.0f, face.getRight(), 86.0f);
    hood.lineTo (face.getRight(), face.getBottom());
    hood.closeSubPath();
    g.setGradientFill (
        juce::ColourGradient (Colour (0xFF2C2E32), 0, 76.0f, Colour (0xFF151618), 0, face.getBottom(), false));
    g.fillPath (hood);
    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.strokePath (hood, juce::PathStrokeType (0.6f));
    g.restoreState();

    // Glass glare over the whole face.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.18f), face.getX(), face.getY(),
        juce::Colours::transparentWhite, face.getCentreX(), face.getCentreY(), false));
    g.fillRoundedRectangle (face, 3.0f);
}

juce::Image makeVuStrip()
{
    juce::Image frame (juce::Image::ARGB, vuSize, vuSize, true);
    {
        Graphics g (frame);
        drawVuFace (g);
    }

    juce::Image image (juce::Image::ARGB, vuSize, vuSize * vuFrames, true);
    Graphics g (image);
    for (int i = 0; i < vuFrames; ++i)
    {
        g.saveState();
        g.setOrigin (0, i * vuSize);
        g.reduceClipRegion (0, 0, vuSize, vuSize);
        g.drawImageAt (frame, 0, 0);
        drawVuNeedle (g, -vuHalfSweep + 2.0f * vuHalfSweep * (float) i / (float) (vuFrames - 1));
        g.restoreState();
    }
    return image;
}

// ---------------------------------------------------------------------------

struct Entry
{
    const char* file;
    juce::Image (*make)();
};

const Entry entries[] = {
    { "background.png", makeBackground },
    { "buttonStrip.png", makeButtonStrip },
    { "faderCap.png", makeFaderCap },
    { "meterBar.png", makeMeterBar },
    { "vuStrip.png", makeVuStrip },
};

juce::MemoryBlock encode (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

bool samePixels (const juce::Image& a, const juce::Image& b, juce::String& difference)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
    {
        difference = "size " + juce::String (a.getWidth()) + "x" + juce::String (a.getHeight()) + " instead of "
            + juce::String (b.getWidth()) + "x" + juce::String (b.getHeight());
        return false;
    }
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
            {
                difference = "pixel " + juce::String (x) + "," + juce::String (y);
                return false;
            }
    return true;
}

// Everything enlarged on one sheet, pixels kept square.
juce::Image makeSheet()
{
    juce::Image sheet (juce::Image::RGB, 1220, 760, true);
    Graphics g (sheet);
    g.fillAll (Colour (0xFF505458));
    g.setImageResamplingQuality (Graphics::lowResamplingQuality);
    const auto put = [&g] (const juce::Image& image, juce::Rectangle<int> source, int x, int y, int scale)
    {
        g.drawImage (image, x, y, source.getWidth() * scale, source.getHeight() * scale, source.getX(), source.getY(),
            source.getWidth(), source.getHeight());
    };
    const auto background = makeBackground();
    put (background, background.getBounds(), 10, 10, 2);
    put (makeButtonStrip(), { 0, 0, 34, 17 }, 10, 510, 6);
    put (makeFaderCap(), { 0, 0, 31, 34 }, 230, 510, 6);
    put (makeMeterBar(), { 0, 0, 2, 14 }, 430, 510, 12);
    const auto vu = makeVuStrip();
    for (int i = 0; i < 3; ++i)
        put (vu, { 0, (i == 0 ? 0 : i == 1 ? 29 : 59) * vuSize, vuSize, vuSize }, 480 + i * 240, 510, 2);
    return sheet;
}

} // namespace

int main (int argc, char** argv)
{
    const auto check = argc == 3 && juce::String (argv[1]) == "--check";
    if (argc == 3 && juce::String (argv[1]) == "--sheet")
    {
        const auto png = encode (makeSheet());
        return juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]).replaceWithData (
                   png.getData(), png.getSize())
            ? 0
            : 1;
    }
    if (argc != 2 && ! check)
    {
        std::fprintf (stderr, "usage: %s OUT_DIR | --check DIR | --sheet PNG\n", argv[0]);
        return 2;
    }

    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]));
    auto failed = false;
    for (const auto& entry : entries)
    {
        const auto png = encode (entry.make());
        const auto file = dir.getChildFile (entry.file);
        if (! check)
        {
            if (! dir.createDirectory() || ! file.replaceWithData (png.getData(), png.getSize()))
            {
                std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }
            continue;
        }

        // PNG bytes may differ between zlib versions; the pixels may not.
        const auto fresh = juce::ImageFileFormat::loadFrom (png.getData(), png.getSize());
        const auto committed = juce::ImageFileFormat::loadFrom (file);
        juce::String difference;
        if (! committed.isValid())
            difference = "missing or unreadable";
        if (committed.isValid() && samePixels (committed, fresh, difference))
            continue;
        std::fprintf (stderr, "%s differs from the generator's drawing (%s); regenerate it\n", entry.file,
            difference.toRawUTF8());
        failed = true;
    }
    return failed ? 1 : 0;
}
