#pragma once

#include <curl/curl.h>

#include <string>

// For the downloader: keeps why the transfer of url went wrong, if it did (a
// transfer error, or an answer that was not 200), for last_transfer_problem().
// details is libcurl's error buffer, empty when it wrote nothing.
void note_transfer_problem(const std::string& url, CURLcode result, const char* details,
                           long http_status);
// For the downloader: whether the program download it is making ran out of
// disk space, for last_download_ran_out_of_space().
void note_download_space(bool ran_out);
