#pragma once

#include <string>

// The download endpoint's URL for one remote path, from the host and key of
// this build. The remote path goes into the query as it is.
std::string request_url(const std::string& remote_path);
