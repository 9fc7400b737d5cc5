#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "report/gui.h"
#include "ui/widgets.h"
#include "ui/wizard_window.h"
#include "window_probe.h"

namespace {

constexpr char success_line[] = "<span foreground='green'><b>Kurulum Tamamlandı</b></span>";

// Gives the line as the user sees it, with tags stripped and entities resolved, whereas
// probe.status() is compared with the markup source.
std::string shown_text() { return gtk_label_get_text(GTK_LABEL(status_label)); }

}  // namespace

class GuiBridge : public testing::Test {
 protected:
  WindowProbe probe;
};

TEST_F(GuiBridge, NothingChangesUntilTheMainLoopRuns) {
  gui_set_status("Vesmar indiriliyor...");
  gui_set_progress(0.5);
  EXPECT_EQ(probe.fraction(), 0.0);
  EXPECT_NE(shown_text(), "Vesmar indiriliyor...");
  probe.drain();
  EXPECT_EQ(shown_text(), "Vesmar indiriliyor...");
  EXPECT_EQ(probe.fraction(), 0.5);
}

TEST_F(GuiBridge, StatusIsPlainTextEvenWithMarkupCharacters) {
  // The bare & and the unclosed span make this invalid as Pango markup, so a label that parsed it
  // could not show it intact.
  const std::string text = "<b>a & b</b> <span>";
  gui_set_status(text);
  probe.drain();
  EXPECT_EQ(shown_text(), text);
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(status_label)));
}

TEST_F(GuiBridge, ProgressValuesAreAppliedInTurnWithoutClamping) {
  for (double value : {0.1, 0.7, 0.3, 1.0}) {
    gui_set_progress(value);
  }
  probe.drain();
  // The step from 0.7 back to 0.3 shows that the bar may go backwards and that no queued value is
  // dropped for a later one.
  EXPECT_EQ(probe.fraction_history(), (std::vector<double>{0.1, 0.7, 0.3, 1.0}));
}

TEST_F(GuiBridge, SuccessAfterProgressShowsAFullBarAndKeepsStartGreyed) {
  // Takes effect at once, without the main loop, so Start is already grey when the reports are
  // queued.
  show_run_started();
  gui_set_status("Uninstaller oluşturuluyor...");
  gui_set_progress(0.4);
  gui_finish_success();
  probe.drain();
  // The full bar comes from the finish call, since the last reported value was 0.4.
  EXPECT_EQ(probe.fraction(), 1.0);
  EXPECT_EQ(probe.status(), success_line);
  EXPECT_EQ(shown_text(), "Kurulum Tamamlandı");
  EXPECT_FALSE(probe.start_sensitive());
  // Heard once, the outcome alone; the focus stays on the line that says it.
  EXPECT_EQ(probe.announcements(), std::vector<std::string>{"Kurulum Tamamlandı"});
  EXPECT_EQ(probe.focus(), status_label);
}

struct ErrorCase {
  const char* name;
  const char* message;
  const char* markup;
};

// WithParamInterface adds the parameter to a fixture that is already a testing::Test;
// TestWithParam would bring in a second Test base.
class GuiBridgeError : public GuiBridge, public testing::WithParamInterface<ErrorCase> {};

TEST_P(GuiBridgeError, ShowsTheMessageLiterallyInRedAndEnablesStart) {
  show_run_started();
  gui_set_progress(0.25);
  gui_finish_error(GetParam().message);
  probe.drain();
  // The source holds the escaped message and the visible text the original, so a message with & or
  // < cannot break the markup around it.
  EXPECT_EQ(probe.status(), GetParam().markup);
  EXPECT_EQ(shown_text(), GetParam().message);
  EXPECT_TRUE(probe.start_sensitive());
  // An error leaves the bar where the run stopped.
  EXPECT_EQ(probe.fraction(), 0.25);
  // Heard once as shown, with Start focused so that Return retries.
  EXPECT_EQ(probe.announcements(), std::vector<std::string>{GetParam().message});
  EXPECT_EQ(probe.focus(), start_button);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, GuiBridgeError,
    testing::Values(
        ErrorCase{"plain", "Vesmar indirilemedi",
                  "<span foreground='red'><b>Vesmar indirilemedi</b></span>"},
        ErrorCase{"less_than", "cannot remove [/home/u/<x>]",
                  "<span foreground='red'><b>cannot remove [/home/u/&lt;x&gt;]</b></span>"},
        ErrorCase{"ampersand", "a & b", "<span foreground='red'><b>a &amp; b</b></span>"},
        ErrorCase{"empty", "", "<span foreground='red'><b></b></span>"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(GuiBridge, AnErrorInALegacyEncodingIsShownWithReplacementCharacters) {
  // A file name in Latin-5 ("kış"), as a file-system error carries it.
  gtk_widget_set_sensitive(start_button, FALSE);
  // The bytes FD and FE never occur in valid UTF-8, so each becomes one U+FFFD. The & and the
  // angle brackets after them must still be escaped.
  gui_finish_error("cannot remove all [/home/u/.vesmar/k\xFD\xFE & <x>]");
  probe.drain();
  EXPECT_EQ(probe.status(),
            "<span foreground='red'><b>cannot remove all [/home/u/.vesmar/k\uFFFD\uFFFD &amp; "
            "&lt;x&gt;]</b></span>");
  EXPECT_EQ(shown_text(), "cannot remove all [/home/u/.vesmar/k\uFFFD\uFFFD & <x>]");
  EXPECT_TRUE(probe.start_sensitive());
}

TEST_F(GuiBridge, ReportsFromAnotherThreadArriveInOrder) {
  std::thread worker([] {
    for (int i = 1; i <= 200; ++i) {
      gui_set_status("step " + std::to_string(i));
      gui_set_progress(i / 200.0);
    }
    gui_finish_error("done");
  });
  // Joining before draining means that all 401 reports are queued before the first is applied: 200
  // status lines, 200 fractions and the outcome.
  worker.join();
  probe.drain();
  // The 200 steps and the error line make 201. ASSERT stops the test here, so the indexing below
  // cannot run past a shorter history.
  ASSERT_EQ(probe.status_history().size(), 201u);
  for (int i = 1; i <= 200; ++i) {
    EXPECT_EQ(probe.status_history()[i - 1], "step " + std::to_string(i));
  }
  EXPECT_EQ(shown_text(), "done");
  EXPECT_EQ(probe.fraction(), 1.0);
}

TEST_F(GuiBridge, AWorkerKeepsReportingWhileTheLoopAppliesItsReports) {
  constexpr int reports = 2000;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    for (int i = 1; i <= reports; ++i) {
      gui_set_status("step " + std::to_string(i));
      gui_set_progress(static_cast<double>(i) / reports);
    }
    gui_finish_success();
    finished = true;
  });
  // The loop runs here while the worker is still adding reports. Both conditions are needed: the
  // flag says that the worker has made its last call, and the count of 2001 says that the outcome
  // has reached the label.
  const bool applied =
      probe.run_until([&] { return finished && probe.status_history().size() == reports + 1; },
                      std::chrono::seconds(30));
  // Joined before the assertion, because ASSERT_TRUE returns from the test, and destroying a
  // thread that is still joinable ends the program.
  worker.join();
  ASSERT_TRUE(applied) << probe.status_history().size() << " status lines applied";
  for (int i = 1; i <= reports; ++i) {
    ASSERT_EQ(probe.status_history()[i - 1], "step " + std::to_string(i));
  }
  EXPECT_EQ(probe.status(), success_line);
  EXPECT_EQ(probe.fraction(), 1.0);
  // The last report is already 2000 / 2000 = 1.0 and success sets 1.0 again, so 2001 entries show
  // that equal values are not merged.
  EXPECT_EQ(probe.fraction_history().size(), static_cast<std::size_t>(reports) + 1);
}

TEST_F(GuiBridge, ALongErrorWrapsInsideTheWindowAndKeepsStartInReach) {
  // GTK gives a widget a width of 1 until it is laid out, so a larger value means that the window
  // has its real size.
  probe.run_until([&] { return gtk_widget_get_allocated_width(probe.window()) > 1; },
                  std::chrono::seconds(5));
  const int width_before = gtk_widget_get_allocated_width(probe.window());
  ASSERT_EQ(width_before, 520);

  std::string message = "filesystem error: cannot remove all: Permission denied [";
  // Eight copies of the 34-character path bring the 56-character start to 328. The path has no
  // spaces, so wrapping at spaces alone would leave one piece too wide for the window.
  while (message.size() < 300) {
    message += "/home/kullanici/.vesmar/alt-klasor";
  }
  message += "]";
  gui_finish_error(message);
  probe.drain();
  // Let the window answer the new size request.
  probe.run_until([] { return false; }, std::chrono::seconds(1));

  EXPECT_EQ(gtk_widget_get_allocated_width(probe.window()), width_before);
  GtkAllocation button;
  gtk_widget_get_allocation(start_button, &button);
  int button_right_in_window = 0;
  int unused = 0;
  // Maps the button's right edge, x = its own width, into window coordinates, where it must not
  // lie beyond the window's width.
  gtk_widget_translate_coordinates(start_button, probe.window(), button.width, 0,
                                   &button_right_in_window, &unused);
  EXPECT_LE(button_right_in_window, width_before);
  EXPECT_GT(button.width, 0);
}
