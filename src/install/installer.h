#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Component;
struct ProgramSource;

// The installation, one static operation per stage. Never instantiated.
class Installer {
 public:
  Installer() = delete;

  // The worker thread's function: every stage in the window's order
  // (install_orders.cpp); the first failure becomes the window's red error
  // line.
  static void run();

  // Every run's frame, whichever front end orders the stages: the umask, the
  // per-home lock held from before the first stage to the end, and the first
  // failure reported as the red line, with its cause where a stage knows one
  // (stage_failure.h). The stages report success themselves.
  static void run_exclusively(const std::function<void()>& stages);

  static void cleanup_previous_install();
  // The unit files, their wants-links and the install folders (the staging
  // folder among them) that are there.
  static std::vector<std::filesystem::path> installed_paths();
  // Raises the file-system error of the first installed entry that
  // remove_installation could not remove (a folder of another owner), before
  // anything is stopped or removed.
  static void check_installation_removable();
  static void stop_services();
  // Disables both units, removes their files, their wants-links and the
  // install folders whatever they hold, flushes the folders they were in, and
  // has the user manager reload. Each path that was there is added to removed
  // as soon as it is gone, so a removal that fails part-way leaves there what
  // went before it.
  static void remove_installation(std::vector<std::filesystem::path>& removed);

  // The program from the source to temporary (its folder created), checked
  // against the manifest, flushed. Never made executable; raises the
  // component's texts on failure.
  static void stage_component(const Component& component, const std::filesystem::path& temporary,
                              const ProgramSource& source);
  // A staged program made executable, then renamed over the final name, so
  // that name holds a whole executable program, old or new, at every instant;
  // the name flushed.
  static void place_component(const Component& component, const std::filesystem::path& staged);
  static void install_updater();
  // Writes both units, has the user manager reload and enable them, and
  // ensures their links; starts nothing.
  static void register_services();
  // The user manager reloads the unit files in place and enables both
  // units; their links ensured and flushed.
  static void enable_services();
  // register_services, then both units started.
  static void create_services();
  static void write_service(const std::string& name, const std::string& body);
  // The unit's wants-link, relative ("../NAME"), made only where no entry
  // resolves; one that enable made counts. Safe in that it never replaces,
  // removes or writes through what it finds: a dangling link or anything
  // else there stays, and the failure to link beside it is ignored.
  static void safe_symlink(const std::string& name);
  static void create_uninstaller();

 private:
  // Staged under the component's own temporary name from the endpoint, then
  // placed.
  static void fetch_component(const Component& component);
};
