// staffroll LIST OUTPUT.dat    writes a staff-roll data file from a list (see menu/StaffRollFile.h)
// staffroll dump FILE.dat      prints a data file as a list, read as the game reads it
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "menu/StaffRollFile.h"
#include "tools/ToolFiles.h"

namespace {

// Status 2 marks a wrong command line; failures with the files themselves return 1.
int Usage() {
  std::fprintf(stderr, "usage: staffroll LIST OUTPUT.dat\n       staffroll dump FILE.dat\n");
  return 2;
}

int Dump(const char* path) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes)) {
    std::fprintf(stderr, "staffroll: cannot read %s\n", path);
    return 1;
  }
  std::vector<StaffRecord> records;
  if (!ReadStaffRecords(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &records)) {
    std::fprintf(stderr, "staffroll: %s: %zu bytes is not a whole number of %zu-byte records\n", path,
                 bytes.size(), kStaffRecordSize);
    return 1;
  }
  std::fputs(DescribeStaffRecords(records).c_str(), stdout);
  return 0;
}

// The list is read, parsed and turned into bytes before the output is opened, because opening
// truncates it: a list with an error leaves an existing data file as it was.
int Write(const char* listPath, const char* outPath) {
  std::string list, error;
  if (!ReadWholeFile(listPath, &list)) {
    std::fprintf(stderr, "staffroll: cannot read %s\n", listPath);
    return 1;
  }
  std::vector<StaffRecord> records;
  if (!ParseStaffList(list, &records, &error)) {
    std::fprintf(stderr, "staffroll: %s: %s\n", listPath, error.c_str());
    return 1;
  }
  const std::string bytes = WriteStaffRecords(records);
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  // Also catches a failed open, since writing to an unopened stream fails. The flush brings out
  // errors of buffered data here; the destructor would drop them and the tool would return 0.
  if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush()) {
    std::fprintf(stderr, "staffroll: cannot write %s\n", outPath);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the other form, which has the same argument count; a list file called dump has
  // to be given as ./dump.
  if (argc == 3 && std::string(argv[1]) == "dump") return Dump(argv[2]);
  if (argc == 3) return Write(argv[1], argv[2]);
  return Usage();
}
