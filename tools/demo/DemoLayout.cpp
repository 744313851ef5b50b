/*
 * Draws the demo player's pictures in code and writes the XML layout that places its controls over
 * them. One path renders small images such as knob and meter strips, embeds them as text under a
 * number and adds controls that refer to those numbers. The other paints the backdrop with panels,
 * captions, scales and unlit meter segments. Both read the same position constants and tables, so
 * a control and its painted surroundings move together. The two public functions keep no state
 * between calls and can be called in either order.
 */
#include "DemoLayout.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cmath>

namespace
{
// The same number also goes into the layout as text for styled controls, so painted and styled
// parts share one colour.
const juce::Colour accent { DemoLayout::accent };
const juce::Colour panelFill { 0xFF1E2125 };
const juce::Colour panelEdge { 0xFF3A3E44 };
const juce::Colour captionText { 0xFFB9B4AA };

constexpr float pi = juce::MathConstants<float>::pi;

// Image numbers in the layout.
constexpr int knobImage = 1, capImage = 2, barImage = 3, vuImage = 4, ledImage = 5, stopImage = 6;

// A strip holds its frames at full control size: the knob's is 48 by 3072 pixels and the VU's 96
// by 5760. The knob's frame count is also written into the layout, from this constant.
constexpr int knobSize = 48, knobFrames = 64;
constexpr int vuSize = 96, vuFrames = 60;
constexpr int barWidth = 6, barHeight = 96;
constexpr int capWidth = 28, capHeight = 18;
constexpr int ledSize = 16, stopSize = 26;

// Where things are: the layout and the picture share these.
constexpr int panelTop = 68, panelHeight = 126;
// Captions start 4 pixels below the knobs: 96 + 48 + 4 = 148. The effect switches follow at 165
// and end at 181, inside the panels, whose lower edge is 68 + 126 = 194.
constexpr int knobTop = 96, captionTop = 148;
constexpr int rowTop = 204, keyboardTop = 246;

struct Knob
{
    int x;
    int binding;
    const char* caption;
    const char* mask = nullptr;
};

// The x of REVERB, DELAY and CHORUS is repeated in the switches table of buildDocument, so move
// both together. Each knob must also stay inside its panel: the last ends at 584 + 48 = 632, and
// EFFECTS ends at 636.
const Knob knobs[] = {
    { 28, 101, "ATTACK" },
    { 96, 102, "DECAY" },
    { 164, 103, "SUSTAIN" },
    { 232, 104, "RELEASE" },
    { 322, 10, "CUTOFF" },
    { 390, 1, "GLIDE" },
    { 472, 414, "REVERB" },
    { 528, 407, "DELAY" },
    { 584, 410, "CHORUS" },
};

// Panels are 8 pixels apart: ENVELOPE ends at 14 + 286 = 300 and TONE starts at 308. The last ends
// at 846, in line with the QUALITY combo above and the ROOM IR button below.
struct Panel
{
    int x, width;
    const char* title;
};

const Panel panels[] = {
    { 14, 286, "ENVELOPE" },
    { 308, 144, "TONE" },
    { 460, 176, "EFFECTS" },
    { 644, 202, "OUTPUT" },
};

// Here y also decides where the caption is painted: background() centres it above a combo in the
// header (y below 60) and skips the others.
struct Combo
{
    int x, y, width, binding;
    const char* caption;
};

// The FILTER combo sits at y 208, so its caption here is not painted from this table; background()
// draws that word itself, to the left of the combo.
const Combo combos[] = {
    { 540, 24, 96, 3, "MODE" },
    { 646, 24, 96, 2, "VELOCITY" },
    { 752, 24, 94, 1, "QUALITY" },
    { 530, rowTop + 4, 100, 7, "FILTER" },
};

// These leave room for painted frames: the VU bezel reaches 3 pixels out, to 755, and the first
// meter's well starts at 760. The two bars are 10 pixels apart and end at 778, clear of the fader
// at 800.
constexpr int vuX = 656, vuY = 90;
constexpr int meterX = 762, meterY = 90;
constexpr int faderX = 800, faderY = 88, faderHeight = 96;

// The image starts fully transparent, which the strips rely on to let the background show around
// them. The software type keeps pixels in memory instead of in a native image of the platform.
juce::Image newImage (int w, int h)
{
    return juce::Image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// Looked up by name on the machine that runs this, so the same picture needs the same font
// installed; JUCE falls back to another one otherwise.
juce::Font font (float height, bool bold = false)
{
    return juce::Font ("DejaVu Sans", height, bold ? juce::Font::bold : juce::Font::plain);
}

//==============================================================================
// The embedded images.

juce::Image knobStrip()
{
    auto strip = newImage (knobSize, knobSize * knobFrames);
    juce::Graphics g (strip);
    const float c = knobSize / 2.0f;
    // JUCE measures arc angles clockwise from twelve o'clock, so these are -135 and +135 degrees,
    // with the gap of the dial at the bottom.
    const float start = -0.75f * pi, end = 0.75f * pi;

    for (int frame = 0; frame < knobFrames; ++frame)
    {
        // setOrigin adds to the current origin, so each frame must restore it. Without this, frame
        // 2 would start at 48 + 96 = 144 instead of 96.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (0, frame * knobSize);
        // Dividing by the last index puts both end stops on exact frames: 0 gives -135 degrees and
        // 63 gives +135, in steps of about 4.3. With an even count no frame points straight up; 31
        // and 32 lie about 2 degrees to either side.
        const float angle = start + (end - start) * (float) frame / (float) (knobFrames - 1);

        // The track and the lit part of the arc.
        juce::Path track;
        // Radius 21 plus half of the 3 pixel stroke reaches 22.5, inside the 24 pixels from centre
        // to edge, so the arc does not touch the next frame.
        track.addCentredArc (c, c, 21.0f, 21.0f, 0.0f, start, end, true);
        g.setColour (juce::Colour (0xFF35383D));
        g.strokePath (track, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        // At frame 0 the arc has no length, so nothing is lit.
        if (frame > 0)
        {
            juce::Path lit;
            lit.addCentredArc (c, c, 21.0f, 21.0f, 0.0f, start, angle, true);
            g.setColour (accent);
            g.strokePath (
                lit, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        // Shadow, skirt and cap.
        g.setColour (juce::Colours::black.withAlpha (0.45f));
        g.fillEllipse (c - 16.0f, c - 14.5f, 32.0f, 32.0f);

        juce::ColourGradient skirt (
            juce::Colour (0xFF5A5F66), c, c - 16.0f, juce::Colour (0xFF202327), c, c + 16.0f, false);
        g.setGradientFill (skirt);
        g.fillEllipse (c - 16.0f, c - 16.0f, 32.0f, 32.0f);

        juce::ColourGradient cap (
            juce::Colour (0xFF4A4E55), c - 6.0f, c - 10.0f, juce::Colour (0xFF26292D), c + 8.0f, c + 12.0f, true);
        g.setGradientFill (cap);
        g.fillEllipse (c - 12.5f, c - 12.5f, 25.0f, 25.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawEllipse (c - 12.5f, c - 12.5f, 25.0f, 25.0f, 1.0f);

        // The pointer.
        const float sx = std::sin (angle), sy = -std::cos (angle);
        g.setColour (juce::Colour (0xFFF2EEE6));
        // Zero degrees is up and y grows downwards, hence the sine for x and the negative cosine
        // for y. At frame 0 both give the lower left. The line runs from 4 to 11 pixels out,
        // within the cap's radius of 12.5.
        g.drawLine (c + 4.0f * sx, c + 4.0f * sy, c + 11.0f * sx, c + 11.0f * sy, 2.2f);
    }

    return strip;
}

juce::Image faderCap()
{
    auto image = newImage (capWidth, capHeight);
    juce::Graphics g (image);
    // Inset by a pixel so that the shadow, shifted down by one, still fits: the body ends at 17
    // and the shadow at 18, the image height.
    const juce::Rectangle<float> body (1.0f, 1.0f, capWidth - 2.0f, capHeight - 2.0f);

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillRoundedRectangle (body.translated (0.0f, 1.0f), 3.0f);
    g.setGradientFill (juce::ColourGradient (
        juce::Colour (0xFFD9D6D0), 0.0f, 1.0f, juce::Colour (0xFF8D8A85), 0.0f, capHeight - 1.0f, false));
    g.fillRoundedRectangle (body, 3.0f);

    g.setColour (juce::Colour (0xFF5E5B57));

    // Rows 5 and 12 lie evenly above and below the accent stripe, which covers rows 8 and 9.
    for (float y : { 5.0f, 12.0f })
        g.drawHorizontalLine ((int) y, 5.0f, capWidth - 5.0f);

    g.setColour (accent);
    g.fillRect (4.0f, capHeight / 2.0f - 1.0f, capWidth - 8.0f, 2.0f);
    return image;
}

// Needs a count of at least 2, because it divides by count - 1. With 24 segments, 0 to 14 are
// green, 15 to 19 yellow (15 / 23 is just over 0.65) and 20 to 23 red (20 / 23 is about 0.87).
juce::Colour segmentColour (int segment, int count)
{
    const float level = (float) segment / (float) (count - 1); // 0 bottom, 1 top

    if (level > 0.85f)
        return juce::Colour (0xFFE5533C);

    if (level > 0.65f)
        return juce::Colour (0xFFF0C043);

    return juce::Colour (0xFF6BD06B);
}

// 24 segments of 4 pixels fill barHeight exactly (96), so change the two together.
constexpr int barSegments = 24; // 3 pixels lit, 1 dark

// Used for both the meter image and the dark wells in the background, so a lit segment covers its
// unlit twin pixel for pixel.
void drawBarSegments (juce::Graphics& g, int x, int y, bool lit)
{
    for (int i = 0; i < barSegments; ++i)
    {
        const auto colour = segmentColour (i, barSegments);
        g.setColour (lit ? colour : colour.withMultipliedBrightness (0.22f).withAlpha (0.9f));
        // Counts from the bottom: segment 0 fills rows 93 to 95 and segment 23 rows 1 to 3, each
        // with its dark row above.
        g.fillRect (x, y + barHeight - 4 * (i + 1) + 1, barWidth, 3);
    }
}

juce::Image meterBar()
{
    auto image = newImage (barWidth, barHeight);
    juce::Graphics g (image);
    drawBarSegments (g, 0, 0, true);
    return image;
}

juce::Image vuStrip()
{
    auto strip = newImage (vuSize, vuSize * vuFrames);
    juce::Graphics g (strip);
    // The pivot lies at (48, 82.6) and the arc's radius is about 59.5, so the scale peaks near y
    // 23. The swing is about 50 degrees to each side of upright.
    const juce::Point<float> pivot (vuSize / 2.0f, vuSize * 0.86f);
    const float radius = vuSize * 0.62f;
    const float swing = 0.28f * pi;

    for (int frame = 0; frame < vuFrames; ++frame)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (0, frame * vuSize);
        // Keeps everything drawn for one frame out of its neighbours in the strip.
        g.reduceClipRegion (0, 0, vuSize, vuSize);

        // The face.
        const juce::Rectangle<float> face (2.0f, 2.0f, vuSize - 4.0f, vuSize - 4.0f);
        g.setGradientFill (juce::ColourGradient (
            juce::Colour (0xFFF6EBCB), pivot.x, 10.0f, juce::Colour (0xFFD9C48F), pivot.x, (float) vuSize, false));
        g.fillRoundedRectangle (face, 5.0f);

        // The scale: black up to 0 VU, red beyond.
        const float redFrom = 0.55f;

        juce::Path black, red;
        // The colours meet at 0.55 of the sweep, halfway between ticks 5 and 6, so the mark
        // labelled "0" is already on the red part.
        black.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, -swing, -swing + 2.0f * swing * redFrom, true);
        red.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, -swing + 2.0f * swing * redFrom, swing, true);
        g.setColour (juce::Colour (0xFF2A2622));
        g.strokePath (black, juce::PathStrokeType (1.2f));
        g.setColour (juce::Colour (0xFFC8372B));
        g.strokePath (red, juce::PathStrokeType (3.0f));

        for (int tick = 0; tick <= 10; ++tick)
        {
            // Eleven evenly spaced ticks, about 10 degrees apart; 0, 5 and 10 are drawn longer, 7
            // pixels against 4.
            const float a = -swing + 2.0f * swing * (float) tick / 10.0f;
            const float inner = tick % 5 == 0 ? radius - 7.0f : radius - 4.0f;
            g.setColour (tick >= 6 ? juce::Colour (0xFFC8372B) : juce::Colour (0xFF2A2622));
            g.drawLine (pivot.x + inner * std::sin (a), pivot.y - inner * std::cos (a), pivot.x + radius * std::sin (a),
                pivot.y - radius * std::cos (a), 1.2f);
        }

        // Numbers inside the arc, at their ticks.
        g.setFont (font (8.0f));
        // Each pair is a tick index and its label. The labels are not linear in the angle: three
        // ticks lead from -20 to -10, but only one from -5 to 0.
        const std::pair<int, const char*> numbers[]
            = { { 0, "-20" }, { 3, "-10" }, { 5, "-5" }, { 6, "0" }, { 10, "+3" } };

        for (const auto& [tick, text] : numbers)
        {
            const float a = -swing + 2.0f * swing * (float) tick / 10.0f;
            const float r = radius - 15.0f;
            g.setColour (tick >= 6 ? juce::Colour (0xFFC8372B) : juce::Colour (0xFF2A2622));
            g.drawText (text,
                juce::Rectangle<float> (18.0f, 9.0f)
                    .withCentre ({ pivot.x + r * std::sin (a), pivot.y - r * std::cos (a) }),
                juce::Justification::centred);
        }

        g.setColour (juce::Colour (0xFF2A2622));
        g.setFont (font (11.0f, true));
        g.drawText ("VU", 0, 52, vuSize, 14, juce::Justification::centred);

        // The needle, from the left stop to the right stop.
        const float a = -swing + 2.0f * swing * (float) frame / (float) (vuFrames - 1);
        g.setColour (juce::Colours::black.withAlpha (0.18f));
        // The needle's shadow, drawn first so that the needle lies on top. Frame 0 points at tick
        // 0 and frame 59 at tick 10, as both use the same sweep; the tip goes 2 pixels past the
        // arc.
        g.drawLine (pivot.x + 1.5f, pivot.y + 1.0f, pivot.x + 1.5f + (radius + 2.0f) * std::sin (a),
            pivot.y + 1.0f - (radius + 2.0f) * std::cos (a), 1.4f);
        g.setColour (juce::Colour (0xFF1D1B19));
        g.drawLine (
            pivot.x, pivot.y, pivot.x + (radius + 2.0f) * std::sin (a), pivot.y - (radius + 2.0f) * std::cos (a), 1.3f);

        // Pivot cover and glass.
        g.setColour (juce::Colour (0xFF2B2D31));
        // Comes after the needle so as to hide its root. It starts 2 pixels above the pivot and
        // ends at 94, the lower edge of the face.
        g.fillRect (2.0f, pivot.y - 2.0f, vuSize - 4.0f, vuSize - pivot.y);
        g.setColour (juce::Colours::white.withAlpha (0.10f));
        g.fillRoundedRectangle (face.withHeight (face.getHeight() * 0.45f), 5.0f);
    }

    return strip;
}

juce::Image ledStrip()
{
    // These two frames lie side by side, off then on, unlike the knob and VU strips, whose frames
    // are stacked downwards.
    auto strip = newImage (2 * ledSize, ledSize);
    juce::Graphics g (strip);

    for (int frame = 0; frame < 2; ++frame)
    {
        const float x = (float) (frame * ledSize);
        const bool on = frame == 1;

        if (on)
        {
            // A radial glow that fades to nothing 7 pixels from the centre, within the 16 pixel
            // frame, so it cannot spill into the off state beside it.
            g.setGradientFill (juce::ColourGradient (
                accent.withAlpha (0.55f), x + 8.0f, 8.0f, accent.withAlpha (0.0f), x + 15.0f, 8.0f, true));
            g.fillEllipse (x, 0.0f, 16.0f, 16.0f);
        }

        g.setColour (juce::Colour (0xFF121315));
        g.fillEllipse (x + 3.0f, 3.0f, 10.0f, 10.0f);
        g.setColour (on ? accent.brighter (0.3f) : juce::Colour (0xFF4A3A2C));
        g.fillEllipse (x + 4.0f, 4.0f, 8.0f, 8.0f);
        g.setColour (juce::Colours::white.withAlpha (on ? 0.6f : 0.15f));
        g.fillEllipse (x + 5.5f, 5.0f, 3.0f, 2.5f);
    }

    return strip;
}

// Same arrangement as the LED: the idle picture on the left, the pressed one on the right, each 26
// pixels wide.
juce::Image stopStrip()
{
    auto strip = newImage (2 * stopSize, stopSize);
    juce::Graphics g (strip);

    for (int frame = 0; frame < 2; ++frame)
    {
        const juce::Rectangle<float> box ((float) (frame * stopSize) + 1.0f, 1.0f, stopSize - 2.0f, stopSize - 2.0f);
        g.setColour (frame == 0 ? juce::Colour (0xFF3A2C2A) : juce::Colour (0xFFC8372B));
        g.fillRoundedRectangle (box, 4.0f);
        // Alpha 0 in the second frame makes the outline vanish there, as the fill already has that
        // red.
        g.setColour (juce::Colour (0xFFC8372B).withAlpha (frame == 0 ? 0.9f : 0.0f));
        g.drawRoundedRectangle (box.reduced (0.5f), 4.0f, 1.0f);
        g.setColour (frame == 0 ? juce::Colour (0xFFE7806F) : juce::Colours::white);
        g.fillRect (box.withSizeKeepingCentre (9.0f, 9.0f));
    }

    return strip;
}

//==============================================================================
// The layout document.

juce::String encode (const juce::Image& image)
{
    // MemoryBlock uses its own text form, the byte count and a dot before the data, with an
    // alphabet that differs from standard Base64. It has to be read back with
    // MemoryBlock::fromBase64Encoding.
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock().toBase64Encoding();
}

juce::String hex (juce::uint32 argb)
{
    // Gives lower-case digits without padding: 0xFF2A2D32 becomes "ff2a2d32", but 0x00000000
    // becomes just "0".
    return juce::String::toHexString ((int) argb);
}

// The new element belongs to root, which deletes it; callers only add attributes through the
// pointer while root is alive.
juce::XmlElement* addControl (juce::XmlElement& root, const char* tag, int x, int y, int w, int h)
{
    auto* e = root.createNewChildElement (tag);
    e->setAttribute ("x", x);
    e->setAttribute ("y", y);
    e->setAttribute ("width", w);
    e->setAttribute ("height", h);
    return e;
}

// Colour attributes: the colour identifier + 100.
void setColour (juce::XmlElement& e, int colourId, juce::uint32 argb)
{
    // The attribute's name is the sum in decimal: TextButton::buttonColourId is 0x1000100, or
    // 16777472, and is written as "16777572".
    e.setAttribute (juce::String (colourId + 100), hex (argb));
}

void styleCombo (juce::XmlElement& e)
{
    setColour (e, juce::ComboBox::backgroundColourId, 0xFF2A2D32);
    setColour (e, juce::ComboBox::textColourId, 0xFFEDE7DC);
    setColour (e, juce::ComboBox::outlineColourId, 0xFF4A4F56);
    // Fully transparent, so the arrow's area shows the combo's own background.
    setColour (e, juce::ComboBox::buttonColourId, 0x00000000);
    setColour (e, juce::ComboBox::arrowColourId, DemoLayout::accent);
}

void stylePad (juce::XmlElement& e)
{
    setColour (e, juce::TextButton::buttonColourId, 0xFFE9E4DA);
    setColour (e, juce::TextButton::buttonOnColourId, DemoLayout::accent);
}

//==============================================================================
// The background picture.

void drawCaption (juce::Graphics& g, const juce::String& text, int x, int y, int w)
{
    // The box is 10 pixels wider than the control on each side, so that a caption may overhang it
    // and stay centred. Under a knob that makes 68 pixels, the distance between the envelope
    // knobs.
    g.setColour (captionText);
    g.setFont (font (9.5f, true));
    g.drawText (text, x - 10, y, w + 20, 12, juce::Justification::centred);
}

// Eleven dots, 27 degrees apart, over the same travel as knobStrip. At radius 26 they clear the
// knob's arc, which ends at 22.5; the diagonal ones show through the transparent corners of its
// image.
void drawKnobScale (juce::Graphics& g, int x, int y)
{
    // Dots around the knob's travel.
    const float cx = x + knobSize / 2.0f, cy = y + knobSize / 2.0f;
    g.setColour (juce::Colour (0xFF5B5F66));

    for (int i = 0; i <= 10; ++i)
    {
        const float a = -0.75f * pi + 1.5f * pi * (float) i / 10.0f;
        g.fillEllipse (cx + 26.0f * std::sin (a) - 1.0f, cy - 26.0f * std::cos (a) - 1.0f, 2.0f, 2.0f);
    }
}

juce::Image background()
{
    const int w = DemoLayout::width, h = DemoLayout::height;
    auto image = newImage (w, h);
    // Fills the picture with an opaque colour first, since newImage starts transparent; what
    // follows is painted from back to front.
    image.clear (image.getBounds(), juce::Colour (0xFF17191C));
    juce::Graphics g (image);

    g.setGradientFill (juce::ColourGradient (
        juce::Colour (0xFF2A2D32), 0.0f, 0.0f, juce::Colour (0xFF141618), 0.0f, (float) h, false));
    g.fillAll();

    // Fine brushed texture: faint horizontal lines.
    for (int y = 0; y < h; y += 2)
    {
        // Only even rows get a line, and every third of those is stronger: rows 0, 6, 12 and so
        // on.
        g.setColour (juce::Colours::white.withAlpha ((y / 2) % 3 == 0 ? 0.018f : 0.008f));
        g.drawHorizontalLine (y, 0.0f, (float) w);
    }

    // Header.
    g.setColour (juce::Colour (0xFF101214).withAlpha (0.55f));
    g.fillRect (0, 0, w, 60);
    g.setColour (accent);
    g.fillRect (0, 59, w, 1);
    g.setColour (accent.withAlpha (0.25f));
    g.fillRect (0, 60, w, 2);

    g.setColour (accent);
    g.fillEllipse (380.0f, 21.0f, 10.0f, 10.0f);
    g.setColour (juce::Colour (0xFFEDE7DC));
    g.setFont (font (17.0f, true));
    g.drawText ("ORVEL", 396, 12, 120, 28, juce::Justification::centredLeft);
    g.setColour (captionText.withAlpha (0.7f));
    g.setFont (font (8.5f));
    g.drawText ("SAMPLER PLAYER", 397, 34, 120, 12, juce::Justification::centredLeft);

    for (const auto& combo : combos)
        if (combo.y < 60)
            drawCaption (g, combo.caption, combo.x, 8, combo.width);

    // Panels.
    for (const auto& panel : panels)
    {
        const juce::Rectangle<float> box ((float) panel.x, (float) panelTop, (float) panel.width, (float) panelHeight);
        g.setColour (juce::Colours::black.withAlpha (0.35f));
        g.fillRoundedRectangle (box.translated (0.0f, 2.0f), 7.0f);
        g.setColour (panelFill);
        g.fillRoundedRectangle (box, 7.0f);
        g.setColour (panelEdge);
        g.drawRoundedRectangle (box.reduced (0.5f), 7.0f, 1.0f);
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        g.drawHorizontalLine (panelTop + 1, box.getX() + 6.0f, box.getRight() - 6.0f);

        g.setColour (accent);
        g.setFont (font (9.5f, true));
        g.drawText (panel.title, panel.x + 12, panelTop + 5, panel.width - 24, 12, juce::Justification::centredLeft);
        g.setColour (panelEdge);
        g.drawHorizontalLine (panelTop + 19, (float) panel.x + 12.0f, (float) (panel.x + panel.width) - 12.0f);
    }

    // Has to come after the panels, whose fill would cover the scales and captions.
    for (const auto& knob : knobs)
    {
        drawKnobScale (g, knob.x, knobTop);
        drawCaption (g, knob.caption, knob.x, captionTop, knobSize);
    }

    // Output: the VU bezel, the meter wells and the fader slot.
    g.setColour (juce::Colour (0xFF0C0D0F));
    g.fillRoundedRectangle ((float) vuX - 3.0f, (float) vuY - 3.0f, vuSize + 6.0f, vuSize + 6.0f, 6.0f);

    for (int i = 0; i < 2; ++i)
    {
        const int x = meterX + 10 * i;
        g.setColour (juce::Colour (0xFF0C0D0F));
        // A margin of 2 pixels around the bar. The unlit segments then go where buildDocument puts
        // the meter control, which shares meterX, meterY and the step of 10.
        g.fillRect (x - 2, meterY - 2, barWidth + 4, barHeight + 4);
        drawBarSegments (g, x, meterY, false);
    }

    // 16 pixels span both bars: 6, a gap of 4, and 6.
    drawCaption (g, "L  R", meterX, meterY + barHeight + 3, 16);

    const float slotX = faderX + capWidth / 2.0f;
    g.setColour (juce::Colour (0xFF0C0D0F));
    g.fillRoundedRectangle (slotX - 2.5f, (float) faderY + 6.0f, 5.0f, faderHeight - 12.0f, 2.5f);

    // Six steps of 6 dB from +6 at the top: 0 dB is the first below it.
    for (int i = 0; i <= 6; ++i)
    {
        // The marks are inset by half a cap at each end, as the cap's centre can only travel that
        // far. They run from 88 + 9 = 97 to 175 in steps of 13, with the 0 dB mark at 110.
        const float y = faderY + capHeight / 2.0f + (faderHeight - capHeight) * (float) i / 6.0f;
        g.setColour (i == 1 ? accent : juce::Colour (0xFF5B5F66));
        g.drawHorizontalLine ((int) y, slotX + 7.0f, slotX + (i % 2 == 0 ? 13.0f : 10.0f));
    }

    drawCaption (g, "VOL", faderX, faderY + faderHeight + 1, capWidth);

    // The row of pads and switches.
    g.setColour (juce::Colour (0xFF0F1113).withAlpha (0.6f));
    g.fillRoundedRectangle (14.0f, (float) rowTop - 2.0f, (float) w - 28.0f, 34.0f, 6.0f);
    // The caption of the one combo outside the header, which the loop above leaves out.
    drawCaption (g, "FILTER", 484, rowTop + 9, 40);

    // The keyboard's bed.
    g.setColour (juce::Colour (0xFF0C0D0F));
    // The bed ends 6 pixels above the picture's bottom, level with the keyboard control in
    // buildDocument, and shows 4 pixels above and beside the keys.
    g.fillRoundedRectangle (
        10.0f, (float) keyboardTop - 4.0f, (float) w - 20.0f, (float) (h - keyboardTop) - 2.0f, 5.0f);
    g.setColour (accent.withAlpha (0.8f));
    g.fillRect (14, keyboardTop - 2, w - 28, 2);

    return image;
}

juce::String buildDocument()
{
    juce::XmlElement root ("Player");
    root.setAttribute ("width", DemoLayout::width);
    root.setAttribute ("height", DemoLayout::height);

    auto* images = root.createNewChildElement ("Images");
    // The number is the key between picture and control: it names the element under Images, and a
    // control gives it in attribute "1".
    const std::pair<int, juce::Image> pictures[] = { { knobImage, knobStrip() }, { capImage, faderCap() },
        { barImage, meterBar() }, { vuImage, vuStrip() }, { ledImage, ledStrip() }, { stopImage, stopStrip() } };

    for (const auto& [number, picture] : pictures)
        images->createNewChildElement (juce::String (number))->addTextElement (encode (picture));

    // Names: the instrument and its current group.
    auto* name = addControl (root, "Label", 18, 8, 340, 28);
    // Each control in this document carries an attribute "2", but its numbers are not unique
    // across tags: 1 stands here, on the QUALITY combo, on the GLIDE knob and on the keyboard.
    name->setAttribute ("2", 1);
    // Stored as the flag value, 33 for centredLeft, which a reader can turn back into a
    // Justification.
    name->setAttribute ("5", (int) juce::Justification::centredLeft);
    name->setAttribute ("6", "DejaVu Sans");
    name->setAttribute ("7", 21.0);
    setColour (*name, juce::Label::textColourId, 0xFFF2EEE6);

    auto* group = addControl (root, "Label", 18, 34, 340, 18);
    group->setAttribute ("2", 2);
    group->setAttribute ("5", (int) juce::Justification::centredLeft);
    group->setAttribute ("7", 12.0);
    setColour (*group, juce::Label::textColourId, DemoLayout::accent);

    for (const auto& combo : combos)
    {
        auto* e = addControl (root, "Combo", combo.x, combo.y, combo.width, 22);
        e->setAttribute ("2", combo.binding);
        styleCombo (*e);
    }

    for (const auto& knob : knobs)
    {
        auto* e = addControl (root, "knob", knob.x, knobTop, knobSize, knobSize);
        e->setAttribute ("1", knobImage);
        e->setAttribute ("2", knob.binding);
        // Taken from the constant that sized the strip, so the layout cannot disagree with the
        // image about the number of frames.
        e->setAttribute ("11", knobFrames);
    }

    // Effect switches under their knobs.
    const std::pair<int, int> switches[] = { { 472, 203 }, { 528, 201 }, { 584, 202 } };

    for (const auto& [x, binding] : switches)
    {
        // Centres the 16 pixel switch under its 48 pixel knob: for REVERB, 472 + 16 = 488.
        auto* e = addControl (root, "Button", x + (knobSize - ledSize) / 2, captionTop + 17, ledSize, ledSize);
        e->setAttribute ("1", ledImage);
        e->setAttribute ("2", binding);
        // Among the buttons, this is set on the switches, the drone, KEY NOISE and ROOM IR, and
        // left off the held pads and the stop button.
        e->setAttribute ("3", 1);
    }

    auto* vu = addControl (root, "vu", vuX, vuY, vuSize, vuSize);
    vu->setAttribute ("1", vuImage);
    vu->setAttribute ("2", 33);
    vu->setAttribute ("4", "-20,0");

    for (int i = 0; i < 2; ++i)
    {
        auto* meter = addControl (root, "meter", meterX + 10 * i, meterY, barWidth, barHeight);
        meter->setAttribute ("1", barImage);
        // 33 for the left bar and 34 for the right, in the order of the painted "L  R"; the VU
        // above uses 33 as well.
        meter->setAttribute ("2", 33 + i);
    }

    auto* fader = addControl (root, "fader", faderX, faderY, capWidth, faderHeight);
    fader->setAttribute ("1", capImage);
    fader->setAttribute ("2", 2);

    // Pads that play while held, and a latched drone.
    const std::pair<const char*, int> pads[] = { { "C2", 36 }, { "G2", 43 }, { "C3", 48 }, { "E3", 52 } };
    // A running left edge for the row: pads at 22, 78, 134 and 190, then the drone at 246. The
    // stop button and label are placed relative to it, so another pad shifts them by 56, towards
    // the FILTER caption.
    int x = 22;

    for (const auto& [text, note] : pads)
    {
        auto* pad = addControl (root, "Button", x, rowTop + 2, 50, 26);
        pad->setAttribute ("2", 10);
        pad->setAttribute ("8", text);
        // The labels count MIDI note 60 as C4, so 36 is C2 and 52 is E3. Change text and note
        // together.
        pad->setAttribute ("10", note);
        stylePad (*pad);
        x += 56;
    }

    auto* drone = addControl (root, "Button", x, rowTop + 2, 66, 26);
    drone->setAttribute ("2", 10);
    drone->setAttribute ("3", 1);
    drone->setAttribute ("8", "DRONE");
    drone->setAttribute ("10", 24);
    stylePad (*drone);

    auto* stop = addControl (root, "Button", x + 76, rowTop + 2, stopSize, stopSize);
    stop->setAttribute ("1", stopImage);
    stop->setAttribute ("2", 9);

    auto* active = addControl (root, "Label", x + 110, rowTop + 4, 126, 22);
    // Its box ends at 246 + 110 + 126 = 482, just short of the FILTER caption's nominal start at
    // 484.
    active->setAttribute ("2", 3);
    active->setAttribute ("5", (int) juce::Justification::centredLeft);
    active->setAttribute ("7", 11.0);
    setColour (*active, juce::Label::textColourId, 0xFF9C978E);

    // The release noises are the second group: mask bit 1.
    auto* noise = addControl (root, "Button", 640, rowTop + 2, 100, 26);
    noise->setAttribute ("2", 102);
    noise->setAttribute ("3", 1);
    noise->setAttribute ("8", "KEY NOISE");
    // Bits count from zero, so the second group is 1 << 1 = 2; a mask for the first two groups
    // would be 3.
    noise->setAttribute ("9", "2");
    stylePad (*noise);

    auto* roomIr = addControl (root, "Button", 746, rowTop + 2, 100, 26);
    roomIr->setAttribute ("2", 204);
    roomIr->setAttribute ("3", 1);
    roomIr->setAttribute ("8", "ROOM IR");
    stylePad (*roomIr);

    // The width leaves 14 pixels on each side and the height 6 below, which matches the bed
    // painted in background().
    auto* keyboard
        = addControl (root, "keyboard", 14, keyboardTop, DemoLayout::width - 28, DemoLayout::height - keyboardTop - 6);
    keyboard->setAttribute ("2", 1);
    keyboard->setAttribute ("3", 1);
    keyboard->setAttribute ("4", "21,108"); // 88 keys: 52 white keys fill the width
    setColour (*keyboard, juce::MidiKeyboardComponent::whiteNoteColourId, 0xFFF4F1EA);
    setColour (*keyboard, juce::MidiKeyboardComponent::blackNoteColourId, 0xFF1C1D20);
    setColour (*keyboard, juce::MidiKeyboardComponent::keySeparatorLineColourId, 0xFF6A6760);
    // The two overlays are partly transparent, 20 percent under the mouse and 80 percent when
    // down, so the key's own colour shows through. They are literals, so a change of
    // DemoLayout::accent does not reach them.
    setColour (*keyboard, juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, 0x33D98C3A);
    setColour (*keyboard, juce::MidiKeyboardComponent::keyDownOverlayColourId, 0xCCD98C3A);

    // The text is complete before root goes out of scope and takes all the child elements with it.
    return root.toString();
}
} // namespace

// JUCE is up only for the length of the call, and the result is a std::string, so nothing of JUCE
// outlives it.
std::string DemoLayout::document()
{
    juce::ScopedJuceInitialiser_GUI juce; // fonts for the captions
    return buildDocument().toStdString();
}

std::vector<uint8_t> DemoLayout::backgroundPng()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (background(), out);
    const auto* bytes = static_cast<const uint8_t*> (out.getData());
    // Copies the bytes into the vector, because the pointer refers to memory owned by the stream,
    // which ends with this function.
    return { bytes, bytes + out.getDataSize() };
}
