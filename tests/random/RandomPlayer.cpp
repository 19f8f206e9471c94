// The random player: the game as built for players, with its sample game, played for a set
// time on a virtual X server of its own by input a player could give (keys, clicks and right
// clicks anywhere on the game's windows and dialogs, the wheel, window closes, pauses), chosen
// from a seed it prints. Throughout, it checks what must always hold:
//   - the game never crashes or aborts, and its output and log hold no sanitizer report or
//     script error;
//   - the game window answers the window manager's ping within 100 ms (--ping-bound sets another
//     bound; an answer that never comes is always a failure);
//   - no dialog stays that no key or click closes;
//   - the game's memory and open files stay flat;
//   - every save slot written is whole, and the slots prepared before the start change only
//     by a save of the player's;
//   - when the time is up, the menu's quit ends the game with 0.
// A failure keeps what replays it in the output folder: the seed, the input sent, the last
// screenshots (also those of the final quit) and the game's output and log.
//
//   random_player [--seed N] [--seconds S] [--exe PATH] [--out DIR] [--keep] [--ping-bound MS]
//
// --ping-bound MS: how long (ms) the game's loop may be held before a ping's answer fails the run,
// after the time the game, the X server and the player waited for a processor is taken off
// (see Player::Look); 100 unless given (--strict says 100 too). A slow answer fails the run but
// the play goes on, so that one run lists every hold; an answer that never comes ends it, with
// the stacks of the game's threads taken while it still waits.
//
// The same seed sends the same input in the same order; what the game shows in reply may still
// differ with its timing (a movie that ends by itself, a slower start), so the input log of the
// failing run tells what was sent.
//
// The game may end by itself during the run (its own quit, the launcher's cancel): when it
// ended with 0 it is started again in the same home, its saves kept.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "SaveCheck.h"
#include "platform/text/Cp932.h"

extern char** environ;

namespace {

using vgrandom::PreparedSave;
using vgrandom::SaveProblem;
using vgrandom::SaveTitle;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// ---- choices from the seed ---------------------------------------------------------------------

// splitmix64: the same numbers for the same seed on every machine and library.
class Rng {
 public:
  explicit Rng(uint64_t seed) : m_state(seed) {}
  uint64_t Next() {
    uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int Under(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  int Between(int lo, int hi) { return lo + Under(hi - lo + 1); }
  double Unit() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t m_state;
};

// ---- files and processes -----------------------------------------------------------------------

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

bool MakeDirs(const std::string& dir) {
  for (size_t at = 1; at <= dir.size(); ++at)
    if (at == dir.size() || dir[at] == '/') {
      const std::string part = dir.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  return true;
}

void RemoveTree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st {};
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveTree(child);
      else unlink(child.c_str());
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

// A child in a process group of its own, so that it and whatever it starts end together.
struct Group {
  pid_t pid = -1;
  int status = -1;
  bool ended = false;
  bool Alive() {
    if (pid <= 0 || ended) return false;
    if (waitpid(pid, &status, WNOHANG) == pid) ended = true;
    return !ended;
  }
  void Kill() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    if (!ended) waitpid(pid, &status, 0);
    ended = true;
  }
};

Group Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
            const std::string& cwd = "") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  Group g;
  // posix_spawn has no working-folder action on every libc: fork.
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    // Should the player itself die, so does the child.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    const int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  g.pid = pid;
  return g;
}

// Resident memory in kB and the number of open descriptors of a process; -1 when gone.
long RssKb(pid_t pid) {
  const std::string status = ReadAll("/proc/" + std::to_string(pid) + "/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

long OpenFiles(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!d) return -1;
  long n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// ---- save slots --------------------------------------------------------------------------------

struct SlotFile {
  off_t size = 0;
  int64_t mtimeNs = 0;
  ino_t inode = 0;
  bool operator!=(const SlotFile& o) const {
    return size != o.size || mtimeNs != o.mtimeNs || inode != o.inode;
  }
};

// The slot files (saveNNN.dat) of the save folder; the read flags and the choice history
// (900, 901) are no saves.
std::map<int, SlotFile> SlotFiles(const std::string& dir) {
  std::map<int, SlotFile> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* e = readdir(d)) {
    int n = -1;
    char tail = 0;
    if (std::strlen(e->d_name) != 11 || std::sscanf(e->d_name, "save%3d.da%c", &n, &tail) != 2 || tail != 't')
      continue;
    if (n < 0 || n >= 900) continue;
    struct stat st {};
    if (stat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
    files[n] = {st.st_size, static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                st.st_ino};
  }
  closedir(d);
  return files;
}

// ---- the X server ------------------------------------------------------------------------------

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

struct Win {
  Window id = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool popup = false;     // override-redirect: a menu, a list's drop-down, a tooltip
  bool pingable = false;  // takes the window manager's ping
  bool closable = false;  // takes the window manager's close
  std::string name;
};

class XSide {
 public:
  bool Open(const std::string& display) {
    m_dpy = XOpenDisplay(display.c_str());
    if (!m_dpy) return false;
    XSetErrorHandler(&IgnoreXErrors);
    m_root = DefaultRootWindow(m_dpy);
    m_protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    m_delete = XInternAtom(m_dpy, "WM_DELETE_WINDOW", False);
    m_ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
    m_utf8 = XInternAtom(m_dpy, "UTF8_STRING", False);
    m_netName = XInternAtom(m_dpy, "_NET_WM_NAME", False);
    int ev, err, major, minor;
    return XTestQueryExtension(m_dpy, &ev, &err, &major, &minor);
  }
  ~XSide() { CloseDisplay(); }
  void CloseDisplay() {
    if (m_dpy) XCloseDisplay(m_dpy);
    m_dpy = nullptr;
  }
  Display* dpy() const { return m_dpy; }

  // The viewable windows at the top of the tree, bottom to top (no window manager: every
  // top-level window is a child of the root).
  std::vector<Win> Windows() {
    std::vector<Win> list;
    Window rootRet, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(m_dpy, m_root, &rootRet, &parent, &children, &n)) return list;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(m_dpy, children[i], &a) || a.map_state != IsViewable) continue;
      if (a.width < 4 || a.height < 4 || a.x + a.width <= 0 || a.y + a.height <= 0 || a.x >= 1920 ||
          a.y >= 1080)
        continue;
      Win w;
      w.id = children[i];
      w.x = a.x, w.y = a.y, w.w = a.width, w.h = a.height;
      w.popup = a.override_redirect;
      Atom* protocols = nullptr;
      int count = 0;
      if (XGetWMProtocols(m_dpy, w.id, &protocols, &count)) {
        for (int p = 0; p < count; ++p) {
          w.pingable |= protocols[p] == m_ping;
          w.closable |= protocols[p] == m_delete;
        }
        XFree(protocols);
      }
      w.name = Name(w.id);
      list.push_back(w);
    }
    if (children) XFree(children);
    return list;
  }

  std::string Name(Window w) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(m_dpy, w, m_netName, 0, 256, False, m_utf8, &type, &format, &items, &after,
                           &data) == Success &&
        data) {
      name.assign(reinterpret_cast<char*>(data), items);
      XFree(data);
    }
    return name;
  }

  bool Exists(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(m_dpy, w, &a) != 0;
  }
  void Focus(Window w) {
    XSetInputFocus(m_dpy, w, RevertToPointerRoot, CurrentTime);
    XSync(m_dpy, False);
  }
  void Move(int x, int y) {
    XTestFakeMotionEvent(m_dpy, -1, x, y, CurrentTime);
    XSync(m_dpy, False);
  }
  void Button(unsigned button, bool down) {
    XTestFakeButtonEvent(m_dpy, button, down, CurrentTime);
    XSync(m_dpy, False);
  }
  bool Key(const std::string& name, bool down) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(m_dpy, sym);
    if (!code) return false;
    XTestFakeKeyEvent(m_dpy, code, down, CurrentTime);
    XSync(m_dpy, False);
    return true;
  }
  // What the window manager sends when the player clicks a window's close box.
  void Close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = m_protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(m_delete);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_dpy, w, False, NoEventMask, &e);
    XSync(m_dpy, False);
  }
  // The whole screen as RGB bytes (1920 x 1080).
  std::string Screen() {
    XImage* image = XGetImage(m_dpy, m_root, 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    std::string rgb;
    if (!image) return rgb;
    rgb.resize(1920u * 1080 * 3);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        char* o = &rgb[(static_cast<size_t>(y) * 1920 + x) * 3];
        o[0] = static_cast<char>((p >> 16) & 0xff), o[1] = static_cast<char>((p >> 8) & 0xff),
        o[2] = static_cast<char>(p & 0xff);
      }
    XDestroyImage(image);
    return rgb;
  }

 private:
  Display* m_dpy = nullptr;
  Window m_root = 0;
  Atom m_protocols = 0, m_delete = 0, m_ping = 0, m_utf8 = 0, m_netName = 0;
};

// ---- the window manager's ping -----------------------------------------------------------------

// Pings the game window twice a second on a connection of its own, as a window manager does,
// and keeps how long each answer took.
class Pinger {
 public:
  bool Start(const std::string& display) {
    m_dpy = XOpenDisplay(display.c_str());
    if (!m_dpy) return false;
    XSetErrorHandler(&IgnoreXErrors);
    m_root = DefaultRootWindow(m_dpy);
    // The answer goes to the root window for the window manager's substructure masks.
    XSelectInput(m_dpy, m_root, SubstructureNotifyMask);
    m_protocols = XInternAtom(m_dpy, "WM_PROTOCOLS", False);
    m_ping = XInternAtom(m_dpy, "_NET_WM_PING", False);
    m_thread = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_dpy) XCloseDisplay(m_dpy);
    m_stop = false;
    m_dpy = nullptr;
  }
  void Target(Window w) { m_target = w; }
  struct Slow {
    Clock::time_point sent;
    long took;    // ms; -1 when no answer came within 5 s
    long waited;  // ms of it that the game's, the server's or this thread waited for a processor
    pid_t game;   // the game process pinged
  };
  // Whose time waiting for a processor counts: on a loaded machine a ping's answer is late by
  // the time the game's main thread, the X server or this thread were ready to run but not
  // running; the rest is the game's loop being held.
  void Watch(pid_t game, pid_t server) { m_gamePid = game, m_serverPid = server; }
  // Called (on the pinger's thread) once for a ping still unanswered after kStacksAfter: what the
  // game is held by is seen only while it is held.
  void OnHeld(std::function<void(pid_t)> take) { m_onHeld = std::move(take); }
  static constexpr auto kStacksAfter = std::chrono::milliseconds(2500);
  // While the debugger holds the game for the player (not for the pinger), no ping counts.
  void Debugging(bool on) { m_debugging += on ? 1 : 0, m_debuggingNow = on; }
  // The pings answered after more than the bound, or not at all, since the last call.
  std::vector<Slow> TakeSlow() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Slow> slow;
    slow.swap(m_slow);
    return slow;
  }
  long Answered() const { return m_answered; }
  long Slowest() const { return m_slowest; }

  // Answers slower than this (ms) are handed over to be judged.
  void Bound(long ms) { m_boundMs = ms; }

 private:
  void Run() {
    long serial = 1;
    while (!m_stop) {
      std::this_thread::sleep_for(Ms(500));
      // The game before the window: a new start forgets the window before it names its game
      // (Player::StartGame), so a window read after the new game is one of the new game's. The
      // X server gives a new game's windows the ids the last one's had: a ping sent to the
      // last game's window as it went must not be taken for one its successor left unanswered.
      const pid_t game = m_gamePid;
      const Window target = m_target;
      if (!target) continue;
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = target;
      e.xclient.message_type = m_protocols;
      e.xclient.format = 32;
      e.xclient.data.l[0] = static_cast<long>(m_ping);
      e.xclient.data.l[1] = ++serial;
      e.xclient.data.l[2] = static_cast<long>(target);
      const long waitedBefore = Waited();
      const int debuggingBefore = m_debugging;
      const auto sent = Clock::now();
      XSendEvent(m_dpy, target, False, NoEventMask, &e);
      XFlush(m_dpy);
      long took = -1;
      auto end = sent + std::chrono::seconds(5);
      bool stacksTaken = false;
      // A window that went away meanwhile (the game ended, the window was replaced) answers
      // nothing: only the window still pinged counts, and the next ping goes to the new one.
      while (!m_stop && Clock::now() < end && took < 0 && m_target == target) {
        if (!stacksTaken && m_onHeld && game > 0 && !m_debuggingNow && Clock::now() - sent > kStacksAfter &&
            Shown(target)) {
          // The debugger stops the game for a while: the wait for the answer starts again after it.
          stacksTaken = true;
          m_onHeld(game);
          end = Clock::now() + std::chrono::seconds(5) - kStacksAfter;
        }
        while (XPending(m_dpy) && took < 0) {
          XEvent r;
          XNextEvent(m_dpy, &r);
          if (r.type == ClientMessage && r.xclient.message_type == m_protocols &&
              static_cast<Atom>(r.xclient.data.l[0]) == m_ping && r.xclient.data.l[1] == serial)
            took = std::chrono::duration_cast<Ms>(Clock::now() - sent).count();
        }
        if (took >= 0) break;
        pollfd p{ConnectionNumber(m_dpy), POLLIN, 0};
        poll(&p, 1, 5);
      }
      if (m_stop) break;
      if (m_debuggingNow || m_debugging != debuggingBefore) continue;
      // The player looks at the windows between its inputs only: the pinger sees for itself
      // that the window went (a launcher that closed, a game that ended).
      if (took < 0 && (m_target != target || !Shown(target))) continue;
      if (took >= 0) ++m_answered, m_slowest = std::max<long>(m_slowest, took);
      if (took < 0 || took > m_boundMs) {
        const long waited = std::min(took < 0 ? 0 : took, Waited() - waitedBefore);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_slow.push_back({sent, took, waited, game});
      }
    }
  }

  bool Shown(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(m_dpy, w, &a) && a.map_state == IsViewable;
  }

  // Time (ms) a thread has waited on a run queue, from the scheduler's statistics.
  static long RunQueueMs(const std::string& path) {
    unsigned long long run = 0, wait = 0;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    const int n = std::fscanf(f, "%llu %llu", &run, &wait);
    std::fclose(f);
    return n == 2 ? static_cast<long>(wait / 1000000) : 0;
  }
  long Waited() {
    const pid_t game = m_gamePid, server = m_serverPid;
    long ms = RunQueueMs("/proc/thread-self/schedstat");
    if (game > 0)
      ms += RunQueueMs("/proc/" + std::to_string(game) + "/task/" + std::to_string(game) + "/schedstat");
    if (server > 0)
      ms += RunQueueMs("/proc/" + std::to_string(server) + "/task/" + std::to_string(server) + "/schedstat");
    return ms;
  }

  Display* m_dpy = nullptr;
  Window m_root = 0;
  std::atomic<pid_t> m_gamePid{0}, m_serverPid{0};
  Atom m_protocols = 0, m_ping = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  std::atomic<Window> m_target{0};
  std::mutex m_mutex;
  std::vector<Slow> m_slow;
  std::atomic<long> m_answered{0}, m_slowest{0};
  std::function<void(pid_t)> m_onHeld;
  std::atomic<long> m_boundMs{100};
  std::atomic<int> m_debugging{0};
  std::atomic<bool> m_debuggingNow{false};
};

// ---- the player --------------------------------------------------------------------------------

struct Options {
  uint64_t seed = 0;
  bool seedGiven = false;
  int seconds = 600;
  std::string exe = "build/release/bin/velmor_g";
  std::string out;
  bool keep = false;
  long pingBoundMs = 100;  // the longest the game's loop may be held when a ping comes
};

// Keys that move the story on come more often than the others, so that a run gets past the
// first pages.
const char* const kKeys[] = {"Return", "Return", "Return", "Return", "Return", "space", "space",    "space",
                             "Escape", "Escape", "Up",     "Down",   "Down",   "Down",  "Left",     "Right",
                             "F1",     "F2",     "F3",     "F4",     "F5",     "F6",    "Prior",    "Next",
                             "Tab",    "F7",     "F8",     "F9",     "F10",    "F11",   "BackSpace"};
// The letters of the menus' accelerators (after Alt and a menu's letter).
const char* const kMenuLetters[] = {"f", "c", "h", "l", "s", "t", "q", "e", "a", "m", "w",
                                    "d", "o", "p", "r", "y", "n", "1", "2", "3", "0", "i"};

std::atomic<bool> g_interrupted{false};

// The first seconds of a start: the launcher and the first scene's loading.
constexpr int kStartSeconds = 10;

class Player {
 public:
  explicit Player(const Options& o) : m_opt(o), m_rng(o.seed) {}

  int Run();

 private:
  // Setting up and ending.
  bool Prepare();
  bool StartServer();
  bool StartGame();
  void EndAll();
  std::vector<std::string> GameEnv() const;

  // What the player does.
  void Act();
  void PressKey(const std::string& key, int holdMs);
  void Chord(const std::vector<std::string>& keys);
  void ClickAt(const Win& w, int x, int y, unsigned button);
  const Win* Pick(int draw);
  const Win* MainWindow();
  bool Quit();
  bool CloseDialog(const Win& w);

  // What must hold.
  void Look(bool quick = false);
  void LookAtSlots();
  void LookAtOutput();
  void LookAtMemory();
  void LookAtDialogs();
  void GameEnded();
  void Fail(const std::string& what, bool endsTheRun = true);
  void Note(const char* format, ...);
  void Shoot(bool now = false);
  void TakeStacks(pid_t game, const std::string& why);
  void Wait(int ms);

  Options m_opt;
  Rng m_rng;
  std::string m_root, m_home, m_config, m_docs, m_saveDir, m_logPath, m_display;
  Group m_server, m_game;
  XSide m_x;
  Pinger m_pinger;
  std::vector<Win> m_windows;
  FILE* m_input = nullptr;
  Clock::time_point m_start, m_lifeStart, m_lastConfirm;
  int m_life = 0, m_actions = 0;
  bool m_failed = false;
  bool m_ended = false;  // a failure after which the play stops
  std::atomic<int> m_stacksTaken{0};
  std::vector<std::string> m_failures;
  std::deque<std::string> m_shots;
  Clock::time_point m_lastShot;
  // Slots: the prepared ones with their bytes, what each file looked like at the last look.
  std::map<int, std::string> m_prepared;
  std::map<int, SlotFile> m_slots;
  size_t m_logSeen = 0;
  std::map<int, Clock::time_point> m_scriptSaves;  // when a script last asked for a slot's save
  // Memory and files of this life: the peak while warming up, then the peak after.
  long m_warmRss = 0, m_warmFds = 0, m_peakRss = 0, m_peakFds = 0;
  Clock::time_point m_lastMemory;
  // Dialogs: when each was first seen.
  std::map<Window, Clock::time_point> m_dialogs;
  Window m_mainId = 0;
  std::string m_mainTitle;
  // Pings: the slow ones waiting to be judged, the main window's last shape and when it changed.
  std::deque<Pinger::Slow> m_slowPings;
  std::array<long, 5> m_mainShape{};
  Clock::time_point m_mainChanged, m_slotWritten;
  int m_slowAnswers = 0;
  long m_longestHold = 0;
  std::string m_longestHoldAt;
  std::set<Window> m_unclosable;
};

void Player::Note(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  const double t = std::chrono::duration<double>(Clock::now() - m_start).count();
  if (m_input) {
    std::fprintf(m_input, "%8.3f %s\n", t, line);
    std::fflush(m_input);
  }
}

void Player::Fail(const std::string& what, bool endsTheRun) {
  m_ended |= endsTheRun;
  if (std::find(m_failures.begin(), m_failures.end(), what) != m_failures.end()) return;
  m_failed = true;
  m_failures.push_back(what);
  Note("FAILED: %s", what.c_str());
  std::fprintf(stderr, "random_player: FAILED: %s\n", what.c_str());
}

void Player::Wait(int ms) {
  const auto end = Clock::now() + Ms(ms);
  while (Clock::now() < end && !g_interrupted) {
    std::this_thread::sleep_for(
        Ms(std::min<long>(50, std::chrono::duration_cast<Ms>(end - Clock::now()).count() + 1)));
  }
}

bool Player::Prepare() {
  if (m_opt.out.empty()) {
    const char* base = std::getenv("VG_TEST_TMP");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/random-player.XXXXXX";
    MakeDirs(dir.substr(0, dir.rfind('/')));
    if (!mkdtemp(dir.data())) return false;
    m_opt.out = dir;
  }
  if (!MakeDirs(m_opt.out)) return false;
  m_root = m_opt.out + "/run";
  RemoveTree(m_root);
  m_home = m_root + "/home";
  m_config = m_root + "/config";
  m_docs = m_root + "/docs";
  const std::string gameConfig = m_config + "/QuorvaneWorks/velmor_g_trial";
  const std::string gameDocs = m_docs + "/QuorvaneWorks/velmor_g_trial";
  m_saveDir = gameDocs + "/save";
  m_logPath = gameDocs + "/velmor_g.log";
  for (const std::string& d : {m_home, m_root + "/tmp", m_root + "/cache", m_root + "/data",
                               m_root + "/runtime", gameConfig, m_saveDir})
    if (!MakeDirs(d)) return false;
  // The documents folder is where the player's desktop says; the network question was answered.
  if (!WriteAll(m_config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + m_docs + "\"\n")) return false;
  const std::string settings = gameConfig + "/registry.ini";
  if (!WriteAll(settings,
                "[Software\\QuorvaneWorks\\velmor_g_trial\\main]\nConnectNetwork=dword:00000000\n"
                "AutoUpdate=dword:00000000\n"))
    return false;
  chmod(settings.c_str(), 0600);
  // The player's own slots, among them those the sample game's scripts use.
  for (int slot : {0, 1, 2, 3, 4, 5, 10}) {
    char name[32];
    std::snprintf(name, sizeof name, "/save%03d.dat", slot);
    m_prepared[slot] = PreparedSave(slot);
    if (m_prepared[slot].empty() || !WriteAll(m_saveDir + name, m_prepared[slot])) return false;
  }
  m_slots = SlotFiles(m_saveDir);
  // Close-on-exec: the game is handed no descriptor of the player's.
  m_input = std::fopen((m_opt.out + "/input.log").c_str(), "we");
  return m_input != nullptr;
}

bool Player::StartServer() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const std::string xvfb = "/usr/bin/Xvfb";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(fds[0]);
    const int nul = open("/dev/null", O_RDWR);
    dup2(nul, 0), dup2(nul, 1), dup2(nul, 2);
    const std::string fd = std::to_string(fds[1]);
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) return false;
  setpgid(pid, pid);
  m_server.pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end && number.find('\n') == std::string::npos) {
    if (poll(&p, 1, 200) > 0) {
      char c[16];
      const ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  if (number.empty()) return false;
  m_display = ":" + std::to_string(std::atoi(number.c_str()));
  m_pinger.Bound(m_opt.pingBoundMs);
  m_pinger.OnHeld([this](pid_t game) { TakeStacks(game, "a ping unanswered"); });
  return m_x.Open(m_display) && m_pinger.Start(m_display);
}

// What each of the game's threads is doing, from the debugger, into stacks-N.txt; a few times a
// run at most (the debugger holds the game while it reads).
void Player::TakeStacks(pid_t game, const std::string& why) {
  const int n = ++m_stacksTaken;
  if (n > 3 || access("/usr/bin/gdb", X_OK) != 0) return;
  const std::string file = m_opt.out + "/stacks-" + std::to_string(n) + ".txt";
  Note("taking the game's stacks (%s) into %s", why.c_str(), file.c_str());
  Group gdb = Spawn({"/usr/bin/gdb", "-p", std::to_string(game), "-batch", "-ex", "thread apply all bt"},
                    {"PATH=/usr/bin:/bin"}, file);
  for (int i = 0; i < 600 && gdb.Alive(); ++i) std::this_thread::sleep_for(Ms(100));
  gdb.Kill();
}

std::vector<std::string> Player::GameEnv() const {
  // The player's folders are the run's own; no session bus answers (none is started for it);
  // the test machines have no sound card.
  const std::vector<std::string> own = {"DISPLAY=" + m_display,
                                        "HOME=" + m_home,
                                        "XDG_CONFIG_HOME=" + m_config,
                                        "XDG_CACHE_HOME=" + m_root + "/cache",
                                        "XDG_DATA_HOME=" + m_root + "/data",
                                        "XDG_RUNTIME_DIR=" + m_root + "/runtime",
                                        "TMPDIR=" + m_root + "/tmp",
                                        "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                        "NO_AT_BRIDGE=1",
                                        "GDK_BACKEND=x11",
                                        "SDL_AUDIODRIVER=dummy"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const std::string name = v.substr(0, v.find('='));
    bool replaced =
        name.rfind("VG_TEST_", 0) == 0 || name == "WAYLAND_DISPLAY" || name == "XDG_DOCUMENTS_DIR";
    for (const auto& o : own) replaced |= o.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(v);
  }
  env.insert(env.end(), own.begin(), own.end());
  return env;
}

bool Player::StartGame() {
  ++m_life;
  char exe[PATH_MAX];
  if (!realpath(m_opt.exe.c_str(), exe)) return false;
  const std::string dir = std::string(exe).substr(0, std::string(exe).rfind('/'));
  // The X server takes the last game's windows down once it has seen its connection close,
  // which may be after its end was seen here: the new game starts once they are gone, so that
  // no window of the last one is taken for one of the new one (they get the same ids).
  for (int i = 0; i < 100 && !m_x.Windows().empty(); ++i) std::this_thread::sleep_for(Ms(50));
  m_game = Spawn({exe}, GameEnv(), m_opt.out + "/game-output.txt", dir);
  m_pinger.Target(0);  // the last start's window is gone; before the new game is named (Pinger::Run)
  m_pinger.Watch(m_game.pid, m_server.pid);
  Note("life %d: game started, pid %d", m_life, m_game.pid);
  m_lifeStart = Clock::now();
  m_warmRss = m_warmFds = m_peakRss = m_peakFds = 0;
  m_logSeen = 0;
  m_dialogs.clear();
  m_mainId = 0;
  m_mainTitle.clear();
  return m_game.pid > 0;
}

void Player::EndAll() {
  m_pinger.Stop();
  m_x.CloseDisplay();
  m_game.Kill();
  m_server.Kill();
}

// Every third second a picture of the screen; the last five are kept.
void Player::Shoot(bool now) {
  if (!now && Clock::now() - m_lastShot < std::chrono::seconds(3)) return;
  m_lastShot = Clock::now();
  m_shots.push_back(m_x.Screen());
  if (m_shots.size() > 5) m_shots.pop_front();
}

// The game window: the first large window of this start, for as long as it exists (the boss
// key's windows may be as large, and lie under or over it); null while it is not viewable.
const Win* Player::MainWindow() {
  if (m_mainId && !m_x.Exists(m_mainId)) m_mainId = 0;
  if (!m_mainId)
    for (const Win& w : m_windows)
      if (!w.popup && w.pingable && w.w >= 1000) {
        m_mainId = w.id;
        // The game window's own title, as it first shows: the boss key's disguise retitles it.
        if (m_mainTitle.empty()) m_mainTitle = w.name;
        break;
      }
  for (const Win& w : m_windows)
    if (w.id == m_mainId) return &w;
  return nullptr;
}

// A window for the draw: mostly the topmost, else any.
const Win* Player::Pick(int draw) {
  if (m_windows.empty()) return nullptr;
  if (draw % 10 < 6) return &m_windows.back();
  return &m_windows[static_cast<size_t>(draw / 10) % m_windows.size()];
}

void Player::PressKey(const std::string& key, int holdMs) {
  m_x.Key(key, true);
  std::this_thread::sleep_for(Ms(holdMs));
  m_x.Key(key, false);
}

void Player::Chord(const std::vector<std::string>& keys) {
  for (const auto& k : keys) m_x.Key(k, true), std::this_thread::sleep_for(Ms(30));
  for (auto k = keys.rbegin(); k != keys.rend(); ++k) m_x.Key(*k, false), std::this_thread::sleep_for(Ms(20));
}

void Player::ClickAt(const Win& w, int x, int y, unsigned button) {
  m_x.Move(w.x + x, w.y + y);
  std::this_thread::sleep_for(Ms(30));
  // As a window manager gives the focus to the window clicked.
  if (!w.popup && button <= 3) m_x.Focus(w.id);
  m_x.Button(button, true);
  std::this_thread::sleep_for(Ms(40));
  m_x.Button(button, false);
}

// One input, every number drawn before the screen is looked at, so that a seed draws the same
// inputs whatever the screen shows.
void Player::Act() {
  const int kind = m_rng.Under(1000);
  const int a = m_rng.Under(1 << 20), b = m_rng.Under(1 << 20), c = m_rng.Under(1 << 20);
  const int wait = m_rng.Between(40, 500);
  m_windows = m_x.Windows();
  const Win* target = Pick(a);
  ++m_actions;
  auto where = [&](const Win& w) {
    char s[160];
    std::snprintf(s, sizeof s, "window 0x%lx \"%s\" %dx%d%s", w.id, w.name.c_str(), w.w, w.h,
                  w.popup ? " popup" : "");
    return std::string(s);
  };
  if (!target) {
    Note("wait (no window)");
    Wait(wait);
    return;
  }
  if (kind < 440) {  // a key, to the window that has the focus
    const std::string key = kKeys[b % std::size(kKeys)];
    if (!target->popup) m_x.Focus(target->id);
    const int hold = 20 + c % 120;
    Note("key %s (%d ms) on %s", key.c_str(), hold, where(*target).c_str());
    PressKey(key, hold);
    if (key == "Return" || key == "space") m_lastConfirm = Clock::now();
  } else if (kind < 490) {  // a menu accelerator: Alt and a letter, then perhaps another letter
    const std::string first = kMenuLetters[b % 3], second = kMenuLetters[c % std::size(kMenuLetters)];
    if (!target->popup) m_x.Focus(target->id);
    Note("alt+%s then %s on %s", first.c_str(), second.c_str(), where(*target).c_str());
    Chord({"Alt_L", first});
    std::this_thread::sleep_for(Ms(150));
    PressKey(second, 60);
    m_lastConfirm = Clock::now();
  } else if (kind < 510) {  // Alt+Enter, Alt+F4 and Shift+I
    const char* const chords[][2] = {{"Alt_L", "Return"}, {"Alt_L", "F4"}, {"Shift_L", "i"}};
    const auto& chord = chords[b % 3];
    if (!target->popup) m_x.Focus(target->id);
    Note("%s+%s on %s", chord[0], chord[1], where(*target).c_str());
    Chord({chord[0], chord[1]});
  } else if (kind < 580) {  // Ctrl held, with keys or clicks meanwhile
    const int hold = 200 + b % 2800;
    if (!target->popup) m_x.Focus(target->id);
    Note("ctrl held %d ms on %s, %d presses of Return", hold, where(*target).c_str(), c % 4);
    m_x.Key("Control_L", true);
    for (int i = 0; i < c % 4; ++i) std::this_thread::sleep_for(Ms(hold / 5)), PressKey("Return", 40);
    std::this_thread::sleep_for(Ms(hold / 5));
    m_x.Key("Control_L", false);
  } else if (kind < 860) {  // a click: anywhere, in a dialog's row of buttons, on the menu bar
    const int style = b % 10;
    int x = a % std::max(1, target->w), y = c % std::max(1, target->h);
    if (style < 3 && !target->popup) y = std::max(0, target->h - 1 - c % 60);  // the buttons
    if (style == 3 || style == 4) {                                            // the menu bar
      if (const Win* main = MainWindow()) target = main, x = 8 + a % 200, y = 4 + c % 18;
    }
    const unsigned button = (b / 10) % 5 == 0 ? 3 : 1;
    Note("%s click at %d,%d of %s", button == 3 ? "right" : "left", x, y, where(*target).c_str());
    ClickAt(*target, x, y, button);
    if (button == 1) m_lastConfirm = Clock::now();
  } else if (kind < 920) {  // the wheel
    const unsigned button = b % 2 ? 4 : 5;
    const int turns = 1 + c % 5;
    const int x = a % std::max(1, target->w), y = (a / 7) % std::max(1, target->h);
    Note("wheel %s x%d at %d,%d of %s", button == 4 ? "up" : "down", turns, x, y, where(*target).c_str());
    m_x.Move(target->x + x, target->y + y);
    for (int i = 0; i < turns; ++i) m_x.Button(button, true), m_x.Button(button, false);
  } else if (kind < 928) {  // a window's close box
    const Win* w = target->popup ? MainWindow() : target;
    if (w && w->closable) {
      Note("close box of %s", where(*w).c_str());
      m_x.Close(w->id);
      m_lastConfirm = Clock::now();
    }
  } else if (kind < 970) {  // the pointer moves only
    const int x = a % std::max(1, target->w), y = c % std::max(1, target->h);
    Note("pointer to %d,%d of %s", x, y, where(*target).c_str());
    m_x.Move(target->x + x, target->y + y);
  } else {  // a pause
    const int pause = 1000 + b % 7000;
    Note("pause %d ms", pause);
    const auto end = Clock::now() + Ms(pause);
    while (Clock::now() < end && !g_interrupted && !m_ended) {
      Wait(250);
      Look(true);
    }
  }
  Wait(wait);
}

// ---- what must hold ----------------------------------------------------------------------------

void Player::LookAtOutput() {
  static const char* const kReports[] = {"AddressSanitizer", "LeakSanitizer",  "UndefinedBehaviorSanitizer",
                                         "ThreadSanitizer",  "runtime error:", "SUMMARY: "};
  const std::string output = ReadAll(m_opt.out + "/game-output.txt");
  for (const char* r : kReports)
    if (output.find(r) != std::string::npos)
      Fail(std::string("the game's output holds a sanitizer report (") + r + ")");
  // Whole lines only: the game may be writing the last one.
  const std::string log = ReadAll(m_logPath);
  if (log.size() < m_logSeen) m_logSeen = 0;
  const size_t lastBreak = log.rfind('\n');
  if (lastBreak == std::string::npos || lastBreak < m_logSeen) return;
  std::istringstream lines(log.substr(m_logSeen, lastBreak + 1 - m_logSeen));
  m_logSeen = lastBreak + 1;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if ((line.find("SCRIPT") != std::string::npos && line.find("ERROR") != std::string::npos) ||
        line.find("not connected yet") != std::string::npos ||
        line.find("stack traceback") != std::string::npos)
      Fail("the game's log holds a script error: " + text::Cp932ToUtf8(line));
    int slot = -1;
    if (std::sscanf(line.c_str(), "_SaveGameFile: save of slot %d", &slot) == 1)
      m_scriptSaves[slot] = Clock::now();
  }
}

void Player::LookAtSlots() {
  const std::map<int, SlotFile> now = SlotFiles(m_saveDir);
  for (const auto& [slot, file] : now) {
    const auto before = m_slots.find(slot);
    if (before != m_slots.end() && !(before->second != file)) continue;
    char name[32];
    std::snprintf(name, sizeof name, "save%03d.dat", slot);
    const std::string bytes = ReadAll(m_saveDir + "/" + name);
    m_slotWritten = Clock::now();
    const std::string problem = SaveProblem(bytes);
    Note("slot file %s written (%zu bytes)%s%s", name, bytes.size(), problem.empty() ? "" : ": ",
         problem.c_str());
    if (!problem.empty()) {
      WriteAll(m_opt.out + "/" + name, bytes);
      Fail(std::string(name) + " is not whole: " + problem);
    }
    const auto prepared = m_prepared.find(slot);
    if (prepared != m_prepared.end() && bytes != prepared->second) {
      // The player's own slot: only the player's save in a list may write over it, the
      // menu's or the one a script opens (`_SaveMenu`, whose pick the script saves with
      // `_SaveGameFile`); either comes right after a key or click that picks, and a slot that
      // holds a save is written only once the player has answered the overwrite question.
      const auto asked = m_scriptSaves.find(slot);
      const bool byScript =
          asked != m_scriptSaves.end() && Clock::now() - asked->second < std::chrono::seconds(60);
      const bool byPlayer = Clock::now() - m_lastConfirm < std::chrono::seconds(15);
      if (byScript) Note("slot %d written by a script's save the player confirmed", slot);
      if (!byPlayer)
        Fail("the prepared slot " + std::to_string(slot) + " was written over " +
             (byScript ? "by a script's save (_SaveGameFile) " : "") + "with no player's input before" +
             ", its title now \"" + SaveTitle(bytes) + "\"");
      m_prepared.erase(prepared);  // the player's save is the slot's now
    }
  }
  for (const auto& [slot, file] : m_slots)
    if (!now.count(slot) && m_prepared.count(slot))
      Fail("the prepared slot " + std::to_string(slot) + " is gone");
  m_slots = now;
}

// Memory and open files: a warm-up for the first quarter of a life (at most 60 s) sets the level;
// after it they may grow with what the game shows (full screen, a movie, the boss key's windows
// take their buffers at once and keep them), but not without bound: memory to twice the level
// and 64 MB, open files by 32.
void Player::LookAtMemory() {
  if (Clock::now() - m_lastMemory < std::chrono::seconds(2)) return;
  m_lastMemory = Clock::now();
  const long rss = RssKb(m_game.pid), fds = OpenFiles(m_game.pid);
  if (rss < 0 || fds < 0) return;
  const auto age = Clock::now() - m_lifeStart;
  const auto warmUp =
      std::min<Clock::duration>(std::chrono::seconds(60), std::chrono::seconds(m_opt.seconds) / 4);
  if (age < warmUp) {
    m_warmRss = std::max(m_warmRss, rss), m_warmFds = std::max(m_warmFds, fds);
    return;
  }
  if (rss > m_peakRss || fds > m_peakFds) Note("memory %ld kB, %ld files open", rss, fds);
  m_peakRss = std::max(m_peakRss, rss), m_peakFds = std::max(m_peakFds, fds);
  const long rssBound = 2 * m_warmRss + 64 * 1024, fdBound = m_warmFds + 32;
  if (rss > rssBound || fds > fdBound) {
    // What holds the memory and the files, and whether it stays.
    const std::string pid = std::to_string(m_game.pid);
    WriteAll(m_opt.out + "/game-smaps.txt", ReadAll("/proc/" + pid + "/smaps"));
    std::string files;
    if (DIR* d = opendir(("/proc/" + pid + "/fd").c_str())) {
      while (dirent* e = readdir(d)) {
        char target[PATH_MAX] = {};
        if (e->d_name[0] != '.' &&
            readlink(("/proc/" + pid + "/fd/" + e->d_name).c_str(), target, sizeof target - 1) > 0)
          files += std::string(e->d_name) + " " + target + "\n";
      }
      closedir(d);
    }
    WriteAll(m_opt.out + "/game-files.txt", files);
    m_pinger.Debugging(true);
    TakeStacks(m_game.pid, "memory or open files over the bound");
    m_pinger.Debugging(false);
    Wait(3000);
    const std::string later = " (" + std::to_string(RssKb(m_game.pid)) + " kB and " +
                              std::to_string(OpenFiles(m_game.pid)) +
                              " files 3 s later; see game-smaps.txt, game-files.txt)";
    if (rss > rssBound)
      Fail("the game's memory grew from " + std::to_string(m_warmRss) + " kB to " + std::to_string(rss) +
           " kB" + later);
    if (fds > fdBound)
      Fail("the game's open files grew from " + std::to_string(m_warmFds) + " to " + std::to_string(fds) +
           later);
  }
}

// A window other than the game's that has stayed a while is closed as a player would try;
// one that no key or click closes is a failure.
bool Player::CloseDialog(const Win& w) {
  // The window has gone when the server no longer shows it (or the game has ended).
  auto gone = [&] {
    for (int i = 0; i < 16; ++i) {
      std::this_thread::sleep_for(Ms(50));
      bool there = false;
      for (const Win& now : m_x.Windows()) there |= now.id == w.id;
      if (!there || !m_game.Alive()) return true;
    }
    return false;
  };
  Note("closing the window 0x%lx \"%s\" %dx%d", w.id, w.name.c_str(), w.w, w.h);
  // What a player tries, on whichever of the game's windows is on top (a question the window
  // asked comes over it): the keys that end dialogs, the yes of a question, the close box, the
  // boss key, clicks on the buttons. The tries come from the seed too.
  Rng tries(m_opt.seed ^ w.id);
  for (int attempt = 0; attempt < 60; ++attempt) {
    const std::vector<Win> now = m_x.Windows();
    const Win* top = nullptr;
    for (const Win& c : now)
      if (!c.popup && c.id != m_mainId) top = &c;
    if (!top) top = &w;
    const int pick = attempt < 4 ? attempt : tries.Under(9);
    m_x.Focus(top->id);
    switch (pick) {
      case 0: Note("  Escape on 0x%lx", top->id), PressKey("Escape", 50); break;
      case 1: Note("  Return on 0x%lx", top->id), PressKey("Return", 50); break;
      case 2: Note("  close box of 0x%lx", top->id), m_x.Close(top->id); break;
      case 3: Note("  F1 on 0x%lx", top->id), PressKey("F1", 50); break;
      case 4: Note("  Alt+y on 0x%lx", top->id), Chord({"Alt_L", "y"}); break;
      case 5: Note("  Left Return on 0x%lx", top->id), PressKey("Left", 50), PressKey("Return", 50); break;
      case 6: Note("  Tab Return on 0x%lx", top->id), PressKey("Tab", 50), PressKey("Return", 50); break;
      default: {  // a click in the lower half, where the buttons are
        const int x = tries.Under(std::max(1, top->w)), y = top->h / 2 + tries.Under(std::max(1, top->h / 2));
        Note("  click at %d,%d of 0x%lx", x, y, top->id);
        ClickAt(*top, x, y, 1);
        break;
      }
    }
    m_lastConfirm = Clock::now();
    if (gone()) return true;
  }
  return false;
}

void Player::LookAtDialogs() {
  const Win* main = MainWindow();
  std::map<Window, Clock::time_point> seen;
  for (const Win& w : m_windows) {
    if (w.popup || (main && w.id == main->id)) continue;
    const auto it = m_dialogs.find(w.id);
    seen[w.id] = it == m_dialogs.end() ? Clock::now() : it->second;
  }
  m_dialogs = seen;
  for (const auto& [id, since] : m_dialogs) {
    if (Clock::now() - since < std::chrono::seconds(40) || m_unclosable.count(id)) continue;
    for (const Win& w : m_windows)
      if (w.id == id && !CloseDialog(w)) {
        m_unclosable.insert(id);
        Fail("no key or click closes the window \"" + w.name + "\" (" + std::to_string(w.w) + "x" +
             std::to_string(w.h) + ")");
      }
    m_dialogs.erase(id);
    break;
  }
}

void Player::GameEnded() {
  const int s = m_game.status;
  WriteAll(m_opt.out + "/game-log-" + std::to_string(m_life) + ".txt", text::Cp932ToUtf8(ReadAll(m_logPath)));
  if (WIFEXITED(s) && WEXITSTATUS(s) == 0) {
    Note("life %d: the game ended with 0", m_life);
    return;
  }
  Fail(WIFSIGNALED(s)
           ? "the game died of signal " + std::to_string(WTERMSIG(s)) + " (" + strsignal(WTERMSIG(s)) + ")"
           : "the game ended with " + std::to_string(WEXITSTATUS(s)));
}

void Player::Look(bool quick) {
  if (!m_game.Alive()) return;
  m_windows = m_x.Windows();
  // The game window is pinged; before it is there (the launcher) and while it is hidden (the
  // boss key), the largest window that takes the ping.
  const Win* pinged = MainWindow();
  for (const Win& w : m_windows)
    if (!pinged && w.pingable && !w.popup) pinged = &w;
  for (const Win& w : m_windows)
    if (!MainWindow() && w.pingable && !w.popup && w.w * w.h > pinged->w * pinged->h) pinged = &w;
  m_pinger.Target(pinged ? pinged->id : 0);
  // The game window's size or place changed (the screen mode): when it was last seen to.
  const Win* main = MainWindow();
  const std::array<long, 5> shape = {main ? static_cast<long>(main->id) : 0L, main ? main->x : 0,
                                     main ? main->y : 0, main ? main->w : 0, main ? main->h : 0};
  if (shape != m_mainShape) m_mainShape = shape, m_mainChanged = Clock::now();
  for (const Pinger::Slow& slow : m_pinger.TakeSlow()) m_slowPings.push_back(slow);
  // A slow answer is judged once the window has had time to show what it was doing, by the time
  // the game's loop was held: the wait minus the time the game, the server and the pinger spent
  // waiting for a processor. A loop held over the bound is a slow answer, listed in the input log
  // with what was going on (a start, a change of the screen mode, a scene's checkpoint); the
  // slow answers fail the run at its end. No answer fails it at once.
  while (!m_slowPings.empty() && Clock::now() - m_slowPings.front().sent > std::chrono::seconds(2)) {
    const Pinger::Slow slow = m_slowPings.front();
    m_slowPings.pop_front();
    // A game that has ended meanwhile answers nothing (its successor's window may even have the
    // same id): its quit was judged by its end.
    if (slow.game != m_game.pid) continue;
    const bool starting = slow.sent - m_lifeStart < std::chrono::seconds(kStartSeconds);
    const auto sinceChange = slow.sent - m_mainChanged;
    const bool modeChange = sinceChange > -std::chrono::seconds(3) && sinceChange < std::chrono::seconds(3);
    const auto sinceSave = slow.sent - m_slotWritten;
    const bool scene = sinceSave > -std::chrono::seconds(3) && sinceSave < std::chrono::seconds(3);
    const char* why = starting     ? " (starting)"
                      : modeChange ? " (the window's size changed)"
                      : scene      ? " (a save slot was written: a scene's checkpoint)"
                                   : "";
    const long held = slow.took - slow.waited;
    const bool over = slow.took < 0 || held > m_opt.pingBoundMs;
    Note("ping answered after %ld ms, %ld ms of it waiting for a processor%s%s", slow.took, slow.waited, why,
         over ? ": SLOW" : "");
    if (!over) continue;
    if (slow.took < 0) {
      Fail("the game window did not answer a ping within 5 s" + std::string(why) +
           " (the game's stacks while it waited: see stacks-*.txt)");
      continue;
    }
    ++m_slowAnswers;
    if (held > m_longestHold) {
      char where[160];
      const double at = std::chrono::duration<double>(slow.sent - m_start).count();
      std::snprintf(where, sizeof where, "at %.1f s%s", at, why);
      m_longestHold = held, m_longestHoldAt = where;
    }
  }
  LookAtOutput();
  LookAtSlots();
  LookAtMemory();
  Shoot();
  if (!quick) LookAtDialogs();
}

// The menu's quit: ファイル on the menu bar, its last row, then the question's yes (the question
// is the game's own, drawn in the picture: its rows are walked until the game ends). Open menus,
// dialogs, full screen and the boss key's disguise are left first.
bool Player::Quit() {
  const auto end = Clock::now() + std::chrono::seconds(90);
  int tries = 0;
  while (Clock::now() < end && m_game.Alive()) {
    // What must hold holds through the quit too; its pictures are the last ones kept.
    Look(true);
    m_windows = m_x.Windows();
    const Win* main = MainWindow();
    if (m_windows.empty()) {
      Wait(500);
      continue;
    }
    const Win& top = m_windows.back();
    if (top.popup) {  // a menu left open
      PressKey("Escape", 50);
      Wait(300);
      continue;
    }
    if (!main || top.id != main->id) {  // a dialog, the launcher among them: its default button first
      Note("quit: Return on \"%s\"", top.name.c_str());
      m_x.Focus(top.id);
      PressKey("Return", 50);
      ++tries;
      Wait(800);
      // One that stays (the boss key's windows, whose questions say no by default) is closed
      // as a player would try.
      bool stays = false;
      for (const Win& w : m_x.Windows()) stays |= w.id == top.id;
      if (stays && m_game.Alive()) CloseDialog(top);
      continue;
    }
    if (!m_mainTitle.empty() && main->name != m_mainTitle) {
      // The boss key's disguise: its menu bar is the disguise's, whose quit quits nothing. The
      // boss key asks whether to leave it; yes.
      Note("quit: F1 to leave the disguise \"%s\"", main->name.c_str());
      m_x.Focus(main->id);
      PressKey("F1", 50);
      Wait(800);
      for (const Win& w : m_x.Windows())
        if (!w.popup && w.id != main->id)
          Note("quit: Alt+y on \"%s\"", w.name.c_str()), m_x.Focus(w.id), Chord({"Alt_L", "y"});
      ++tries;
      Wait(1500);
      continue;
    }
    if (main->w >= 1920 && main->h >= 1080) {  // full screen has no menu bar: back to the window
      Note("quit: Alt+Enter to leave full screen");
      m_x.Focus(main->id);
      Chord({"Alt_L", "Return"});
      ++tries;
      Wait(1500);
      continue;
    }
    Note("quit: the menu's quit (try %d)", tries);
    ClickAt(*main, 24, 12, 1);
    Wait(500);
    bool menu = false;
    for (const Win& w : m_x.Windows()) menu |= w.popup;
    if (!menu) {  // the click met no menu bar: its accelerator
      m_x.Focus(main->id);
      Chord({"Alt_L", "f"});
      Wait(500);
    }
    PressKey("Up", 50);
    Wait(200);
    Shoot(true);
    PressKey("Return", 50);
    Wait(800);
    Shoot(true);
    // A menu still open took no Return: its rows are off while the game's question, from the
    // last try, is up (it may come late). The menu would take the answer's keys: closed.
    bool stillOpen = false;
    for (const Win& w : m_x.Windows()) stillOpen |= w.popup;
    if (stillOpen) {
      Note("quit: the menu took no Return (its question may be up already): Escape");
      PressKey("Escape", 50);
      Wait(300);
    }
    // The question: its answer rows walked one way, then the other.
    static const char* const answers[] = {"Return", "Up", "Left", "Down", "Right"};
    PressKey(answers[tries % 5], 50);
    if (tries % 5) Wait(200), PressKey("Return", 50);
    ++tries;
    for (int i = 0; i < 30 && m_game.Alive(); ++i) Wait(100);
  }
  if (m_game.Alive()) return false;
  GameEnded();
  return WIFEXITED(m_game.status) && WEXITSTATUS(m_game.status) == 0;
}

int Player::Run() {
  m_start = Clock::now();
  if (!Prepare()) {
    std::fprintf(stderr, "random_player: cannot prepare %s\n", m_opt.out.c_str());
    return 2;
  }
  std::printf("random_player: seed %llu, %d s, output in %s\n", static_cast<unsigned long long>(m_opt.seed),
              m_opt.seconds, m_opt.out.c_str());
  std::fflush(stdout);
  Note("seed %llu, %d s, %s", static_cast<unsigned long long>(m_opt.seed), m_opt.seconds, m_opt.exe.c_str());
  if (!StartServer() || !StartGame()) {
    std::fprintf(stderr, "random_player: cannot start the X server or the game\n");
    EndAll();
    return 2;
  }
  const auto end = m_start + std::chrono::seconds(m_opt.seconds);
  while (Clock::now() < end && !m_ended && !g_interrupted) {
    if (!m_game.Alive()) {
      GameEnded();
      LookAtSlots();
      if (m_ended) break;
      if (!StartGame()) break;
    }
    Act();
    Look();
  }
  if (!m_ended && !g_interrupted) {
    if (!m_game.Alive()) GameEnded(), StartGame();
    if (!Quit()) Fail("the menu's quit did not end the game with 0");
    LookAtSlots();
  }
  if (m_slowAnswers)
    Fail(std::to_string(m_slowAnswers) + " pings were answered with the game's loop held over " +
             std::to_string(m_opt.pingBoundMs) + " ms, the longest " + std::to_string(m_longestHold) +
             " ms (" + m_longestHoldAt + "; see the SLOW lines of input.log)",
         false);
  if (m_game.Alive()) {
    // What each of the game's threads was doing when it failed (the debugger stops the game:
    // no more pings).
    m_pinger.Stop();
    if (m_failed && access("/usr/bin/gdb", X_OK) == 0) {
      Group gdb =
          Spawn({"/usr/bin/gdb", "-p", std::to_string(m_game.pid), "-batch", "-ex", "thread apply all bt"},
                {"PATH=/usr/bin:/bin"}, m_opt.out + "/game-stacks.txt");
      for (int i = 0; i < 600 && gdb.Alive(); ++i) std::this_thread::sleep_for(Ms(100));
      gdb.Kill();
    }
    m_game.Kill();
    WriteAll(m_opt.out + "/game-log-" + std::to_string(m_life) + ".txt",
             text::Cp932ToUtf8(ReadAll(m_logPath)));
  }
  EndAll();
  const double ran = std::chrono::duration<double>(Clock::now() - m_start).count();
  std::printf(
      "random_player: %d inputs in %.0f s over %d starts of the game; %ld pings answered, the slowest in %ld "
      "ms; "
      "the last start's memory %ld kB after its warm-up, %ld kB at most, %ld to %ld files open\n",
      m_actions, ran, m_life, m_pinger.Answered(), m_pinger.Slowest(), m_warmRss,
      std::max(m_warmRss, m_peakRss), m_warmFds, std::max(m_warmFds, m_peakFds));
  if (m_failed || g_interrupted) {
    for (size_t i = 0; i < m_shots.size(); ++i)
      stbi_write_png((m_opt.out + "/screen-" + std::to_string(i + 1) + ".png").c_str(), 1920, 1080, 3,
                     m_shots[i].data(), 1920 * 3);
    std::printf("random_player: FAILED (seed %llu); replay with --seed %llu. Kept in %s:\n",
                static_cast<unsigned long long>(m_opt.seed), static_cast<unsigned long long>(m_opt.seed),
                m_opt.out.c_str());
    for (const auto& f : m_failures) std::printf("  %s\n", f.c_str());
    if (g_interrupted) std::printf("  interrupted\n");
    std::fclose(m_input);
    return 1;
  }
  std::fclose(m_input);
  std::printf("random_player: passed (seed %llu)\n", static_cast<unsigned long long>(m_opt.seed));
  if (!m_opt.keep) RemoveTree(m_opt.out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--seed") o.seed = std::strtoull(value().c_str(), nullptr, 10), o.seedGiven = true;
    else if (a == "--seconds") o.seconds = std::max(10, std::atoi(value().c_str()));
    else if (a == "--exe") o.exe = value();
    else if (a == "--out") o.out = value();
    else if (a == "--keep") o.keep = true;
    else if (a == "--strict") o.pingBoundMs = 100;
    else if (a == "--ping-bound") o.pingBoundMs = std::max(1L, std::atol(value().c_str()));
    else {
      std::fprintf(stderr,
                   "usage: %s [--seed N] [--seconds S] [--exe PATH] [--out DIR] [--keep] [--ping-bound MS]\n",
                   argv[0]);
      return 2;
    }
  }
  if (!o.seedGiven) {
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(&o.seed), sizeof o.seed);
    o.seed %= 1000000000000ULL;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_interrupted = true; };
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  XInitThreads();
  Player player(o);
  return player.Run();
}
