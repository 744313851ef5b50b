/*
 * Boxes are held through SafePointers: a dismissed box deletes itself and its entry turns null, so
 * no method here touches a dead window.
 */
#include "COwnedAlerts.h"

bool COwnedAlerts::screenExists()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

void COwnedAlerts::show (std::unique_ptr<juce::AlertWindow> window)
{
    // Drops the null entries of dismissed boxes before adding another.
    windows.removeIf ([] (const auto& open) { return open == nullptr; });
    windows.add (window.get());
    // The last argument has JUCE delete the box on dismissal, so the unique_ptr must give up
    // ownership next or it would be deleted twice.
    window->enterModalState (true, nullptr, true);
    window.release();
}

void COwnedAlerts::showMessage (
    juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message, juce::Component* shownOver)
{
    if (! screenExists())
        return;

    auto window = std::make_unique<juce::AlertWindow> (title, message, icon, shownOver);
    window->setLookAndFeel (look);
    window->addButton ("OK", 0, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    show (std::move (window));
}

void COwnedAlerts::closeAll()
{
    for (auto& open : windows)
        delete open.getComponent();

    windows.clear();
}

int COwnedAlerts::count() const
{
    int open = 0;
    for (const auto& window : windows)
        open += window != nullptr ? 1 : 0;
    return open;
}
