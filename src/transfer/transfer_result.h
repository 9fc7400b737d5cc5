#pragma once

#include <string>

// What happened to one transfer, told to the one who asked for it.
struct TransferResult {
  // Whether a request was made at all.
  bool asked = false;
  // For a file: finished without a transfer error and closed intact. For a
  // text: finished without a transfer error, within the bound of a text.
  bool complete = false;
  // The last answer's status, a resumed range counted as 200; 0 when none
  // arrived.
  long http_status = 0;
  // Why it went wrong, in libcurl's own words ("Could not resolve host: …")
  // or as the HTTP status of an answer that was not 200; empty when it did
  // not. Never holds the URL, so never the key. For front ends that can say
  // more than the installation's texts do.
  std::string cause;
  // It failed for want of disk space: at a write, at the last flush, or
  // refused for the reserve. Such a failure is never a mismatch.
  bool out_of_space = false;
  // The tries after the first.
  int retries = 0;
};

// A text's transfer: whatever arrived, and what happened.
struct TextTransfer {
  std::string text;
  TransferResult result;
};
