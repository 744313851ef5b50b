#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Alert windows shown without a modal loop that close with their owner
    (the processor, or a player surface): a box left open must not outlive
    the plug-in's code when the host closes the window or unloads the
    plug-in. Message thread only. */
class COwnedAlerts
{
public:
    /** Boxes made here take lookAndFeel (which must outlive this), or the
        framework default when null. */
    explicit COwnedAlerts (juce::LookAndFeel* lookAndFeel = nullptr)
        : look (lookAndFeel)
    {
    }
    ~COwnedAlerts() { closeAll(); }

    /** Shows the window modally without waiting; it deletes itself when
        dismissed. Nothing happens where there is no screen (JUCE's alert
        window needs one to measure itself). */
    void show (std::unique_ptr<juce::AlertWindow> window);

    /** A box of message and one "OK" button, as NativeMessageBox shows it. */
    void showMessage (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
        juce::Component* shownOver = nullptr);

    void closeAll();

    /** The boxes still open. */
    int count() const;

    static bool screenExists();

private:
    juce::Array<juce::Component::SafePointer<juce::AlertWindow>> windows;
    juce::LookAndFeel* look;

    JUCE_DECLARE_NON_COPYABLE (COwnedAlerts)
};
