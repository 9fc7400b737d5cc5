#include "transfer/signature_fetch.h"

#include <utility>

#include "transfer/downloader.h"
#include "transfer/manifest.h"
#include "transfer/request_url.h"

namespace {

// An error page is no signature, whatever its body says.
SignatureText answered(std::string text, long status) {
  if (status != http_ok) {
    return {{}, manifest_problem(status)};
  }
  return {std::move(text), "empty answer"};
}

}  // namespace

SignatureText fetch_signature(const std::string& manifest_path) {
  long status = 0;
  std::string text = Downloader::download_text(request_url(signature_path(manifest_path)), &status);
  return answered(std::move(text), status);
}

SignatureText fetch_signature_retrying(const std::string& manifest_path,
                                       const RetryObserver& observer) {
  long status = 0;
  std::string text = Downloader::download_text_retrying(
      request_url(signature_path(manifest_path)), observer, &status);
  return answered(std::move(text), status);
}
