#pragma once

#include <string>
#include <vector>

struct Component;

// What the download endpoint serves for one component, as the installer
// would fetch and verify it.
struct ComponentCheck {
  std::string name;
  bool program_arrived = false;
  long program_status = 0;
  long manifest_status = 0;
  unsigned long long size = 0;
  std::string manifest_value;
  std::string digest;
  // Whether the maker's signature of the manifest was checked (only by a
  // build that carries keys), and why it does not verify.
  bool signature_checked = false;
  std::string signature_problem;
  // Of the program's and the manifest's transfers, why each that went wrong
  // did, after its URL with the key hidden: libcurl's words, or the HTTP
  // status when not 200.
  std::vector<std::string> problems;

  // A file that did not come whole with 200 is a failure of the endpoint,
  // even when what came happens to carry a matching digest.
  bool matches() const {
    return program_arrived && problems.empty() && !digest.empty() && digest == manifest_value &&
           signature_problem.empty();
  }
};

ComponentCheck check_component(const std::string& name, const Component& component);

// The request URL with the download key hidden, fit to be printed.
std::string masked_url(const std::string& url);

void print_report(const ComponentCheck& application, const ComponentCheck& updater);

// Each problem of row on a line of its own on standard error.
void print_problems(const ComponentCheck& row);
