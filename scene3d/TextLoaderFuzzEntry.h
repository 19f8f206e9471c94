// Entry point that feeds arbitrary bytes to the text tokenizer through a small record reader
// (RecordLoader). The libFuzzer target calls it and the tests replay a corpus of good and
// hostile texts through it, so both exercise the same code. It may not crash, hang or leak
// whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scene3d/TextLoader.h"

// Records of the form "@name value value ...": values are numbers (the whole token must read
// as a finite number) or words and quoted strings. A value before the first record, a bad
// number or an empty record name is refused with a line-numbered error.
class RecordLoader : public CTextLoader {
 public:
  struct Record {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> numbers;
  };
  RecordLoader() : CTextLoader("RecordLoader") {}
  bool OnParse(const char* first) override;
  void OnError(const char* text) override { errors.push_back(text); }

  std::vector<Record> records;
  std::vector<std::string> errors;
};

// Parses the input with RecordLoader, aborting when the tokenizer breaks its promises (a
// pushed-back token not given again, an error line outside the text, a refusal without an
// error). Returns 1 when the text was accepted, 0 when it was refused.
int TextLoaderFuzz(const uint8_t* data, size_t size);
