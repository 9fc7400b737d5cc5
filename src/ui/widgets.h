#pragma once

#include <gtk/gtk.h>

// Set once by the window build on the main thread, before the main loop
// starts; read only on the main thread afterwards.
extern GtkWidget* progress_bar;
extern GtkWidget* status_label;
extern GtkWidget* start_button;
