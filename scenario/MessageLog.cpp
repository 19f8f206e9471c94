#include "scenario/MessageLog.h"

#include "framework/base/Log.h"
#include "scenario/ScenarioStandIns.h"
#include "scenario/ScenarioState.h"

namespace {

// Only full-width spaces, spaces, tabs, CR and LF.
bool IsBlank(const std::string& s) {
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

void MessageLog::AddText(const char* text) {
  if (!standin::IsBackViewOpen()) current_.lines.emplace_back(text ? text : "");
}
void MessageLog::AddVoice(const char* voice) {
  if (!standin::IsBackViewOpen()) current_.voices.emplace_back(voice ? voice : "");
}
void MessageLog::SetFaceName(const char* face) {
  if (!standin::IsBackViewOpen()) current_.face = face ? face : "";
}
void MessageLog::SetName(const char* name) {
  if (!standin::IsBackViewOpen()) current_.name = name ? name : "";
}

void MessageLog::ClearRecord() {
  current_.lines.clear();
  current_.voices.clear();
  current_.face.clear();
  current_.name.clear();
  current_.font = font_;
}

void MessageLog::PushRecord() {
  if (!standin::IsBackViewOpen() && (g_KeepEmptyRecords || !HoldsNothing(current_))) {
    records_.emplace_back();
    records_.back().Swap(current_);
  }
  ClearRecord();
}

void MessageLog::Record(const char* text, const char* name, bool keepName, const char* voice, bool keepVoice,
                        const char* face, bool keepFace) {
  if (standin::IsBackViewOpen()) return;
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
  records_.clear();
  ClearRecord();
}

MessageLog& GetMessageLog() {
  static MessageLog log;
  return log;
}

void MessageLogAddText(const char* name, const char* text) {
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

void ResetBacklog() {
  standin::CloseBackView();
  GetMessageLog().Reset();
}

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
  DumpLogRecord(records.back());
}

void ResetMessageLogForTest() {
  GetMessageLog().Reset();
  GetMessageLog().SetFont(LOGFONTA{});
}
