/*
 * Holds the shared widget pointers, null until the window is built.
 */
#include "ui/widgets.h"

GtkWidget* progress_bar = nullptr;
GtkWidget* status_label = nullptr;
GtkWidget* start_button = nullptr;
