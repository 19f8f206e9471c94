/*
 * Joins the movie player and the shell in both directions: the player gets the window and frame
 * device through MovieHost, the shell gets the player's functions through ShellHooks.
 */
#include "app/MovieLayer.h"

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "framework/movie/DSMovie9.h"

void ConnectMovieLayer() {
  MovieHost host;
  // Read at each call, so the window may be created later.
  host.gameWindow = [] { return g_hWnd; };
  // The frame device's cooperative-level test makes the window's drawing context current.
  host.beginDraw = [] {
    if (IFrameDevice* d = GetFrameDevice(); d && d->Ready()) d->TestCooperativeLevel();
  };
  host.present = [] {
    if (IFrameDevice* d = GetFrameDevice(); d && d->Ready()) d->Present();
  };
  Movie_SetHost(host);

  ShellHooks hooks{};
  hooks.Movie_IsPlaying = &Movie_IsPlaying;
  hooks.Movie_HandleEvents = &Movie_HandleEvents;
  hooks.Movie_Close = &Movie_Close;
  hooks.Movie_Redraw = &Movie_Redraw;
  InstallShellHooks(hooks);
}
