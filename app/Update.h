// The online update: asks the update server whether a newer version exists, downloads the
// files it names behind a progress dialog, checks the installer against the checksum the
// reply carries and starts it; the caller then quits.
//
// The reply is text: the status (101: an update is offered), then "keyword=value" lines of
// "name", "major", "minor", "revision", "file" (one or more download URLs), "exec" (the
// file name part names the downloaded installer) and "sha256" (the installer's SHA-256 in
// hex). Without "name" or "exec" nothing is offered. The installer runs only when something
// vouches for it: a "sha256" line it matches, or, without one, a reply and downloads that all
// came over https (certificate checked); otherwise one log line and it is not run.
#pragma once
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

// The whole check; 1 when the installer was started (the program then ends), else 0.
int CheckUpdate(HWND owner);

// Procedure of dialog 249; lParam of WM_INITDIALOG is the caption (CP932). Ends with 1
// (every file downloaded) or 3 (failure or cancel).
INT_PTR DownloadDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
