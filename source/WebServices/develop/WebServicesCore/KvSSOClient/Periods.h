#pragma once

// The client core's periods, Periods and gPeriods, live with the library's other time limits, paces and
// looks.
#include "KvPlatform/Timing.h"
