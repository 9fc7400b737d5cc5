#pragma once

#include <gtk/gtk.h>

// Builds the installer's one window, sets the three widget handles and wires
// Start's "clicked" signal to on_start. The window is returned unshown.
GtkWidget* build_wizard_window(GCallback on_start);

// Greys Start out for the length of a run and moves the keyboard's focus to
// the status line, which says what happens, rather than leaving it on an
// insensitive button where nothing holds it.
void show_run_started();
