#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The plug-in's look and feel, installed as the framework default while a
    processor exists. */
class CLookAndFeel : public juce::LookAndFeel_V3
{
public:
    CLookAndFeel() = default;
};
