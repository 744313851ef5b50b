#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace orvel::qrx
{

/** The reference documents by file name (MANIFEST.md, LAYOUT.md,
    SETTINGS.md), printed from the tables build, info and the player use. */
std::map<juce::String, juce::String> referenceDocuments();

} // namespace orvel::qrx
