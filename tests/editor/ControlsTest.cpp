#include <CKnob.h>
#include <CPlayerKeyboard.h>
#include <gtest/gtest.h>
#include <RFader.h>

TEST (CKnob, WithoutFilmStripHasNoFrames)
{
    CKnob knob;
    EXPECT_EQ (knob.getFrameCount(), 0);
}
