#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "ui/bridge.h"

// Widget tests need a toolkit bound to a real display, set up once before
// any test runs, on the thread that will run the main loop, and the window's
// bridge as the front end, as the installer has it. Listing the tests runs
// none of them, so it needs no display and works where there is none.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    gtk_init(&argc, &argv);
    use_front_end(window_bridge);
  }
  return RUN_ALL_TESTS();
}
