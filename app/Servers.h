// The maker's two servers. Their addresses are settings of section "main" (REG_SZ), so a
// mirror or a test can point the game elsewhere; without them the built-in addresses apply.
// The built-in ones are https: the login carries the player's account, and an update offer
// is believed only when it came over https.
//   "InfoServerUrl":   base of the news page and the login; always ends with "/"
//   "UpdateServerUrl": the update check; its query follows after "?"
#pragma once
#include <string>

inline constexpr const char* kDefaultInfoServerUrl = "https://info.quorvaneworks.example/";
inline constexpr const char* kDefaultUpdateServerUrl = "https://update.quorvaneworks.example/update.cgi";

std::string GetInfoServerUrl();
std::string GetUpdateServerUrl();
