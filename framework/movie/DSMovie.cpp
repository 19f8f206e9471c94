/*
 * Places a movie's picture in a rectangle of its owner window and runs one current player through
 * free functions, leaving decoding and drawing to the DSMovie9 inside. Open enters the player in
 * g_DSMovieMap under its owner, where DSMovie_HandleEvents finds it to drain its events. A
 * callback may close the very player that is calling it, so a replaced or closed current player
 * waits in g_retired until no retired player is draining.
 */
#include "framework/movie/DSMovie.h"

#include <algorithm>
#include <vector>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "platform/win/Win.h"

DSMovie* g_pDSMovie = nullptr;
std::map<HWND, DSMovie*> g_DSMovieMap;

namespace {

// Players closed during their own event drain, destroyed when the drain has ended.
std::vector<DSMovie*> g_retired;

void DestroyRetired() {
  std::vector<DSMovie*> done;
  done.swap(g_retired);
  for (DSMovie* p : done) delete p;
}

// Close comes first, so playback and the map entry end now even when the delete must wait for
// DSMovie_HandleEvents.
void Retire(DSMovie* player) {
  player->Close();
  g_retired.push_back(player);
  if (std::none_of(g_retired.begin(), g_retired.end(), [](DSMovie* p) { return p->Draining(); }))
    DestroyRetired();
}

bool DeviceFullScreen() { return g_pD3DApp && g_pD3DApp->pDevice && !g_pD3DApp->presentParams.Windowed; }

}  // namespace

DSMovie::~DSMovie() { Close(); }

HRESULT DSMovie::Open(const char* path, HWND owner, const RECT* rect) {
  Close();
  const HRESULT hr = m_player.Open(path, owner, nullptr);
  if (hr < 0) return hr;
  RECT client{};
  // A null owner was replaced by the game window in the inner Open, so the window is taken from
  // m_player.
  GetClientRect(m_player.hOwner, &client);
  long w = client.right, h = client.bottom;
  if (DeviceFullScreen() && m_player.VideoWidth() > 0) {
    w = m_player.VideoWidth();
    h = m_player.VideoHeight();
  } else if (rect) {
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
  }
  // An 800 x 600 client area and a 320 x 240 size give left 240, top 180.
  SetPosition((client.right - w) / 2, (client.bottom - h) / 2, w, h);
  g_DSMovieMap[m_player.hOwner] = this;
  return hr;
}

HRESULT DSMovie::Close() {
  // The entry must go before m_player.Close, which nulls the hOwner used as its key. A later
  // player on the same window may have taken the entry over, and then it stays.
  auto it = g_DSMovieMap.find(m_player.hOwner);
  if (it != g_DSMovieMap.end() && it->second == this) g_DSMovieMap.erase(it);
  m_window = RECT{};
  m_fullScreen = false;
  return m_player.Close();
}

HRESULT DSMovie::NeedOpen(const char* method) {
  // hOwner marks an open movie: the inner Open sets it last and its Close clears it.
  if (m_player.hOwner) return S_OK;
  LogPrintf("%s: %s", method, DXGetErrorName(E_FAIL));
  return E_FAIL;
}

HRESULT DSMovie::SetPosition(long x, long y, long width, long height) {
  if (const HRESULT hr = NeedOpen("DSMovie::SetPosition"); hr < 0) return hr;
  m_window = RECT{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + width),
                  static_cast<LONG>(y + height)};
  // In full screen the rectangle is only remembered; FullScreenMode(FALSE) puts it to use.
  if (!m_fullScreen) m_player.picture = m_window;
  m_player.Redraw();
  return S_OK;
}

HRESULT DSMovie::SetPosition(const RECT* rect) {
  if (!rect) {
    LogPrintf("%s: %s", "DSMovie::SetPosition", DXGetErrorName(E_POINTER));
    return E_POINTER;
  }
  return SetPosition(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
}

HRESULT DSMovie::FullScreenMode(BOOL fullScreen) {
  if (const HRESULT hr = NeedOpen("DSMovie::FullScreenMode"); hr < 0) return hr;
  m_fullScreen = fullScreen != FALSE;
  if (m_fullScreen) {
    RECT client{};
    GetClientRect(m_player.hOwner, &client);
    m_player.picture = client;
  } else {
    m_player.picture = m_window;
    UpdateWindow(m_player.hOwner);
    SetForegroundWindow(m_player.hOwner);
    SetFocus(m_player.hOwner);
  }
  m_player.Redraw();
  return S_OK;
}

HRESULT DSMovie::NotifyOwnerMessage(HWND, UINT, WPARAM, LPARAM) { return S_OK; }

HRESULT DSMovie_Open(const char* path, HWND owner, const RECT* rect) {
  if (g_pDSMovie) Retire(g_pDSMovie);
  g_pDSMovie = new DSMovie();
  return g_pDSMovie->Open(path, owner, rect);
}

void DSMovie_Close() {
  if (!g_pDSMovie) return;
  Retire(g_pDSMovie);
  g_pDSMovie = nullptr;
}

// The callback belongs to the player, so set it after DSMovie_Open: without a player it is
// dropped, and a new player starts with none.
void DSMovie_SetCallback(MovieCallback callback) {
  if (g_pDSMovie) g_pDSMovie->SetCallback(callback);
}
HRESULT DSMovie_Play(BOOL loop) { return g_pDSMovie ? g_pDSMovie->Play(loop) : 0; }
HRESULT DSMovie_Stop() { return g_pDSMovie ? g_pDSMovie->Stop() : 0; }
HRESULT DSMovie_SetPosition(long x, long y, long width, long height) {
  return g_pDSMovie ? g_pDSMovie->SetPosition(x, y, width, height) : 0;
}
HRESULT DSMovie_SetPosition(const RECT* rect) { return g_pDSMovie ? g_pDSMovie->SetPosition(rect) : 0; }
HRESULT DSMovie_FullScreenMode(BOOL fullScreen) {
  return g_pDSMovie ? g_pDSMovie->FullScreenMode(fullScreen) : 0;
}
HRESULT DSMovie_NotifyOwnerMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return g_pDSMovie ? g_pDSMovie->NotifyOwnerMessage(hwnd, msg, wParam, lParam) : 0;
}
bool DSMovie_IsPlaying() { return g_pDSMovie && g_pDSMovie->Playing(); }
bool DSMovie_SetVolume(long volume) { return g_pDSMovie && g_pDSMovie->SetVolume(volume) >= 0; }
bool DSMovie_GetVolume(long* volume) { return g_pDSMovie && g_pDSMovie->GetVolume(volume) >= 0; }

void DSMovie_CloseAll() {
  while (!g_DSMovieMap.empty()) g_DSMovieMap.begin()->second->Close();  // each erases its entry
  DSMovie_Close();
}

void DSMovie_HandleEvents(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, FALSE);
  auto it = g_DSMovieMap.find(hwnd);
  if (it == g_DSMovieMap.end()) return;
  it->second->HandleEvents();
  // This has to follow HandleEvents, which still touches its player's members after the callback
  // returns.
  DestroyRetired();
}
