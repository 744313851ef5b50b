#include "CLibraryBrowser.h"
