#pragma once

#include <filesystem>

// One installation per home at a time: an exclusive, non-blocking flock on
// the home directory itself, held for the life of the object. The kernel
// drops it when the process ends, however it ends; it creates nothing in the
// home, and the cleanup stage never removes the home. Every front end takes
// it, whether started from a desktop, over SSH or through sudo.
class InstallLock {
 public:
  // Raises the "another installation" text when another run holds the lock.
  explicit InstallLock(const std::filesystem::path& home);
  ~InstallLock();
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  int descriptor_;
};
