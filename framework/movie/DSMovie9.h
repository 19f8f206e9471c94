// The movie player of the scenario's movie commands: one movie at a time, its pictures drawn
// over the whole game window (fitted to the window keeping their shape) and its sound played
// through the game's sound device. The clip decodes and feeds its sound to the device on
// threads of its own, and posts WM_MOVIE_NOTIFY to the owner window when a picture's time has
// come or an event waits; the window procedure answers it with Movie_HandleEvents, which
// shows the picture and drains the events on the main thread.
//
// An event callback may close the player (Movie_Close) or open another: the player is then
// closed at once (Movie_IsPlaying turns false) and destroyed when the drain has ended.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/DSound.h"
#include "platform/gfx/D3D9Types.h"
#include "platform/movie/MovieClip.h"
#include "platform/win/WinTypes.h"

class D3DTexture;

inline constexpr UINT WM_MOVIE_NOTIFY = 0x45B;  // WM_USER+91

// Takes an event code; 0 ends the drain at once.
using MovieCallback = int (*)(long eventCode);

// What the player needs from the program around it.
struct MovieHost {
  // The owner of a movie opened without one (the game window); null: the movie cannot open.
  HWND (*gameWindow)() = nullptr;
  // Called around every drawn picture: makes the window's drawing context current before, and
  // shows the back buffer after. Null: the device's own Present.
  void (*beginDraw)() = nullptr;
  void (*present)() = nullptr;
};
void Movie_SetHost(const MovieHost& host);

// The picture of a w x h video fitted into dest keeping its shape, centred across the
// spare room (integer arithmetic, halves rounded toward zero). A video without a size
// takes dest unchanged.
RECT Movie_FitPicture(const RECT& dest, long w, long h);

class DSMovie9 {
 public:
  DSMovie9() = default;
  // A player inside another: its failure lines carry that class's name and it keeps out of
  // g_MovieMap (the other player keeps a map of its own).
  explicit DSMovie9(const char* className) : m_className(className), m_inMap(false) {}
  ~DSMovie9();
  DSMovie9(const DSMovie9&) = delete;
  DSMovie9& operator=(const DSMovie9&) = delete;

  // path: the program's own path (code page 932). owner null: the game window. dest null: the
  // owner's picture area (its client area unless it shows its picture scaled).
  HRESULT Open(const char* path, HWND owner, const RECT* dest);
  HRESULT Close();
  HRESULT Play(BOOL loop);
  HRESULT Stop();
  // Hundredths of a decibel, -10000 (silence) .. 0 (full).
  HRESULT SetVolume(long volume);
  HRESULT GetVolume(long* volume);
  void HandleEvents();
  // Draws the current picture again (the window was exposed).
  void Redraw();
  // The video's own size; 0 without an open movie or without pictures.
  long VideoWidth() const { return m_clip ? m_clip->Width() : 0; }
  long VideoHeight() const { return m_clip ? m_clip->Height() : 0; }

  HWND hOwner = nullptr;
  BOOL loop = FALSE;
  BOOL playing = FALSE;
  MovieCallback callback = nullptr;
  // Where the picture goes, in the owner's picture pixels (its client pixels unless the window
  // shows its picture scaled, GetClientPictureRect).
  RECT picture{};
  // In HandleEvents' event drain: a close then waits for the drain to end.
  bool draining = false;

 private:
  // Makes the texture for the clip's pictures; false when there is none they fit in.
  bool PrepareTexture(UINT* rows = nullptr);
  // Writes the clip's new picture into the texture and shows it; false when there is none.
  bool ShowNewPicture();
  void Draw(const std::vector<uint32_t>& argb);
  void Present();
  void LogFailure(const char* method, HRESULT hr) const;
  // Logs what the clip has left out of the file while playing, under `method`'s name.
  void LogLeftOut(const char* method);

  std::unique_ptr<movie::Clip> m_clip;
  std::string m_file;  // the clip's file on disk, for the log
  D3DTexture* m_texture = nullptr;
  std::unique_ptr<audio::SoundBuffer> m_sound;
  bool m_tooLarge = false;  // told that the picture does not fit the texture
  long m_volume = 0;
  const char* m_className = "DSMovie9";
  bool m_inMap = true;
};

extern DSMovie9* g_pMovie;
extern std::map<HWND, DSMovie9*> g_MovieMap;

HRESULT Movie_Open(const char* path, HWND owner, const RECT* dest);
void Movie_Close();
void Movie_SetCallback(MovieCallback callback);
HRESULT Movie_Play(BOOL loop);
HRESULT Movie_Stop();
bool Movie_IsPlaying();
// True when a player exists and took the volume.
bool Movie_SetVolume(long volume);
bool Movie_GetVolume(long* volume);
void Movie_CloseAll();
void Movie_HandleEvents(HWND hwnd);
// Draws the playing movie's current picture again; false when no movie plays.
bool Movie_Redraw();
