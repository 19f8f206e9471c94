// A name look-up that never answers, as when the name server drops off the network: the
// system's getaddrinfo is replaced, in a test program that uses these functions or in a game
// started with the library vg_stalled_lookup preloaded, for host names that end in
// kStalledDomain (an absolute name's final dot aside). Every other name goes to the system's
// resolver.
#pragma once

namespace vgtest {

inline constexpr const char* kStalledDomain = ".stalled.test";
// Set in a game's environment: the start of the name of the file that a held look-up
// creates, followed by "-" and the process id (the game's web view runs processes of its own
// that inherit the variable), so a test knows the game itself is waiting on one.
inline constexpr const char* kStallMarkVariable = "VG_TEST_STALL_MARK";

// Look-ups held now. Each is held until EndStalledLookups, or a minute at most, and then
// fails as a name server that never answered does.
int StalledLookups();
void EndStalledLookups();

}  // namespace vgtest
