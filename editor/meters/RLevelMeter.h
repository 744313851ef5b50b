#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A level meter: a level in dB that jumps up when fed and falls by itself
    (RLevelMeterDriver), shown by revealing part of a lit bar image, or, in
    fade style, by the whole image's opacity. Message thread only. */
class RLevelMeter : public juce::Component
{
public:
    /** Takes the image, shows 0 dB and registers with the driver. */
    explicit RLevelMeter (const juce::Image& image);

    /** Unregisters from the driver. */
    ~RLevelMeter() override;

    /** Keeps the image and takes its size; a bar wider than high grows from
        the left, otherwise from the bottom. */
    void setImage (const juce::Image& newImage);
    const juce::Image& getImage() const noexcept { return image; }

    void setFadeStyle (bool shouldFade);
    bool isFadeStyle() const noexcept { return fadeStyle; }

    void setMinimumDb (float db);
    float getMinimumDb() const noexcept { return minimumDb; }

    /** Ignored while the maximum isn't above the minimum. */
    void setMaximumDb (float db);
    float getMaximumDb() const noexcept { return maximumDb; }

    /** Shows db when it is above the current level. */
    void raiseLevel (float db);

    /** The same for a linear peak; peaks of 0 or less read as -100 dB. */
    void raiseLevelFromPeak (float peak);

    float getLevelDb() const noexcept { return levelDb; }
    bool isHorizontal() const noexcept { return horizontal; }

    /** One tick of the driver: 1 dB down while the level is at or above the
        minimum. */
    virtual void decayStep();

    void paint (juce::Graphics& g) override;

protected:
    juce::Image image;
    bool fadeStyle = false;
    float minimumDb = -30.0f;
    float maximumDb = 0.0f;
    float levelDb = -30.0f;
    bool horizontal = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RLevelMeter)
};
