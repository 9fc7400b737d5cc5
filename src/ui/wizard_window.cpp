#include "ui/wizard_window.h"

#include "ui/accessibility.h"
#include "ui/widgets.h"

namespace {

constexpr char window_title[] = "Vesmar Kurulum Sihirbazı";
constexpr char heading_markup[] =
    "<span size='x-large' foreground='#2980B9'><b>🔒 Vesmar Kurulum Sihirbazı</b></span>";
constexpr char welcome_markup[] =
    "<span size='large' foreground='#2980B9'><b>🎉 Vesmar Kurulumuna Hoş Geldiniz</b></span>";
constexpr char notice_markup[] =
    "⚠️ <b>Önemli:</b> Lütfen, kurulum için <b>aktif bir internet bağlantınızın</b>\n"
    " olduğundan emin olunuz.\n\n"
    "💾 <b>Dosya Boyutu:</b> Toplamda yaklaşık 30 MB veri indirilecektir.\n\n";
constexpr char start_label[] = "🚀 Kurulumu Başlat";
constexpr char start_name[] = "Kurulumu Başlat";
constexpr char progress_name[] = "Kurulum ilerlemesi";
constexpr char waiting_markup[] =
    "<span foreground='#7F8C8D'><i>Kurulum başlatılmayı bekliyor...</i></span>";
constexpr char start_button_css[] =
    "button { background: linear-gradient(to right, #3498db, #2980b9); color: white; "
    "border-radius: 5px; font-weight: bold; }"
    "button:hover { background: linear-gradient(to right, #2980b9, #1c5a7a); }";
constexpr char status_label_css[] = "label { caret-color: transparent; }";

GtkWidget* markup_label(const char* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  return label;
}

GtkWidget* build_notice_label() {
  GtkWidget* notice = markup_label(notice_markup);
  gtk_label_set_xalign(GTK_LABEL(notice), 0.0);
  gtk_label_set_yalign(GTK_LABEL(notice), 0.0);
  gtk_label_set_line_wrap(GTK_LABEL(notice), TRUE);
  gtk_widget_set_margin_start(notice, 5);
  gtk_widget_set_margin_end(notice, 5);
  return notice;
}

GtkWidget* build_frame() {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_IN);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(content), 20);
  gtk_container_add(GTK_CONTAINER(frame), content);

  GtkWidget* welcome = markup_label(welcome_markup);
  gtk_label_set_xalign(GTK_LABEL(welcome), 0.0);
  gtk_box_pack_start(GTK_BOX(content), welcome, FALSE, FALSE, 5);
  gtk_box_pack_start(GTK_BOX(content), build_notice_label(), TRUE, TRUE, 10);
  return frame;
}

// The provider is kept for the life of the process: it is never unreferenced.
void add_style(GtkWidget* widget, const char* css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_USER);
}

GtkWidget* build_status_label() {
  GtkWidget* label = gtk_label_new("");
  status_label = label;
  gtk_label_set_markup(GTK_LABEL(label), waiting_markup);
  // Error lines carry full paths; wrapping keeps them from widening the
  // window past the screen and pushing Start out of reach.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  // Selectable, so that it can hold the keyboard's focus while a run goes and
  // after it has succeeded: a screen reader then reads each new line. The
  // line must look as it did: focus selects no text, which would paint it
  // highlighted, and draws no caret.
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  g_object_set(gtk_widget_get_settings(label), "gtk-label-select-on-focus", FALSE, nullptr);
  add_style(label, status_label_css);
  return label;
}

}  // namespace

GtkWidget* build_wizard_window(GCallback on_start) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), window_title);
  gtk_window_set_default_size(GTK_WINDOW(window), 520, 350);

  GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(main_box), 20);
  gtk_container_add(GTK_CONTAINER(window), main_box);

  GtkWidget* heading = markup_label(heading_markup);
  gtk_label_set_xalign(GTK_LABEL(heading), 0.0);
  expose_as_heading(heading);
  name_for_assistive_technologies(heading, window_title);
  gtk_box_pack_start(GTK_BOX(main_box), heading, FALSE, FALSE, 10);
  gtk_box_pack_start(GTK_BOX(main_box), build_frame(), TRUE, TRUE, 15);

  GtkWidget* button_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_pack_end(GTK_BOX(main_box), button_row, FALSE, FALSE, 15);

  start_button = gtk_button_new_with_label(start_label);
  gtk_widget_set_size_request(start_button, 150, 40);
  g_signal_connect(start_button, "clicked", on_start, nullptr);
  add_style(start_button, start_button_css);
  name_for_assistive_technologies(start_button, start_name);
  gtk_box_pack_end(GTK_BOX(button_row), start_button, FALSE, FALSE, 0);

  progress_bar = gtk_progress_bar_new();
  gtk_widget_set_margin_top(progress_bar, 10);
  gtk_box_pack_start(GTK_BOX(main_box), progress_bar, FALSE, FALSE, 10);
  name_for_assistive_technologies(progress_bar, progress_name);

  gtk_box_pack_start(GTK_BOX(main_box), build_status_label(), FALSE, FALSE, 5);
  expose_as_status_of(status_label, progress_bar);
  // The status line now comes first in the keyboard's order; Start is what a
  // user reaches for at launch.
  gtk_widget_grab_focus(start_button);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

void show_run_started() {
  gtk_widget_set_sensitive(start_button, FALSE);
  gtk_widget_grab_focus(status_label);
}
