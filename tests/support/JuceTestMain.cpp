// Test entry point for code that needs JUCE's message manager.
//
// Every test program gets a home, configuration and data folder of its own:
// the processor writes its settings file there (a library scan stores its
// folders), test programs run in parallel must not see each other's
// libraries, and neither the processor nor plug-in hosts may find what is
// installed for the user (the shared instrument library, ~/.lv2) in place of
// what the tests made.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    const auto config = juce::File::createTempFile ("orvel-test-config");
    config.createDirectory();
    setenv ("XDG_CONFIG_HOME", config.getFullPathName().toRawUTF8(), 1);
    setenv ("XDG_DATA_HOME", config.getFullPathName().toRawUTF8(), 1); // the shared instrument library
    setenv ("HOME", config.getFullPathName().toRawUTF8(), 1);

    int result;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    config.deleteRecursively();
    return result;
}
