#pragma once

// Builds player surfaces from layout texts written in the tests, on an
// instrument with three groups and no samples, without an editor.

#include <CPlayerGUI.h>
#include <MInstrument.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <string>

namespace orvel::test
{

/** PNG bytes of a w x h image in one colour. */
inline juce::MemoryBlock pngBytes (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** An image entry of a layout's Images element. */
inline std::string imageEntry (const juce::String& tag, const juce::MemoryBlock& bytes)
{
    return ("<" + tag + ">" + bytes.toBase64Encoding() + "</" + tag + ">").toStdString();
}

class PlayerTest : public ::testing::Test
{
protected:
    PlayerTest()
    {
        instrument.name = "Test Keys";
        instrument.createGroup ("Second");
        instrument.createGroup ("Third");
        instrument.setCurrentGroup (0);
    }

    /** Builds the surface from a layout document. */
    void build (const std::string& layout)
    {
        instrument.layoutXml = layout;
        player.loadLayout();
    }

    /** Builds a Player root holding body. */
    void buildBody (const std::string& body) { build ("<Player width=\"400\" height=\"300\">" + body + "</Player>"); }

    juce::Image snapshot() { return player.createComponentSnapshot (player.getLocalBounds(), true, 1.0f); }

    MInstrument instrument;
    CPlayerGUI player { instrument, nullptr };
};

} // namespace orvel::test
