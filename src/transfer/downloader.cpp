#include "transfer/downloader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "report/gui.h"
#include "transfer/content_range.h"
#include "transfer/manifest.h"
#include "transfer/program_bounds.h"
#include "transfer/retry_schedule.h"
#include "transfer/transfer_cause.h"
#include "transfer/transfer_limits.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long http_partial_content = 206;
constexpr long http_range_not_satisfiable = 416;

struct CurlCleanup {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

struct HeaderListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using OutputFile = std::unique_ptr<FILE, FileClose>;

// What the body of the answer does to the file: follows the bytes already
// there (a range answered), replaces them (any other answer, delivered as a
// body like any other), or is dropped (a server error a later try mends).
enum class Disposition { undecided, append, from_start, discard };

// What an answer's headers say for resuming.
struct AnswerFacts {
  // A strong ETag, else Last-Modified: what a later range is held to.
  std::string validator;
  // From Content-Range: the first byte of the range sent, and the whole size.
  curl_off_t range_start = -1;
  curl_off_t whole_size = -1;
};

// A program's body on its way to the disk over one or more tries, and why
// it stopped if it did.
struct ProgramTransfer {
  bool resumable = false;
  Clock::time_point started = Clock::now();
  // The whole file's size once an answer told it; -1 until then.
  curl_off_t size = -1;
  std::string validator;
  // Per try: the open file, its bytes when the try began and now.
  FILE* file = nullptr;
  CURL* curl = nullptr;
  curl_off_t offset = 0;
  curl_off_t written = 0;
  Disposition disposition = Disposition::undecided;
  AnswerFacts facts;
  // The server answered another range than the one asked for, or none.
  bool range_refused = false;
  // The furthest progress shown: a new try never takes it back.
  curl_off_t shown = 0;
  std::string refused;
  bool out_of_space = false;
};

Clock::time_point deadline_of(const ProgramTransfer& transfer);

// The answer's status, and why the transfer went wrong if it did.
TransferResult answered(const std::string& url, CURL* curl, CURLcode code, const char* details,
                        bool resumed = false) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (resumed && status == http_partial_content) {
    // The rest of the file, as asked: the answer a whole transfer gets.
    status = http_ok;
  }
  TransferResult result;
  result.asked = true;
  result.complete = code == CURLE_OK;
  result.http_status = status;
  result.cause = transfer_cause(url, code, details, status);
  return result;
}

bool connected(CURL* curl) {
  curl_off_t microseconds = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &microseconds);
  return microseconds > 0;
}

std::string deadline_text(const ProgramTransfer& transfer) {
  const auto limit =
      std::chrono::duration_cast<std::chrono::seconds>(deadline_of(transfer) - transfer.started);
  return "too slow: not done within " + std::to_string(limit.count()) +
         " s, the deadline for its size";
}

Clock::time_point deadline_of(const ProgramTransfer& transfer) {
  return transfer.started +
         transfer_deadline(transfer.size > 0 ? transfer.size : program_size_limit());
}

// Why the body is refused before it is written, if it is: over the limit,
// or more than the disk can take and keep its reserve. The announced length
// counts from the first piece on, so such a body is refused before it fills
// anything.
std::string refusal(ProgramTransfer& target, curl_off_t length) {
  curl_off_t announced = -1;
  curl_easy_getinfo(target.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  const curl_off_t start = target.disposition == Disposition::append ? target.offset : 0;
  const curl_off_t received = target.written - start;
  const curl_off_t to_come = announced > received ? announced - received : length;
  // Subtracted from the limit, which the bytes written never pass: an
  // announced length near the largest curl_off_t cannot overflow the sum.
  if (std::max(length, to_come) > program_size_limit() - target.written) {
    return size_limit_text();
  }
  std::string refused = space_refusal(free_space(fileno(target.file)), std::max(length, to_come));
  if (refused == no_space_text()) {
    target.out_of_space = true;
  }
  return refused;
}

bool starts_with_name(const std::string& line, const char* name) {
  const std::size_t length = std::strlen(name);
  return line.size() > length && strncasecmp(line.c_str(), name, length) == 0;
}

std::string header_value(const std::string& line, const char* name) {
  std::string value = line.substr(std::strlen(name));
  value.erase(0, value.find_first_not_of(" \t"));
  value.erase(value.find_last_not_of(" \t\r\n") + 1);
  return value;
}

void note_header(AnswerFacts& facts, const std::string& line) {
  if (starts_with_name(line, "etag:")) {
    const std::string tag = header_value(line, "etag:");
    // A weak tag may not hold a range to the same bytes.
    if (tag.rfind("W/", 0) != 0) {
      facts.validator = tag;
    }
  } else if (starts_with_name(line, "last-modified:") && facts.validator.empty()) {
    facts.validator = header_value(line, "last-modified:");
  } else if (starts_with_name(line, "content-range:")) {
    if (const auto range = parse_content_range(header_value(line, "content-range:"))) {
      facts.range_start = range->first;
      facts.whole_size = range->whole;
    }
  }
}

void start_file_again(ProgramTransfer& transfer) {
  if (transfer.written == 0) {
    return;
  }
  std::fflush(transfer.file);
  if (::ftruncate(fileno(transfer.file), 0) == 0) {
    transfer.written = 0;
  }
}

// Once the headers are in: what the body does to the file.
void decide_disposition(ProgramTransfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.resumable && transient(TryEnd{CURLE_OK, status, true})) {
    transfer.disposition = Disposition::discard;
    return;
  }
  if (transfer.offset > 0 && status == http_partial_content &&
      transfer.facts.range_start == transfer.offset) {
    // The whole size sets the deadline and the progress: one beyond the
    // limit is refused before it is believed.
    transfer.refused = whole_size_refusal(transfer.facts.whole_size);
    transfer.disposition = transfer.refused.empty() ? Disposition::append : Disposition::discard;
    if (transfer.refused.empty() && transfer.facts.whole_size > 0) {
      transfer.size = transfer.facts.whole_size;
    }
    return;
  }
  if (transfer.offset > 0 &&
      (status == http_partial_content || status == http_range_not_satisfiable)) {
    transfer.range_refused = true;
    transfer.disposition = Disposition::discard;
    return;
  }
  transfer.disposition = Disposition::from_start;
  start_file_again(transfer);
  if (status == http_ok) {
    curl_off_t announced = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    transfer.size = announced;
    transfer.validator = transfer.facts.validator;
  }
}

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
  ProgramTransfer& transfer = *static_cast<ProgramTransfer*>(user);
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    transfer.facts = {};
    transfer.disposition = Disposition::undecided;
  } else if (line == "\r\n" || line == "\n") {
    decide_disposition(transfer);
  } else {
    note_header(transfer.facts, line);
  }
  // Taking less than offered ends a refused answer before its body.
  return transfer.refused.empty() ? size * count : 0;
}

int show_progress(curl_off_t total, curl_off_t downloaded) {
  if (total > 0) {
    gui_set_progress(static_cast<double>(downloaded) / static_cast<double>(total), downloaded,
                     total);
  }
  return 0;
}

// libcurl's progress callback: the transfer's deadline, and the progress of
// the whole file, never less than shown before.
int progress_cb(void* user, curl_off_t download_total, curl_off_t downloaded, curl_off_t,
                curl_off_t) {
  ProgramTransfer& transfer = *static_cast<ProgramTransfer*>(user);
  if (Clock::now() > deadline_of(transfer)) {
    transfer.refused = deadline_text(transfer);
    return 1;
  }
  if (download_total <= 0 || (transfer.disposition != Disposition::append &&
                              transfer.disposition != Disposition::from_start)) {
    return 0;
  }
  const curl_off_t start = transfer.disposition == Disposition::append ? transfer.offset : 0;
  const curl_off_t total = start + download_total;
  transfer.shown = std::min(total, std::max(transfer.shown, start + downloaded));
  return show_progress(total, transfer.shown);
}

// libcurl's write callback: the body into the file, unless it is refused.
std::size_t write_data(char* data, std::size_t size, std::size_t count, void* user) {
  ProgramTransfer& target = *static_cast<ProgramTransfer*>(user);
  if (target.disposition == Disposition::discard) {
    return size * count;
  }
  const auto length = static_cast<curl_off_t>(size * count);
  target.refused = refusal(target, length);
  if (!target.refused.empty()) {
    // Taking nothing ends the transfer with a write error.
    return 0;
  }
  // Cleared first, so that a short write is judged by its own errno.
  errno = 0;
  const std::size_t stored = std::fwrite(data, 1, size * count, target.file);
  if (stored != size * count && errno == ENOSPC) {
    target.refused = disk_full_text;
    target.out_of_space = true;
  }
  target.written += static_cast<curl_off_t>(stored);
  // libcurl counts bytes taken, whatever size it passed.
  return stored;
}

struct TryResult {
  TransferResult result;
  TryEnd end;
};

// Why the last flush failed (error, an errno), in the words of a transfer's
// write error.
std::string closing_failure(const std::string& url, ProgramTransfer& transfer, long status,
                            int error) {
  transfer.out_of_space = error == ENOSPC;
  const std::string text = transfer.out_of_space
                               ? std::string(disk_full_text)
                               : std::string("cannot write the download: ") + std::strerror(error);
  return transfer_cause(url, CURLE_WRITE_ERROR, text.c_str(), status);
}

// Flushes the try's last buffered bytes and closes the file: 0, or the errno
// of the flush or the close that failed, whichever failed first.
int close_try_file(OutputFile file) {
  errno = 0;
  const bool flushed = std::fflush(file.get()) == 0;
  const int flush_error = errno;
  errno = 0;
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed) {
    return flush_error;
  }
  return closed ? 0 : errno;
}

// The bytes the file holds once closed; 0, the whole file again, when that
// cannot be told.
curl_off_t bytes_on_disk(const std::filesystem::path& file) {
  std::error_code unknown;
  const std::uintmax_t size = std::filesystem::file_size(file, unknown);
  return unknown ? 0 : static_cast<curl_off_t>(size);
}

// One request for the file, or for the bytes after those already there.
TryResult try_program(const std::string& url, const std::filesystem::path& destination,
                      ProgramTransfer& transfer) {
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    return {{}, {CURLE_FAILED_INIT, 0, false}};
  }
  OutputFile file(std::fopen(destination.c_str(), transfer.offset > 0 ? "ab" : "wb"));
  if (!file) {
    return {{}, {CURLE_WRITE_ERROR, 0, false}};
  }
  transfer.file = file.get();
  transfer.curl = curl.get();
  transfer.written = transfer.offset;
  transfer.disposition = Disposition::undecided;
  transfer.range_refused = false;
  transfer.refused.clear();
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, progress_cb);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, take_header);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
  set_floor_rate(curl.get());
  char details[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, details);
  const std::string range = std::to_string(transfer.offset) + "-";
  HeaderList headers;
  if (transfer.offset > 0) {
    curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
    if (!transfer.validator.empty()) {
      headers.reset(curl_slist_append(nullptr, ("If-Range: " + transfer.validator).c_str()));
      curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    }
  }

  const CURLcode code = curl_easy_perform(curl.get());
  const bool resumed = transfer.disposition == Disposition::append;
  TransferResult result =
      answered(url, curl.get(), code, transfer.refused.empty() ? details : transfer.refused.c_str(),
               resumed);
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  const TryEnd end{code, resumed ? http_ok : status, connected(curl.get())};
  curl.reset();
  transfer.file = nullptr;
  transfer.curl = nullptr;
  // Closing flushes the last buffered bytes; a full disk shows up here.
  const int close_error = close_try_file(std::move(file));
  if (close_error != 0) {
    // The bytes handed to the stream are not all on the disk: a later try
    // resumes from those that are.
    transfer.written = bytes_on_disk(destination);
    result.complete = false;
    if (!transfer.out_of_space) {
      result.cause = closing_failure(url, transfer, status, close_error);
    }
  }
  result.out_of_space = transfer.out_of_space;
  return {std::move(result), end};
}

struct Text {
  std::string body;
  bool over_limit = false;
};

std::size_t append_text(char* data, std::size_t size, std::size_t count, void* destination) {
  Text& text = *static_cast<Text*>(destination);
  const std::size_t length = size * count;
  if (length > manifest_size_limit - text.body.size()) {
    // Taking less than offered ends the transfer with a write error.
    text.over_limit = true;
    return 0;
  }
  text.body.append(data, length);
  return length;
}

// One request for the text, ended at the transfer's deadline.
TextTransfer try_text(const std::string& url, Clock::time_point deadline, TryEnd& end) {
  Text text;
  CurlHandle curl(curl_easy_init());
  if (!curl) {
    end = {CURLE_FAILED_INIT, 0, false};
    return {};
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &text);
  set_floor_rate(curl.get());
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                   static_cast<long>(time_left(deadline, Clock::now()).count()));
  char details[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, details);
  // The text is handed on whatever the result: what arrived is checked as a
  // manifest.
  const CURLcode code = curl_easy_perform(curl.get());
  TransferResult result = answered(url, curl.get(), code, details);
  end = {code, result.http_status, connected(curl.get())};
  // A text cut off at the limit is no manifest at all.
  return {text.over_limit ? std::string() : std::move(text.body), std::move(result)};
}

// When a text's transfer, all its tries together, must be done.
Clock::time_point text_deadline() {
  return Clock::now() + transfer_deadline(static_cast<curl_off_t>(manifest_size_limit));
}

// The wait before another try, or nothing when the schedule or the deadline
// leaves none.
std::optional<std::chrono::milliseconds> retry_wait(RetrySchedule& schedule, bool gained,
                                                    Clock::time_point deadline) {
  const auto wait = schedule.next_wait(gained);
  if (!wait || Clock::now() + *wait > deadline) {
    return std::nullopt;
  }
  return wait;
}

}  // namespace

bool Downloader::download(const std::string& url, const std::filesystem::path& destination) {
  return transfer_file(url, destination).complete;
}

std::string Downloader::download_text(const std::string& url) { return transfer_text(url).text; }

TransferResult Downloader::transfer_file(const std::string& url,
                                         const std::filesystem::path& destination) {
  ProgramTransfer transfer;
  return try_program(url, destination, transfer).result;
}

TransferResult Downloader::transfer_file_resuming(const std::string& url,
                                                  const std::filesystem::path& destination,
                                                  const RetryObserver& observer) {
  ProgramTransfer transfer;
  transfer.resumable = true;
  RetrySchedule schedule;
  curl_off_t furthest = 0;
  for (;;) {
    TryResult last = try_program(url, destination, transfer);
    last.result.retries = schedule.retries();
    if (!last.result.asked || transfer.out_of_space ||
        !(transient(last.end) || transfer.range_refused)) {
      return last.result;
    }
    // A try that timed out below the floor brought too little to count.
    const bool gained = transfer.written > furthest && last.end.code != CURLE_OPERATION_TIMEDOUT;
    furthest = std::max(furthest, transfer.written);
    transfer.offset = transfer.range_refused ? 0 : transfer.written;
    if (transfer.range_refused) {
      transfer.validator.clear();
    }
    const auto wait = retry_wait(schedule, gained, deadline_of(transfer));
    if (!wait) {
      return last.result;
    }
    if (observer) {
      observer({schedule.retries(), last.result.cause, *wait, transfer.offset});
    }
    std::this_thread::sleep_for(*wait);
  }
}

TextTransfer Downloader::transfer_text(const std::string& url) {
  TryEnd end{};
  return try_text(url, text_deadline(), end);
}

TextTransfer Downloader::transfer_text_retrying(const std::string& url,
                                                const RetryObserver& observer) {
  // All the tries together: each later one gets only what is left.
  const Clock::time_point deadline = text_deadline();
  RetrySchedule schedule;
  for (;;) {
    TryEnd end{};
    TextTransfer text = try_text(url, deadline, end);
    text.result.retries = schedule.retries();
    if (!transient(end)) {
      return text;
    }
    const auto wait = retry_wait(schedule, false, deadline);
    if (!wait) {
      return text;
    }
    if (observer) {
      observer({schedule.retries(), text.result.cause, *wait, 0});
    }
    std::this_thread::sleep_for(*wait);
  }
}
