// The random player's check of a slot's file tells a whole save from the ways a file can be
// damaged: cut short, its header's size not the content's, its body running past the content,
// its variable block broken.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SaveCheck.h"
#include "menu/SaveLoad.h"
#include "scenario/ScriptVars.h"

namespace {

using vgrandom::PackSaveContent;
using vgrandom::PreparedSave;
using vgrandom::SaveProblem;

// The content of a whole save of the sample game, to be damaged by a row.
std::vector<uint8_t> WholeContent() {
  SaveData save;
  std::strcpy(save.header.title, "title");
  std::strcpy(save.header.filename, "start");
  std::strcpy(save.header.label, "resume");
  ScriptVarMap vars;
  vars["EveningSeen"].SetInt(1);
  vars["Chapter"].SetInt(2);
  SaveVarMap(vars, save.body);
  return BuildSaveContent(save);
}

void PutU32(std::vector<uint8_t>& content, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) content[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(RandomPlayerSaveCheckTest, TellsWholeSavesFromDamagedOnes) {
  const std::string whole = PackSaveContent(WholeContent());
  ASSERT_FALSE(whole.empty());
  struct Row {
    const char* name;
    std::function<std::string()> file;
    bool whole;
  };
  const Row rows[] = {
      {"a save as the game writes it", [&] { return whole; }, true},
      {"the prepared slot's save", [] { return PreparedSave(3); }, true},
      {"an empty file", [] { return std::string(); }, false},
      {"cut short", [&] { return whole.substr(0, whole.size() - 6); }, false},
      {"the header's size above the content's length",
       [] {
         std::vector<uint8_t> c = WholeContent();
         PutU32(c, 0, static_cast<uint32_t>(c.size() + 4));
         return PackSaveContent(c);
       },
       false},
      {"the body's length past the content",
       [] {
         std::vector<uint8_t> c = WholeContent();
         PutU32(c, kSaveContentHead - 4, static_cast<uint32_t>(c.size()));
         return PackSaveContent(c);
       },
       false},
      {"the variable block's size past the body",
       [] {
         std::vector<uint8_t> c = WholeContent();
         PutU32(c, kSaveContentHead + 8, static_cast<uint32_t>(c.size()));
         return PackSaveContent(c);
       },
       false},
      {"no variable block",
       [] {
         std::vector<uint8_t> c = WholeContent();
         std::memcpy(&c[kSaveContentHead], "XYZ ", 4);
         return PackSaveContent(c);
       },
       false},
  };
  for (const Row& row : rows) {
    const std::string problem = SaveProblem(row.file());
    EXPECT_EQ(problem.empty(), row.whole) << row.name << ": " << problem;
  }
}

}  // namespace
