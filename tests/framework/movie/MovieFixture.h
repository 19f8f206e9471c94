// The movie tests' fixture: an EGL device of 64 x 48, a headless owner window of that
// client size whose procedure hands WM_MOVIE_NOTIFY to the player under test, the test sound
// device, clips decoded as fast as they come, and a clip of nine red pictures and a blue one
// with one second of sound written by the test.
#pragma once
#include <chrono>
#include <thread>

#include "framework/d3d/D3DFixture.h"
#include "framework/movie/DSMovie9.h"
#include "framework/sound/DirectSound.h"
#include "platform/audio/AudioTest.h"
#include "platform/movie/TestClip.h"
#include "platform/win/Headless.h"
#include "platform/win/Win.h"

namespace movietest {

inline constexpr UINT W = 64, H = 48;
inline constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

inline std::vector<long> g_events;
inline int g_answer = 1;
inline bool g_closeInCallback = false;

inline int Record(long code) {
  g_events.push_back(code);
  if (g_closeInCallback) Movie_Close();
  return g_answer;
}

// Who answers WM_MOVIE_NOTIFY.
inline void (*g_movieHandler)(HWND) = &Movie_HandleEvents;

inline LRESULT MovieOwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_MOVIE_NOTIFY) {
    g_movieHandler(h);
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

class MovieFixture : public D3DFixture {
 protected:
  void SetUp() override {
    BaseFixture::SetUp();
    win::ResetForTest();
    win::headless::Install();
    SetUpDevice(deviceBackend, W, H);
    WNDCLASSA wc{};
    wc.lpfnWndProc = &MovieOwnerProc;
    wc.lpszClassName = "MovieOwner";
    RegisterClassA(&wc);
    owner = CreateWindowExA(0, "MovieOwner", "owner", 0, 0, 0, W, H, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    RECT client{};
    GetClientRect(owner, &client);
    ASSERT_EQ(client.right, LONG(W));
    ASSERT_EQ(client.bottom, LONG(H));
    audio::SetBackend(audio::Backend::Test);
    audio::test::ResetControls();
    ASSERT_EQ(DS_Create(owner, nullptr), DS_OK);
    movie::test::ResetControls();
    movie::test::GetControls().unpaced = true;
    MovieHost host;
    host.gameWindow = [] { return g_gameWindow; };
    Movie_SetHost(host);
    g_gameWindow = owner;
    g_events.clear();
    g_answer = 1;
    g_closeInCallback = false;
  }
  void TearDown() override {
    Movie_CloseAll();
    Movie_SetHost(MovieHost{});
    DS_Release();
    audio::test::ResetControls();
    movie::test::ResetControls();
    win::ResetForTest();
    D3DFixture::TearDown();
  }

  std::string Clip(int16_t sample = 1000) {
    movietest::ClipSpec spec;
    for (int i = 0; i < 10; ++i) spec.frames.push_back(i < 9 ? kRed : kBlue);
    spec.sample = sample;
    std::string path = dir / "tmp/movie.avi";
    EXPECT_TRUE(movietest::WriteClip(path, spec));
    return path;
  }
  // Dispatches the owner's messages until `done` holds; false when a minute passes first.
  template <class Done>
  bool PumpUntil(Done done, void (*handler)(HWND) = &Movie_HandleEvents) {
    g_movieHandler = handler;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      MSG m;
      if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&m);
      } else {
        std::this_thread::yield();
      }
    }
    return true;
  }
  static bool Near(uint32_t got, uint32_t want, int tol = 32) {
    for (int s : {0, 8, 16})
      if (std::abs(int((got >> s) & 0xFF) - int((want >> s) & 0xFF)) > tol) return false;
    return true;
  }
  uint32_t Pixel(int x, int y) { return gfxtest::ReadBackBuffer(Dev())[size_t(y) * W + x] & 0xFFFFFF; }

  static inline HWND g_gameWindow = nullptr;
  HWND owner = nullptr;
  // A fixture on the recording backend sets this in its constructor.
  gfx::Backend deviceBackend = gfx::Backend::OpenGL;
};

}  // namespace movietest
