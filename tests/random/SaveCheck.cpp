/*
 * Turns a save slot's bytes into a verdict or a title, and builds such bytes, all in memory. Both
 * readers unpack the block first and then parse the content; PreparedSave runs the other way, from
 * variables to body to content to packed block.
 */
#include "SaveCheck.h"

#include <cstdio>

#include "framework/base/FilePath.h"
#include "framework/base/ZStream.h"
#include "menu/SaveLoad.h"
#include "platform/text/Cp932.h"
#include "scenario/ScriptVars.h"

namespace vgrandom {
namespace {

bool Unpack(const std::string& bytes, std::string* content) {
  uint32_t length = 0;
  void* unpacked = ZDecompress(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &length);
  if (!unpacked) return false;
  // The explicit length keeps zero bytes inside the binary content. Copying before the free means
  // callers never hold the unpacked buffer.
  content->assign(static_cast<const char*>(unpacked), length);
  FreeFileData(unpacked);
  return true;
}

}  // namespace

std::string SaveProblem(const std::string& bytes) {
  std::string content;
  if (!Unpack(bytes, &content)) return "its ZF block does not unpack";
  SaveData save;
  if (!ParseSaveContent(reinterpret_cast<const uint8_t*>(content.data()), content.size(), &save))
    return "its content does not parse";
  if (save.header.size != content.size()) return "its header's size is not the content's length";
  if (save.body.empty()) return "its body is empty or runs past the content";
  // A scratch map: the variables are parsed only to see whether they can be, then dropped.
  ScriptVarMap vars;
  if (!Script::SetData(vars, save.body.data(), save.body.size())) return "its variable block does not parse";
  return "";
}

std::string SaveTitle(const std::string& bytes) {
  std::string content;
  SaveData save;
  // The order matters: content is filled only once unpacking succeeds.
  if (!Unpack(bytes, &content) ||
      !ParseSaveContent(reinterpret_cast<const uint8_t*>(content.data()), content.size(), &save))
    return "";
  return text::Cp932ToUtf8(save.header.title);
}

std::string PackSaveContent(const std::vector<uint8_t>& content) {
  uint32_t blockSize = 0;
  void* block = ZCompress(6, content.data(), static_cast<uint32_t>(content.size()), &blockSize);
  if (!block) return "";
  std::string bytes(static_cast<const char*>(block), blockSize);
  FreeFileData(block);
  return bytes;
}

std::string PreparedSave(int slot) {
  SaveData save;
  const std::string title = text::Utf8ToCp932("用意した枠 " + std::to_string(slot));
  // Bounded by the field, so a long title is cut but still terminated; slot 3 needs 12 bytes plus
  // the terminator in CP932.
  std::snprintf(save.header.title, sizeof save.header.title, "%s", title.c_str());
  std::snprintf(save.header.filename, sizeof save.header.filename, "start");
  std::snprintf(save.header.label, sizeof save.header.label, "morning");
  ScriptVarMap vars;
  vars["PreparedSlot"].SetInt(slot);
  // The body must be filled before BuildSaveContent reads the save.
  SaveVarMap(vars, save.body);
  return PackSaveContent(BuildSaveContent(save));
}

}  // namespace vgrandom
