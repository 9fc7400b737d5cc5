#include "transfer/transfer_cause.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "transfer/downloader.h"
#include "transfer/request_url.h"

namespace {

const std::string url = request_url("update/Linux/Vesmar/Vesmar.lin");
const std::string key = TEST_DOWNLOAD_KEY;

struct Case {
  const char* name;
  CURLcode result;
  std::string details;
  long http_status;
  std::string expected;  // empty: libcurl's fixed text of the result
};

}  // namespace

TEST(TransferCause, KeepsLibcurlsWordsUnlessTheyQuoteTheRequest) {
  const Case cases[] = {
      {"resolver's text", CURLE_COULDNT_RESOLVE_HOST,
       "Could not resolve host: downloads.vesmar.test", 0,
       "Could not resolve host: downloads.vesmar.test"},
      {"certificate's text, line end dropped", CURLE_PEER_FAILED_VERIFICATION,
       "SSL certificate problem: self-signed certificate\n", 0,
       "SSL certificate problem: self-signed certificate"},
      {"lines joined into one", CURLE_RECV_ERROR, "first\nsecond", 0, "first second"},
      {"no details", CURLE_OPERATION_TIMEDOUT, "", 0, ""},
      {"the whole URL", CURLE_URL_MALFORMAT, "Bad URL " + url, 0, ""},
      {"the key alone", CURLE_RECV_ERROR, "got " + key + " back", 0, ""},
      {"the key cut short", CURLE_RECV_ERROR, "got &key=" + key.substr(0, 10), 0, ""},
      {"the remote path", CURLE_RECV_ERROR, "update/Linux/Vesmar/Vesmar.lin failed", 0, ""},
      {"an answer that is not 200", CURLE_OK, "", 404, "HTTP 404"},
      {"a server error", CURLE_OK, "", 503, "HTTP 503"},
  };
  for (const Case& c : cases) {
    const std::string cause = transfer_cause(url, c.result, c.details.c_str(), c.http_status);
    const std::string expected = c.expected.empty() ? curl_easy_strerror(c.result) : c.expected;
    EXPECT_EQ(cause, expected) << c.name;
    EXPECT_EQ(cause.find(key), std::string::npos) << c.name;
  }
}

TEST(TransferCause, AWholeAnswerHasNone) {
  // Whatever libcurl's buffer held from before, a 200 without a transfer
  // error went right.
  EXPECT_EQ(transfer_cause(url, CURLE_OK, "", http_ok), "");
  EXPECT_EQ(transfer_cause(url, CURLE_OK, "Connection 0 seems to be dead", http_ok), "");
}
