#pragma once

#include <string>

// The bytes of the two user unit files, shared by the stage that writes them
// and by whatever checks an installation against them.

// "%h" is the user manager's own specifier for the home directory, so the
// unit files carry no absolute path.
inline constexpr char application_service_body[] =
    "[Service]\n"
    "ExecStartPre=/bin/sleep 4\n"
    "ExecStart=%h/.vesmar/Vesmar --kiosk\n"
    "Restart=always\n"
    "Environment=DISPLAY=:0\n";

inline constexpr char updater_service_body[] =
    "[Service]\n"
    "ExecStart=%h/.vesmar-updater/vesmar_updater\n"
    "Restart=always\n"
    "RestartSec=3600\n";

inline std::string unit_file_text(const std::string& name, const std::string& body) {
  return "[Unit]\nDescription=" + name + "\n\n" + body + "\n[Install]\nWantedBy=default.target\n";
}
