#pragma once

#include <string>

// Why the last transfer of this thread that went wrong went wrong, in
// libcurl's own words ("Could not resolve host: …") or as the HTTP status of
// an answer that was not 200; empty when none went wrong since the last
// forget. Never holds the URL, so never the key. For front ends that can say
// more than the installation's texts do.
std::string last_transfer_problem();
void forget_transfer_problems();

// For a source other than the endpoint: why it did not deliver a program,
// as the downloader words the same cause (no_space_text, say).
void note_transfer_refusal(const std::string& cause);
