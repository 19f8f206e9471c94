// The staff-roll data file: an array of 265-byte records with no header, little-endian:
//   0   command (unsigned 32-bit)
//   4   value (signed 32-bit; its meaning depends on the command)
//   8   alignment letter of a text line ('C', 'L' or 'R')
//   9   256 bytes of CP932 text or a picture name, NUL-terminated inside the field
// The staff roll reads it; tools/staffroll writes it from a readable list, described here too:
//
//   # comment                      blank lines and lines starting with '#' are skipped
//   origin MS                      0    the music position that is position 0 of the strip
//   duration MS                    1    the time in which the strip passes the bottom edge
//   line FONT ALIGN [TEXT]         10-14 a line in font 0-4, ALIGN C, L or R; the text is the
//                                       rest of the line after one space (may be empty)
//   picture ALIGN NAME             20-22 a picture that scrolls with the lines
//   fixed ALIGN NAME FADE_IN_MS    23-25 a picture fixed at the top of the screen
//   unfix NAME FADE_OUT_MS         26   ends the fixed picture of that name
//   gap PIXELS                     100  design pixels of space
//   end PIXELS                     101  the last gap; the roll ends when it has passed
//   record COMMAND VALUE [LETTER [TEXT]]  any record as it is
// The list is UTF-8; texts and names are stored in CP932.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr size_t kStaffRecordSize = 265;
inline constexpr size_t kStaffTextSize = 256;

// Commands.
inline constexpr uint32_t kStaffOrigin = 0, kStaffDuration = 1, kStaffLine = 10, kStaffLineLast = 14,
                          kStaffPicture = 20, kStaffPictureLeft = 21, kStaffPictureRight = 22,
                          kStaffFixed = 23, kStaffFixedLeft = 24, kStaffFixedRight = 25, kStaffFixedEnd = 26,
                          kStaffGap = 100, kStaffEnd = 101;

struct StaffRecord {
  uint32_t command = 0;
  int32_t value = 0;
  char align = 0;
  std::string text;  // CP932; read from a file, at most the 256 bytes of its field
};

// True for a non-empty file whose size is a multiple of the record size; the records are
// read in order, each text up to its NUL or the end of its field.
bool ReadStaffRecords(const uint8_t* data, size_t size, std::vector<StaffRecord>* out);
// The file bytes; a text longer than its field is cut to 255 bytes.
std::string WriteStaffRecords(const std::vector<StaffRecord>& records);

// The readable list into records; false with "line N: why" in *error.
bool ParseStaffList(std::string_view list, std::vector<StaffRecord>* out, std::string* error);
// The records in the words of the list (texts in UTF-8), one line each.
std::string DescribeStaffRecords(const std::vector<StaffRecord>& records);
