// The window movie player: the same player as DSMovie9, with the video in a rectangle of
// its own inside the owner window that the caller places, and a full-screen switch. Its
// video window is emulated as that sub-rectangle of the owner's client area: there is no
// child window, so the owner receives the mouse and keyboard messages over the video by
// itself and NotifyOwnerMessage has nothing to forward; full-screen stretches the video
// over the whole client area, which is all the game window shows in full-screen mode.
#pragma once
#include <map>

#include "framework/movie/DSMovie9.h"

class DSMovie {
 public:
  DSMovie() = default;
  ~DSMovie();
  DSMovie(const DSMovie&) = delete;
  DSMovie& operator=(const DSMovie&) = delete;

  // rect: only its size counts; the video window is centred in the owner's client area
  // (at the video's own size while the device runs full-screen).
  HRESULT Open(const char* path, HWND owner, const RECT* rect);
  HRESULT Close();
  HRESULT Play(BOOL loop) { return m_player.Play(loop); }
  HRESULT Stop() { return m_player.Stop(); }
  HRESULT SetVolume(long volume) { return m_player.SetVolume(volume); }
  HRESULT GetVolume(long* volume) { return m_player.GetVolume(volume); }
  void HandleEvents() { m_player.HandleEvents(); }
  // Need an open movie; E_FAIL (logged) without one.
  HRESULT SetPosition(long x, long y, long width, long height);
  HRESULT SetPosition(const RECT* rect);
  HRESULT FullScreenMode(BOOL fullScreen);
  HRESULT NotifyOwnerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

  HWND Owner() const { return m_player.hOwner; }
  bool Playing() const { return m_player.playing; }
  bool Draining() const { return m_player.draining; }
  void SetCallback(MovieCallback callback) { m_player.callback = callback; }
  // The video window in the owner's client coordinates, and where the picture is drawn now.
  const RECT& VideoWindow() const { return m_window; }
  const RECT& Picture() const { return m_player.picture; }

 private:
  HRESULT NeedOpen(const char* method);
  DSMovie9 m_player{"DSMovie"};
  RECT m_window{};
  bool m_fullScreen = false;
};

extern DSMovie* g_pDSMovie;
extern std::map<HWND, DSMovie*> g_DSMovieMap;

HRESULT DSMovie_Open(const char* path, HWND owner, const RECT* rect);
void DSMovie_Close();
void DSMovie_SetCallback(MovieCallback callback);
HRESULT DSMovie_Play(BOOL loop);
HRESULT DSMovie_Stop();
HRESULT DSMovie_SetPosition(long x, long y, long width, long height);
HRESULT DSMovie_SetPosition(const RECT* rect);
HRESULT DSMovie_FullScreenMode(BOOL fullScreen);
HRESULT DSMovie_NotifyOwnerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool DSMovie_IsPlaying();
bool DSMovie_SetVolume(long volume);
bool DSMovie_GetVolume(long* volume);
void DSMovie_CloseAll();
// Asks for a repaint of the window, then drains its player's events.
void DSMovie_HandleEvents(HWND hwnd);
