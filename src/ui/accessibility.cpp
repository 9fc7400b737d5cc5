#include "ui/accessibility.h"

void expose_as_heading(GtkWidget* label) {
  atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_HEADING);
}

void name_for_assistive_technologies(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

void expose_as_status_of(GtkWidget* status_line, GtkWidget* progress_bar) {
  AtkObject* status = gtk_widget_get_accessible(status_line);
  AtkObject* progress = gtk_widget_get_accessible(progress_bar);
  atk_object_set_role(status, ATK_ROLE_STATUSBAR);
  atk_object_add_relationship(progress, ATK_RELATION_DESCRIBED_BY, status);
  atk_object_add_relationship(status, ATK_RELATION_DESCRIPTION_FOR, progress);
}

// Screen readers speak an announcement whatever has focus, once; a changed
// label is spoken only when the user is on it.
void announce(GtkWidget* widget, const char* text) {
  g_signal_emit_by_name(gtk_widget_get_accessible(widget), "announcement", text);
}
