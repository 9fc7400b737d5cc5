/*
 * Tests Downloader::transfer_file_resuming, which tries a broken transfer again from the bytes
 * already on disk: when it retries, from which byte, how long it waits and when it gives up. The
 * endpoint is told to cut or fail some of its answers, and a callback receives a notice before
 * each retry; some tests use that moment to replace the served file or lift a limit. The outcome
 * is then compared with the file, the notices, the logged Range headers and the reported
 * fractions.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "endpoint.h"
#include "recorded_reports.h"
#include "scratch_folder.h"
#include "transfer/downloader.h"
#include "transfer/program_bounds.h"
#include "transfer/request_url.h"
#include "transfer/retry_schedule.h"

namespace fs = std::filesystem;

namespace {

constexpr char program[] = "update/Linux/Vesmar/Vesmar.lin";
constexpr std::size_t program_size = 256 * 1024;

// The i / 251 term moves the pattern on every 251 bytes, so it does not simply repeat every 256:
// byte 251 is (1757 + 1) & 0xff = 222. A piece written at the wrong offset therefore shows. A salt
// of 1 raises each byte by one, modulo 256.
std::string numbered_bytes(std::size_t size, char salt = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251 + salt) & 0xff);
  }
  return bytes;
}

long long bytes_sent(const std::vector<TestEndpoint::Request>& requests) {
  // accumulate keeps its sum in the type of the start value, so 0LL is needed for a long long
  // total.
  return std::accumulate(
      requests.begin(), requests.end(), 0LL,
      [](long long sum, const TestEndpoint::Request& r) { return sum + r.sent; });
}

std::vector<std::string> ranges_of(const std::vector<TestEndpoint::Request>& requests) {
  std::vector<std::string> ranges;
  for (const auto& request : requests) {
    ranges.push_back(request.range);
  }
  return ranges;
}

// The most a file of this process may hold, from construction until it is
// lifted or the owner goes; a write past it fails with EFBIG rather than
// raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // Comes before the limit is lowered, because the default action of SIGXFSZ ends the process at
    // the first write past it.
    ignored_ = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers the soft limit and keeps the hard one, so that lift() can raise it again without
    // privileges.
    const struct rlimit limit { bytes, before_.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // May run twice, from a test and then from the destructor; both times it restores the same saved
  // values. The limit goes first, so the old signal handling returns once writes are no longer
  // cut.
  void lift() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, ignored_);
  }

 private:
  struct rlimit before_ {};
  void (*ignored_)(int) = SIG_DFL;
};

}  // namespace

class ResumingDownloadTest : public testing::Test {
 protected:
  fs::path destination() const { return folder_ / "program.tmp"; }

  // Downloads with retries, keeping what each retry said.
  TransferResult download() {
    return Downloader::transfer_file_resuming(
        request_url(program), destination(),
        [this](const RetryNotice& notice) { notices.push_back(notice); });
  }

  RecordedReports report;
  TestEndpoint endpoint;
  ScratchFolder folder_;
  // Grows across downloads within a test, so a loop over cases has to clear it before each one.
  std::vector<RetryNotice> notices;
};

TEST_F(ResumingDownloadTest, ACutTransferAsksForTheMissingBytesOnlyUntilTheFileIsWhole) {
  const std::string bytes = numbered_bytes(program_size);
  endpoint.put(program, bytes);
  // 262,144 bytes arrive as three pieces of 70,000 and a last one of 52,144, which gives the
  // offsets 70000, 140000 and 210000 below. The bytes sent add up to the file's size, so nothing
  // was sent twice.
  endpoint.behave(program, R"({"mode": "cut", "bytes": 70000, "times": 3})");
  const TransferResult result = download();
  ASSERT_TRUE(result.complete);
  EXPECT_EQ(read_file(destination()), bytes);
  // A range is answered with 206, yet the download as a whole reports 200, as one that came in a
  // single try does.
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.retries, 3);
  // What the cuts said is the retries' business: the file came whole.
  EXPECT_EQ(result.cause, "");
  EXPECT_EQ(ranges_of(endpoint.requests()),
            (std::vector<std::string>{"", "bytes=70000-", "bytes=140000-", "bytes=210000-"}));
  EXPECT_EQ(bytes_sent(endpoint.requests()), static_cast<long long>(program_size));
  ASSERT_EQ(notices.size(), 3u);
  for (std::size_t i = 0; i < notices.size(); ++i) {
    EXPECT_EQ(notices[i].retry, static_cast<int>(i + 1));
    EXPECT_EQ(notices[i].from_byte, static_cast<long long>(70000 * (i + 1)));
    // Each try brought new bytes, so the wait stays at its first value instead of growing.
    EXPECT_EQ(notices[i].wait, RetrySchedule::first_wait);
    EXPECT_EQ(notices[i].cause.rfind("transfer closed with ", 0), 0u) << notices[i].cause;
  }
  const auto fractions = report.fractions();
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(ResumingDownloadTest, AServerThatIgnoresRangesSendsTheWholeFileAgainAndTheBarWaitsForIt) {
  const std::string bytes = numbered_bytes(program_size);
  endpoint.put(program, bytes);
  // The second answer is the file from byte 0, so it has to replace the 200,000 bytes on disk;
  // appending it would make a file of 462,144 bytes.
  endpoint.behave(
      program, R"({"mode": "cut", "bytes": 200000, "times": 1, "ranges": false, "rate": 2000000})");
  ASSERT_TRUE(download().complete);
  EXPECT_EQ(read_file(destination()), bytes);
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].range, "bytes=200000-");
  EXPECT_EQ(requests[1].status, 200);
  EXPECT_EQ(requests[1].sent, static_cast<long long>(program_size));
  const auto fractions = report.fractions();
  // The first try reached about 0.76 (200,000 of 262,144). Sorted fractions mean that the second
  // try does not pull the bar back while it covers the same bytes again.
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
}

TEST_F(ResumingDownloadTest, AFileReplacedBetweenTwoTriesIsFetchedWholeThroughItsValidator) {
  const std::string first = numbered_bytes(program_size);
  // Differs from the first file in length and in every byte, so a mix of the two cannot pass for
  // it.
  const std::string second = numbered_bytes(program_size + 1000, 1);
  endpoint.put(program, first);
  endpoint.behave(program, R"({"mode": "cut", "bytes": 100000, "times": 1})");
  ASSERT_TRUE(
      Downloader::transfer_file_resuming(request_url(program), destination(),
                                         [&](const RetryNotice&) { endpoint.put(program, second); })
          .complete);
  EXPECT_EQ(read_file(destination()), second);
  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 2u);
  // A 200 here means that the resuming request was answered with the whole new file, because the
  // validator from the first try no longer matched.
  EXPECT_EQ(requests[1].status, 200);
}

TEST_F(ResumingDownloadTest, AServerErrorIsTriedAgainAndItsBodyIsNeverPartOfTheFile) {
  const std::string bytes = numbered_bytes(program_size);
  endpoint.put(program, bytes);
  endpoint.behave(program, R"({"mode": "error", "status": 503, "times": 2})");
  ASSERT_TRUE(download().complete);
  EXPECT_EQ(read_file(destination()), bytes);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].cause, "HTTP 503");
  // No part of the file arrived between the two errors, so the second wait is twice the first.
  EXPECT_EQ(notices[1].wait, 2 * notices[0].wait);
}

TEST_F(ResumingDownloadTest, AnswersThatAreNotAccidentsAreNotTriedAgain) {
  struct Case {
    const char* name;
    std::string url;
    const char* behaviour;
    bool completed;
  };
  // A 404 or a redirect is a finished answer, and a refused connection or an unknown host is a
  // failure at once; none of them is worth a retry.
  const Case cases[] = {
      {"not found", request_url(program), R"({"mode": "not_found"})", true},
      {"redirect", request_url(program), R"({"mode": "redirect", "location": "https://x/"})", true},
      {"nobody listening", TestEndpoint::url_on_port(program, 9), R"({})", false},
      {"no such host", TestEndpoint::url_on_host(program, "absent.invalid"), R"({})", false},
  };
  endpoint.put(program, "program");
  for (const Case& c : cases) {
    endpoint.behave(program, c.behaviour);
    const std::size_t before = endpoint.requests().size();
    notices.clear();
    const TransferResult result = Downloader::transfer_file_resuming(
        c.url, destination(), [this](const RetryNotice& n) { notices.push_back(n); });
    EXPECT_EQ(result.complete, c.completed) << c.name;
    EXPECT_EQ(result.retries, 0) << c.name;
    // The streamed part is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(notices.empty()) << c.name << ": " << notices.front().cause;
    // Rows that reach the endpoint add one request; those with a closed port or an unknown host
    // add none.
    EXPECT_LE(endpoint.requests().size(), before + 1) << c.name;
  }
}

TEST_F(ResumingDownloadTest, ATransferCutEveryTimeWithoutProgressGivesUpAfterThreeRetries) {
  endpoint.put(program, numbered_bytes(program_size));
  endpoint.behave(program, R"({"mode": "close_after", "bytes": 0})");
  const TransferResult result = download();
  EXPECT_FALSE(result.complete);
  EXPECT_EQ(notices.size(), 3u);
  EXPECT_EQ(result.retries, 3);
  // One first try and three retries, none of which brought a byte of the body.
  EXPECT_EQ(endpoint.requests().size(), 4u);
  EXPECT_EQ(result.cause.rfind("transfer closed with ", 0), 0u) << result.cause;
}

TEST_F(ResumingDownloadTest, AFullDiskIsNotTriedAgainAndSaysSo) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  // One small enough to sit in the stream's buffer until the last flush, one
  // that meets the full disk at a write.
  for (const Case& c : {Case{"at the last flush", 100}, Case{"at a write", program_size}}) {
    endpoint.put(program, numbered_bytes(c.size));
    notices.clear();
    const TransferResult resumed = Downloader::transfer_file_resuming(
        request_url(program), "/dev/full", [this](const RetryNotice& n) { notices.push_back(n); });
    // The window's download says the same.
    const TransferResult once = Downloader::transfer_file(request_url(program), "/dev/full");
    EXPECT_TRUE(notices.empty()) << c.name;
    // Both ways of downloading must set the flag and give the same cause, whether the disk proves
    // full at a write or at the last flush.
    for (const TransferResult& result : {resumed, once}) {
      EXPECT_FALSE(result.complete) << c.name;
      EXPECT_TRUE(result.out_of_space) << c.name;
      EXPECT_EQ(result.cause, "no space left: the file system is full") << c.name;
    }
  }
  endpoint.behave(program, R"({})");
  // With room again, the result must not carry over the flag from the failures before it.
  const TransferResult whole = Downloader::transfer_file(request_url(program), destination());
  EXPECT_TRUE(whole.complete);
  EXPECT_FALSE(whole.out_of_space);
}

TEST_F(ResumingDownloadTest, ARangesWholeSizeBeyondTheLimitIsRefusedAndNoneWithinIt) {
  struct Case {
    const char* name;
    std::string total;
    bool refused;
  };
  const std::string bytes = numbered_bytes(program_size);
  // The row at the bound completes although it states 268,435,456 bytes for a file of 262,144: the
  // stated size is held against the limit, not against what arrived.
  const Case cases[] = {
      {"the file's own size", std::to_string(program_size), false},
      {"at the bound", std::to_string(program_size_limit()), false},
      {"one byte beyond", std::to_string(program_size_limit() + 1), true},
      {"near 10^14 bytes, past the deadline's arithmetic", "100000000000000", true},
      {"more than 64 bits hold", "99999999999999999999999", true},
  };
  endpoint.put(program, bytes);
  // Two requests a case: the cut one and the one that resumes it.
  std::size_t logged = endpoint.requests().size();
  for (const Case& c : cases) {
    // The stated total comes with the answer to the resuming request, so refused and accepted rows
    // alike count one retry.
    endpoint.behave(program,
                    R"({"mode": "cut", "bytes": 70000, "times": 1, "total": )" + c.total + "}");
    notices.clear();
    const TransferResult result = download();
    EXPECT_EQ(result.complete, !c.refused) << c.name;
    EXPECT_FALSE(result.out_of_space) << c.name;
    EXPECT_EQ(result.retries, 1) << c.name;
    EXPECT_EQ(result.cause, c.refused ? size_limit_text() : "") << c.name;
    logged += 2;
    // Waiting for both entries also keeps a late one from being counted in the next row.
    EXPECT_EQ(endpoint.requests_once_logged(logged).size(), logged) << c.name;
    if (!c.refused) {
      // Comparing digests keeps a failure message to two short lines where the contents would
      // print 256 KiB each.
      EXPECT_EQ(reference_sha256(read_file(destination())), reference_sha256(bytes)) << c.name;
    }
  }
}

TEST_F(ResumingDownloadTest, AFlushThatFailsBeforeARetryResumesFromTheBytesOnTheDisk) {
  const std::string bytes = numbered_bytes(program_size);
  endpoint.put(program, bytes);
  // Within the stream's buffer until the try's last flush, which the limit
  // cuts after 1000 bytes.
  endpoint.behave(program, R"({"mode": "cut", "bytes": 3000, "times": 1})");
  // The limit holds for any file this process writes, so it starts after the endpoint has been
  // given its files.
  FileSizeLimit limit(1000);
  const TransferResult result = Downloader::transfer_file_resuming(
      request_url(program), destination(), [&](const RetryNotice& notice) {
        notices.push_back(notice);
        // Lifted between the failed try and the next one; otherwise the retry would stop at byte
        // 1000 again.
        limit.lift();
      });
  ASSERT_EQ(notices.size(), 1u);
  // 3000 bytes were received but 1000 reached the disk. Resuming from the received count would
  // leave 2000 bytes missing in the middle of the file.
  EXPECT_EQ(notices[0].from_byte, 1000);
  EXPECT_EQ(notices[0].cause, "cannot write the download: File too large");
  EXPECT_EQ(ranges_of(endpoint.requests()), (std::vector<std::string>{"", "bytes=1000-"}));
  EXPECT_TRUE(result.complete);
  EXPECT_EQ(reference_sha256(read_file(destination())), reference_sha256(bytes));
}
