#pragma once

#include "CPlayerBindings.h"

#include <COwnedAlerts.h>

#include <juce_audio_utils/juce_audio_utils.h>

#include <bitset>
#include <unordered_map>

class CQRNGUI;
class RFader;
class RLevelMeter;

namespace orvel
{
class MInstrument;
}

/** The player surface: the instrument's background picture and the
    controls its layout document places on it. Rebuilt by loadLayout after
    every load; the refresh pass moves the controls to the engine's values.

    The editor, when there is one, receives every control's events; without
    one (the snapshot tool, tests) the surface is built the same way and
    only shows. Layout errors are kept in getProblems() and, while
    setShowsMessageBoxes is on, shown in asynchronous message boxes.

    Bounds against hostile layouts: the surface and every control at most
    maxSide pixels a side, at most maxControls controls, elements nested at
    most maxNesting deep, maxNodes elements, attributes and texts in all,
    images decoded only within CImageDecoder's limits, maxImages entries and
    maxImagePixels in all, texts cut to what a control shows, and the
    controls' drawing work bounded by their area on the surface
    (maxCoverage, maxPaintedPixels). What is cut or left out is named once
    in getProblems(). Nothing in a layout opens a file, runs a program or
    reaches the network.

    Message thread only. */
class CPlayerGUI : public juce::Component
{
public:
    static constexpr int defaultWidth = 600, defaultHeight = 250;
    static constexpr int maxSide = 8192;
    static constexpr int maxControls = 4096;
    static constexpr int maxNesting = 64;

    /** Elements, attributes and texts of a document: the parser holds each
        in many times its bytes (12 million empty elements took 800 MB).
        Far more than maxControls and maxImages need. */
    static constexpr int maxNodes = 1 << 18;
    static constexpr int64_t maxImagePixels = 32 * 1000 * 1000;

    /** Image entries read; no surface uses more images than it has controls. */
    static constexpr int maxImages = maxControls;

    /** Characters a label shows (its text is laid out whole on every paint),
        and of the short texts: button texts, combo box items, font names. */
    static constexpr int maxLabelText = 4096;
    static constexpr int maxShortText = 256;

    /** Items of a combo box; a longer menu cannot be used. */
    static constexpr int maxComboItems = 128;

    /** The drawing work of a repaint, counted in pixels: each control's
        area on the surface, and at least minControlArea for one showing any
        part (its outlines and text cost that much however small it is).
        The sum stays within maxCoverage times the surface's area and
        maxPaintedPixels (a full-HD screen); controls past it are left
        out. */
    static constexpr int maxCoverage = 4;
    static constexpr int64_t maxPaintedPixels = 1 << 21;
    static constexpr int minControlArea = 64 * 64;

    /** The 15 colour identifiers a layout may set, in attribute order; the
        attribute's name is the identifier + 100 in decimal. */
    static const std::array<int, 15>& colourIds();

    /** editor may be null. */
    CPlayerGUI (orvel::MInstrument& instrument, CQRNGUI* editor);
    ~CPlayerGUI() override;

    /** Rebuilds everything from the instrument's picture, colour and layout
        document. Does nothing while a load replaces the content (the end of
        the load rebuilds). */
    void loadLayout();

    /** Moves every control to the position, item, state or text the
        engine's values give, without notifying anyone; the keyboards' marks
        follow the zones. */
    void refreshControls();

    /** The octave number note 60 is named with on the keyboards and in the
        titles: 3 (the default) or 4. Kept across rebuilds. */
    void setMiddleCOctave (int octave);
    int getMiddleCOctave() const noexcept { return middleCOctave; }

    /** The keys some zone of some group plays (within its group's key
        range) and the keys that switch groups by note. Caller holds a
        content read. */
    static void keyMarksOf (orvel::MInstrument& instrument, std::bitset<128>& mapped, std::bitset<128>& keySwitches);

    /** The first image of the list whose number is number; null when none. */
    juce::Image findImage (int number) const;

    /** text cut to at most maxLength characters. */
    static juce::String cutText (const juce::String& text, int maxLength);

    void paint (juce::Graphics& g) override;
    void mouseDoubleClick (const juce::MouseEvent&) override { }

    /** Message boxes for layout errors (off without an editor). */
    void setShowsMessageBoxes (bool shouldShow) noexcept { showsMessageBoxes = shouldShow; }

    /** What went wrong in the last build: layout errors (title: message),
        images that could not be decoded, controls left out. */
    const juce::StringArray& getProblems() const noexcept { return problems; }

    const juce::Array<juce::Label*>& getLabels() const noexcept { return labels; }
    const juce::Array<juce::MidiKeyboardComponent*>& getKeyboards() const noexcept { return keyboards; }
    const juce::Array<juce::Slider*>& getKnobs() const noexcept { return knobs; }
    const juce::Array<juce::ComboBox*>& getComboBoxes() const noexcept { return comboBoxes; }
    const juce::Array<juce::Button*>& getButtons() const noexcept { return buttons; }
    const juce::Array<RFader*>& getFaders() const noexcept { return faders; }
    const juce::Array<RLevelMeter*>& getMeters() const noexcept { return meters; }
    const juce::OwnedArray<juce::Component>& getComponents() const noexcept { return components; }
    const juce::Array<juce::Image>& getImages() const noexcept { return images; }
    juce::MidiKeyboardState& getKeyboardState() noexcept { return keyboardState; }
    const juce::String& getWebsite() const noexcept { return website; }
    CPlayerBindings& getBindings() noexcept { return bindings; }

    /** A control's binding number; -1 for a text binding or none. */
    static int bindingOf (const juce::Component& control);

    /** A control's group mask text (empty when none). */
    static juce::String groupMaskOf (const juce::Component& control);

    /** The number parsing of layout attributes: C's atoi (leading blanks,
        a sign, digits), saturated at the int range. */
    static int parseInt (const juce::String& text) noexcept;

    /** True when the first non-blank character is 1, t, T, y or Y. */
    static bool parseBool (const juce::String& text) noexcept;

private:
    struct Inputs;

    void clear();
    void reportProblem (const juce::String& title, const juce::String& message, bool showBox);
    void addImages (const juce::XmlElement& container);
    juce::Component* createControl (const juce::XmlElement& element);

    /** cutText, counting what was cut for the build's message. */
    juce::String shownText (const juce::String& text, int maxLength);

    void applyAttributes (juce::Component& control, const juce::XmlElement& element);
    void dropUnusedImages();

    /** Focus order, keyboard focus and value texts, once per build. */
    void makeAccessible();

    /** Accessible titles and tooltips from the bindings; on every build and
        refresh, as group names and label texts change. */
    void describeControls();

    /** Middle C, the instrument's colour and the key marks, to every keyboard. */
    void applyKeyboardSettings();

    orvel::MInstrument& instrument;
    CQRNGUI* editor;
    CPlayerBindings bindings;
    juce::MidiKeyboardState keyboardState;

    juce::Image backgroundImage;
    juce::String website;
    juce::Array<juce::Image> images;
    std::unordered_map<int, juce::Image> imagesByNumber; // the first of each number
    int imageEntries = 0;
    int64_t decodedPixels = 0;
    int textsCut = 0;

    juce::Array<juce::Label*> labels;
    juce::Array<juce::MidiKeyboardComponent*> keyboards;
    juce::Array<juce::Slider*> knobs;
    juce::Array<juce::ComboBox*> comboBoxes;
    juce::Array<juce::Button*> buttons;
    juce::Array<RFader*> faders;
    juce::Array<RLevelMeter*> meters;
    juce::OwnedArray<juce::Component> components;

    int middleCOctave = 3;
    std::bitset<128> mappedKeys, keySwitchKeys;
    juce::Colour keyMarkColour { 0xFF5B9BD5 };

    bool showsMessageBoxes = false;
    juce::StringArray problems;
    COwnedAlerts alerts; // layout problems; they close with the surface

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CPlayerGUI)
};
