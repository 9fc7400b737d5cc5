#include <gtest/gtest.h>
#include <gtk/gtk.h>

// Widget tests need a toolkit bound to a real display, set up once before
// any test runs, on the thread that will run the main loop.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  gtk_init(&argc, &argv);
  return RUN_ALL_TESTS();
}
