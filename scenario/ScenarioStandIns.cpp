// Small stand-ins for the units the scenario process talks to that are not in the tree yet:
// frame windows, and the message window, backlog and menus of the
// scenario. Each keeps just enough state
// for the process to run and for tests to drive it, and waits to be replaced by its unit
// (the header names which one); none of them is the finished behaviour. What the shell
// already offers (main window, typed words, dialog mode) is passed on.
#include <cstring>

#include "app/MainWindow.h"
#include "app/ShellHooks.h"
#include "framework/base/Log.h"
#include "platform/text/Cp932.h"
#include "platform/win/Win.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"

namespace standin {

namespace {

bool g_backViewOpen = false;
StandInLogRecord g_record;
int g_recordCount = 0;

}  // namespace

void SetDialogMode(int enter) { g_Shell.SetDialogMode(enter); }

bool CheckTypedWord(const char* word) {
  if (!word) return false;
  const size_t n = std::strlen(word);
  const size_t have = std::strlen(g_TypedChars);
  if (n == 0 || n > have) return false;
  if (text::CompareNoCase(g_TypedChars + have - n, word) != 0) return false;
  std::memset(g_TypedChars, 0, sizeof g_TypedChars);
  return true;
}

bool IsFullScreen() { return IsDeviceFullScreen(); }

void BackViewInput(int, int, double, bool*) {}
bool IsBackViewOpen() { return g_backViewOpen; }
void CloseBackView() { g_backViewOpen = false; }
void ResetBacklog() { g_backViewOpen = false; }
void OpenBackView() { g_backViewOpen = true; }
void CloseSaveMenuSP() {}
void CloseLoadMenuSP() {}
void ReleaseLogFonts() {}

StandInLogRecord& StandInCurrentRecord() { return g_record; }
void MessageLogAddText(const char* name, const char* text) {
  g_record.name = name ? name : "";
  g_record.lines.emplace_back(text ? text : "");
}
void MessageLogSetFaceName(const char* face) { g_record.face = face ? face : ""; }
void MessageLogAddVoice(const char* voice) { g_record.voices.emplace_back(voice ? voice : ""); }
void MessageLogRecord(const char* text, const char* name, const char* voice, const char* face) {
  g_record = StandInLogRecord{};
  MessageLogAddText(name, text);
  MessageLogAddVoice(voice);
  MessageLogSetFaceName(face);
}
int MessageLogRecordCount() { return g_recordCount; }
void AddStandInLogRecordsForTest(int count) { g_recordCount += count; }
void MessageLogPushRecord() {}
void DrawBackView() {}
void DumpMessageLog() {}

void ResetScenarioStandInsForTest() {
  g_backViewOpen = false;
  g_record = StandInLogRecord{};
  g_recordCount = 0;
}

}  // namespace standin
