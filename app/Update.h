// The online update: asks the update server whether a newer version exists, downloads the
// files it names behind a progress dialog and starts the installer; the caller then quits.
//
// The reply is text: the status (101: an update is offered), then "keyword=value" lines of
// "name", "major", "minor", "revision", "file" (one or more download URLs), "exec" (the
// file name part names the downloaded installer) and "sha256" (the installer's SHA-256 in
// hex). Without "name" or "exec" nothing is offered.
//
// Whoever forges a reply forges its checksum too, so an offer counts only when the reply came
// over https with every redirect on the way https as well (certificates checked). From such an
// offer the installer runs when its own download came over https all the way, or when it
// matches the offer's "sha256" line; a line that is not 64 hex digits refuses the offer, and a
// checksum named is always checked. Anything else: one log line, and the player is told that
// the version exists and where (the installer's address); nothing is fetched or started.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win/WinTypes.h"

inline constexpr int IDD_DOWNLOAD = 249;
inline constexpr int IDC_DOWNLOAD_TEXT = 1416;
inline constexpr int IDC_DOWNLOAD_PROGRESS = 1415;

// Keyword ids of the reply.
enum UpdateKeyword { kUpdName = 0, kUpdMajor, kUpdMinor, kUpdRevision, kUpdFile, kUpdExec, kUpdSha256 };

// Every keyword line of the last reply: id -> value, in reply order within an id.
extern std::multimap<int, std::string> g_UpdateInfo;

struct UpdateReply {
  bool offered = false;             // status 101
  std::vector<std::string> values;  // last value of each keyword id ("" when absent)
  std::multimap<int, std::string> lines;
};
// Reads a reply of the update server (at most its first 1023 bytes count).
UpdateReply ParseUpdateReply(const std::string& text);

// The per-user folder the downloads go to (created 0700, never through a link); "" when it
// cannot be made safely.
std::string DownloadFolder();
// The file name a download is stored under: the last part of the URL's path, when it is a
// plain name (letters, digits, ".", "-", "_", not starting with "."); else "".
std::string DownloadFileName(const std::string& url);
// Deletes every file (not folders) in the download folder.
void DeleteOldDownloads();

// How much a download may bring: each file (0: as much as the total and the room allow), all
// its files together, and the room it leaves free in the temporary folder (checked before
// the first byte for the sizes announced, and before every write). A file also stops where
// it passes the size announced for it, and must reach it. A file that stops or falls short
// is deleted, with one log line.
struct DownloadLimits {
  uint64_t fileBytes = 0;
  uint64_t totalBytes = 2ull << 30;
  uint64_t keepFreeBytes = 64ull << 20;
};
void SetDownloadLimitsForTest(const DownloadLimits& limits);
// Answers for the free space of the download folder's file system (false: unknown); null:
// the file system's own. ResetDownloadLimitsForTest drops it.
using FreeSpaceProbe = std::function<bool(const std::string& folder, uint64_t* free)>;
void SetFreeSpaceProbeForTest(FreeSpaceProbe probe);
void ResetDownloadLimitsForTest();

// The whole check; 1 when the installer was started (the program then ends), else 0.
int CheckUpdate(HWND owner);

// Procedure of dialog 249; lParam of WM_INITDIALOG is the caption (CP932). Ends with 1
// (every file downloaded) or 3 (failure or cancel).
INT_PTR DownloadDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
