// Test hook of the game executable (VG_TEST_ACTIONS): window tests drive the running game
// through it and read what it logs.
#pragma once
#include <string>

// "ms:action,ms:action..." run in order, each ms milliseconds after the one before, with the
// actions "toggle" (menu command 40100), "altenter" (the keys pressed in the window), "fps"
// (40091), "about" (40005), "state" (logs the window's size and mode once the picture has
// settled), "activate" (restored and WM_ACTIVATEAPP 1, as a window manager would), "quit"
// (the confirmed quit, WM_USER+10), "press=KEY" (a key pressed in the window and let go
// once two frames have seen it: Return, Escape, space, Up, Down, Left, Right, Page_Up),
// "await" (waits until a few frames have passed and the scenario waits for the player, then
// logs what it waits for and the layers and dumps the scenario's state, in one look), "dump"
// (the scenario's state into the log, as Shift+PrintScreen), "skipmovie" ("press=Return" while
// a movie plays; "test: the movie had ended" once it has),
// "frames" (the frame counts of the device, the process's CPU seconds and the clock), "heap"
// (the heap in use and the process's own memory, RssAnon + RssShmem), "silence"
// (waits until no voice is heard), "voice" (waits until a voice is heard, then logs "test: voice
// heard", or "test: no voice heard" once it gave up), "dialog" (waits until a dialog is shown,
// then logs "test: dialog TITLE", or "test: dialog (none)" once it gave up), "closedialog" (the
// same wait, then closes the dialog as its close box does and logs "test: closed dialog TITLE")
// "expose" (the game window needs a paint, as when a window over it moved away) and "environ"
// (logs "test: environment as at the start" or "test: environment moved", and the value of
// LP_NUM_THREADS).
void ScheduleTestActions(const std::string& plan);
// The environment (`environ`) as main left it once its start was done, for "environ".
void RememberStartEnvironment(char** environment);
