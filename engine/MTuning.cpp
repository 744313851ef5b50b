#include "MTuning.h"
