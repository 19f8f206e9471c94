/*
 * Collects the page being shown and files it into a list of past pages. Texts, voices and the face
 * gather in current_; PushRecord moves it into records_ and leaves an empty record for the next
 * page, while Record files a complete entry and puts the unfinished page back. The adding calls
 * check IsBackViewOpen first, so records_ does not grow under an open back view, whose rows are
 * indices into it.
 */
#include "scenario/MessageLog.h"

#include "framework/base/Log.h"
#include "scenario/BackView.h"
#include "scenario/ScenarioState.h"

namespace {

// Only full-width spaces, spaces, tabs, CR and LF.
bool IsBlank(const std::string& s) {
  // Returning at the first other byte keeps i on a character boundary. A lone 0x81 at the end is
  // not blank; an empty string is.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == 0x81 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x40) {
      i += 2;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
    } else {
      return false;
    }
  }
  return true;
}

bool HoldsNothing(const LogRecord& r) {
  // A voice entry counts even when its name is empty, while a speaker name or a face alone does
  // not save a record.
  if (!r.voices.empty()) return false;
  for (const std::string& line : r.lines)
    if (!IsBlank(line)) return false;
  return true;
}

}  // namespace

void LogRecord::Swap(LogRecord& other) {
  name.swap(other.name);
  face.swap(other.face);
  voices.swap(other.voices);
  std::swap(font, other.font);
  lines.swap(other.lines);
}

MessageLog::MessageLog() = default;
MessageLog::~MessageLog() = default;

void MessageLog::AddText(const char* text) {
  if (!IsBackViewOpen()) current_.lines.emplace_back(text ? text : "");
}
void MessageLog::AddVoice(const char* voice) {
  if (!IsBackViewOpen()) current_.voices.emplace_back(voice ? voice : "");
}
void MessageLog::SetFaceName(const char* face) {
  if (!IsBackViewOpen()) current_.face = face ? face : "";
}
void MessageLog::SetName(const char* name) {
  if (!IsBackViewOpen()) current_.name = name ? name : "";
}

void MessageLog::SetCurrentFont(const LOGFONTA& key) {
  if (!IsBackViewOpen()) current_.font = key;
}

void MessageLog::ClearRecord() {
  current_.lines.clear();
  current_.voices.clear();
  current_.face.clear();
  current_.name.clear();
  // A key given to SetFont reaches the current record only here; until then the record keeps the
  // font it had.
  current_.font = font_;
}

void MessageLog::PushRecord() {
  // The scenario pushes every frame while its window shows: a record with no line and no
  // voice is the page already pushed, never a page of its own, even with empty records kept.
  const bool nothingAtAll = current_.lines.empty() && current_.voices.empty();
  if (!IsBackViewOpen() && !nothingAtAll && (g_KeepEmptyRecords || !HoldsNothing(current_))) {
    // Swapping with a fresh record hands the strings over without copying them. ClearRecord below
    // runs even when nothing was filed.
    records_.emplace_back();
    records_.back().Swap(current_);
  }
  ClearRecord();
}

// Builds the entry in current_ so that PushRecord can file it, with the unfinished page held in
// aside and swapped back last. A keep flag takes that page's value, for voices the first one, and
// falls back to the argument when the page has none.
void MessageLog::Record(const char* text, const char* name, bool keepName, const char* voice, bool keepVoice,
                        const char* face, bool keepFace) {
  if (IsBackViewOpen()) return;
  LogRecord aside;
  aside.Swap(current_);
  current_.name = keepName && !aside.name.empty() ? aside.name : (name ? name : "");
  current_.face = keepFace && !aside.face.empty() ? aside.face : (face ? face : "");
  current_.voices.push_back(keepVoice && !aside.voices.empty() ? aside.voices.front() : (voice ? voice : ""));
  current_.font = font_;
  current_.lines.emplace_back(text ? text : "");
  PushRecord();  // it holds a voice entry, so it is never dropped
  current_.Swap(aside);
}

void MessageLog::Reset() {
  // The view goes before the records because its rows refer to them by index.
  DestroyBackView();
  records_.clear();
  ClearRecord();
}

MessageLog& GetMessageLog() {
  static MessageLog log;
  return log;
}

void MessageLogAddText(const char* name, const char* text) {
  // Each text sets the name again, so a page made of several texts carries the name given with the
  // last one.
  GetMessageLog().SetName(name);
  GetMessageLog().AddText(text);
}
void MessageLogSetFaceName(const char* face) { GetMessageLog().SetFaceName(face); }
void MessageLogAddVoice(const char* voice) { GetMessageLog().AddVoice(voice); }
void MessageLogRecord(const char* text, const char* name, const char* voice, const char* face) {
  GetMessageLog().Record(text, name, false, voice, false, face, false);
}
void MessageLogPushRecord() { GetMessageLog().PushRecord(); }
int MessageLogRecordCount() { return static_cast<int>(GetMessageLog().Records().size()); }

void ResetBacklog() { GetMessageLog().Reset(); }

void DumpLogRecord(const LogRecord& r) {
  LogPrintf(" name  : %s", r.name.c_str());
  if (!r.face.empty()) LogPrintf(" face  : %s", r.face.c_str());
  for (const std::string& v : r.voices) LogPrintf(" voice : %s", v.c_str());
  for (size_t i = 0; i < r.lines.size(); ++i)
    LogPrintf(i == 0 ? " msg   : %s" : "         %s", r.lines[i].c_str());
}

void DumpMessageLog() {
  const auto& records = GetMessageLog().Records();
  if (records.empty()) {
    LogPrintf("<none>");
    return;
  }
  const MessageLog& log = GetMessageLog();
  if (log.IsBackViewOpen() && log.IsBackViewRowUsed(kBackViewRows - 1)) {
    for (int row = 0; row < kBackViewRows; ++row) {
      // The row's entry is used as a record index only after this check.
      if (!log.IsBackViewRowUsed(row)) continue;
      const size_t index = static_cast<size_t>(log.View()->rows[row]);
      LogPrintf("<back %d>", row);
      DumpLogRecord(records[index]);
    }
    LogPrintf("<new>");
  }
  DumpLogRecord(records.back());
}

void ResetMessageLogForTest() {
  GetMessageLog().Reset();
  GetMessageLog().SetFont(LOGFONTA{});
}
