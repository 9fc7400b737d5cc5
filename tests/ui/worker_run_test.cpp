#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "endpoint.h"
#include "install/installer.h"
#include "test_home.h"
#include "window_probe.h"

namespace {

constexpr char success_line[] = "<span foreground='green'><b>Kurulum Tamamlandı</b></span>";

}  // namespace

TEST(WorkerRun, ARunOnAWorkerThreadReachesTheWindowThroughTheLoop) {
  WindowProbe probe;
  TestEndpoint endpoint;
  TestHome home;
  endpoint.publish_both();
  std::thread worker(Installer::run);
  const bool finished =
      probe.run_until([&] { return probe.status() == success_line; }, std::chrono::seconds(60));
  worker.join();
  probe.drain();
  ASSERT_TRUE(finished) << probe.status();
  EXPECT_EQ(probe.status_history().size(), 7u);
  EXPECT_EQ(probe.fraction(), 1.0);
}
