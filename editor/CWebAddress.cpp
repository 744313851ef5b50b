/*
 * Vets an address by its scheme, host and characters before the platform's browser launcher sees
 * it; open returns false for a refused address as well as for a failed launch.
 */
#include "CWebAddress.h"

bool CWebAddress::isOpenable (const juce::String& address)
{
    const auto separator = address.indexOf ("://");

    if (separator <= 0)
        return false;

    const auto scheme = address.substring (0, separator);

    if (! scheme.equalsIgnoreCase ("http") && ! scheme.equalsIgnoreCase ("https"))
        return false;

    const auto rest = address.substring (separator + 3);
    // Path, query and fragment are cut first, so an @ inside them is not taken for the end of a
    // user name: user@host/a@b leaves host. Without an @ the text stays whole.
    const auto host = rest.upToFirstOccurrenceOf ("/", false, false)
                          .upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false)
                          .fromLastOccurrenceOf ("@", false, false);

    if (host.isEmpty() || host.startsWithChar (':'))
        return false;

    for (auto c : address)
    {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');

        if (! letterOrDigit && juce::String ("-._~:/?#[]@!&'()*+,;=%").indexOfChar (c) < 0)
            return false;
    }

    return true;
}

bool CWebAddress::open (const juce::String& address)
{
    if (! isOpenable (address))
        return false;

    return juce::URL (address).launchInDefaultBrowser();
}
