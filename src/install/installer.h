#pragma once

#include <string>

struct Component;

// The installation, one static operation per stage. Never instantiated.
class Installer {
 public:
  Installer() = delete;

  // The worker thread's function: every stage in order; the first failure
  // becomes the window's red error line.
  static void run();

  static void cleanup_previous_install();
  static void install_updater();
  static void create_services();
  static void write_service(const std::string& name, const std::string& body);
  static void safe_symlink(const std::string& name);
  static void create_uninstaller();

 private:
  // Download to the temporary name, check against the manifest, then move
  // into place and make executable.
  static void fetch_component(const Component& component);
};
