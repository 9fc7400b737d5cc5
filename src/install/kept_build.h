#pragma once

#include <filesystem>
#include <optional>

#include "install/build_files.h"

// The build an update replaced, kept whole in a folder of the installer's
// own: a hard link to each of its five files, and SHA256SUMS, their digests
// taken while it was the build in place, in sha256sum's form. One build is
// kept, never more.

// The record of the kept build's programs; nothing when no whole record is kept.
std::optional<BuildDigests> kept_build_digests(const std::filesystem::path& home);

// Whether a build is kept and each of its files is as recorded: one that is
// not can never be switched back to, so it counts as none kept.
bool kept_build_intact(const std::filesystem::path& home);

// The build in place becomes the kept one, when it is whole: linked, never
// copied, into a draft beside the kept folder, recorded, flushed, then put in
// the kept one's place in one rename. A build that is not whole is not kept,
// and the kept one stays. Returns whether the build in place was kept.
bool keep_installed_build(const std::filesystem::path& home);

// The kept build's files linked into a fresh staging folder under their kept
// names, each checked against its recorded digest there, so that what is
// checked is what a rename puts in place; returns the programs' digests.
// Raises, with the staging folder removed, when no build is kept or a file
// does not match.
BuildDigests stage_kept_build(const std::filesystem::path& home);

// Where stage_kept_build puts a file of the kept build.
std::filesystem::path staged_kept_file(const std::filesystem::path& home, const BuildFile& file);
