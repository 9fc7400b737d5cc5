#pragma once

#include <string>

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

  bool matches() const { return program_arrived && !digest.empty() && digest == manifest_value; }
};

ComponentCheck check_component(const std::string& name, const Component& component);

// The request URL with the download key hidden, fit to be printed.
std::string masked_url(const std::string& url);

void print_report(const ComponentCheck& application, const ComponentCheck& updater);
