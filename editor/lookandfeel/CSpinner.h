#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A busy indicator: a ring of twelve faint petals over which a highlighted
    petal walks, each one fading out as the next appears. Animates while
    visible. Message thread only. */
class CSpinner : public juce::Component, public juce::Timer
{
public:
    /** The short-lived highlighted petal; deleting it while it shows hands
        it to the desktop's animator, which fades its image out. */
    class ProgressPetal : public juce::Component
    {
    public:
        ProgressPetal (const juce::Path& petalPath, const juce::AffineTransform& rotation);
        ~ProgressPetal() override;

        void paint (juce::Graphics& g) override;

    private:
        juce::AffineTransform transform;
        juce::Path path;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressPetal)
    };

    static constexpr int numPetals = 12;
    static constexpr int tickMs = 75;

    CSpinner();
    ~CSpinner() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** The last highlighted petal, 1..12 (0 before the first tick). */
    int getPosition() const noexcept { return position; }

    /** The petal rectangle of the last paint. */
    juce::Rectangle<float> getPetalBounds() const noexcept { return petalBounds; }

    /** The pivot the petals turn around, for the current size. */
    juce::Point<float> getPivot() const noexcept;

private:
    juce::Rectangle<float> petalBounds;
    juce::Path petal;
    int position = 0;
    juce::Array<float> angles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CSpinner)
};
