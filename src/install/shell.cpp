#include "install/shell.h"

#include <cstdlib>

void run_command(const char* command_line) {
  const int ignored_status = std::system(command_line);
  (void)ignored_status;
}
