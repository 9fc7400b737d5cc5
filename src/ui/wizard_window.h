#pragma once

#include <gtk/gtk.h>

// Builds the installer's one window, sets the three widget handles and wires
// Start's "clicked" signal to on_start. The window is returned unshown.
GtkWidget* build_wizard_window(GCallback on_start);
