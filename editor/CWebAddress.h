#pragma once

#include <juce_core/juce_core.h>

/** Web addresses that instrument files bring (a surface's "website", text
    bindings of buttons). They come from anyone, so only plain http and
    https addresses are opened; anything else (file:, other schemes, local
    paths, commands) is ignored.

    The platform opens an address through a shell on Linux, inside double
    quotes: characters that a shell reads there (quote, backquote, dollar,
    backslash), blanks, control and non-ASCII characters are refused too;
    a browser wants them percent-encoded anyway. */
class CWebAddress
{
public:
    /** True for an address this class would open. */
    static bool isOpenable (const juce::String& address);

    /** Opens the address in the default browser when isOpenable; true when
        it was handed to the browser. */
    static bool open (const juce::String& address);
};
