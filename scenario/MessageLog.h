// The backlog: every page the scenario shows, with speaker name, face, voices and the raw
// text lines as the script gave them. The page being filled is the current record; it
// enters the backlog when its window shows (PushRecord), unless it holds nothing. Complete
// records (choices, "_RecordLog") go in through Record without disturbing the current one.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/LogFont.h"

struct BackView;

struct LogRecord {
  std::string name;
  std::string face;
  std::vector<std::string> voices;  // in the order played
  LOGFONTA font{};                  // the body text's font, to draw it again
  std::vector<std::string> lines;   // one per "_text" call

  LogRecord() { lines.reserve(4); }
  void Swap(LogRecord& other);
};

class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  // The adding operations do nothing while the back view is open.
  void AddText(const char* text);
  void AddVoice(const char* voice);
  void SetFaceName(const char* face);
  void SetName(const char* name);
  void ClearRecord();
  void PushRecord();
  void Record(const char* text, const char* name, bool keepName, const char* voice, bool keepVoice,
              const char* face, bool keepFace);
  void Reset();

  const std::deque<LogRecord>& Records() const { return records_; }
  const LogRecord& Current() const { return current_; }
  // The message font's key, given to each new record.
  void SetFont(const LOGFONTA& key) { font_ = key; }
  // The body font of the page being filled.
  void SetCurrentFont(const LOGFONTA& key);

  // The back view (BackView.cpp). MoveUp and MoveDown take a kind: 0 one row by key, 1 one
  // step of the wheel, 2 one page, 3 to the end.
  void OpenBackView(bool oldest);
  void CloseBackView();
  bool IsBackViewOpen() const;
  bool IsBackViewRowUsed(int row) const;
  int HitBackViewRow(int x, int y) const;
  // The index of the last filled row, -1 when none.
  int FillBackView();
  bool ScrollBackView(int position);
  bool MoveUp(int kind);
  bool MoveDown(int kind);
  bool ReplayVoice(int row);
  bool HasAudibleVoice(int row) const;
  void BackViewInput(int x, int y, double elapsed, bool* used);
  void DrawBackView();
  // Open or fading out; null when there is none.
  const BackView* View() const { return view_.get(); }
  void DestroyBackView();

 private:
  void LayoutBackView();
  void BuildScrollBar();
  void UpdateRowSprites(double alpha);
  bool StepUp(int kind);
  bool StepDown(int kind, bool* closed);

  std::deque<LogRecord> records_;  // oldest first, no limit; emptied by the game reset
  LogRecord current_;
  LOGFONTA font_{};
  std::unique_ptr<BackView> view_;
};

MessageLog& GetMessageLog();

// The calls of the message window and the scenario.
void MessageLogAddText(const char* name, const char* text);
void MessageLogSetFaceName(const char* face);
void MessageLogAddVoice(const char* voice);
void MessageLogRecord(const char* text, const char* name, const char* voice, const char* face);
void MessageLogPushRecord();
int MessageLogRecordCount();
// Empties the backlog and the current record (the game reset).
void ResetBacklog();

// The backlog into the log file: "<none>" when empty; the rows of an open back view whose last
// row is filled ("<back %d>" each, then "<new>"); the newest record.
void DumpMessageLog();
void DumpLogRecord(const LogRecord& record);

void ResetMessageLogForTest();
