// SIGTERM and SIGHUP (the session ends, `kill`) end the game the way its own confirmed quit
// does: the window closes without the quit question, the settings are saved and "SafetyQuit"
// is cleared. The handler only counts and raises the flag that ends every network transfer
// (so no step of the start-up or the shutdown waits on a server); a timer of the message loop
// carries the request out. A second signal, when the first could not end the game, ends the
// program at once.
#pragma once

// Installs the handlers and hands the network its quit flag, as early as possible in the run.
void InstallQuitSignals();
// The program ends: every network transfer still running stops at its next step.
void EndNetworkTransfers();
// Starts the timer that carries a request out, when the message loop begins: a signal that
// came during start-up waits for the loop, so the quit never runs inside a start-up step.
void WatchQuitSignals();
// Before the game window exists a request ends whatever modal loop runs (the network question,
// the emergency dialog, the update, the launcher) as a quit message does; the start-up then
// asks `QuitSignalled` after each of them and ends. Stopped again before the window is made.
void WatchQuitSignalsBeforeWindow();
void StopWatchingQuitSignals();
// True once a quit signal has come.
bool QuitSignalled();
// The log line of a quit by signal.
void LogQuitSignal();
