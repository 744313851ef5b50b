// Test entry point for code that needs JUCE's message manager.
//
// Every test program gets a home and configuration folder of its own: the
// processor writes its settings file there (a library scan stores its
// folders), test programs run in parallel must not see each other's
// libraries, and plug-in hosts must not find copies installed for the user
// (~/.lv2) in place of the ones just built.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    const auto config = juce::File::createTempFile ("orvel-test-config");
    config.createDirectory();
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    setenv ("HOME", config.getFullPathName().toRawUTF8(), 1);

    int result;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    config.deleteRecursively();
    return result;
}
