#pragma once

#include <CPlayerBindings.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace orvel::qrx
{

/** What the player layout format means, for docs/LAYOUT.md. The numbers are
    the player's (editor/player/CPlayerGUI.cpp, CPlayerBindings.cpp); a test
    holds this table to CPlayerBindings, so the two cannot drift apart. */
struct LayoutTag
{
    const char* tag;
    const char* meaning;
};

struct LayoutAttribute
{
    const char* name;
    const char* appliesTo;
    const char* meaning;
};

/** A run of bindings of one kind of control. The name is what the player
    calls the control; "{n}" stands for the binding minus nameOffset,
    "{note}" for the note button's note (attribute 10). */
struct BindingEntry
{
    CPlayerBindings::Kind kind;
    int first, last;
    const char* name;
    int nameOffset;
    const char* meaning;
};

const std::vector<LayoutTag>& layoutTags();
const std::vector<LayoutAttribute>& layoutAttributes();
const std::vector<BindingEntry>& bindingEntries();

/** The colour attributes' meanings, in the order of CPlayerGUI::colourIds(). */
const std::vector<const char*>& colourNames();

/** The documented entry for a binding, or null. */
const BindingEntry* findBinding (CPlayerBindings::Kind kind, int binding);

/** The name the entry gives binding; note buttons name note 60 as "C3". */
juce::String bindingName (const BindingEntry& entry, int binding);

} // namespace orvel::qrx
