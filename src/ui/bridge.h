#pragma once

#include "report/gui.h"

// The window's front end: each report queued with g_idle_add and applied to
// the widgets on the main loop, so any thread may report.
extern const FrontEnd window_bridge;
