#include "setup/bundle_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace {

// As for a downloaded manifest: anything larger is not one.
constexpr std::size_t text_limit = std::size_t{1024} * 1024;

// An open file, closed by the scope that holds it.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }

 private:
  int descriptor_;
};

Descriptor open_regular(const fs::path& folder, const char* name) {
  // Non-blocking, so that opening a FIFO returns at once; fstat then refuses it.
  Descriptor file(::open((folder / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat facts {};
  if (!file || ::fstat(file.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    return Descriptor(-1);
  }
  return file;
}

// Nothing when the file cannot be read whole or exceeds the limit.
std::optional<std::string> read_small_file(const fs::path& folder, const char* name) {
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
    if (static_cast<std::size_t>(count) > text_limit - text.size()) {
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
}

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

bool copy_all(int from, FILE* to) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count <= 0) {
      return count == 0;
    }
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(count), to) !=
        static_cast<std::size_t>(count)) {
      return false;
    }
  }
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
  const auto text = read_small_file(folder, bundle_metadata_file);
  const auto metadata = text ? parse_bundle_metadata(*text) : std::nullopt;
  if (!metadata) {
    throw NotABundle(folder.string() + ": not a bundle (no valid " + bundle_metadata_file +
                     " in it)");
  }
  return *metadata;
}

bool copy_bundled_program(const fs::path& folder, const Component& component,
                          const fs::path& destination) {
  const Descriptor from = open_regular(folder, bundle_files(component).program);
  if (!from) {
    return false;
  }
  std::unique_ptr<FILE, FileClose> to(std::fopen(destination.c_str(), "wb"));
  if (!to) {
    return false;
  }
  const bool copied = copy_all(from.get(), to.get());
  // Closing writes out the last buffered bytes; a full disk shows up here.
  return std::fclose(to.release()) == 0 && copied;
}

std::string bundled_manifest(const fs::path& folder, const Component& component) {
  return read_small_file(folder, bundle_files(component).manifest).value_or(std::string());
}
