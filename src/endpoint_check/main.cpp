// vesmar-endpoint-check: fetches the four files of this build's download
// endpoint the way the installer does and says whether each program matches
// the digest its manifest publishes. For the endpoint's maker, after a release.

#include <cstdio>
#include <exception>

#include "endpoint_check/check.h"
#include "install/components.h"

int main() {
  try {
    const ComponentCheck application = check_component("application", application_component);
    const ComponentCheck updater = check_component("updater", updater_component);
    print_report(application, updater);
    return application.matches() && updater.matches() ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesmar-endpoint-check: %s\n", error.what());
    return 2;
  }
}
