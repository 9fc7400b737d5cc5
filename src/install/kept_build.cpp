/*
 * Keeps one earlier build as hard links plus a digest record, and hands it back for a switch.
 * keep_installed_build links and hashes the installed files in a draft folder, then swaps the
 * draft in; stage_kept_build links them on into the staging folder and hashes them again there.
 * Readers go through read_record, which accepts only a complete record, so a partial one counts as
 * no kept build.
 */
#include "install/kept_build.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

#include "install/atomic_file.h"
#include "install/errno_failure.h"
#include "install/flush.h"
#include "install/layout.h"
#include "install/sha256_digest.h"
#include "transfer/hasher.h"

namespace fs = std::filesystem;

namespace {

constexpr char record_name[] = "SHA256SUMS";

using Record = std::map<std::string, std::string>;

// Each of the five names with its digest, or nothing.
std::optional<Record> read_record(const fs::path& home) {
  std::ifstream in(home / kept_build_folder / record_name);
  Record record;
  std::string digest, name;
  // Takes at most one name too many: with five files, a sixth distinct name ends the loop and
  // fails the size check below. A repeated name keeps its last digest.
  while (record.size() <= std::size(build_files) && in >> digest >> name) {
    record[name] = digest;
  }
  for (const BuildFile& file : build_files) {
    const auto found = record.find(file.kept_name);
    if (found == record.end() || !is_sha256_digest(found->second)) {
      return std::nullopt;
    }
  }
  if (record.size() != std::size(build_files)) {
    return std::nullopt;
  }
  return record;
}

bool is_whole(const fs::path& home) {
  for (const BuildFile& file : build_files) {
    std::error_code error;
    // The status is the entry's own, so a symbolic link in a file's place does not count, nor does
    // a missing file.
    if (!fs::is_regular_file(fs::symlink_status(home / file.installed, error))) {
      return false;
    }
  }
  return true;
}

// The draft takes the kept folder's name; the folder it replaces, if any, is
// then the draft's and goes.
void put_in_place(const fs::path& draft, const fs::path& kept) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(kept, error))) {
    fs::rename(draft, kept);
    return;
  }
  // An exchange, because a plain rename cannot replace a folder that still has entries; the kept
  // name exists throughout.
  if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, kept.c_str(), RENAME_EXCHANGE) != 0) {
    raise_errno("cannot put the kept build in place", kept, errno);
  }
  fs::remove_all(draft);
}

// A file that cannot be read holds no digest.
bool holds(const fs::path& file, const std::string& digest) {
  try {
    return Hasher::sha256_file(file) == digest;
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::runtime_error refused(const fs::path& path) {
  return std::runtime_error("the previous build does not match the digests recorded when it ran (" +
                            path.string() + "); nothing was switched");
}

BuildDigests program_digests(const Record& record) {
  // The first two entries of build_files must be the programs, in the order of BuildDigests'
  // members.
  return {record.at(build_files[0].kept_name), record.at(build_files[1].kept_name)};
}

}  // namespace

std::optional<BuildDigests> kept_build_digests(const fs::path& home) {
  const std::optional<Record> record = read_record(home);
  if (!record) {
    return std::nullopt;
  }
  return program_digests(*record);
}

bool kept_build_intact(const fs::path& home) {
  const std::optional<Record> record = read_record(home);
  // Without a record the && stops before the dereference; with one, at() finds each name, as
  // read_record has checked them.
  return record &&
         std::all_of(std::begin(build_files), std::end(build_files), [&](const BuildFile& file) {
           return holds(home / kept_build_folder / file.kept_name, record->at(file.kept_name));
         });
}

bool keep_installed_build(const fs::path& home) {
  if (!is_whole(home)) {
    return false;
  }
  const fs::path draft = home / kept_build_draft_folder;
  // A draft left by a run that was cut off would make the hard links below fail on names already
  // there.
  fs::remove_all(draft);
  fs::create_directory(draft);
  std::string record;
  for (const BuildFile& file : build_files) {
    const fs::path kept = draft / file.kept_name;
    fs::create_hard_link(home / file.installed, kept);
    // The link's bytes, not the name's: the name may be renamed over meanwhile.
    record += Hasher::sha256_file(kept) + "  " + file.kept_name + "\n";
  }
  replace_file(draft / record_name, record, 0644);
  // The draft's entries are flushed before it takes the kept name, and the home after, since the
  // rename changes the home's entries.
  flush_to_disk(draft);
  put_in_place(draft, home / kept_build_folder);
  flush_to_disk(home);
  return true;
}

BuildDigests stage_kept_build(const fs::path& home) {
  const std::optional<Record> record = read_record(home);
  if (!record) {
    throw std::runtime_error("no previous build is kept; nothing was switched");
  }
  const fs::path staging = home / staging_folder;
  fs::remove_all(staging);
  fs::create_directory(staging);
  try {
    for (const BuildFile& file : build_files) {
      const fs::path kept = home / kept_build_folder / file.kept_name;
      const fs::path staged = staged_kept_file(home, file);
      std::error_code error;
      fs::create_hard_link(kept, staged, error);
      // A link that cannot be made, say because the kept file is gone, is refused just like a
      // wrong digest.
      if (error || !holds(staged, record->at(file.kept_name))) {
        throw refused(kept);
      }
    }
    flush_to_disk(staging);
  } catch (...) {
    // The error_code overload reports a failed removal without throwing, so the original failure
    // is what reaches the caller.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }
  return program_digests(*record);
}

fs::path staged_kept_file(const fs::path& home, const BuildFile& file) {
  return home / staging_folder / file.kept_name;
}
