#pragma once

#include <string>

// The download endpoint's URL for one remote path, from the host and key of
// this build. The remote path goes into the query as it is.
std::string request_url(const std::string& remote_path);

// The download host of this build, for what a program may show; the key has
// no such accessor.
const char* configured_download_host();
