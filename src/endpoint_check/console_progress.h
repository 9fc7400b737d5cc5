#pragma once

#include "report/gui.h"

// The checker's front end: transfer progress on a terminal on stderr, from
// the one thread that checks, and nowhere when stderr is not one. The checker
// runs no stage, so it shows no status and no outcome of a run.
extern const FrontEnd console_progress;
