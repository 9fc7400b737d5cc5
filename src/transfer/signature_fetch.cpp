#include "transfer/signature_fetch.h"

#include <utility>

#include "transfer/downloader.h"
#include "transfer/manifest.h"
#include "transfer/request_url.h"

SignatureText fetch_signature(const std::string& manifest_path) {
  long status = 0;
  std::string text = Downloader::download_text(request_url(signature_path(manifest_path)), &status);
  // An error page is no signature, whatever its body says.
  if (status != http_ok) {
    return {{}, manifest_problem(status)};
  }
  return {std::move(text), "empty answer"};
}
