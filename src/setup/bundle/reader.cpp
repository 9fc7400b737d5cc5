#include "setup/bundle/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "install/descriptor.h"
#include "transfer/manifest.h"
#include "transfer/program_bounds.h"

namespace fs = std::filesystem;

namespace {

Descriptor open_regular(int folder, const std::string& name) {
  // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
  Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return Descriptor(-1);
  }
  return file;
}

// Nothing when the file cannot be read whole or exceeds the limit.
std::optional<std::string> read_small_file(int folder, const std::string& name) {
  const Descriptor file = open_regular(folder, name);
  if (!file) {
    return std::nullopt;
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      return std::nullopt;
    }
    if (count == 0) {
      return text;
    }
    if (static_cast<std::size_t>(count) > manifest_size_limit - text.size()) {
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string path_of(const fs::path& folder, const char* name) { return (folder / name).string(); }

// Past the size only one byte is read, to see that from ends there, and
// none is written.
CopyOutcome copy_exactly(int from, int to, std::uintmax_t size) {
  char buffer[65536];
  std::uintmax_t left = size;
  for (;;) {
    const std::size_t wanted =
        left == 0 ? 1 : static_cast<std::size_t>(std::min<std::uintmax_t>(left, sizeof buffer));
    const ssize_t count = ::read(from, buffer, wanted);
    if (count < 0) {
      return {BundledCopy::failed};
    }
    if (count == 0 || left == 0) {
      return {count == 0 && left == 0 ? BundledCopy::copied : BundledCopy::other_size};
    }
    if (!write_all(to, buffer, static_cast<std::size_t>(count))) {
      if (errno == ENOSPC) {
        return {BundledCopy::failed, disk_full_text, true};
      }
      return {BundledCopy::failed};
    }
    left -= static_cast<std::uintmax_t>(count);
  }
}

// Why a program of the recorded size may not be copied to the open file, in
// the downloader's words for the same bounds; empty when it may.
std::string bounds_refusal(int to, std::uintmax_t size) {
  const auto wanted = static_cast<std::int64_t>(
      std::min<std::uintmax_t>(size, std::numeric_limits<std::int64_t>::max()));
  if (wanted > program_size_limit()) {
    return size_limit_text();
  }
  return space_refusal(free_space(to), wanted);
}

bool has_size(int file, std::uintmax_t size) {
  struct stat facts {};
  return ::fstat(file, &facts) == 0 && static_cast<std::uintmax_t>(facts.st_size) == size;
}

// Why bundle.json is there but not for this user (a folder the kiosk user may
// not enter, say); nothing when it is absent or readable. Told apart, so that
// wrong permissions are not mistaken for a missing bundle.
std::optional<std::string> access_problem(const fs::path& path) {
  if (::access(path.c_str(), R_OK) == 0 || errno == ENOENT || errno == ENOTDIR) {
    return std::nullopt;
  }
  return std::strerror(errno);
}

}  // namespace

BundleMetadata open_bundle(const fs::path& folder) {
  if (const auto problem = access_problem(folder / bundle_metadata_file)) {
    throw NotABundle(folder.string() + ": cannot be read as a bundle (" + *problem + ")");
  }
  const auto text = read_small_file(AT_FDCWD, path_of(folder, bundle_metadata_file));
  const auto metadata = text ? parse_bundle_metadata(*text) : std::nullopt;
  if (!metadata) {
    throw NotABundle(folder.string() + ": not a bundle (no valid " + bundle_metadata_file +
                     " in it)");
  }
  return *metadata;
}

std::optional<BundleMetadata> bundle_metadata_at(int folder) {
  const auto text = read_small_file(folder, bundle_metadata_file);
  return text ? parse_bundle_metadata(*text) : std::nullopt;
}

CopyOutcome copy_bundled_program(const fs::path& folder, const Component& component,
                                 std::uintmax_t size, const fs::path& destination) {
  const Descriptor to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  const Descriptor from = open_regular(AT_FDCWD, path_of(folder, bundle_files(component).program));
  if (!to || !from) {
    return {BundledCopy::failed};
  }
  if (std::string refusal = bounds_refusal(to.get(), size); !refusal.empty()) {
    const bool out_of_space = refusal == no_space_text();
    return {BundledCopy::refused, std::move(refusal), out_of_space};
  }
  // Refused before a byte of it is written, however large it is.
  if (!has_size(from.get(), size)) {
    return {BundledCopy::other_size};
  }
  CopyOutcome copy = copy_exactly(from.get(), to.get(), size);
  // It grew or shrank during the copy: what was written of it goes too.
  if (copy.end == BundledCopy::other_size && ::ftruncate(to.get(), 0) != 0) {
    return {BundledCopy::failed};
  }
  return copy;
}

std::string bundled_manifest(const fs::path& folder, const Component& component) {
  return read_small_file(AT_FDCWD, path_of(folder, bundle_files(component).manifest))
      .value_or(std::string());
}

SignatureText bundled_signature(const fs::path& folder, const Component& component) {
  return {read_small_file(AT_FDCWD, path_of(folder, bundle_files(component).signature))
              .value_or(std::string()),
          "none in the bundle"};
}
