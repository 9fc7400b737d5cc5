#pragma once

#include <cstdint>
#include <string>

// The bounds every program meets on its way to the disk, from the endpoint or
// from a bundle, and the cause lines of a program refused by them.

// The most a program may be: a build setting, so that a misbehaving source
// cannot fill the disk.
std::int64_t program_size_limit();

// What storing a program leaves free on its file system, so that the running
// kiosk can still write its logs and its state.
inline constexpr std::int64_t disk_reserve = std::int64_t{8} * 1024 * 1024;

std::string size_limit_text();
std::string no_space_text();
// A write that found the disk full all the same.
inline constexpr char disk_full_text[] = "no space left: the file system is full";

// The bytes free to the user on the file system of an open file, or why
// they cannot be told (an errno).
struct FreeSpace {
  std::int64_t bytes = 0;
  int error = 0;
};
FreeSpace free_space(int descriptor);

// Why wanted more bytes may not be stored where space is free: they would
// leave less than the reserve (no_space_text), or the free space cannot be
// told, which says nothing of a full disk and is told as such; empty when
// they may.
std::string space_refusal(const FreeSpace& space, std::int64_t wanted);
