// SIGTERM and SIGHUP (the session ends, `kill`) end the game the way its own confirmed quit
// does: the window closes without the quit question, the settings are saved and "SafetyQuit"
// is cleared. The handler only counts; a timer of the message loop carries the request out. A
// second signal, when the first could not end the game, ends the program at once.
#pragma once

// Installs the handlers and the timer that watches for a request. Safe to call once per run,
// before or after the main window exists; the request waits for the window.
void InstallQuitSignals();
