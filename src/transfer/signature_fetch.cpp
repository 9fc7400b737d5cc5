#include "transfer/signature_fetch.h"

#include <utility>

#include "transfer/downloader.h"
#include "transfer/manifest.h"
#include "transfer/request_url.h"

namespace {

// An error page is no signature, whatever its body says.
SignatureText answered(TextTransfer answer) {
  if (answer.result.http_status != http_ok) {
    return {{}, manifest_problem(answer.result.http_status)};
  }
  return {std::move(answer.text), "empty answer"};
}

}  // namespace

SignatureText fetch_signature(const std::string& manifest_path) {
  return answered(Downloader::transfer_text(request_url(signature_path(manifest_path))));
}

SignatureText fetch_signature_retrying(const std::string& manifest_path,
                                       const RetryObserver& observer) {
  return answered(
      Downloader::transfer_text_retrying(request_url(signature_path(manifest_path)), observer));
}
