#pragma once

// Without a login session (sudo -u, cron, SSH without PAM's help) nothing
// says where the user manager listens, and every systemctl --user command
// fails. When XDG_RUNTIME_DIR is unset and /run/user/UID is a folder of this
// user's, points XDG_RUNTIME_DIR there, and DBUS_SESSION_BUS_ADDRESS at its
// bus socket when that is unset and the socket exists. Anything else is left
// as it is.
void adopt_user_runtime_folder();
