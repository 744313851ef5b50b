#include "CPlayerGUI.h"

#include "CBuiltInImages.h"
#include "CImageDecoder.h"
#include "CKnob.h"
#include "CPlayerKeyboard.h"
#include "CQRNGUI.h"
#include "RFader.h"
#include "RLevelMeter.h"
#include "RVUMeter.h"

#include <MInstrument.h>
#include <MLimits.h>
#include <MRelaxed.h>
#include <MZone.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace
{
const juce::String titleFormatError ("Layout XML Format Error");
const juce::String titleProduct ("Orvel Sampler Player");

// MGroupRecord::switchMode: the group is switched on by a note.
constexpr int32_t switchByNote = 2;

/** What the parser would build, counted without parsing: how deep the
    elements nest (it recurses once per level) and how many elements,
    attributes and texts it would hold (each takes many times its bytes).
    Stops counting past the limits. */
struct DocumentShape
{
    int depth = 0;
    int nodes = 0;
};

DocumentShape documentShape (const juce::String& text, int maxDepth, int maxNodes)
{
    auto t = text.getCharPointer();
    DocumentShape shape;
    int depth = 0;
    bool inText = false;

    auto skipPast = [&t] (const char* end)
    {
        const auto found = juce::CharacterFunctions::find (t, juce::CharPointer_ASCII (end));
        t = found.isEmpty() ? found : found + (int) std::strlen (end);
    };

    while (! t.isEmpty() && shape.depth <= maxDepth && shape.nodes <= maxNodes)
    {
        if (*t != '<')
        {
            inText = inText || ! t.isWhitespace();
            ++t;
            continue;
        }

        if (inText)
            ++shape.nodes;

        inText = false;
        ++t;

        if (juce::CharacterFunctions::compareUpTo (t, juce::CharPointer_ASCII ("!--"), 3) == 0)
            skipPast ("-->");
        else if (juce::CharacterFunctions::compareUpTo (t, juce::CharPointer_ASCII ("![CDATA["), 8) == 0)
        {
            ++shape.nodes;
            skipPast ("]]>");
        }
        else if (*t == '?' || *t == '!')
            skipPast (">");
        else if (*t == '/')
        {
            --depth;
            skipPast (">");
        }
        else
        {
            // An opening tag; quoted values may hold '>', "/>" and '='.
            juce::juce_wchar quote = 0, previous = 0;
            ++shape.nodes;

            for (; ! t.isEmpty(); ++t)
            {
                const auto c = *t;

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                else if (c == '=')
                    ++shape.nodes;

                previous = c;
            }

            if (previous != '/')
                shape.depth = std::max (shape.depth, ++depth);

            if (! t.isEmpty())
                ++t;
        }
    }

    return shape;
}

bool isTag (const juce::XmlElement& element, const char* tag)
{
    return element.getTagName().equalsIgnoreCase (tag);
}

juce::String attribute (const juce::XmlElement& element, const char* name)
{
    return element.getStringAttribute (juce::StringRef (name));
}

int intAttribute (const juce::XmlElement& element, const char* name, int fallback)
{
    return element.hasAttribute (name) ? CPlayerGUI::parseInt (attribute (element, name)) : fallback;
}

/** A size: 0 or less (or absent) gives the default, and no side passes the
    limit. */
int sizeAttribute (const juce::XmlElement& element, const char* name, int fallback)
{
    const int value = intAttribute (element, name, fallback);
    return value <= 0 ? fallback : std::min (value, CPlayerGUI::maxSide);
}

int positionAttribute (const juce::XmlElement& element, const char* name)
{
    return std::clamp (intAttribute (element, name, 0), -CPlayerGUI::maxSide, CPlayerGUI::maxSide);
}

/** Where a control sits, as its attributes say. */
juce::Rectangle<int> controlBounds (const juce::XmlElement& element)
{
    return { positionAttribute (element, "x"), positionAttribute (element, "y"), sizeAttribute (element, "width", 50),
        sizeAttribute (element, "height", 50) };
}

/** A control's drawing work in pixels, from the part of it on the surface. */
int64_t drawingWork (juce::Rectangle<int> shown)
{
    if (shown.isEmpty())
        return 0;

    return std::max ((int64_t) shown.getWidth() * shown.getHeight(), (int64_t) CPlayerGUI::minControlArea);
}

/** The tags createControl builds; any other element is ignored. */
bool isControl (const juce::XmlElement& element)
{
    for (const char* tag : { "Label", "keyboard", "knob", "Combo", "Button", "fader", "meter", "vu" })
        if (isTag (element, tag))
            return true;

    return false;
}

/** Whether a knob strip gives frames of at least one pixel. */
bool knobFramesUsable (const juce::Image& strip, int frameCount)
{
    if (! strip.isValid())
        return false;

    const bool vertical = strip.getWidth() <= strip.getHeight();
    const int length = vertical ? strip.getHeight() : strip.getWidth();
    return frameCount <= 0 || frameCount <= length;
}
} // namespace

//==============================================================================
const std::array<int, 15>& CPlayerGUI::colourIds()
{
    static const std::array<int, 15> ids { juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::rotarySliderFillColourId, juce::TextButton::buttonColourId, juce::TextButton::buttonOnColourId,
        juce::Label::textColourId, juce::MidiKeyboardComponent::whiteNoteColourId,
        juce::MidiKeyboardComponent::blackNoteColourId, juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,
        juce::MidiKeyboardComponent::keyDownOverlayColourId, juce::MidiKeyboardComponent::keySeparatorLineColourId,
        juce::ComboBox::textColourId, juce::ComboBox::outlineColourId, juce::ComboBox::buttonColourId,
        juce::ComboBox::arrowColourId, juce::ComboBox::backgroundColourId };
    return ids;
}

int CPlayerGUI::parseInt (const juce::String& text) noexcept
{
    auto t = text.getCharPointer();

    while (t.isWhitespace())
        ++t;

    bool negative = false;

    if (*t == '-' || *t == '+')
    {
        negative = *t == '-';
        ++t;
    }

    int64_t value = 0;

    for (; *t >= '0' && *t <= '9'; ++t)
        value = std::min (value * 10 + (*t - '0'), (int64_t) INT_MAX + 1);

    value = negative ? -value : value;
    return (int) std::clamp (value, (int64_t) INT_MIN, (int64_t) INT_MAX);
}

bool CPlayerGUI::parseBool (const juce::String& text) noexcept
{
    auto t = text.getCharPointer();

    while (t.isWhitespace())
        ++t;

    const auto c = *t;
    return c == '1' || c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

int CPlayerGUI::bindingOf (const juce::Component& control)
{
    const auto& value = control.getProperties()["2"];
    return value.isInt() ? (int) value : -1;
}

juce::String CPlayerGUI::groupMaskOf (const juce::Component& control)
{
    return control.getProperties()["9"].toString();
}

//==============================================================================
CPlayerGUI::CPlayerGUI (orvel::MInstrument& instrumentIn, CQRNGUI* editorIn)
    : instrument (instrumentIn)
    , editor (editorIn)
    , bindings (instrumentIn)
{
    if (editor != nullptr)
        keyboardState.addListener (editor);

    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    setColour (juce::Slider::backgroundColourId, juce::Colour (0xFFD3D3D3));
    setOpaque (true);
}

CPlayerGUI::~CPlayerGUI()
{
    if (editor != nullptr)
        keyboardState.removeListener (editor);

    clear();
}

void CPlayerGUI::clear()
{
    removeAllChildren();
    labels.clear();
    keyboards.clear();
    knobs.clear();
    comboBoxes.clear();
    buttons.clear();
    faders.clear();
    meters.clear();
    components.clear();
    images.clear();
    imagesByNumber.clear();
    imageEntries = 0;
    decodedPixels = 0;
    textsCut = 0;
}

void CPlayerGUI::reportProblem (const juce::String& title, const juce::String& message, bool showBox)
{
    problems.add (title + ": " + message);

    // A box needs a screen to sit on; without one the problem is only kept.
    if (showBox && showsMessageBoxes)
        alerts.showMessage (juce::MessageBoxIconType::WarningIcon, title, message, this);
}

juce::Image CPlayerGUI::findImage (int number) const
{
    const auto found = imagesByNumber.find (number);
    return found == imagesByNumber.end() ? juce::Image() : found->second;
}

juce::String CPlayerGUI::cutText (const juce::String& text, int maxLength)
{
    // Walks at most maxLength characters, however long the text.
    auto end = text.getCharPointer();

    for (int i = 0; i < maxLength && ! end.isEmpty(); ++i)
        ++end;

    return end.isEmpty() ? text : juce::String (text.getCharPointer(), end);
}

juce::String CPlayerGUI::shownText (const juce::String& text, int maxLength)
{
    auto shown = cutText (text, maxLength);

    // A cut text is a new string; an uncut one shares the original's.
    if (shown.getCharPointer() != text.getCharPointer())
        ++textsCut;

    return shown;
}

//==============================================================================
struct CPlayerGUI::Inputs
{
    std::string layout;
    bool hasPicture = false;
    int64_t refusedPictureBytes = 0;
    juce::Image picture;
    uint32_t colour = 0xFFD3D3D3;
};

void CPlayerGUI::loadLayout()
{
    Inputs inputs;

    {
        // The content is copied out, the picture decoded where it lies (a
        // file may hold gigabytes of it): the build itself takes no lock.
        auto content = instrument.tryReadContent();

        if (! content)
            return;

        inputs.layout = instrument.layoutXml;
        inputs.hasPicture = ! instrument.backgroundImage.empty();

        if (inputs.hasPicture)
            inputs.picture
                = CImageDecoder::decode (instrument.backgroundImage.data(), instrument.backgroundImage.size());

        inputs.colour = instrument.settings.accentColour;
        inputs.refusedPictureBytes = instrument.refusedImageBytes;
        keyMarksOf (instrument, mappedKeys, keySwitchKeys);
    }

    clear();
    problems.clear();
    website.clear();

    // 2. The picture.
    if (inputs.hasPicture)
    {
        backgroundImage = inputs.picture;

        if (! backgroundImage.isValid())
            reportProblem ("Image", "the background picture cannot be decoded", false);
    }
    else
    {
        backgroundImage = CBuiltInImages::background();

        if (inputs.refusedPictureBytes > 0)
            reportProblem ("Image",
                "the background picture of " + juce::String (inputs.refusedPictureBytes)
                    + " bytes is over the limit of " + juce::String (orvel::maxImageBytes) + " bytes and is left out",
                false);
    }

    // 3. The document.
    const auto text = juce::String::fromUTF8 (inputs.layout.data(), (int) inputs.layout.size());
    std::unique_ptr<juce::XmlElement> root;

    const auto shape = documentShape (text, maxNesting, maxNodes);

    if (shape.depth > maxNesting)
    {
        reportProblem (titleFormatError, "elements are nested more than " + juce::String (maxNesting) + " deep", true);
    }
    else if (shape.nodes > maxNodes)
    {
        reportProblem (
            titleFormatError, "more than " + juce::String (maxNodes) + " elements, attributes and texts", true);
    }
    else if (text.containsIgnoreCase ("<!ENTITY"))
    {
        // The reader expands entities recursively, without a limit.
        reportProblem (titleFormatError, "entity declarations are not accepted", true);
    }
    else
    {
        juce::XmlDocument document (text);
        root = document.getDocumentElement();

        if (root == nullptr)
            reportProblem (titleFormatError, document.getLastParseError(), true);
        else if (! isTag (*root, "Player"))
        {
            reportProblem (titleProduct, "No Player Node found", true);
            root.reset();
        }
    }

    if (root != nullptr)
    {
        // 4. Size and address.
        setSize (sizeAttribute (*root, "width", defaultWidth), sizeAttribute (*root, "height", defaultHeight));
        website = attribute (*root, "website");

        // 5. The elements, in document order. Only what lies on the surface
        // is ever painted.
        const auto surface = getLocalBounds();
        const int64_t paintBudget
            = std::min ((int64_t) maxCoverage * surface.getWidth() * surface.getHeight(), maxPaintedPixels);
        int64_t painted = 0;
        int built = 0, pastCount = 0, pastBudget = 0;

        for (auto* element : root->getChildIterator())
        {
            if (isTag (*element, "Images"))
            {
                addImages (*element);
                continue;
            }

            if (! isControl (*element))
                continue;

            if (built == maxControls)
            {
                ++pastCount;
                continue;
            }

            const int64_t area = drawingWork (controlBounds (*element).getIntersection (surface));

            if (painted + area > paintBudget)
            {
                ++pastBudget;
                continue;
            }

            if (auto* control = createControl (*element))
            {
                painted += area;
                applyAttributes (*control, *element);
                addAndMakeVisible (control);
                ++built;
            }
        }

        if (pastCount > 0)
            reportProblem ("Layout",
                juce::String (pastCount) + " controls past the first " + juce::String (maxControls) + " are left out",
                false);

        if (pastBudget > 0)
            reportProblem ("Layout",
                juce::String (pastBudget) + " controls are left out: drawing them would pass "
                    + juce::String (maxCoverage) + " times the surface's area or " + juce::String (maxPaintedPixels)
                    + " pixels",
                false);

        if (textsCut > 0)
            reportProblem ("Layout",
                juce::String (textsCut) + " texts are cut to what their controls show (labels "
                    + juce::String (maxLabelText) + " characters, other texts " + juce::String (maxShortText) + ")",
                false);
    }

    // 6. The instrument's colour, also for highlighted menu items.
    const juce::Colour colour (inputs.colour);
    setColour (juce::Slider::backgroundColourId, colour);

    // The window's own look only: never the process-wide default that other
    // instances share.
    if (auto& look = getLookAndFeel();
        inputs.colour > 0xFFFFFFu && &look != &juce::LookAndFeel::getDefaultLookAndFeel())
    {
        look.setColour (juce::PopupMenu::highlightedBackgroundColourId, colour);
        look.setColour (juce::PopupMenu::highlightedTextColourId, colour.contrasting (1.0f));
    }

    // A see-through colour would shade nothing.
    keyMarkColour = inputs.colour > 0xFFFFFFu ? colour.withAlpha (1.0f) : juce::Colour (0xFF5B9BD5);

    // 7., 8.
    dropUnusedImages();
    makeAccessible();
    applyKeyboardSettings();
    repaint();
}

void CPlayerGUI::makeAccessible()
{
    // Keyboard and screen-reader focus follow the document, not the picture.
    for (int i = 0; i < components.size(); ++i)
        components[i]->setExplicitFocusOrder (i + 1);

    for (auto* knob : knobs)
    {
        const int binding = bindingOf (*knob);
        knob->setWantsKeyboardFocus (true);
        knob->textFromValueFunction = [binding] (double p) { return CPlayerBindings::knobValueText (binding, p); };

        // Text that is no value leaves the knob where it is.
        knob->valueFromTextFunction = [binding, knob] (const juce::String& text)
        { return CPlayerBindings::knobPositionFromText (binding, text).value_or (knob->getValue()); };

        if (auto* valueKnob = dynamic_cast<CValueKnob*> (knob))
            valueKnob->valueFromTypedText = [binding] (const juce::String& text)
            { return CPlayerBindings::knobPositionFromText (binding, text); };
    }

    for (auto* fader : faders)
    {
        const int binding = bindingOf (*fader);
        fader->textFromValue = [binding] (float p) { return CPlayerBindings::knobValueText (binding, p); };
        fader->valueFromText = [binding] (const juce::String& text) -> std::optional<float>
        {
            if (const auto p = CPlayerBindings::knobPositionFromText (binding, text))
                return (float) *p;
            return std::nullopt;
        };

        // An alt-click returns to the binding's default, as on a knob.
        const auto reset = CPlayerBindings::knobDefault (binding);
        fader->setResetValue (reset ? (float) *reset : std::numeric_limits<float>::quiet_NaN());
    }

    describeControls();
}

void CPlayerGUI::describeControls()
{
    using Kind = CPlayerBindings::Kind;

    // Tooltips say the same (knobs and faders add their value as they show
    // it); a label without a binding has nothing to say beyond its text.
    auto describe = [this] (juce::Component& control, Kind kind, int binding, const juce::String& fallback)
    {
        const int note = control.getProperties().getWithDefault ("10", 60);
        const auto title = bindings.describe (kind, binding, groupMaskOf (control), note, fallback);
        control.setTitle (title);

        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*> (&control))
            tip->setTooltip (kind == Kind::label && binding < 0 ? juce::String() : title);
    };

    for (auto* knob : knobs)
        describe (*knob, Kind::knob, bindingOf (*knob), {});

    for (auto* fader : faders)
        describe (*fader, Kind::knob, bindingOf (*fader), {});

    for (auto* box : comboBoxes)
        describe (*box, Kind::comboBox, bindingOf (*box), {});

    for (auto* button : buttons)
    {
        // A text binding is a web address, as binding 11 is.
        const bool opensAddress = button->getProperties()["2"].isString();
        describe (*button, Kind::button, opensAddress ? 11 : bindingOf (*button), button->getButtonText());
    }

    // Labels speak their text (JUCE's label handler); the title is for when
    // they have none.
    for (auto* label : labels)
        describe (*label, Kind::label, bindingOf (*label), label->getText());

    for (auto* keyboard : keyboards)
        describe (*keyboard, Kind::keyboard, bindingOf (*keyboard), {});

    for (auto* meter : meters)
        describe (*meter, Kind::meter, bindingOf (*meter), {});
}

void CPlayerGUI::addImages (const juce::XmlElement& container)
{
    int pastCount = 0;

    for (auto* entry : container.getChildIterator())
    {
        if (imageEntries == maxImages)
        {
            ++pastCount;
            continue;
        }

        ++imageEntries;
        juce::MemoryBlock bytes;
        const auto tag = entry->getTagName();

        if (! CImageDecoder::decodeBase64 (entry->getAllSubText(), bytes))
        {
            reportProblem ("Image", "entry " + tag + " is not base-64 image data", false);
            continue;
        }

        int width = 0, height = 0;

        if (CImageDecoder::readSize (bytes.getData(), bytes.getSize(), width, height)
            && decodedPixels + (int64_t) width * height > maxImagePixels)
        {
            reportProblem ("Image", "entry " + tag + " is beyond the layout's pixel budget", false);
            continue;
        }

        auto image = CImageDecoder::decode (bytes.getData(), bytes.getSize());

        if (! image.isValid())
        {
            reportProblem ("Image", "entry " + tag + " cannot be decoded", false);
            continue;
        }

        decodedPixels += (int64_t) image.getWidth() * image.getHeight();
        image.getProperties()->set ("path", tag);
        images.add (image);
        imagesByNumber.emplace (parseInt (tag), image);
    }

    if (pastCount > 0)
        reportProblem ("Image",
            juce::String (pastCount) + " entries past the first " + juce::String (maxImages) + " are left out", false);
}

juce::Component* CPlayerGUI::createControl (const juce::XmlElement& element)
{
    const int imageNumber = intAttribute (element, "1", -1);
    auto imageOr = [this, imageNumber] (juce::Image fallback)
    {
        auto image = imageNumber == -1 ? juce::Image() : findImage (imageNumber);
        return image.isValid() ? image : fallback;
    };

    if (isTag (element, "Label"))
    {
        auto* label = new juce::Label();
        components.add (label);
        labels.add (label);

        if (editor != nullptr)
            label->addMouseListener (editor, false);

        return label;
    }

    if (isTag (element, "keyboard"))
    {
        auto* keyboard = new CPlayerKeyboard (keyboardState);
        components.add (keyboard);
        keyboards.add (keyboard);
        return keyboard;
    }

    if (isTag (element, "knob"))
    {
        const auto strip = imageNumber == -1 ? juce::Image() : findImage (imageNumber);
        juce::Slider* knob = nullptr;

        // No strip, or one that gives frames of no pixels: the plain knob.
        if (knobFramesUsable (strip, intAttribute (element, "11", 0)))
        {
            auto* filmKnob = new CKnob();
            filmKnob->setFilmStrip (strip);
            filmKnob->getProperties().set ("1", imageNumber);
            knob = filmKnob;
        }
        else
            knob = new CValueKnob();

        components.add (knob);
        knobs.add (knob);

        if (editor != nullptr)
            knob->addListener (editor);

        return knob;
    }

    if (isTag (element, "Combo"))
    {
        auto* box = new juce::ComboBox();
        components.add (box);
        comboBoxes.add (box);
        box->setBounds (positionAttribute (element, "x"), positionAttribute (element, "y"),
            sizeAttribute (element, "width", 100), sizeAttribute (element, "height", 20));

        if (editor != nullptr)
            box->addListener (editor);

        return box;
    }

    if (isTag (element, "Button"))
    {
        const auto strip = imageOr (CBuiltInImages::buttonStrip());
        juce::Button* button = nullptr;

        // A strip too narrow for two halves builds the text button.
        if (imageNumber != -1 && strip.getWidth() >= 2)
        {
            const int half = strip.getWidth() / 2;
            auto* imageButton = new juce::ImageButton ("button");
            const auto normal = strip.getClippedImage ({ 0, 0, half, strip.getHeight() });
            const auto pressed = strip.getClippedImage ({ half, 0, half, strip.getHeight() });
            imageButton->setImages (true, false, true, normal, 1.0f, juce::Colours::transparentBlack, juce::Image(),
                1.0f, juce::Colours::transparentBlack, pressed, 1.0f, juce::Colours::transparentBlack, 0.0f);
            imageButton->getProperties().set ("1", imageNumber);
            button = imageButton;
        }
        else
            button = new juce::TextButton();

        components.add (button);
        buttons.add (button);

        if (editor != nullptr)
            button->addListener (editor);

        return button;
    }

    if (isTag (element, "fader"))
    {
        auto* fader = new RFader();
        fader->setCapImage (imageOr (CBuiltInImages::faderCap()));
        fader->getProperties().set ("1", imageNumber);
        components.add (fader);
        faders.add (fader);

        if (editor != nullptr)
            fader->setDelegate (editor);

        return fader;
    }

    if (isTag (element, "meter"))
    {
        auto* meter = new RLevelMeter (imageOr (CBuiltInImages::meterBar()));
        meter->getProperties().set ("1", imageNumber);
        components.add (meter);
        meters.add (meter);
        return meter;
    }

    if (isTag (element, "vu"))
    {
        auto strip = imageOr (CBuiltInImages::vuStrip());

        // A strip wider than high has no square frame.
        if (strip.getHeight() < strip.getWidth())
            strip = CBuiltInImages::vuStrip();

        auto* meter = new RVUMeter (strip);
        meter->getProperties().set ("1", imageNumber);
        components.add (meter);
        meters.add (meter);
        return meter;
    }

    return nullptr;
}

void CPlayerGUI::applyAttributes (juce::Component& control, const juce::XmlElement& element)
{
    auto& props = control.getProperties();
    auto* label = dynamic_cast<juce::Label*> (&control);
    auto* keyboard = dynamic_cast<CPlayerKeyboard*> (&control);
    auto* knob = dynamic_cast<juce::Slider*> (&control);
    auto* filmKnob = dynamic_cast<CKnob*> (&control);
    auto* box = dynamic_cast<juce::ComboBox*> (&control);
    auto* button = dynamic_cast<juce::Button*> (&control);
    auto* fader = dynamic_cast<RFader*> (&control);
    auto* meter = dynamic_cast<RLevelMeter*> (&control);
    auto* vu = dynamic_cast<RVUMeter*> (&control);

    control.setBounds (controlBounds (element));

    // "5", "6", "7": a label's justification and font.
    const auto typeface = shownText (attribute (element, "6"), maxShortText);
    double fontHeight = element.hasAttribute ("7") ? attribute (element, "7").getDoubleValue() : 12.0;

    if (! std::isfinite (fontHeight))
        fontHeight = 12.0;

    fontHeight = std::clamp (fontHeight, 0.1, 10000.0);
    props.set ("6", typeface);
    props.set ("7", fontHeight);

    if (label != nullptr)
    {
        const int justification = intAttribute (element, "5", 0);
        props.set ("5", justification);
        label->setJustificationType (juce::Justification (justification));
        label->setFont (typeface.isEmpty() ? juce::Font ((float) fontHeight)
                                           : juce::Font (typeface, "Regular", (float) fontHeight));
    }

    // "4": a keyboard's key range, a VU meter's levels.
    const auto range = attribute (element, "4");

    if (range.isNotEmpty())
    {
        props.set ("4", range);
        const int comma = range.indexOfChar (',');
        const int a = parseInt (comma < 0 ? range : range.substring (0, comma));
        const int b = comma < 0 ? 0 : parseInt (range.substring (comma + 1));

        if (keyboard != nullptr)
        {
            const int low = std::clamp (a, 0, 127), high = std::clamp (b, 0, 127);
            keyboard->setAvailableRange (std::min (low, high), std::max (low, high));
        }
        else if (vu != nullptr)
        {
            vu->setMinimumDb ((float) a);
            vu->setMaximumDb ((float) b);
        }
    }

    // "10": a note button's note.
    if (button != nullptr && attribute (element, "10").isNotEmpty())
    {
        const int note = parseInt (attribute (element, "10"));
        props.set ("10", std::clamp (note == 0 ? 60 : note, 0, 127));
        props.set ("wasDown", false);
    }

    // Colours.
    for (int id : colourIds())
    {
        const auto name = juce::String (id + 100);

        if (element.hasAttribute (name))
        {
            const auto argb = (juce::uint32) element.getStringAttribute (name).getHexValue32();
            control.setColour (id, juce::Colour (argb));
            props.set (name, juce::String::toHexString ((int) argb));
        }
    }

    // "8": texts.
    const auto text = shownText (attribute (element, "8"), label != nullptr ? maxLabelText : maxShortText);
    props.set ("8", text);

    if (label != nullptr)
        label->setText (text, juce::dontSendNotification);
    else if (button != nullptr)
        button->setButtonText (text);

    // "3".
    const bool flag = parseBool (attribute (element, "3"));
    props.set ("3", flag);

    if (button != nullptr)
        button->setClickingTogglesState (flag);
    else if (keyboard != nullptr)
        keyboard->setShowNoteNames (flag);
    else if (meter != nullptr)
        meter->setFadeStyle (flag);
    else if (fader != nullptr)
        fader->setVertical (! flag);

    // "2" and "9".
    if (element.hasAttribute ("2"))
    {
        const auto bindingText = attribute (element, "2");
        const int binding = parseInt (bindingText);

        if (binding >= 0)
            props.set ("2", binding);
        else
            props.set ("2", bindingText);

        if (keyboard != nullptr)
            keyboard->setMidiChannel (std::clamp (binding, 1, 16));

        if (box != nullptr)
        {
            const auto items = CPlayerBindings::comboItems (binding);

            for (int i = 0; i < std::min (items.size(), maxComboItems); ++i)
                box->addItem (shownText (items[i], maxShortText), i + 1);
        }

        if (knob != nullptr)
        {
            if (const auto position = CPlayerBindings::knobDefault (binding))
                knob->setDoubleClickReturnValue (true, *position, juce::ModifierKeys::altModifier);
            else
                knob->setDoubleClickReturnValue (false, 0.0);
        }
    }
    else if (knob != nullptr)
        knob->setDoubleClickReturnValue (false, 0.0);

    const auto mask = element.hasAttribute ("9") ? attribute (element, "9") : juce::String ("-1");

    if (mask != "-1")
        props.set ("9", mask);

    // "11": frames of a strip.
    const int frames = intAttribute (element, "11", 0);

    if (frames != 0)
        props.set ("11", frames);

    if (filmKnob != nullptr && frames > 0)
        filmKnob->setFrameCount (frames);
    else if (vu != nullptr && frames > 1 && frames <= vu->getImage().getHeight())
        vu->setFrameCount (frames);
}

void CPlayerGUI::dropUnusedImages()
{
    std::unordered_set<int> used;

    auto collect = [&used] (const juce::Component* control)
    {
        const auto& number = control->getProperties()["1"];

        if (! number.isVoid())
            used.insert (parseInt (number.toString()));
    };

    for (auto* c : knobs)
        collect (c);

    for (auto* c : buttons)
        collect (c);

    for (auto* c : meters)
        collect (c);

    for (auto* c : faders)
        collect (c);

    images.removeIf ([&used] (const juce::Image& image)
        { return used.count (parseInt (image.getProperties()->getWithDefault ("path", {}).toString())) == 0; });

    for (auto i = imagesByNumber.begin(); i != imagesByNumber.end();)
        i = used.count (i->first) == 0 ? imagesByNumber.erase (i) : std::next (i);
}

//==============================================================================
void CPlayerGUI::refreshControls()
{
    for (auto* knob : knobs)
    {
        const int binding = bindingOf (*knob);

        if (CPlayerBindings::knobIsSkewed (binding))
            knob->setSkewFactor (CPlayerBindings::knobSkew, false);

        knob->setValue (bindings.knobPosition (binding, groupMaskOf (*knob)), juce::dontSendNotification);
    }

    for (auto* fader : faders)
        fader->setValue ((float) bindings.knobPosition (bindingOf (*fader), groupMaskOf (*fader)), false, false);

    for (auto* box : comboBoxes)
        if (const auto index = bindings.comboIndex (bindingOf (*box), groupMaskOf (*box)))
            box->setSelectedItemIndex (*index, juce::dontSendNotification);

    for (auto* button : buttons)
        if (const auto state = bindings.buttonState (bindingOf (*button), groupMaskOf (*button)))
            button->setToggleState (*state, juce::dontSendNotification);

    // The engine's texts too: a label of every group's name may be long.
    for (auto* label : labels)
        if (const auto text = bindings.labelText (bindingOf (*label)))
            label->setText (cutText (*text, maxLabelText), juce::dontSendNotification);

    // Group names and label texts may have changed.
    describeControls();

    // And the zones, after an import or a state restore.
    if (auto content = instrument.tryReadContent())
        keyMarksOf (instrument, mappedKeys, keySwitchKeys);

    applyKeyboardSettings();
}

void CPlayerGUI::keyMarksOf (orvel::MInstrument& instrument, std::bitset<128>& mapped, std::bitset<128>& keySwitches)
{
    mapped.reset();
    keySwitches.reset();

    for (int i = 0; i < instrument.groupCount(); ++i)
    {
        const auto* group = instrument.groupAt (i);

        if (group == nullptr)
            continue;

        // The record may hold anything (a saved state laid over it).
        const int groupLow = std::max (0, (int) group->keyLow), groupHigh = std::min (127, (int) group->keyHigh);

        for (const auto& zone : group->zones)
            for (int key = std::max (groupLow, (int) zone->keyLow); key <= std::min (groupHigh, (int) zone->keyHigh);
                 ++key)
                mapped.set ((size_t) key);

        if (orvel::loadRelaxed (group->switchMode) == switchByNote)
            if (const int key = orvel::loadRelaxed (group->switchKey); key >= 0 && key <= 127)
                keySwitches.set ((size_t) key);
    }
}

void CPlayerGUI::setMiddleCOctave (int octave)
{
    middleCOctave = octave == 4 ? 4 : 3;
    bindings.setMiddleCOctave (middleCOctave);
    applyKeyboardSettings();
    describeControls();
}

void CPlayerGUI::applyKeyboardSettings()
{
    for (auto* keyboard : keyboards)
        if (auto* playerKeyboard = dynamic_cast<CPlayerKeyboard*> (keyboard))
        {
            playerKeyboard->setMiddleCOctave (middleCOctave);
            playerKeyboard->setKeyMarkColours (keyMarkColour, juce::Colour (0xFFF28C28));
            playerKeyboard->setKeyMarks (mappedKeys, keySwitchKeys);
        }
}

//==============================================================================
void CPlayerGUI::paint (juce::Graphics& g)
{
    const auto colour = findColour (juce::Slider::backgroundColourId);

    // An opaque component fills every pixel, whatever the colour's alpha.
    if (! colour.isOpaque())
        g.fillAll (juce::Colours::black);

    g.fillAll (colour);

    if (backgroundImage.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
    }
}
