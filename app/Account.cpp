/*
 * Packs and unpacks the stored account and runs the login check in the background. StartLogin
 * gives the thread its own copies of the inputs; LoginThreadMain leaves the result in g_login, and
 * CollectLogin joins the thread and publishes it. Every started login has to be collected or
 * abandoned before the next can start. The window message and the timer only prompt a collection.
 */
#include "app/Account.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "app/Accessors.h"
#include "app/StartupSettings.h"
#include "framework/base/FilePath.h"
#include "framework/base/Internet.h"
#include "framework/base/Log.h"
#include "framework/base/Registry.h"
#include "framework/base/ZStream.h"
#include "platform/registry/RegStore.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"

int g_LoginSucceeded = 0;

namespace {

// Overwrites text that held the password before its memory is given back.
void Wipe(std::string* s) {
  // Volatile keeps the compiler from dropping writes to text that is not read again.
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

// The value of "name=" up to the next "&", from `from` on; npos in *next when absent.
bool FindField(const std::string& text, const char* name, size_t from, std::string* value, size_t* next) {
  // In "username=ann&password=x" the name "username=" gives start 9, end 12 and the value "ann".
  // When the name is absent, neither *value nor *next is written.
  const size_t at = text.find(name, from);
  if (at == std::string::npos) return false;
  const size_t start = at + std::strlen(name);
  const size_t end = std::min(text.find('&', start), text.size());
  *value = UrlDecode(std::string_view(text).substr(start, end - start));
  *next = end;
  return true;
}

// The lock guards running, done, notify and result. Idle is running false; a login in progress has
// running alone set; one that ended but is not collected has both flags set.
struct LoginState {
  std::mutex lock;
  std::condition_variable ended;
  std::thread thread;
  bool running = false;  // started, not collected
  bool done = false;     // the thread has its result
  HWND notify = nullptr;  // hears of the end (WM_LOGIN_DONE)
  LoginResult result;
  // A login still running when the program ends is waited for (its time-outs bound it).
  ~LoginState() {
    if (thread.joinable()) thread.join();
  }
};
LoginState g_login;
uintptr_t g_collectTimer = 0;

void KillCollectTimer() {
  if (g_collectTimer) KillTimer(nullptr, g_collectTimer);
  g_collectTimer = 0;
}

void CollectOnTimer(HWND, UINT, uintptr_t, DWORD) {
  // Someone else may have collected the login since the last tick; then the timer just stops.
  // While the thread still works, CollectLogin(0) gives nothing and the timer stays.
  if (!IsLoginRunning() || CollectLogin(0)) KillCollectTimer();
}

// The switch and the account are the ones of the moment the login started: the main thread
// may change both while the thread runs.
void LoginThreadMain(bool connectNetwork, std::vector<uint8_t> account) {
  LoginResult result;
  std::string reply;
  if (FetchInfoPage(connectNetwork, account, "../login.html", "", &reply)) {
    result.fetched = ParseInfoReply(reply, &result.reply) != -1;
    if (!result.fetched) LogPrintf("Login: the server's reply has no status");
  }
  Wipe(&reply);
  std::fill(account.begin(), account.end(), 0);
  {
    std::lock_guard<std::mutex> guard(g_login.lock);
    g_login.result = std::move(result);
    g_login.done = true;
    // Posted under the lock, so SetLoginNotify either changes the window before this test or finds
    // done set and posts the message itself.
    if (g_login.notify) PostMessageA(g_login.notify, WM_LOGIN_DONE, 0, 0);
  }
  g_login.ended.notify_all();
}

}  // namespace

std::string MakeAccountText(std::string_view user, std::string_view password) {
  // The cut comes before the encoding, so the limit counts the bytes as typed, not their longer
  // escaped form.
  return "username=" + UrlEncode(text::CutToLength(user, kAccountFieldBytes)) +
         "&password=" + UrlEncode(text::CutToLength(password, kAccountFieldBytes));
}

bool StoreAccount(std::string_view user, std::string_view password) {
  std::string text = MakeAccountText(user, password);
  uint32_t blockSize = 0;
  void* block = ZCompress(6, text.c_str(), static_cast<uint32_t>(text.size() + 1), &blockSize);
  Wipe(&text);
  if (!block) {
    LogPrintf("StoreAccount: the account could not be packed");
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  g_UserAccount.assign(bytes, bytes + blockSize);
  FreeFileData(block);
  // Cleared before the registry write: even when that fails, the new account is already in
  // g_UserAccount and has not logged in yet.
  g_LoginSucceeded = 0;
  if (!SetRegistry(g_RegSectionMain, "UserAccount", REG_BINARY, g_UserAccount.data(),
                   static_cast<uint32_t>(g_UserAccount.size()))) {
    LogPrintf("StoreAccount: the account could not be written to the settings");
    return false;
  }
  return true;
}

bool ReadAccount(std::string* user, std::string* password) {
  user->clear();
  password->clear();
  if (g_UserAccount.empty()) return false;
  uint32_t size = 0;
  void* data = ZDecompress(g_UserAccount.data(), static_cast<uint32_t>(g_UserAccount.size()), nullptr, &size);
  if (!data) {
    LogPrintf("ReadAccount: the stored account does not unpack");
    return false;
  }
  // strnlen stops at the packed terminator, or at size if the block holds none.
  std::string text(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), size));
  std::memset(data, 0, size);
  FreeFileData(data);
  size_t next = 0;
  const bool found = FindField(text, "username=", 0, user, &next);
  if (found) FindField(text, "password=", next, password, &next);
  Wipe(&text);
  return found;
}

void ClearAccount() {
  g_UserAccount.clear();
  DeleteRegistry(g_RegSectionMain, "UserAccount");
}

bool StartLogin(HWND notify) {
  std::lock_guard<std::mutex> guard(g_login.lock);
  // A login that has ended still counts until it is collected. Its thread is joinable until then,
  // and assigning over a joinable std::thread would terminate the program.
  if (g_login.running) return false;
  g_login.running = true;
  g_login.done = false;
  g_login.notify = notify;
  g_login.result = LoginResult{};
  try {
    g_login.thread = std::thread(LoginThreadMain, GetConnectNetwork() != 0, g_UserAccount);
  } catch (const std::exception&) {
    LogPrintf("Login: no thread to log in on");
    g_login.running = false;
    return false;
  }
  return true;
}

void SetLoginNotify(HWND notify) {
  std::lock_guard<std::mutex> guard(g_login.lock);
  g_login.notify = notify;
  if (notify && g_login.running && g_login.done) PostMessageA(notify, WM_LOGIN_DONE, 0, 0);
}

void CollectLoginWhenDone() {
  if (!IsLoginRunning() || g_collectTimer) return;
  g_collectTimer = SetTimer(nullptr, 0, kCollectPollMs, &CollectOnTimer);
}

bool IsLoginRunning() {
  std::lock_guard<std::mutex> guard(g_login.lock);
  return g_login.running;
}

std::optional<LoginResult> CollectLogin(int timeoutMs) {
  LoginResult result;
  {
    std::unique_lock<std::mutex> guard(g_login.lock);
    if (!g_login.running) return std::nullopt;
    // The wait releases the lock, so the thread can store its result meanwhile. A timeout of 0 or
    // less still tests done once.
    if (!g_login.ended.wait_for(guard, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                [] { return g_login.done; }))
      return std::nullopt;
    result = std::move(g_login.result);
    g_login.running = false;
  }
  g_login.thread.join();
  // Without a usable reply the earlier login parameters stay. A code other than 100 replaces them
  // but leaves g_LoginSucceeded as it was.
  if (result.fetched) {
    LoginParams() = result.reply.pairs;
    if (result.reply.code == 100) g_LoginSucceeded = 1;
  }
  return result;
}

void AbandonLogin() {
  KillCollectTimer();
  // Join before taking the lock: the thread needs it to store its result, so the other order could
  // deadlock.
  if (g_login.thread.joinable()) g_login.thread.join();
  std::lock_guard<std::mutex> guard(g_login.lock);
  g_login.running = false;
  g_login.done = false;
  g_login.notify = nullptr;
}
