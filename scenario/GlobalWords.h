// Global words: the markup #0 and #1 in message texts stands for the script variables
// "Result" and "Code", the numbers the last choice or menu left there. And the list of
// variables to watch, read from the script file "_variable.esc", that the variable list
// window shows.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The value of word 0 ("Result") or 1 ("Code") as "%d"; another number is logged and gives
// an empty text. The text stays valid until the next call of either function.
const char* GetGlobalWord(int number);
// The text with every "#<digits>" replaced by its word ("#" alone is word 0). Null gives an
// empty text. The text stays valid until the next call of either function.
const char* ExpandGlobalWords(const char* text);

struct WatchedVariable {
  std::string name;
  std::string comment;
};
// The names listed after the marker line "グローバル変数インデックス" up to the name "end".
std::vector<WatchedVariable> ParseVariableList(const char* data, size_t size);
