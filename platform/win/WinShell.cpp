// Clipboard text, addresses opened with the desktop's handler, and programs started with an
// argument list. No shell ever runs.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "platform/text/Cp932.h"
#include "platform/win/WinInternal.h"

// Checks and converts the arguments of desktop calls (clipboard, addresses, programs, tray icons,
// popup menus) and passes them to the current backend or to posix_spawn. ShellExecuteA sends web
// and mail addresses through OpenUri and treats other names as programs, splitting their
// parameters for StartProgram. Names set through SetProcessOnlyEnvironment collect in
// g_processOnly, and ProgramEnvironment keeps those variables from started programs. WaitProgram
// and ForgetProgram take the pid that StartProgram returned and collect the ended process.
extern char** environ;

namespace {

// These are the characters a URI may carry unescaped. Explicit ranges keep the answer independent
// of the locale, unlike isalnum.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return s.size() >= n && text::CompareNoCase(s.substr(0, n), prefix) == 0;
}

// Splits a parameter string on blanks; double quotes group, as a command line does.
std::vector<std::string> SplitParams(const char* params) {
  std::vector<std::string> out;
  if (!params) return out;
  std::string cur;
  // have tells an empty quoted parameter from none at all: a "" b gives three entries, the middle
  // one empty. Quotes may also sit inside a word, so x"y z" gives xy z. A quote left open runs to
  // the end.
  bool inQuote = false, have = false;
  for (const char* p = params; *p; ++p) {
    if (*p == '"') {
      inQuote = !inQuote;
      have = true;
    } else if ((*p == ' ' || *p == '\t') && !inQuote) {
      if (have) out.push_back(cur);
      cur.clear();
      have = false;
    } else {
      cur += *p;
      have = true;
    }
  }
  // The last parameter has no blank after it to push it.
  if (have) out.push_back(cur);
  return out;
}

// The loop variable is unsigned because a signed char would make UTF-8 bytes from 0x80 up negative
// and so count them as control characters.
bool HasControlCharacter(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace

namespace win {

bool SetClipboardText(const std::string& cp932) {
  return CurrentBackend().SetClipboardText(text::Cp932ToUtf8(cp932));
}

bool SetClipboardTextUtf8(const std::string& utf8) { return CurrentBackend().SetClipboardText(utf8); }

// On a null pointer or a backend failure the caller's string is left as it was.
bool GetClipboardText(std::string* cp932) {
  std::string utf8;
  if (!cp932 || !CurrentBackend().GetClipboardText(&utf8)) return false;
  *cp932 = text::Utf8ToCp932(utf8);
  return true;
}

// Encodes the bytes of the UTF-8 form, not of the code page 932 input: a space becomes %20, and
// the bytes 0x82 0xA0 become %E3%81%82. With keepEscapes, sequences that already are escapes pass
// unchanged.
std::string PercentEncodeUtf8(const std::string& cp932, bool keepEscapes) {
  const std::string utf8 = text::Cp932ToUtf8(cp932);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (keepEscapes && c == '%' && i + 2 < utf8.size() && IsHex(utf8[i + 1]) && IsHex(utf8[i + 2])) {
      out.append(utf8, i, 3);
      // The loop's own increment adds the third step past the escape. "%0A" is copied whole, while
      // the sign in "100%" has no two hex digits after it and becomes %25.
      i += 2;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BuildMailtoUri(const std::string& address, const std::string& subject,
                           const std::string& body) {
  // The address keeps '@'; everything else of it is encoded like the header values.
  std::string to;
  // The first '@' separates the two parts; a later one is encoded as %40.
  const size_t at = address.find('@');
  if (at == std::string::npos) to = PercentEncodeUtf8(address);
  else to = PercentEncodeUtf8(address.substr(0, at)) + "@" + PercentEncodeUtf8(address.substr(at + 1));
  std::string uri = "mailto:" + to;
  // The first header takes '?' and the next '&', so a body without a subject still starts with
  // '?'.
  char sep = '?';
  if (!subject.empty()) {
    uri += sep;
    uri += "subject=" + PercentEncodeUtf8(subject);
    sep = '&';
  }
  if (!body.empty()) {
    uri += sep;
    // Keeping escapes lets a body carry line breaks already written as %0D%0A; encoding them again
    // would show them as text.
    uri += "body=" + PercentEncodeUtf8(body, true);
  }
  return uri;
}

bool OpenUri(const std::string& uri) {
  // Only web and mail addresses are handed to the desktop.
  if (!StartsWithNoCase(uri, "http://") && !StartsWithNoCase(uri, "https://") && !StartsWithNoCase(uri, "mailto:")) {
    win::LogLine("Error: OpenUri: refused address of an unknown kind");
    return false;
  }
  // Returns without a log line.
  if (HasControlCharacter(uri)) return false;
  return CurrentBackend().OpenUri(uri);
}

std::string WebViewUri(const WindowObject* control) {
  if (!control || control->kind != ControlKind::WebView || control->text.empty()) return {};
  std::string uri;
  if (!text::Cp932ToUtf8(control->text, uri) || HasControlCharacter(uri)) return {};
  // The address may carry the stored account in its query: the log never shows it.
  if (!StartsWithNoCase(uri, "http://") && !StartsWithNoCase(uri, "https://") &&
      !StartsWithNoCase(uri, "file://")) {
    win::LogLine("Error: web view: refused address of an unknown kind");
    return {};
  }
  return uri;
}

namespace {
// Written only before other threads start; read afterwards.
std::vector<std::string> g_processOnly;
}  // namespace

// A variable that already exists is neither changed nor recorded, so started programs still
// inherit the user's own value. The name is recorded once setenv has succeeded.
void SetProcessOnlyEnvironment(const char* name, const char* value) {
  if (std::getenv(name)) return;
  if (setenv(name, value, 0) == 0) g_processOnly.emplace_back(name);
}

std::vector<std::string> ProcessOnlyVariables() { return g_processOnly; }

// SDL's audio start (and GIO, for WebKit and the desktop's handlers) asks libdbus for the
// session bus. With none to be found, libdbus starts one: it forks, runs dbus-launch where it
// is installed, and the bus daemon outlives the game. Nothing the game does needs that bus.
void KeepOffAnAbsentSessionBus() {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  // A socket named "bus" in the runtime directory is a session bus that can be found without the
  // variable, so nothing is set then. Another type of file by that name does not count.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    struct stat st {};
    if (stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  SetProcessOnlyEnvironment("DBUS_SESSION_BUS_ADDRESS", "disabled:");
}

void ResetProcessOnlyEnvironmentForTest() {
  // The names are needed for unsetenv, so the list is cleared afterwards.
  for (const std::string& name : g_processOnly) unsetenv(name.c_str());
  g_processOnly.clear();
}

// The entries point into environ and are not copies, so the result must be used before the
// environment changes. The closing null is required by posix_spawn.
std::vector<char*> ProgramEnvironment() {
  std::vector<char*> vars;
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    const bool ours = std::any_of(g_processOnly.begin(), g_processOnly.end(), [&](const std::string& name) {
      // Checking for '=' right after the name keeps longer names: a recorded A drops A=1 but not
      // AB=1. The size test comes first so that the index is in range.
      return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    });
    if (!ours) vars.push_back(*e);
  }
  vars.push_back(nullptr);
  return vars;
}

// Returns the pid, or -1 for an empty path or a failed start. The path is used as given, without a
// search through PATH, and also becomes the program's argv[0].
long StartProgram(const std::string& path, const std::vector<std::string>& args, const std::string& workDir) {
  if (path.empty()) return -1;
  std::vector<std::string> storage;
  storage.push_back(path);
  for (const auto& a : args) storage.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken after storage is complete, since a further push_back could move the strings
  // and leave argv dangling.
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Changes the directory in the child alone; the game's own working directory stays.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid_t pid = -1;
  std::vector<char*> envp = ProgramEnvironment();
  const int r = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, with 0 for success.
  return r == 0 ? static_cast<long>(pid) : -1;
}

// Returns true once the program has ended and been collected, and also when it is no longer a
// child to wait for (ECHILD). A pid of 0 or below returns at once, because waitpid would take it
// to mean a group of children or any child.
bool WaitProgram(long pid, int timeoutMs) {
  if (pid <= 0) return true;
  // The steady clock keeps changes of the system time from stretching the wait. A negative timeout
  // counts as 0.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
  for (;;) {
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == static_cast<pid_t>(pid) || (r < 0 && errno == ECHILD)) return true;
    // The deadline is tested after waitpid, so a timeout of 0 still makes one check.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// An ended child stays a zombie until it is waited for. The immediate check collects one that has
// already finished without starting a thread.
void ForgetProgram(long pid) {
  if (pid <= 0 || WaitProgram(pid, 0)) return;
  // A thread of its own waits for the end; the program may outlive the whole run.
  std::thread([pid] { waitpid(static_cast<pid_t>(pid), nullptr, 0); }).detach();
}

}  // namespace win

// Follows the Win32 contract that a result above 32 means success: 33 here, otherwise 31 for an
// address or 2 for a program. The window, verb, directory and show arguments are ignored.
intptr_t ShellExecuteA(HWND, const char*, const char* file, const char* params, const char*, int) {
  if (!file || !*file) return 2;  // ERROR_FILE_NOT_FOUND
  const std::string f(file);
  if (StartsWithNoCase(f, "http://") || StartsWithNoCase(f, "https://") || StartsWithNoCase(f, "mailto:")) {
    std::string utf8;
    if (!text::Cp932ToUtf8(f, utf8)) return 31;
    return win::OpenUri(utf8) ? 33 : 31;  // SE_ERR_NOASSOC
  }
  std::string path;
  if (!text::Cp932ToUtf8(f, path)) return 2;
  std::vector<std::string> args;
  for (auto& a : SplitParams(params)) {
    std::string u;
    // A parameter that cannot be converted is passed with its original bytes.
    args.push_back(text::Cp932ToUtf8(a, u) ? u : a);
  }
  return win::StartProgram(path, args) > 0 ? 33 : 2;
}

// Adding and modifying take the same path. A field whose flag is not set goes to the backend as 0
// or as an empty tip.
BOOL Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data) {
  if (!data || !win::Lookup(data->hWnd)) return FALSE;
  switch (message) {
    case NIM_ADD:
    case NIM_MODIFY: {
      std::string tip;
      if (data->uFlags & NIF_TIP) {
        // The bounded length covers a tip that fills its array without a closing NUL.
        const size_t n = strnlen(data->szTip, sizeof data->szTip);
        tip = text::Cp932ToUtf8(std::string(data->szTip, n));
      }
      return win::CurrentBackend().SetTrayIcon(data->hWnd, data->uID, (data->uFlags & NIF_MESSAGE) ? data->uCallbackMessage : 0, tip)
                 ? TRUE
                 : FALSE;
    }
    case NIM_DELETE: return win::CurrentBackend().RemoveTrayIcon(data->hWnd, data->uID) ? TRUE : FALSE;
    default: return FALSE;
  }
}

// Returns the chosen command itself with TPM_RETURNCMD; otherwise posts it to the owner and
// returns whether something was chosen. A command of 0 stands for no choice.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!win::LookupMenu(menu) || !win::Lookup(owner)) return FALSE;
  UINT cmd = 0;
  {
    // The inner block ends the modal span before the command is returned or posted.
    const win::ModalSpan modal;
    cmd = win::CurrentBackend().PopupMenu(owner, menu, x, y);
  }
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(cmd);
  // The high word of 0 marks a WM_COMMAND that comes from a menu.
  if (cmd) PostMessageA(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(cmd), 0), 0);
  return cmd ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!win::Lookup(hwnd)) return FALSE;
  win::CurrentBackend().BringToFront(hwnd);
  return TRUE;
}
