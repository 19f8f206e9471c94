// What the data tools share: reading an input file whole.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

// The bytes of the file at path; false when it cannot be opened.
inline bool ReadWholeFile(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}
