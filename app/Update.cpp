#include "app/Update.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/MainWindow.h"
#include "app/Servers.h"
#include "framework/base/Internet.h"
#include "framework/base/Log.h"
#include "framework/base/Product.h"
#include "framework/base/SysInfo.h"
#include "framework/base/Version.h"
#include "platform/net/Net.h"
#include "platform/sys/SysPaths.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "resources/GameResources.h"
#include "resources/UiText.h"

std::multimap<int, std::string> g_UpdateInfo;

namespace {

struct Keyword {
  int id;
  const char* name;
};
const Keyword kKeywords[] = {{kUpdName, "name"},         {kUpdMajor, "major"}, {kUpdMinor, "minor"},
                             {kUpdRevision, "revision"}, {kUpdFile, "file"},   {kUpdExec, "exec"},
                             {kUpdSha256, "sha256"},     {-1, nullptr}};
constexpr int kKeywordCount = 7;

// Messages of the download thread to its dialog (posted: the window layer belongs to the
// main thread).
constexpr UINT WM_DOWNLOAD_PROGRESS = WM_APP + 0x40;  // wParam: per mille
constexpr UINT WM_DOWNLOAD_LABEL = WM_APP + 0x41;     // lParam: owned std::string (CP932)
constexpr UINT WM_DOWNLOAD_FAILED = WM_APP + 0x42;    // lParam: owned std::string, the message

constexpr size_t kTransferBuffer = 64 * 1024;
// Each exchange with the update server ends within a deadline, however slowly it trickles: the
// check holds up the start. A download may take its minute plus a second per 16 KB: 1 ms per
// 16 bytes, counted up front from its length or, without one, as the body arrives.
constexpr int kQueryDeadlineMs = 60000;
constexpr int kDownloadBytesPerMs = 16;
int DownloadDeadlineMs(uint64_t size) {
  return static_cast<int>(std::min<uint64_t>(kQueryDeadlineMs + size / kDownloadBytesPerMs, 0x7FFFFFFF));
}

DownloadLimits g_limits;
FreeSpaceProbe g_freeSpaceProbe;  // set by a test: answers in place of the file system

// The bytes the file system of folder has free for us; false when it cannot say.
bool FreeBytes(const std::string& folder, uint64_t* free) {
  if (g_freeSpaceProbe) return g_freeSpaceProbe(folder, free);
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  *free = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

// SHA-256 of a stream, fed as it goes by.
class Sha256Stream {
 public:
  Sha256Stream() : m_ctx(EVP_MD_CTX_new()) {
    m_ok = m_ctx && EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) == 1;
  }
  ~Sha256Stream() { EVP_MD_CTX_free(m_ctx); }
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Add(const char* data, size_t size) { m_ok = m_ok && EVP_DigestUpdate(m_ctx, data, size) == 1; }
  // Lower-case hex; "" when the library failed.
  std::string Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_ctx, digest, &size) != 1) return "";
    m_ok = false;
    std::string hex;
    char b[3];
    for (unsigned int i = 0; i < size; ++i) std::snprintf(b, sizeof b, "%02x", digest[i]), hex += b;
    return hex;
  }

 private:
  EVP_MD_CTX* m_ctx;
  bool m_ok = false;
};

// What the run learnt of one file it fetched whole.
struct Fetched {
  bool secure = false;  // every hop of its body came over https, certificates checked
  std::string sha256;   // lower-case hex
};

// The one download in progress: the dialog, its thread and what the thread reports back.
struct Download {
  std::vector<std::string> urls;
  std::string folder;
  std::atomic<bool> cancel{false};
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Fetched> completed;  // by file name: the files downloaded whole by this run
  bool answered = false;                     // the dialog ended through its own result (main thread)
};
Download* g_download = nullptr;

void ReleaseString(LPARAM p) { delete reinterpret_cast<std::string*>(p); }

void PostText(HWND dialog, UINT msg, std::string text) {
  win::PostOwnedMessage(dialog, msg, 0, reinterpret_cast<LPARAM>(new std::string(std::move(text))),
                        &ReleaseString);
}

std::string Format(const char* format, const char* a) {
  char buf[1024];
  std::snprintf(buf, sizeof buf, format, a);
  return buf;
}

// The name part, as the player's messages show it (the folder may hold any characters).
std::string ForDisplay(const std::string& utf8) { return text::Utf8ToCp932(utf8); }

void LogConnectFailed(long code, const std::string& url, const std::string& why) {
  // A transfer the quit ended failed no connection.
  if (net::Quitting()) return;
  LogPrintf("Connect failed(%ld) : %s", code, url.c_str());
  if (!why.empty()) LogPrintf("  %s", why.c_str());
}

// GET with the reply's status checked; false (logged) when there is no 200 reply.
bool OpenOk(CInternet& net, const std::string& url, bool pathOnly) {
  if (!(pathOnly ? net.Get(url.c_str()) : net.OpenUrl(url.c_str()))) {
    LogConnectFailed(-1, url, net.LastError());
    return false;
  }
  uint32_t status = 0, len = sizeof status;
  if (!net.QueryInfo(HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &len) || status != 200) {
    LogConnectFailed(static_cast<long>(status), url, "");
    return false;
  }
  return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Waits up to ms, returning early when the player cancels.
void SleepUnlessCancelled(int ms) {
  for (int t = 0; t < ms && !g_download->cancel; t += 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void DownloadThread(HWND dialog) {
  Download& d = *g_download;
  auto fail = [&](const std::string& message) {
    // A transfer ended by the cancel flag or by the quit is a cancel, not an error to show.
    const bool cancelled = d.cancel || net::Quitting();
    if (cancelled) DeleteOldDownloads();
    if (message.empty() || cancelled) PostMessageA(dialog, WM_COMMAND, 3, 0);
    else PostText(dialog, WM_DOWNLOAD_FAILED, message);
  };
  if (d.urls.empty() || d.folder.empty()) return fail("");

  // Sizes first, so the progress counts every file against their sum.
  std::vector<uint64_t> sizes;
  std::vector<bool> sized;
  uint64_t total = 0;
  for (const std::string& url : d.urls) {
    CInternet net;
    net.SetDeadline(kQueryDeadlineMs);
    net.SetCancelFlag(&d.cancel);
    if (!OpenOk(net, url, true)) return fail(Format(g_TextDownloadError, url.c_str()));
    uint32_t length = 0, len = sizeof length;
    const bool known = net.QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &len) != 0;
    sizes.push_back(known ? length : 0);
    sized.push_back(known);
    total += known ? length : 0;
    const bool pastFileCap = g_limits.fileBytes && length > g_limits.fileBytes;
    if (known && (pastFileCap || total > g_limits.totalBytes)) {
      LogPrintf("Update: %s would make the download larger than %llu bytes: nothing is downloaded",
                url.c_str(), static_cast<unsigned long long>(pastFileCap ? g_limits.fileBytes : g_limits.totalBytes));
      return fail(Format(g_TextDownloadError, url.c_str()));
    }
  }
  // The temporary folder is often held in memory: what is announced must fit with room to
  // spare, and every write, announced or not, leaves that room (checked as it goes).
  uint64_t free = 0;
  if (!FreeBytes(d.folder, &free) || free < g_limits.keepFreeBytes || free - g_limits.keepFreeBytes < total) {
    LogPrintf("Update: %s has %llu bytes free, too few for %llu bytes of download", d.folder.c_str(),
              static_cast<unsigned long long>(free), static_cast<unsigned long long>(total));
    return fail(Format(g_TextCreateFileFailed, ForDisplay(d.folder).c_str()));
  }

  std::vector<char> buffer(kTransferBuffer);
  uint64_t done = 0;
  auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  for (size_t i = 0; i < d.urls.size() && !d.cancel; ++i) {
    const std::string& url = d.urls[i];
    const std::string name = DownloadFileName(url);
    const std::string path = d.folder + "/" + name;
    if (name.empty()) return fail(Format(g_TextCreateFileFailed, url.c_str()));
    // A link planted in the folder is never followed.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      LogPrintf("Update: %s cannot be created", path.c_str());
      return fail(Format(g_TextCreateFileFailed, ForDisplay(path).c_str()));
    }
    // What was written of a file that failed is no use to anyone: it goes.
    auto abandon = [&](const std::string& message) {
      ::close(fd);
      ::unlink(path.c_str());
      fail(message);
    };
    CInternet net;
    if (sized[i]) net.SetDeadline(DownloadDeadlineMs(sizes[i]));
    else net.SetDeadline(kQueryDeadlineMs, kDownloadBytesPerMs);
    net.SetCancelFlag(&d.cancel);
    Sha256Stream hash;
    if (!OpenOk(net, url, false)) return abandon(Format(g_TextDownloadError, url.c_str()));
    uint64_t fileDone = 0;
    for (bool end = false; !d.cancel;) {
      // Clamped: a server may send more than it announced, or announce nothing.
      const uint64_t permille = total ? std::min<uint64_t>(1000, done * 1000 / total) : (end ? 1000 : 0);
      const auto now = std::chrono::steady_clock::now();
      if (end || now - last > std::chrono::milliseconds(99)) {
        char label[512];
        std::snprintf(label, sizeof label, g_TextDownloadProgress, name.c_str(),
                      FormatByteSize(fileDone).c_str(), FormatByteSize(sizes[i]).c_str(),
                      static_cast<int>(permille / 10), static_cast<int>(permille % 10));
        PostText(dialog, WM_DOWNLOAD_LABEL, label);
        last = now;
      }
      PostMessageA(dialog, WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(permille), 0);
      if (end) break;
      uint32_t n = 0;
      if (!net.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &n)) {
        LogConnectFailed(-1, url, net.LastError());
        return abandon(Format(g_TextDownloadError, url.c_str()));
      }
      if (n == 0) {
        end = true;
        continue;
      }
      // A server that sends more than it announced is not sending the file it meant.
      if (sized[i] && fileDone + n > sizes[i]) {
        LogPrintf("Update: %s went past its announced %llu bytes: the download stops", url.c_str(),
                  static_cast<unsigned long long>(sizes[i]));
        return abandon(Format(g_TextDownloadError, url.c_str()));
      }
      const bool pastFileCap = g_limits.fileBytes && fileDone + n > g_limits.fileBytes;
      if (pastFileCap || done + n > g_limits.totalBytes) {
        LogPrintf("Update: %s went past %llu bytes: the download stops", url.c_str(),
                  static_cast<unsigned long long>(pastFileCap ? g_limits.fileBytes : g_limits.totalBytes));
        return abandon(Format(g_TextDownloadError, url.c_str()));
      }
      uint64_t free = 0;
      if (!FreeBytes(d.folder, &free) || free < g_limits.keepFreeBytes || free - g_limits.keepFreeBytes < n) {
        LogPrintf("Update: %s has %llu bytes free, too few for more of %s: the download stops",
                  d.folder.c_str(), static_cast<unsigned long long>(free), name.c_str());
        return abandon(Format(g_TextCreateFileFailed, ForDisplay(path).c_str()));
      }
      if (!WriteAll(fd, buffer.data(), n))
        return abandon(Format(g_TextCreateFileFailed, ForDisplay(path).c_str()));
      hash.Add(buffer.data(), n);
      done += n;
      fileDone += n;
    }
    const bool closed = ::close(fd) == 0;
    const bool secure = net.IsSecure();
    if (d.cancel) break;
    // A body shorter than announced is not the file the server meant: it goes.
    if (sized[i] && fileDone != sizes[i]) {
      LogPrintf("Update: %s ended after %llu of %llu bytes", url.c_str(),
                static_cast<unsigned long long>(fileDone), static_cast<unsigned long long>(sizes[i]));
      ::unlink(path.c_str());
      return fail(Format(g_TextDownloadError, url.c_str()));
    }
    if (!closed) {
      ::unlink(path.c_str());
      return fail(Format(g_TextCreateFileFailed, ForDisplay(path).c_str()));
    }
    std::lock_guard<std::mutex> lock(d.mutex);
    d.completed[name] = Fetched{secure, hash.Hex()};
  }
  if (d.cancel) {
    DeleteOldDownloads();
    PostMessageA(dialog, WM_COMMAND, 3, 0);
    return;
  }
  SleepUnlessCancelled(1000);  // the finished progress stays in view a moment
  PostMessageA(dialog, WM_COMMAND, d.cancel ? 3 : 1, 0);
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// The offer as the player hears of it.
struct Offer {
  std::string name;
  int major = 0, minor = 0;
  char letter = ' ';
  std::string address;  // the installer's download address, "" when the reply names none
};

bool IsSha256Hex(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool IsHttpsUrl(const std::string& url) { return strncasecmp(url.c_str(), "https://", 8) == 0; }

// The offer's name as a log line shows it: a control character (a forged line end) is a '?'.
std::string ForLog(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// Nothing vouches for the installer: one log line, and the player learns that the version
// exists and where it may be had, without anything fetched or run. Only for an offer that
// is believed: whoever forged one would choose the name and the address shown.
void Refuse(HWND owner, const Offer& offer, const char* why) {
  LogPrintf("Update: %s is not installed: %s", ForLog(offer.name).c_str(), why);
  char text[1024];
  std::snprintf(text, sizeof text, g_TextUpdateAvailable, offer.name.c_str(), offer.major, offer.minor,
                offer.letter);
  std::string message = text;
  const bool printable =
      offer.address.size() < 512 && std::all_of(offer.address.begin(), offer.address.end(),
                                                [](unsigned char c) { return c > 0x20 && c < 0x7F; });
  if (!offer.address.empty() && printable) message += "\n" + offer.address;
  MessageBoxA(owner, message.c_str(), g_TextNotice, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

void SetDownloadLimitsForTest(const DownloadLimits& limits) { g_limits = limits; }
void SetFreeSpaceProbeForTest(FreeSpaceProbe probe) { g_freeSpaceProbe = std::move(probe); }
void ResetDownloadLimitsForTest() {
  g_limits = DownloadLimits{};
  g_freeSpaceProbe = nullptr;
}

UpdateReply ParseUpdateReply(const std::string& text) {
  UpdateReply r;
  r.values.assign(kKeywordCount, "");
  const std::string t = text.substr(0, std::min<size_t>(text.size(), 1023)).c_str();  // up to a NUL
  // The status is the first word, blanks and line ends before it skipped, read as a number.
  const size_t statusBegin = std::min(t.find_first_not_of(" \r\n"), t.size());
  const size_t statusEnd = std::min(t.find_first_of(" \r\n", statusBegin), t.size());
  if (statusBegin == statusEnd || std::atol(t.substr(statusBegin, statusEnd - statusBegin).c_str()) != 101)
    return r;
  r.offered = true;
  size_t at = t.find('\n', statusEnd);
  while (at != std::string::npos) {
    const size_t begin = at + 1;
    at = t.find('\n', begin);
    const std::string line = t.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
    for (const Keyword* k = kKeywords; k->id >= 0; ++k) {
      const size_t n = std::strlen(k->name);
      if (line.size() < n || strncasecmp(line.c_str(), k->name, n) != 0) continue;
      // The first keyword the line begins with decides; without "=" after it the line is ignored.
      if (line.size() > n && line[n] == '=') {
        r.lines.emplace(k->id, line.substr(n + 1));
        r.values[static_cast<size_t>(k->id)] = line.substr(n + 1);
      }
      break;
    }
  }
  return r;
}

std::string DownloadFolder() {
  // Per user: the temporary folder is shared, and another user's folder is never written.
  const std::string folder = sys::TempDir() + "/" + g_ProductId + "-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    LogPrintf("Update: %s cannot be created", folder.c_str());
    return "";
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    LogPrintf("Update: %s is not a folder of this user; nothing is downloaded", folder.c_str());
    return "";
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return "";
  return folder;
}

std::string DownloadFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t scheme = path.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string::npos ? "" : path.substr(slash);
  }
  const std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.empty() || name[0] == '.' || name.size() > 200) return "";
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '_') return "";
  return name;
}

void DeleteOldDownloads() {
  const std::string folder = DownloadFolder();
  if (folder.empty()) return;
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return;
  DIR* dir = ::fdopendir(dfd);
  if (!dir) {
    ::close(dfd);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
      ::unlinkat(dfd, e->d_name, 0);  // a link goes itself; what it points to stays
  }
  ::closedir(dir);
}

INT_PTR DownloadDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowTextA(dialog, reinterpret_cast<const char*>(lParam));
      SendDlgItemMessageA(dialog, IDC_DOWNLOAD_PROGRESS, PBM_SETRANGE32, 0, 1000);
      SendDlgItemMessageA(dialog, IDC_DOWNLOAD_PROGRESS, PBM_SETPOS, 0, 0);
      if (g_download) {
        g_download->cancel = false;
        try {
          g_download->thread = std::thread(&DownloadThread, dialog);
        } catch (const std::exception&) {
          LogPrintf("Update: the download cannot start (no thread)");
          PostMessageA(dialog, WM_COMMAND, 3, 0);
        }
      } else {
        PostMessageA(dialog, WM_COMMAND, 3, 0);
      }
      return TRUE;
    case WM_DOWNLOAD_PROGRESS:
      SendDlgItemMessageA(dialog, IDC_DOWNLOAD_PROGRESS, PBM_SETPOS, wParam, 0);
      return TRUE;
    case WM_DOWNLOAD_LABEL: {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
      SetDlgItemTextA(dialog, IDC_DOWNLOAD_TEXT, text->c_str());
      return TRUE;
    }
    case WM_DOWNLOAD_FAILED: {
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
      MessageBoxA(dialog, text->c_str(), g_TextError, MB_OK | MB_ICONERROR);
      if (g_download) g_download->answered = true;
      EndDialog(dialog, 3);
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDCANCEL:
          if (g_download && !g_download->cancel &&
              MessageBoxA(dialog, g_TextAskCancelUpdate, g_TextConfirm,
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) {
            MessageBoxA(dialog, g_TextUpdateHowToDisable, g_TextNotice, MB_OK | MB_ICONINFORMATION);
            g_download->cancel = true;  // the thread ends the dialog
          }
          return TRUE;
        case 1:
        case 3:
          if (g_download) g_download->answered = true;
          EndDialog(dialog, LOWORD(wParam));
          return TRUE;
        default: return FALSE;
      }
    case WM_DESTROY:
      // Ended from outside (a quit request): the transfer stops instead of running to its end.
      if (g_download && !g_download->answered) g_download->cancel = true;
      if (g_download && g_download->thread.joinable()) g_download->thread.join();
      return FALSE;
    default: return FALSE;
  }
}

int CheckUpdate(HWND owner) {
  DeleteOldDownloads();
  g_UpdateInfo.clear();
  const VS_FIXEDFILEINFO* fixed = GetFixedFileInfo();
  const int major = fixed ? static_cast<int>(fixed->dwProductVersionMS >> 16) : 0;
  const int minor = fixed ? static_cast<int>(fixed->dwProductVersionMS & 0xFFFF) : 0;
  const int revision = fixed ? static_cast<int>(fixed->dwProductVersionLS >> 16) : 0;
  const std::string server = GetUpdateServerUrl();
  char url[2048];
  std::snprintf(url, sizeof url, "%s?product=%s&type=%s&major=%d&minor=%d&revision=%d", server.c_str(),
                g_ProductId, g_ProductType, major, minor, revision);

  std::string reply;
  bool replySecure = false;
  {
    CInternet net;
    net.SetDeadline(kQueryDeadlineMs);
    if (!net.OpenUrl(url)) {
      LogConnectFailed(-1, server, net.LastError());
      return 0;
    }
    char buf[1024];
    uint32_t got = 0;
    for (uint32_t n = 1; got < 1023 && n > 0; got += n) {
      if (!net.Read(buf + got, 1023 - got, &n)) {
        LogConnectFailed(-1, server, net.LastError());
        return 0;
      }
    }
    reply.assign(buf, got);
    replySecure = net.IsSecure();
  }

  const UpdateReply r = ParseUpdateReply(reply);
  if (!r.offered) return 0;
  g_UpdateInfo = r.lines;
  Offer offer;
  offer.name = r.lines.count(kUpdName) ? r.lines.find(kUpdName)->second : "";
  const std::string exec =
      r.lines.count(kUpdExec) ? DownloadFileName(Trimmed(r.lines.find(kUpdExec)->second)) : "";
  if (offer.name.empty() || exec.empty()) {
    LogPrintf("Update: the reply names no version or installer; nothing is offered");
    g_UpdateInfo.clear();
    return 0;
  }
  offer.major = std::atoi(r.values[kUpdMajor].c_str());
  offer.minor = std::atoi(r.values[kUpdMinor].c_str());
  const int vRevision = std::atoi(r.values[kUpdRevision].c_str());
  offer.letter = vRevision ? static_cast<char>('a' + vRevision - 1) : ' ';
  std::vector<std::string> files;
  for (auto it = r.lines.lower_bound(kUpdFile); it != r.lines.upper_bound(kUpdFile); ++it) {
    files.push_back(Trimmed(it->second));
    if (offer.address.empty() && DownloadFileName(files.back()) == exec) offer.address = files.back();
  }
  const bool hasSha = r.lines.count(kUpdSha256) != 0;
  const std::string sha = Trimmed(r.values[kUpdSha256]);

  // Whoever can forge the reply can forge its checksum too: only a reply that came over https
  // all the way is believed, and of one that is not the player sees nothing (its name and
  // address would be the forger's). From a believed one the installer needs https of its own
  // or the checksum, and every other file https: the checksum covers the installer alone.
  if (!replySecure) {
    LogPrintf("Update: %s is not installed: the offer did not come over https all the way",
              ForLog(offer.name).c_str());
    g_UpdateInfo.clear();
    return 0;
  }
  const bool otherFilesHttps = std::all_of(files.begin(), files.end(), [&](const std::string& f) {
    return DownloadFileName(f) == exec || IsHttpsUrl(f);
  });
  const char* distrust = nullptr;
  if (hasSha && !IsSha256Hex(sha)) distrust = "its sha256 line is not 64 hex digits";
  else if (!hasSha && !IsHttpsUrl(offer.address))
    distrust = "the installer has no checksum and no https address";
  else if (!otherFilesHttps) distrust = "a file beside the installer has no https address";
  if (distrust) {
    Refuse(owner, offer, distrust);
    g_UpdateInfo.clear();
    return 0;
  }

  char text[1024];
  std::snprintf(text, sizeof text, g_TextUpdateFound, offer.name.c_str(), offer.major, offer.minor,
                offer.letter);
  if (MessageBoxA(owner, text, g_TextConfirm, MB_YESNO | MB_ICONQUESTION) != IDYES) {
    MessageBoxA(owner, g_TextUpdateHowToDisable, g_TextNotice, MB_OK | MB_ICONINFORMATION);
    g_UpdateInfo.clear();
    return 0;
  }

  Download download;
  download.urls = files;
  download.folder = DownloadFolder();
  g_download = &download;
  char caption[1024];
  std::snprintf(caption, sizeof caption, g_TextUpdateDownloading, offer.name.c_str(), offer.major,
                offer.minor, offer.letter);
  InstallGameResources();  // the check may come before the main window
  INT_PTR result = DialogBoxParamA(g_hInstance, MAKEINTRESOURCEA(IDD_DOWNLOAD), owner, &DownloadDlgProc,
                                   reinterpret_cast<LPARAM>(caption));
  if (download.thread.joinable()) download.thread.join();
  g_download = nullptr;
  g_UpdateInfo.clear();
  // A cancel answered while the last file finished still cancels.
  if (download.cancel) {
    DeleteOldDownloads();
    result = 3;
  }
  if (result != 1) return 0;

  // Only an installer fetched whole by this run runs, and only when https brought it all the
  // way or it matches the checksum (a checksum named is always checked).
  const auto fetched = download.completed.find(exec);
  if (fetched == download.completed.end()) {
    LogPrintf("Update: the installer %s was not among the downloads", exec.c_str());
    return 0;
  }
  const bool othersSecure = std::all_of(download.completed.begin(), download.completed.end(),
                                        [&](const auto& f) { return f.first == exec || f.second.secure; });
  const char* refused = nullptr;
  if (hasSha && strcasecmp(fetched->second.sha256.c_str(), sha.c_str()) != 0)
    refused = "its download does not match the checksum";
  else if (!hasSha && !fetched->second.secure)
    refused = "it has no checksum and its download did not come over https all the way";
  else if (!othersSecure) refused = "a file beside the installer did not come over https all the way";
  if (refused) {
    DeleteOldDownloads();
    Refuse(owner, offer, refused);
    return 0;
  }
  const std::string path = download.folder + "/" + exec;
  ::chmod(path.c_str(), 0700);
  if (win::StartProgram(path, {}, download.folder) <= 0) {
    LogPrintf("Update: %s could not be started", path.c_str());
    return 0;
  }
  return 1;
}
