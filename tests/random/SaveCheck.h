// What the random player checks of a save slot's file: that it is whole, as the game's own
// reader takes it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vgrandom {

// Why the file's bytes are no whole save; empty when they are. Whole: the "ZF" block unpacks,
// the content parses with its header's size field equal to the content's length, and the body
// is one variable block that parses.
std::string SaveProblem(const std::string& bytes);
// The save's title (UTF-8); empty when it cannot be read.
std::string SaveTitle(const std::string& bytes);
// A slot's file holding `content` (header, body length and body) packed into a "ZF" block.
std::string PackSaveContent(const std::vector<uint8_t>& content);
// A save of the sample game's first page with one variable, as a player's slot holds it.
std::string PreparedSave(int slot);

}  // namespace vgrandom
