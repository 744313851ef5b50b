// Web addresses come from instrument files: only plain http(s) ones open.

#include <CWebAddress.h>

#include <gtest/gtest.h>

// Pins down which strings count as openable web addresses by running CWebAddress::isOpenable over
// one list to accept and one to refuse. Scheme and host may be in capitals, and a port, user name,
// query or fragment is fine. A missing host, another scheme, spaces, control characters, shell
// characters, backslashes and raw non-ASCII text are refused.
TEST (CWebAddress, opensOnlyPlainHttpAndHttpsAddresses)
{
    for (const char* address : { "http://example.com", "https://example.com/a/b?c=d&e=f#top",
             "HTTPS://Example.com:8443/", "http://user@example.com/", "https://example.com/%20space" })
        EXPECT_TRUE (CWebAddress::isOpenable (address)) << address;

    // Read as UTF-8 because one entry holds the two bytes of a non-ASCII letter.
    for (const char* address : { "", "example.com", "www.example.com", "file:///etc/passwd", "FILE://host/share",
             "ftp://example.com", "javascript:alert(1)", "mailto:someone@example.com", "/usr/bin/xterm", "xterm -e sh",
             "C:\\Windows\\notepad.exe", "http://", "https://", "http:///etc/passwd", "http://:80/",
             " http://example.com", "http://example.com/a b", "http://example.com/\n", "https://example.com/$(id)",
             "https://example.com/`id`", "https://example.com/\";id;\"", "https://example.com\\@evil",
             "https://example.com/\xc3\xbc", "httpx://example.com", "://example.com" })
        EXPECT_FALSE (CWebAddress::isOpenable (juce::String::fromUTF8 (address))) << address;

    // Refused addresses are not handed to anything.
    EXPECT_FALSE (CWebAddress::open ("file:///etc/passwd"));
    EXPECT_FALSE (CWebAddress::open ("https://example.com/$(touch /tmp/x)"));
}
