/*
 * Tests Downloader's transfers to a file and to text against the test endpoint: what counts as
 * complete, what stays behind after a failure, which progress is reported and what cause is given.
 * A test puts bytes under a remote path, may set how the endpoint answers for it, runs a transfer,
 * and then looks at the destination, the endpoint's request log or the recorded reports. The
 * fixture gives each test its own recorder, endpoint and folder.
 */
#include "transfer/downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "endpoint.h"
#include "recorded_reports.h"
#include "report/gui.h"
#include "scratch_folder.h"
#include "transfer/request_url.h"

namespace fs = std::filesystem;

namespace {

constexpr char program[] = "update/Linux/Vesmar/Vesmar.lin";

// Byte i is letter i % 26, so byte 27 is 'b'. A piece that is lost or shifted breaks a comparison
// unless the shift is a multiple of 26.
std::string sized_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>('a' + i % 26);
  }
  return bytes;
}

}  // namespace

class DownloaderTest : public testing::Test {
 protected:
  fs::path destination() const { return folder_ / "program.tmp"; }

  RecordedReports report;
  TestEndpoint endpoint;
  ScratchFolder folder_;
};

TEST_F(DownloaderTest, FetchesTheFileAndTheManifestFromTheEndpoint) {
  const std::string bytes = sized_bytes(300 * 1024);
  endpoint.put(program, bytes);
  endpoint.put("update/Linux/Vesmar/linux.json", R"({"hash256": "abc"})");

  EXPECT_TRUE(Downloader::download(request_url(program), destination()));
  EXPECT_EQ(read_file(destination()), bytes);
  EXPECT_EQ(Downloader::download_text(request_url("update/Linux/Vesmar/linux.json")),
            R"({"hash256": "abc"})");
  EXPECT_EQ(report.fraction(), 1.0);
}

// The returned bool tells whether the transfer ran to its end, not whether the server had the
// file. The 404 page lands in the destination like any other body, so a caller that cares has to
// look at the HTTP status or the content.
TEST_F(DownloaderTest, NotFoundIsDeliveredAsABodyNotAFailure) {
  endpoint.put(program, "real program");
  endpoint.behave(program, R"({"mode": "not_found"})");
  EXPECT_TRUE(Downloader::download(request_url(program), destination()));
  EXPECT_NE(read_file(destination()).find("404 Not Found"), std::string::npos);
  EXPECT_NE(Downloader::download_text(request_url(program)).find("<html>"), std::string::npos);
}

TEST_F(DownloaderTest, ADestinationInAMissingFolderFailsWithoutContactingTheServer) {
  endpoint.put(program, "real program");
  EXPECT_FALSE(Downloader::download(request_url(program), folder_ / "absent/program.tmp"));
  // An empty request log shows that the failure comes before any request goes out.
  EXPECT_TRUE(endpoint.requested_files().empty());
}

TEST_F(DownloaderTest, ABodyThatCannotBeFlushedOnCloseIsAFailure) {
  // Small enough to sit in the stream's buffer until fclose, which then fails.
  endpoint.put(program, "short program");
  // On Linux, /dev/full opens normally and answers writes with ENOSPC, so the result of the close
  // has to count towards success.
  EXPECT_FALSE(Downloader::download(request_url(program), "/dev/full"));
}

TEST_F(DownloaderTest, ABodyThatCannotBeWrittenIsAFailure) {
  // Far more than a stream's buffer holds, so here a write fails while the body is still arriving.
  endpoint.put(program, sized_bytes(256 * 1024));
  EXPECT_FALSE(Downloader::download(request_url(program), "/dev/full"));
}

TEST_F(DownloaderTest, ProgressFollowsATransferOfKnownLength) {
  endpoint.put(program, sized_bytes(400 * 1024));
  // The rate spreads the transfer out so that several fractions are reported on the way; a body
  // arriving all at once could give too few for the checks below.
  endpoint.behave(program, R"({"mode": "slow", "rate": 1000000})");
  ASSERT_TRUE(Downloader::download(request_url(program), destination()));
  const auto fractions = report.fractions();
  // Fatal on failure, since front() and back() below need a list that is not empty.
  ASSERT_GE(fractions.size(), 3u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_LT(fractions.front(), 1.0);
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(DownloaderTest, ProgressStaysPutWithoutALengthAndForText) {
  endpoint.put(program, sized_bytes(200 * 1024));
  endpoint.behave(program, R"({"mode": "no_length"})");
  // A mark set by hand: a fraction reported by either transfer would replace it as the recorder's
  // last value.
  gui_set_progress(0.25);
  ASSERT_TRUE(Downloader::download(request_url(program), destination()));
  EXPECT_EQ(read_file(destination()).size(), 200u * 1024);
  // Back to the ordinary answer, so it is the text transfer itself, not a missing length, that
  // leaves the bar alone.
  endpoint.behave(program, R"({"mode": "normal"})");
  EXPECT_EQ(Downloader::download_text(request_url(program)).size(), 200u * 1024);
  EXPECT_EQ(report.fraction(), 0.25);
}

TEST_F(DownloaderTest, TextIsKeptUpToOneMebibyteAndAnythingLargerIsNoText) {
  constexpr std::size_t limit = 1024 * 1024;
  const std::string manifest = R"({"hash256": "abc"})";
  // Padding with spaces brings the text to exactly 1,048,576 bytes, the largest size that is kept.
  endpoint.put(program, manifest + std::string(limit - manifest.size(), ' '));
  EXPECT_EQ(Downloader::download_text(request_url(program)).size(), limit);

  // One byte more, 1,048,577, gives an empty string and not a text cut at the limit.
  endpoint.put(program, manifest + std::string(limit + 1 - manifest.size(), ' '));
  EXPECT_EQ(Downloader::download_text(request_url(program)), "");

  // Without a length, far more than the limit: the transfer is given up early.
  endpoint.put(program, manifest);
  endpoint.behave(program, R"({"mode": "repeat", "bytes": 268435456})");
  EXPECT_EQ(Downloader::download_text(request_url(program)), "");
}

TEST_F(DownloaderTest, AProgramIsNotHeldToTheTextLimit) {
  // Three times the text limit; a file is held to the program size limit instead.
  const std::string bytes = sized_bytes(3 * 1024 * 1024);
  endpoint.put(program, bytes);
  EXPECT_TRUE(Downloader::download(request_url(program), destination()));
  EXPECT_EQ(read_file(destination()), bytes);
}

TEST_F(DownloaderTest, AProgramAnnouncedLargerThanTheLimitIsRefusedBeforeItFillsAnything) {
  endpoint.put(program, "x");
  // 300 MiB, above the 256 MiB limit and announced up front, so the refusal comes before any of
  // the body is written. The destination is already open by then, which is why it exists with size
  // 0.
  endpoint.behave(program, R"({"mode": "repeat", "bytes": 314572800, "announce": true})");
  const TransferResult result = Downloader::transfer_file(request_url(program), destination());
  EXPECT_FALSE(result.complete);
  // A refusal for size must stay distinct from a full disk, which has its own flag.
  EXPECT_FALSE(result.out_of_space);
  EXPECT_EQ(std::filesystem::file_size(destination()), 0u);
  EXPECT_EQ(result.cause, "larger than 256 MiB, the most a program may be");
}

TEST_F(DownloaderTest, ARedirectIsNotFollowed) {
  endpoint.put(program, "real program");
  endpoint.put("elsewhere.bin", "redirect target");
  endpoint.behave(program,
                  R"({"mode": "redirect", "location": "/download.php?file=elsewhere.bin"})");
  // The redirect answer counts as a completed transfer, as a 404 does. The single entry in the
  // request log shows that its target was not asked for.
  EXPECT_TRUE(Downloader::download(request_url(program), destination()));
  EXPECT_EQ(read_file(destination()).find("redirect target"), std::string::npos);
  EXPECT_EQ(endpoint.requested_files(), std::vector<std::string>{program});
}

TEST_F(DownloaderTest, AConnectionClosedMidBodyFailsAndLeavesThePartialFile) {
  endpoint.put(program, sized_bytes(100 * 1024));
  endpoint.behave(program, R"({"mode": "close_after", "bytes": 1000})");
  EXPECT_FALSE(Downloader::download(request_url(program), destination()));
  // Exactly the bytes that arrived stay in the destination; a failed transfer neither removes nor
  // empties it.
  EXPECT_EQ(read_file(destination()).size(), 1000u);
}

TEST_F(DownloaderTest, AnUnreachableServerGivesFalseAndEmptyText) {
  const std::string closed_port = TestEndpoint::url_on_port(program, 9);
  EXPECT_FALSE(Downloader::download(closed_port, destination()));
  EXPECT_EQ(Downloader::download_text(closed_port), "");
}

TEST_F(DownloaderTest, AnUntrustedCertificateIsRefused) {
  endpoint.put(program, "real program");
  const std::string untrusted = TestEndpoint::url_on_port(program, 8443);
  EXPECT_FALSE(Downloader::download(untrusted, destination()));
  EXPECT_EQ(Downloader::download_text(untrusted), "");
  // No logged request means that the handshake failed before the request, and the URL with it,
  // left the client.
  EXPECT_TRUE(endpoint.requested_files().empty());
}

TEST_F(DownloaderTest, ACertificateForAnotherHostNameIsRefused) {
  endpoint.put(program, "real program");
  const std::string other_name = TestEndpoint::url_on_host(program, "other.vesmar.test");
  EXPECT_FALSE(Downloader::download(other_name, destination()));
  EXPECT_EQ(Downloader::download_text(other_name), "");
  EXPECT_TRUE(endpoint.requested_files().empty());
}

// One way for a transfer to go wrong. The cause is compared as a prefix because libcurl continues
// several of these texts with details that vary, such as byte counts.
struct ProblemCase {
  const char* name;
  std::string url;
  const char* behaviour;  // of the program's remote path; nullptr: served as it is
  std::string cause;      // what the problem starts with
};

TEST_F(DownloaderTest, EachFailedTransferSaysWhyInLibcurlsWordsWithoutTheUrl) {
  endpoint.put(program, "real program");
  const std::string key = TEST_DOWNLOAD_KEY;
  const ProblemCase cases[] = {
      {"unresolvable host", TestEndpoint::url_on_host(program, "absent.vesmar.test"), nullptr,
       "Could not resolve host: absent.vesmar.test"},
      {"untrusted certificate", TestEndpoint::url_on_port(program, 8443), nullptr,
       "SSL certificate problem: "},
      {"certificate for another name", TestEndpoint::url_on_host(program, "other.vesmar.test"),
       nullptr, "SSL: no alternative certificate subject name matches"},
      {"refused connection", TestEndpoint::url_on_port(program, 9), nullptr,
       "Failed to connect to "},
      {"not found", request_url(program), R"({"mode": "not_found"})", "HTTP 404"},
      {"cut mid-body", request_url(program), R"({"mode": "close_after", "bytes": 5})",
       "transfer closed with "},
  };
  for (const ProblemCase& c : cases) {
    // Set for each row, since a behaviour stays with the path until another replaces it; a row
    // without one needs the normal answer restored.
    endpoint.behave(program, c.behaviour != nullptr ? c.behaviour : R"({"mode": "normal"})");
    for (const bool as_text : {false, true}) {
      const std::string problem = as_text ? Downloader::transfer_text(c.url).result.cause
                                          : Downloader::transfer_file(c.url, destination()).cause;
      const std::string where = std::string(c.name) + (as_text ? " (text)" : " (file)");
      // substr from 0 accepts a problem shorter than the expected prefix, so an empty cause fails
      // the comparison instead of throwing.
      EXPECT_EQ(problem.substr(0, c.cause.size()), c.cause) << where << ": " << problem;
      // The cause may name the host, as the first row does, but it must hold neither the key nor
      // the script name from the URL, and it must fit on one line.
      EXPECT_EQ(problem.find(key), std::string::npos) << where;
      EXPECT_EQ(problem.find("download.php"), std::string::npos) << where;
      EXPECT_EQ(problem.find('\n'), std::string::npos) << where;
    }
  }
  // A transfer that goes right has no cause, whatever went before it.
  endpoint.behave(program, R"({"mode": "normal"})");
  const TransferResult file = Downloader::transfer_file(request_url(program), destination());
  const TextTransfer text = Downloader::transfer_text(request_url(program));
  EXPECT_TRUE(file.complete);
  EXPECT_EQ(file.http_status, http_ok);
  EXPECT_EQ(file.cause, "");
  EXPECT_EQ(text.text, "real program");
  EXPECT_TRUE(text.result.complete);
  EXPECT_EQ(text.result.http_status, http_ok);
  EXPECT_EQ(text.result.cause, "");
}

TEST_F(DownloaderTest, AStalledTransferEndsWithAFailure) {
  endpoint.put(program, sized_bytes(100 * 1024));
  endpoint.behave(program, R"({"mode": "stall_after", "bytes": 1000})");
  // Both kinds of transfer wait out the same limit, side by side.
  TextTransfer text;
  // The thread writes text and the test reads it after join, so no lock is needed. Nothing between
  // the start and the join may return early, because destroying a joinable std::thread ends the
  // process.
  std::thread text_transfer([&] { text = Downloader::transfer_text(request_url(program)); });
  const TransferResult file = Downloader::transfer_file(request_url(program), destination());
  text_transfer.join();
  EXPECT_FALSE(file.complete);
  EXPECT_EQ(read_file(destination()).size(), 1000u);
  // transfer_text hands back the partial text along with the failed result, so a caller has to
  // check complete; a text that is not empty proves nothing.
  EXPECT_EQ(text.text.size(), 1000u);
  EXPECT_FALSE(text.result.complete);
  for (const std::string& cause : {file.cause, text.result.cause}) {
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means
    // that the cause begins with this text.
    EXPECT_EQ(cause.rfind("Operation too slow", 0), 0u) << cause;
  }
}
