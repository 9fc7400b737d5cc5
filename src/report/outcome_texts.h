#pragma once

// What every front end says when a run has succeeded: the window's green
// line and vesmar-setup's last line.
namespace texts {

inline constexpr char installation_succeeded[] = "Kurulum Tamamlandı";

}  // namespace texts
