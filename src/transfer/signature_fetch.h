#pragma once

#include <string>

#include "transfer/downloader.h"
#include "transfer/signature.h"

// The signature this build's endpoint serves for the manifest at
// manifest_path, bounded as every text is; an answer other than 200 is none.
SignatureText fetch_signature(const std::string& manifest_path);
// The same, tried again after a transient failure as the manifest is.
SignatureText fetch_signature_retrying(const std::string& manifest_path,
                                       const RetryObserver& observer);
