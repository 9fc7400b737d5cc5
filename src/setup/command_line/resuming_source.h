#pragma once

#include "install/program_source.h"
#include "transfer/downloader.h"

struct Component;

// The endpoint as the command line takes from it: a transfer that fails for
// a transient cause is tried again and resumed where it stopped, and each
// retry is reported (report_retry) before its wait.
const ProgramSource& resuming_endpoint_source();

// What hears of a retry of the component's program ("download") or manifest.
RetryObserver retry_reporter(const Component& component, const char* transfer);
