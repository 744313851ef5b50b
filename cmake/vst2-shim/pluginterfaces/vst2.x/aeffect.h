#pragma once
#include "../../OrvelFstShim.h"
