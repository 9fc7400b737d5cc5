/*
 * Compares the built window with its intended layout: title and size, nesting and packing of the
 * widgets, their texts, and what the keyboard focus and assistive technologies find. Each test
 * gets its own probe and walks down from its window by child index, or reaches the progress bar,
 * status line and Start button through shared globals. The helpers in front turn GTK's and ATK's
 * lists, out-parameters and references into plain values that the checks can compare.
 */
#include "ui/wizard_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "ui/widgets.h"
#include "window_probe.h"

namespace {

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> result;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item != nullptr; item = item->next) {
    result.push_back(GTK_WIDGET(item->data));
  }
  // The caller owns the list but not the widgets in it. They belong to the container, so the
  // returned pointers must not be unreferenced or used after the window is gone.
  g_list_free(list);
  return result;
}

// The properties a GtkBox keeps for each child, gathered so that one EXPECT_EQ covers them all.
struct Packing {
  bool expand;
  bool fill;
  unsigned padding;
  GtkPackType pack_type;
  bool operator==(const Packing& other) const {
    return expand == other.expand && fill == other.fill && padding == other.padding &&
           pack_type == other.pack_type;
  }
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of Packing;
// without it a mismatch is printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const Packing& p) {
  return out << "{expand " << p.expand << ", fill " << p.fill << ", padding " << p.padding
             << (p.pack_type == GTK_PACK_START ? ", start}" : ", end}");
}

Packing packing_of(GtkWidget* box, GtkWidget* child) {
  // These need GTK's own types, because the call below writes through untyped variable arguments:
  // gboolean is an int, and writing one into a bool would run past it.
  gboolean expand = FALSE;
  gboolean fill = FALSE;
  guint padding = 0;
  GtkPackType pack_type = GTK_PACK_START;
  gtk_container_child_get(GTK_CONTAINER(box), child, "expand", &expand, "fill", &fill, "padding",
                          &padding, "pack-type", &pack_type, nullptr);
  return {expand != FALSE, fill != FALSE, padding, pack_type};
}

// Keeps the markup tags, unlike gtk_label_get_text(), so colours and sizes can be compared too.
std::string label_source(GtkWidget* label) { return gtk_label_get_label(GTK_LABEL(label)); }

// Resolves the style for the widget's present state, so a greyed button may give another colour
// than an active one.
GdkRGBA foreground_of(GtkWidget* widget) {
  GdkRGBA color;
  gtk_style_context_get_color(gtk_widget_get_style_context(widget),
                              gtk_widget_get_state_flags(widget), &color);
  return color;
}

AtkObject* accessible(GtkWidget* widget) { return gtk_widget_get_accessible(widget); }

std::vector<AtkObject*> related(GtkWidget* widget, AtkRelationType type) {
  std::vector<AtkObject*> targets;
  // This call hands over a reference, which is released below. The targets are only borrowed and
  // stay valid as long as their widgets live.
  AtkRelationSet* relations = atk_object_ref_relation_set(accessible(widget));
  AtkRelation* relation = atk_relation_set_get_relation_by_type(relations, type);
  // A missing relation gives an empty vector, which fails the caller's comparison instead of
  // crashing.
  if (relation != nullptr) {
    GPtrArray* found = atk_relation_get_target(relation);
    for (guint i = 0; i < found->len; ++i) {
      targets.push_back(ATK_OBJECT(g_ptr_array_index(found, i)));
    }
  }
  g_object_unref(relations);
  return targets;
}

// Exact comparison works because white is the full value 1.0 in each channel, with no rounding
// involved.
bool is_white(const GdkRGBA& color) {
  return color.red == 1.0 && color.green == 1.0 && color.blue == 1.0;
}

}  // namespace

class WizardWindow : public testing::Test {
 protected:
  WindowProbe probe;
};

TEST_F(WizardWindow, TopLevelHasTitleAndDefaultSize) {
  GtkWindow* window = GTK_WINDOW(probe.window());
  EXPECT_STREQ(gtk_window_get_title(window), "Vesmar Kurulum Sihirbazı");
  int width = 0;
  int height = 0;
  // Reads the size asked for, not the allocated one, so the window need not be laid out yet.
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 520);
  EXPECT_EQ(height, 350);
}

TEST_F(WizardWindow, MainBoxHoldsTheWidgetsInOrderWithTheirPacking) {
  const auto top = children(probe.window());
  ASSERT_EQ(top.size(), 1u);
  GtkWidget* main_box = top[0];
  ASSERT_TRUE(GTK_IS_BOX(main_box));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(main_box)), GTK_ORIENTATION_VERTICAL);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(main_box)), 10);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(main_box)), 20u);

  // Top to bottom: the start-packed widgets, then the row held at the bottom.
  const auto items = children(main_box);
  // Must stop the test on a mismatch, since the fixed indexes below would otherwise read past the
  // end.
  ASSERT_EQ(items.size(), 5u);
  GtkWidget* heading = items[0];
  GtkWidget* frame = items[1];
  GtkWidget* button_row = items[4];
  ASSERT_TRUE(GTK_IS_LABEL(heading));
  ASSERT_TRUE(GTK_IS_FRAME(frame));
  // The globals must point at the very widgets packed here, because status and progress are shown
  // through them.
  EXPECT_EQ(items[2], progress_bar);
  EXPECT_EQ(items[3], status_label);
  EXPECT_EQ(gtk_widget_get_parent(start_button), button_row);

  EXPECT_EQ(packing_of(main_box, heading), (Packing{false, false, 10, GTK_PACK_START}));
  // Of the five items only the frame expands and fills, so it takes the extra height when the
  // window grows.
  EXPECT_EQ(packing_of(main_box, frame), (Packing{true, true, 15, GTK_PACK_START}));
  // Packed from the end, the row stays at the bottom edge however tall the items above it are.
  EXPECT_EQ(packing_of(main_box, button_row), (Packing{false, false, 15, GTK_PACK_END}));
  EXPECT_EQ(packing_of(main_box, progress_bar), (Packing{false, false, 10, GTK_PACK_START}));
  EXPECT_EQ(packing_of(main_box, status_label), (Packing{false, false, 5, GTK_PACK_START}));

  EXPECT_EQ(label_source(heading),
            "<span size='x-large' foreground='#2980B9'><b>🔒 Vesmar Kurulum Sihirbazı</b></span>");
  // 0.0 is the left edge; GTK's default of 0.5 would centre the text.
  EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(heading)), 0.0f);
  EXPECT_EQ(gtk_widget_get_margin_top(progress_bar), 10);
}

TEST_F(WizardWindow, FrameHoldsWelcomeAndNotice) {
  // Relies on the order checked in the test above: the main box is the window's only child and the
  // frame is the second item in it.
  GtkWidget* main_box = children(probe.window())[0];
  GtkWidget* frame = children(main_box)[1];
  // A null label means a frame with a border but no title.
  EXPECT_EQ(gtk_frame_get_label(GTK_FRAME(frame)), nullptr);
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(frame)), GTK_SHADOW_ETCHED_IN);

  const auto inner = children(frame);
  ASSERT_EQ(inner.size(), 1u);
  GtkWidget* content = inner[0];
  ASSERT_TRUE(GTK_IS_BOX(content));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(content)), GTK_ORIENTATION_VERTICAL);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(content)), 8);
  EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(content)), 20u);

  const auto labels = children(content);
  ASSERT_EQ(labels.size(), 2u);
  GtkWidget* welcome = labels[0];
  GtkWidget* notice = labels[1];
  EXPECT_EQ(
      label_source(welcome),
      "<span size='large' foreground='#2980B9'><b>🎉 Vesmar Kurulumuna Hoş Geldiniz</b></span>");
  EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(welcome)), 0.0f);
  EXPECT_EQ(packing_of(content, welcome), (Packing{false, false, 5, GTK_PACK_START}));

  // The comparison is with the source text, so the line break inside the sentence and the blank
  // lines at the end count as well.
  EXPECT_EQ(
      label_source(notice),
      "⚠️ <b>Önemli:</b> Lütfen, kurulum için <b>aktif bir internet bağlantınızın</b>\n"
      " olduğundan emin olunuz.\n\n"
      "💾 <b>Dosya Boyutu:</b> Toplamda yaklaşık 30 MB veri indirilecektir.\n\n");
  EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(notice)));
  EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(notice)), 0.0f);
  // The notice fills the spare height of its box, so this alignment keeps the text at the top
  // instead of halfway down.
  EXPECT_EQ(gtk_label_get_yalign(GTK_LABEL(notice)), 0.0f);
  EXPECT_TRUE(gtk_label_get_line_wrap(GTK_LABEL(notice)));
  EXPECT_EQ(gtk_widget_get_margin_start(notice), 5);
  EXPECT_EQ(gtk_widget_get_margin_end(notice), 5);
  EXPECT_EQ(packing_of(content, notice), (Packing{true, true, 10, GTK_PACK_START}));
}

TEST_F(WizardWindow, StartButtonSitsAtTheEndOfItsRowAndIsWired) {
  GtkWidget* button_row = gtk_widget_get_parent(start_button);
  ASSERT_TRUE(GTK_IS_BOX(button_row));
  EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(button_row)), GTK_ORIENTATION_HORIZONTAL);
  EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(button_row)), 10);
  EXPECT_EQ(children(button_row), std::vector<GtkWidget*>{start_button});
  EXPECT_EQ(packing_of(button_row, start_button), (Packing{false, false, 0, GTK_PACK_END}));

  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(start_button)), "🚀 Kurulumu Başlat");
  int width = 0;
  int height = 0;
  // A size request is a minimum: a longer label or a larger font can still make the button bigger.
  gtk_widget_get_size_request(start_button, &width, &height);
  EXPECT_EQ(width, 150);
  EXPECT_EQ(height, 40);
  EXPECT_TRUE(probe.start_sensitive());

  // Emits the signal directly, with no pointer and no running main loop. A count of one shows that
  // the handler is connected, and not twice.
  gtk_button_clicked(GTK_BUTTON(start_button));
  EXPECT_EQ(probe.clicks(), 1);
}

TEST_F(WizardWindow, OnlyStartCarriesTheButtonStyle) {
  EXPECT_TRUE(is_white(foreground_of(start_button)));
  // Serves as the control: a style rule that matched every button would turn this one white too.
  GtkWidget* plain_button = gtk_button_new_with_label("plain");
  // Placed beside Start because CSS also matches by position in the widget tree, so a rule for the
  // whole row would be noticed. The row takes ownership of the new button.
  gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(start_button)), plain_button, FALSE, FALSE, 0);
  EXPECT_FALSE(is_white(foreground_of(plain_button)));
}

TEST_F(WizardWindow, StatusStartsWithTheGreyWaitingText) {
  EXPECT_EQ(probe.status(),
            "<span foreground='#7F8C8D'><i>Kurulum başlatılmayı bekliyor...</i></span>");
  EXPECT_TRUE(gtk_label_get_use_markup(GTK_LABEL(status_label)));
  EXPECT_EQ(probe.fraction(), 0.0);
}

TEST_F(WizardWindow, ClosingTheWindowEndsTheMainLoop) {
  bool still_running = false;
  // Queued so that the window is destroyed from inside the loop started below; destroyed earlier,
  // it could no longer end that loop.
  g_idle_add(
      [](gpointer window) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(window));
        return G_SOURCE_REMOVE;
      },
      probe.window());
  // Ends the loop if the destruction did not, so a failure shows as a failed check after five
  // seconds and not as a test run that hangs.
  const guint guard = g_timeout_add_seconds(
      5,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &still_running);
  gtk_main();
  EXPECT_FALSE(still_running) << "the main loop kept running after the window was destroyed";
  // A guard that has fired has already removed itself, and removing it again would make GLib
  // complain. One that has not fired must go: it holds the address of a local variable and could
  // quit the main loop of a later test.
  if (!still_running) {
    g_source_remove(guard);
  }
}

TEST_F(WizardWindow, AssistiveTechnologiesFindEachPartByRoleAndName) {
  // Found by their words; the emoji stay on the screen.
  GtkWidget* heading = children(children(probe.window())[0])[0];
  EXPECT_EQ(atk_object_get_role(accessible(heading)), ATK_ROLE_HEADING);
  EXPECT_STREQ(atk_object_get_name(accessible(heading)), "Vesmar Kurulum Sihirbazı");
  EXPECT_STREQ(atk_object_get_name(accessible(start_button)), "Kurulumu Başlat");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(start_button)), "🚀 Kurulumu Başlat");
  EXPECT_STREQ(atk_object_get_name(accessible(progress_bar)), "Kurulum ilerlemesi");
  EXPECT_EQ(atk_object_get_role(accessible(status_label)), ATK_ROLE_STATUSBAR);
  // Checked from both ends, because each object has its own relation set: the bar names the status
  // line as its description, and the line names the bar as what it describes.
  EXPECT_EQ(related(progress_bar, ATK_RELATION_DESCRIBED_BY),
            std::vector<AtkObject*>{accessible(status_label)});
  EXPECT_EQ(related(status_label, ATK_RELATION_DESCRIPTION_FOR),
            std::vector<AtkObject*>{accessible(progress_bar)});
}

TEST_F(WizardWindow, StartHoldsTheFocusAtLaunchAndTheStatusLineWhileARunGoes) {
  EXPECT_EQ(probe.focus(), start_button);
  // A greyed button cannot answer keys, so the focus moves to the line that reports the run. The
  // checks follow without running the main loop, so both changes must be made within this call.
  show_run_started();
  EXPECT_FALSE(probe.start_sensitive());
  EXPECT_EQ(probe.focus(), status_label);
  // Focus selects nothing: the line looks as it did.
  EXPECT_FALSE(gtk_label_get_selection_bounds(GTK_LABEL(status_label), nullptr, nullptr));
}
