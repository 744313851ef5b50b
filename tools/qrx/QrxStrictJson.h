#pragma once

#include <juce_core/juce_core.h>

namespace orvel::qrx
{

/** Empty when text is one strict JSON value (RFC 8259) with blanks around
    it; else where and why it is not: "line 3, column 14: a trailing comma
    before '}'". Also refuses a name given twice in one object, which a
    parser would quietly resolve. juce::JSON accepts more (comments, single
    quotes, trailing commas), so manifests are checked here first. */
juce::String strictJsonProblem (const juce::String& text);

} // namespace orvel::qrx
