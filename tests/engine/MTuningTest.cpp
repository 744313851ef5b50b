#include <MTuning.h>

#include <gtest/gtest.h>
