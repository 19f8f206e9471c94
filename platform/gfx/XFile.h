// Our reader of .x model files: the text, binary and compressed ("tzip"/"bzip") forms. It
// turns a file into a tree of data objects, each with the template it instantiates and its
// members laid out as raw bytes, so that the game's own templates come out exactly as they
// were written. The mesh loader (XModel.h) builds meshes, frames and animations from it.
//
// Member layout in Object::data: WORD/SWORD 2 bytes, DWORD/SDWORD 4, CHAR/UCHAR/BYTE 1, FLOAT 4,
// DOUBLE 8 (little-endian), strings as their characters followed by one NUL byte; members of a
// nested template follow inline, arrays element after element.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xfile {

struct Guid {
  uint32_t d1 = 0;
  uint16_t d2 = 0, d3 = 0;
  uint8_t d4[8] = {};
  bool operator==(const Guid& o) const;
  bool IsNull() const { return *this == Guid{}; }
};
// "3d82ab46-62da-11cf-ab39-0020af71e433" (case-insensitive); false when malformed.
bool ParseGuid(const std::string& text, Guid* out);
std::string GuidText(const Guid& guid);

struct Object {
  std::string type;  // template name as the file spelled it
  Guid guid;         // the template's GUID (null for a template nobody declared)
  std::string name;  // may be empty
  std::vector<uint8_t> data;
  std::vector<std::unique_ptr<Object>> children;
  // A child written as a reference ({ name }): `target` is the named object it stands for.
  bool isReference = false;
  const Object* target = nullptr;
  // The object a reference stands for, or the object itself.
  const Object& Resolved() const { return isReference && target ? *target : *this; }
};

struct Document {
  bool binary = false, compressed = false;
  uint32_t floatBits = 32;
  std::vector<std::unique_ptr<Object>> objects;  // top-level data objects in file order
};

// Adds templates (text form, an "xof " header line allowed) that every later parse knows
// beside the standard ones, as files may use them without declaring them. Registering the
// same text twice adds it once. False, with *error, when the text is not a template list.
bool RegisterTemplates(const std::string& text, std::string* error);

// Whether the text form reads these characters back as one name (not a number, a keyword
// or several tokens).
bool IsTextName(const std::string& name);

// Parses a whole file. On failure *error holds one line saying what is wrong and where. A
// file of more than 131072 braces (data objects and references), or whose templates take more
// than 65536 tokens, is refused while it is read; the tokens are read as they are needed, so
// the memory a file takes follows what it holds, not how many numbers spell it.
bool Parse(const uint8_t* data, size_t size, Document* out, std::string* error);

// A text .x file in another form: binary (values typed by their templates, 32-bit floats)
// and/or compressed (MSZIP blocks). Text uncompressed gives the text back.
bool ConvertText(const std::string& text, bool binary, bool compressed, std::string* out, std::string* error);

// Bounded reading of an object's member bytes: every read past the end fails the reader
// and answers 0 or an empty string.
class DataReader {
 public:
  DataReader(const std::vector<uint8_t>& bytes) : p_(bytes.data()), n_(bytes.size()) {}
  DataReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  uint32_t U32();
  uint16_t U16();
  float F32();
  std::string Str();
  bool ok() const { return ok_; }
  size_t remaining() const { return n_ - pos_; }
  size_t position() const { return pos_; }
  // Counts read from the file bound loops: a count that cannot fit in what is left fails.
  bool Fits(uint64_t count, uint64_t bytesEach) {
    if (count * bytesEach > remaining()) ok_ = false;
    return ok_;
  }

 private:
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Well-known template GUIDs.
extern const Guid kTidMesh, kTidFrame, kTidMaterial, kTidMeshMaterialList;

}  // namespace xfile
