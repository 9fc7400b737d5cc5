#pragma once

#include <string>

// Why the last transfer of this thread that went wrong went wrong, in
// libcurl's own words ("Could not resolve host: …") or as the HTTP status of
// an answer that was not 200; empty when none went wrong since the last
// forget. Never holds the URL, so never the key. For front ends that can say
// more than the installation's texts do.
std::string last_transfer_problem();
void forget_transfer_problems();

// Whether the last program download of this thread failed for want of disk
// space: at a write, at the last flush, or refused for its reserve. Such a
// failure is never to be reported as a mismatch.
bool last_download_ran_out_of_space();
