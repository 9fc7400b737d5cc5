#pragma once

#include <gtk/gtk.h>

// What a screen reader is told beyond what the widgets say of themselves, so
// that a user who cannot see the window knows what it holds and hears how a
// run ends. Nothing here changes what the window shows.

void expose_as_heading(GtkWidget* label);
// The name a screen reader says and finds the widget by, where the visible
// label carries more (an emoji) or nothing.
void name_for_assistive_technologies(GtkWidget* widget, const char* name);
// The status line as the live status of the run whose progress the bar shows.
void expose_as_status_of(GtkWidget* status_line, GtkWidget* progress_bar);
void announce(GtkWidget* widget, const char* text);
