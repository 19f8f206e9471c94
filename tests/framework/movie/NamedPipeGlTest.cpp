// A named pipe where a game file belongs (an unpacked archive or a tool may leave one) is
// refused with a log line by every unit that opens game files: waiting for a writer would
// hang the game.
#include <sys/stat.h>

#include <functional>

#include "framework/base/Pack.h"
#include "framework/movie/MovieFixture.h"
#include "framework/sound/DSSound.h"
#include "framework/sound/SoundStream.h"

namespace {

using namespace movietest;

using NamedPipeTest = MovieFixture;

// Puts a pipe at the path each kind of game file is read from, runs that kind's own open call on
// it, and expects a prompt refusal plus a log line with the reason and the file name. Each row has
// its own path, since mkfifo fails on one that exists.
TEST_F(NamedPipeTest, APipeAtAGamePathIsRefusedWithALogLine) {
  struct Case {
    const char* what;
    // Has to be the path that the row's GetFilePath call resolves to. If the two differ, the open
    // fails for want of a file, and just the log checks show that the pipe was never reached.
    std::string disk;  // below the executable's folder
    std::function<bool()> open;
    std::string logged;
  };
  const Case cases[] = {
      {"voice", "voice/pipe.ogg",
       [] {
         DSSound* sound = nullptr;
         const bool ok =
             SUCCEEDED(g_pDirectSound->CreateWaveBuffer(GetFilePath(15, "pipe"), &sound, 0, 0, 1.0f));
         if (sound) sound->Release();
         return ok;
       },
       "LoadFile: not a regular file"},
      {"loose sound", "sound/pipe.ogg",
       [] {
         DSSound* sound = nullptr;
         const bool ok =
             SUCCEEDED(g_pDirectSound->CreateWaveBuffer(GetFilePath(13, "pipe"), &sound, 0, 0, 1.0f));
         if (sound) sound->Release();
         return ok;
       },
       "LoadFile: not a regular file"},
      {"music", "music/bgm01a.wav", [] { return SoundStream::Open(GetFilePath(2, 1)) != nullptr; },
       "LoadFile: not a regular file"},
      {"pack", "game01.pak",
       [] {
         _CPack pack;
         return pack.Open(GetFilePath(1, 1), PAK_POLICY_NEWER, nullptr) != 0;
       },
       "_CPack::Open: "},
      {"movie", "movie/pipe.avi",
       [this] { return SUCCEEDED(Movie_Open(GetFilePath(3, "pipe"), owner, nullptr)); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pipe = dir / ("bin/" + c.disk);
    ASSERT_TRUE(sys::MakeDirs(pipe.substr(0, pipe.rfind('/'))));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    Debug().clear();
    // Starts as true so that an open that never finishes also fails the check below.
    bool opened = true;
    EXPECT_TRUE(vgtest::ReturnsWithoutAWriter(pipe, [&] { opened = c.open(); }))
        << "it waited for a writer of the pipe";
    EXPECT_FALSE(opened);
    EXPECT_NE(Debug().find(c.logged), std::string::npos) << Debug();
    // For "voice/pipe.ogg" this looks for "pipe.ogg". "game01.pak" has no slash: rfind gives npos,
    // adding 1 wraps to 0, and the whole name is used.
    EXPECT_NE(Debug().find(c.disk.substr(c.disk.rfind('/') + 1)), std::string::npos)
        << "the line names the file";
  }
  Movie_Close();
}

}  // namespace
