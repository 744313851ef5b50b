#pragma once

class RFader;

/** Receives a fader's value changes. finished is true for clicks,
    double-clicks and wheel moves, false while dragging. */
class RFaderDelegate
{
public:
    virtual ~RFaderDelegate() = default;

    virtual void faderValueChanged (RFader& fader, bool finished) = 0;
};
