#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** The demo instrument's player surface: a layout document with its film
    strips, caps, meters and buttons embedded, and its background picture,
    all drawn here with JUCE's graphics (the same pixels on every run). */
class DemoLayout
{
public:
    /** The layout document (XML, UTF-8). */
    static std::string document();

    /** The background picture as PNG bytes. */
    static std::vector<uint8_t> backgroundPng();

    static constexpr int width = 860, height = 340;
    static constexpr uint32_t accent = 0xFFD98C3A;

    DemoLayout() = delete;
};
