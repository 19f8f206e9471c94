// The player's account for the online service and the login check.
//
// The account is the text "username=<user>&password=<password>" with both values
// URL-encoded, packed as a "ZF" block (level 6, the text's terminator included) and kept in
// g_UserAccount and the registry value "UserAccount" of section "main" (the settings store
// is readable by its owner only). The password is stored and sent, never shown or logged.
//
// The login fetches "../login.html" of the information server on a thread of its own; only
// the main thread publishes its result (LoginParams(), g_LoginSucceeded), when it collects
// the finished thread, so nothing is shared while the thread runs.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app/InfoQuery.h"
#include "platform/win/WinTypes.h"

// Each of user name and password is cut to this many bytes (on a character boundary), as
// the edit boxes hold them.
inline constexpr size_t kAccountFieldBytes = 79;

// 1 after a login answered 100; 0 again whenever the account is stored.
extern int g_LoginSucceeded;

std::string MakeAccountText(std::string_view user, std::string_view password);
// Packs the account, keeps it in g_UserAccount, writes "UserAccount" and clears
// g_LoginSucceeded. false (logged) when it could not be packed or written.
bool StoreAccount(std::string_view user, std::string_view password);
// The stored account's user name and password. The password is looked for only after a
// user name was found. false (both empty) without an account or with a block that does not
// unpack.
bool ReadAccount(std::string* user, std::string* password);
// Forgets the account: g_UserAccount emptied, "UserAccount" deleted.
void ClearAccount();

// Posted to the window given to StartLogin when the login thread has ended; the window
// then calls CollectLogin.
inline constexpr UINT WM_LOGIN_DONE = WM_USER + 122;

struct LoginResult {
  bool fetched = false;  // false: no reply (network off, no account, no server, bad reply)
  InfoReply reply;
};

// Starts the login check on its own thread; notify (may be null) gets WM_LOGIN_DONE when it
// ends. false: a login runs already (or has not been collected yet), so this one is refused.
bool StartLogin(HWND notify);
// Another window hears of the end from now on (null: none); when the login has ended already,
// it hears at once.
void SetLoginNotify(HWND notify);
// For a login whose window goes away: it is collected (its result published) as soon as it
// ends, by a timer of this thread that whichever message loop runs then serves.
void CollectLoginWhenDone();
inline constexpr unsigned kCollectPollMs = 100;
// A login was started and has not been collected.
bool IsLoginRunning();
// Waits up to timeoutMs (0: just looks) for the login. When it has ended: joins its thread,
// publishes the result (LoginParams() replaced by the reply's pairs when a reply came;
// g_LoginSucceeded = 1 for code 100) and returns it. Nothing when no login was started or
// it is still running.
std::optional<LoginResult> CollectLogin(int timeoutMs);
// Tests and shutdown: waits for a running login without publishing it.
void AbandonLogin();
