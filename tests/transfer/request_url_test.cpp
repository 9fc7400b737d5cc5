/*
 * Checks by plain string comparison that the remote path enters the query with its slashes
 * unescaped, and that nothing follows the key.
 */
#include "transfer/request_url.h"

#include <gtest/gtest.h>

#include <string>

TEST(RequestUrl, PutsRemotePathUnescapedAndKeyLastOnTheBuildHost) {
  const std::string base = std::string("https://") + TEST_DOWNLOAD_HOST + "/download.php?file=";
  const std::string key = std::string("&key=") + TEST_DOWNLOAD_KEY;
  for (const char* remote :
       {"update/Linux/Vesmar/Vesmar.lin", "update/Linux/Vesmar/linux.json",
        "update/Linux/Updater/updater.lin", "update/Linux/Updater/updater.json"}) {
    EXPECT_EQ(request_url(remote), base + remote + key);
  }
}
