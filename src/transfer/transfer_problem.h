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

// For a source other than the endpoint: why it did not deliver a program, in
// the downloader's words for the same cause, and whether that was for want of
// disk space, as last_download_ran_out_of_space() then tells.
void note_program_refusal(const std::string& cause, bool out_of_space);

// Why what the transfers brought was refused although they went right (a
// signature that does not verify), told from now on as the last problem.
void note_refusal(const std::string& text);
