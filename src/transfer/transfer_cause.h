#pragma once

#include <curl/curl.h>

#include <string>

// Why the transfer of url went wrong, if it did: a transfer error, in
// libcurl's words where they do not quote the request, or an answer that was
// not 200; empty otherwise. details is libcurl's error buffer, empty when it
// wrote nothing.
std::string transfer_cause(const std::string& url, CURLcode result, const char* details,
                           long http_status);
