#include <CLibraryBrowser.h>

#include <gtest/gtest.h>
