/*
 * Turns a line-based text description of a sprite into a binary sprite image, and turns parsed
 * sprite data back into readable text. SpriteParseDescription checks the syntax and fills a
 * SpriteSource; SpriteWriteImage then checks ranges and references and lays out the bytes for the
 * chosen format version. In the other direction, SpriteLoadStructure runs an image through
 * ParseSpriteImage with loaders that record just names, and SpriteDescribe prints the resulting
 * SpriteData. The steps share no state beyond the objects handed from one to the next; parsing and
 * writing report failure as false plus a message in error.
 */
#include "framework/ui/SpriteBuilder.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "framework/d3d/D3DTexture.h"
#include "framework/d3d/D3DUtil.h"
#include "framework/sound/DSSound.h"
#include "framework/ui/SpriteData.h"

namespace {

struct Magic {
  const char* text;
  int version;
};
// Both the parser and the writer look formats up here. The layout depends on the version alone, so
// SPA5 and SPX5 differ in the written image just by their first four bytes; versions 0 and 2 share
// the layout without points.
constexpr Magic kMagics[] = {{"SPA2", 2}, {"SPA3", 3}, {"SPA4", 4}, {"SPA5", 5},
                             {"SPX0", 0}, {"SPX3", 3}, {"SPX4", 4}, {"SPX5", 5}};

// Splits at spaces and tabs. With restAt set, splitting stops after restAfter words and *restAt
// gets the index where the next word begins; it stays untouched when there is none. For "animation
// walk p 1" and restAfter 2 the words are "animation" and "walk", and *restAt is 15.
std::vector<std::string> Words(std::string_view line, size_t* restAt = nullptr, size_t restAfter = 0) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (restAt && words.size() == restAfter) {
      *restAt = i;
      break;
    }
    size_t e = i;
    while (e < line.size() && line[e] != ' ' && line[e] != '\t') ++e;
    words.emplace_back(line.substr(i, e - i));
    i = e;
  }
  return words;
}

bool Int(const std::string& w, int* out) {
  char* end = nullptr;
  const long v = std::strtol(w.c_str(), &end, 10);
  // A nonzero *end means characters were left over, as in "12x". The range test matters where long
  // is wider than int.
  if (w.empty() || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int(v);
  return true;
}

bool Float(const std::string& w, float* out) {
  char* end = nullptr;
  *out = std::strtof(w.c_str(), &end);
  return !w.empty() && !*end;
}

// Splits at the first comma and lets Int judge both halves, so "5," fails on the empty half and
// "1,2,3" fails on the leftover ",3".
bool Pair(const std::string& w, std::pair<int, int>* out) {
  const size_t comma = w.find(',');
  return comma != std::string::npos && Int(w.substr(0, comma), &out->first) &&
         Int(w.substr(comma + 1), &out->second);
}

// Low byte first, whatever the host's byte order; a negative value is stored as two's complement,
// so -2 becomes FE FF.
void Put16(std::string& s, int v) {
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
// Overwrites four bytes that must already exist; used to fill in offsets and blend values after
// their space has been reserved.
void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = char((v >> (8 * i)) & 0xFF);
}
void PutFloat(std::string& s, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  Put32(s, bits);
}
// x goes in the low half, y in the high half. The uint16_t casts keep the sign bits of a negative
// x out of y: (-1, 2) gives 0x0002FFFF.
uint32_t Pack(std::pair<int, int> p) {
  return uint32_t(uint16_t(p.first)) | uint32_t(uint16_t(p.second)) << 16;
}
bool Fits16(int v) { return v >= INT16_MIN && v <= INT16_MAX; }

// Loader for SpriteLoadStructure: records the path without opening the texture, which is enough
// for SpriteDescribe to print its name.
D3DTexture* PathOnlyTexture(const char* path) {
  D3DTexture* t = new D3DTexture();
  t->path = D3D_StrDup(path);
  return t;
}
DSSound* NameOnlySound(const char* name) {
  DSSound* s = new DSSound();
  s->SetName(name);
  return s;
}

}  // namespace

// Clears *out first, so after a failure it holds the statements read before the bad line. Whether
// a cell's texture exists or a value fits 16 bits is left to SpriteWriteImage.
bool SpriteParseDescription(std::string_view text, SpriteSource* out, std::string* error) {
  *out = SpriteSource();
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  size_t at = 0;
  // The <= lets a last line without a newline be read; a final newline merely yields one more
  // empty line, which is skipped.
  while (at <= text.size()) {
    size_t e = text.find('\n', at);
    if (e == std::string_view::npos) e = text.size();
    std::string_view line = text.substr(at, e - at);
    at = e + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t restAt = std::string_view::npos;
    // Split just two words deep at first, because an animation's script is taken verbatim from the
    // third word on, inner spacing included.
    const std::vector<std::string> first = Words(line, &restAt, 2);
    if (first.empty() || first[0][0] == '#') continue;
    const std::string& kw = first[0];
    if (kw == "animation") {
      if (first.size() < 2) return fail("animation needs a name");
      out->animations.push_back(
          {first[1], restAt == std::string_view::npos ? "" : std::string(line.substr(restAt))});
      continue;
    }
    const std::vector<std::string> w = Words(line);
    if (kw == "format") {
      if (w.size() != 2) return fail("format needs one magic");
      bool known = false;
      for (const Magic& m : kMagics) known = known || w[1] == m.text;
      if (!known) return fail("unknown format " + w[1]);
      out->magic = w[1];
    } else if (kw == "texture") {
      SpriteSource::Texture t;
      int blend = 0;
      if (w.size() < 2 || w.size() > 3 || (w.size() == 3 && (!Int(w[2], &blend) || blend < 0)))
        return fail("texture NAME [BLEND]");
      t.name = w[1];
      t.blend = uint32_t(blend);
      out->textures.push_back(t);
    } else if (kw == "cell") {
      SpriteSource::Cell c;
      // Pointers into c in the order the statement lists its numbers; the loop below depends on
      // that order.
      int* f[] = {&c.frame, &c.texture, &c.x, &c.y, &c.w, &c.h, &c.ox, &c.oy};
      if (w.size() != 9) return fail("cell FRAME TEXTURE X Y W H OX OY");
      for (int i = 0; i < 8; ++i)
        if (!Int(w[i + 1], f[i])) return fail("not a number: " + w[i + 1]);
      out->cells.push_back(c);
    } else if (kw == "points") {
      SpriteSource::Points p;
      if (w.size() < 2 || !Int(w[1], &p.frame) || p.frame < 0) return fail("points FRAME X,Y ...");
      for (size_t i = 2; i < w.size(); ++i) {
        std::pair<int, int> xy;
        if (!Pair(w[i], &xy)) return fail("not a point: " + w[i]);
        p.xy.push_back(xy);
      }
      out->points.push_back(p);
    } else if (kw == "transform") {
      SpriteSource::Transform t;
      if (w.size() != 9 || !Int(w[1], &t.frame) || !Int(w[2], &t.part))
        return fail("transform FRAME PART A0 A1 A2 B0 B1 B2");
      for (int i = 0; i < 6; ++i)
        if (!Float(w[i + 3], &t.values[i])) return fail("not a number: " + w[i + 3]);
      out->transforms.push_back(t);
    } else {
      return fail("unknown statement " + kw);
    }
  }
  return true;
}

// *image is assigned at the very end, so a failure leaves it as it was. In the returns below the
// assignment binds tighter than the comma: the message is stored, then false is returned.
bool SpriteWriteImage(const SpriteSource& src, std::string* image, std::string* error) {
  int version = -1;
  for (const Magic& m : kMagics)
    if (src.magic == m.text) version = m.version;
  if (version < 0) return *error = "unknown format " + src.magic, false;
  if (src.textures.size() > 256) return *error = "more than 256 textures", false;
  if (src.cells.size() > INT16_MAX || src.animations.size() > INT16_MAX)
    return *error = "too many records", false;
  if (!src.transforms.empty() && version != 5) return *error = "transforms need format version 5", false;

  int pointSets = 0;
  for (const auto& p : src.points) {
    if (p.frame >= INT16_MAX)
      return *error = "points of frame " + std::to_string(p.frame) + " out of range", false;
    // Sets are stored by frame index, so the count is the highest frame plus one: points for
    // frames 0 and 4 give five sets, with 1 to 3 empty.
    pointSets = std::max(pointSets, p.frame + 1);
    if (version == 3 && p.xy.size() > 2) return *error = "format version 3 holds two points a frame", false;
    for (const auto& xy : p.xy)
      if (!Fits16(xy.first) || !Fits16(xy.second)) return *error = "point out of range", false;
  }
  if (version < 3) {
    if (!src.points.empty()) return *error = "format " + src.magic + " holds no points", false;
    pointSets = 0;
  }

  std::string s = src.magic;
  Put16(s, int(src.textures.size()));
  Put16(s, int(src.cells.size()));
  Put16(s, pointSets);
  Put16(s, int(src.animations.size()));
  const size_t table = s.size();
  // The header so far is 12 bytes, so the table fills bytes 12 to 35 and the first script starts
  // at 36. Slots are patched as sections are reached; the one at +16 stays zero without
  // transforms.
  if (version == 5) s.append(24, '\0');
  // The scripts go first where a table says where the sections are, so that their 16-bit
  // offsets reach them; otherwise they follow the last section.
  std::vector<size_t> scriptAt;
  // Must run once, before the record loop, which reads scriptAt by animation index.
  auto putScripts = [&] {
    for (const auto& a : src.animations) {
      scriptAt.push_back(s.size());
      s += a.script;
    }
  };
  if (version == 5) {
    Set32(s, table, 24);
    putScripts();
    Set32(s, table + 4, uint32_t(s.size()));
  }
  for (const auto& t : src.textures) {
    // The last four bytes of the 256-byte record hold the blend; 251 leaves at least one zero byte
    // after the name.
    if (t.name.size() > 251) return *error = "texture name longer than 251 bytes: " + t.name, false;
    std::string record(256, '\0');
    std::memcpy(record.data(), t.name.data(), t.name.size());
    s += record;
    Set32(s, s.size() - 4, t.blend);
  }
  if (version >= 3) {
    if (version == 5) Set32(s, table + 8, uint32_t(s.size()));
    for (int f = 0; f < pointSets; ++f) {
      std::vector<std::pair<int, int>> xy;
      // Several points statements for one frame are joined in source order.
      for (const auto& p : src.points)
        if (p.frame == f) xy.insert(xy.end(), p.xy.begin(), p.xy.end());
      if (version == 3) {
        // Version 3 has no count per frame: two slots are written, and an unused one is filled
        // with 0x7FFF7FFF.
        for (size_t i = 0; i < 2; ++i) Put32(s, i < xy.size() ? Pack(xy[i]) : 0x7FFF7FFFu);
      } else {
        Put32(s, uint32_t(xy.size()));
        for (const auto& p : xy) Put32(s, Pack(p));
      }
    }
  }
  if (version == 5) Set32(s, table + 12, uint32_t(s.size()));
  for (const auto& c : src.cells) {
    if (c.texture < 0 || c.texture >= int(src.textures.size()))
      return *error = "cell with a bad texture index", false;
    if (c.frame < 0 || c.frame > 0xFEFF) return *error = "cell frame out of range", false;
    for (int v : {c.x, c.y, c.w, c.h, c.ox, c.oy})
      if (!Fits16(v)) return *error = "cell value out of range", false;
    Put16(s, c.texture);
    Put16(s, c.frame);
    for (int v : {c.x, c.y, c.w, c.h, c.ox, c.oy}) Put16(s, v);
  }
  if (version == 5 && !src.transforms.empty()) {
    Set32(s, table + 16, uint32_t(s.size()));
    Put32(s, uint32_t(src.transforms.size()));
    for (const auto& t : src.transforms) {
      if (!Fits16(t.frame) || !Fits16(t.part)) return *error = "transform out of range", false;
      Put16(s, t.frame);
      Put16(s, t.part);
      for (float v : t.values) PutFloat(s, v);
    }
  }
  if (version == 5) Set32(s, table + 20, uint32_t(s.size()));
  const size_t records = s.size();
  // The 36-byte records are reserved before the scripts are appended, since their offsets are
  // known only afterwards.
  s.append(src.animations.size() * 36, '\0');
  if (version != 5) putScripts();
  for (size_t i = 0; i < src.animations.size(); ++i) {
    const auto& a = src.animations[i];
    if (a.name.empty() || a.name.size() > 31)
      return *error = "animation name of 1 to 31 bytes: " + a.name, false;
    if (scriptAt[i] + a.script.size() > 0xFFFF || a.script.size() > 0xFFFF)
      return *error = "the script of " + a.name + " lies beyond the first 64 KB", false;
    // The pointer stays valid because nothing is appended to s in this loop. With version 5 and a
    // 3-byte first script, the last four bytes of the first record are 36, 0, 3, 0.
    char* r = s.data() + records + i * 36;
    std::memcpy(r, a.name.data(), a.name.size());
    r[32] = char(scriptAt[i] & 0xFF);
    r[33] = char(scriptAt[i] >> 8);
    r[34] = char(a.script.size() & 0xFF);
    r[35] = char(a.script.size() >> 8);
  }
  *image = std::move(s);
  return true;
}

// Returns null when the image cannot be parsed; otherwise the caller owns the result.
SpriteData* SpriteLoadStructure(const uint8_t* bytes, size_t size, const char* path) {
  SpriteData* data = new SpriteData();
  const SpriteLoaders loaders{&PathOnlyTexture, &NameOnlySound};
  if (!ParseSpriteImage(bytes, size, path, data, loaders)) {
    delete data;
    return nullptr;
  }
  return data;
}

// Textures, cells and points come out in the syntax SpriteParseDescription reads. Transforms and
// animations are written as # lines, which the parser skips, so the text does not rebuild them.
std::string SpriteDescribe(const SpriteData& d) {
  std::ostringstream o;
  if (d.extendedMoves) o << "# moves are world moves (SPX)\n";
  for (int i = 0; i < d.textureCount; ++i) {
    const char* path = d.textures[i] && d.textures[i]->path ? d.textures[i]->path : "";
    o << "texture " << D3D_FileNamePart(path) << " " << d.textureBlend[i] << "\n";
  }
  for (const SpriteCell& c : d.cells)
    o << "cell " << c.frame << " " << c.texture << " " << c.source.left << " " << c.source.top << " "
      << c.source.right - c.source.left << " " << c.source.bottom - c.source.top << " " << c.offsetX << " "
      << c.offsetY << "\n";
  for (size_t f = 0; f < d.pointSets.size(); ++f) {
    if (d.pointSets[f].count == 0) continue;
    o << "points " << f;
    for (uint32_t k = 0; k < d.pointSets[f].count; ++k) {
      const uint32_t p = d.pointSets[f].points[k];
      // The int16_t casts restore the signs that Pack folded away: 0x0002FFFF prints as -1,2.
      o << " " << int16_t(p & 0xFFFF) << "," << int16_t(p >> 16);
    }
    o << "\n";
  }
  for (const SpriteCell& c : d.cells) {
    // Cells with the identity transform (zero offset and turn, scale one) are left out.
    if (c.transformA[0] == 0 && c.transformA[1] == 0 && c.transformA[2] == 0 && c.transformB[0] == 1 &&
        c.transformB[1] == 1 && c.transformB[2] == 1)
      continue;
    o << "# transform of a cell of frame " << c.frame << ":";
    for (float v : c.transformA) o << " " << v;
    for (float v : c.transformB) o << " " << v;
    o << "\n";
  }
  d.ForEachAnimation([&](const char* name, const uint16_t* w, size_t) {
    const auto it = d.animationLengths.find(name);
    o << "# animation " << name << ": " << (it == d.animationLengths.end() ? 0 : it->second) << " ms:";
    // Each case must step over its own operands, or they would be read as commands. The walk ends
    // at SPRITE_END, where return leaves the whole callback.
    for (;; ++w) {
      switch (*w) {
        case SPRITE_END: o << " end\n"; return;
        case SPRITE_DURATION: o << " s" << *++w; break;
        case SPRITE_FRAMES: o << " p"; break;
        case SPRITE_END_LIST: o << " ;"; break;
        case SPRITE_LABEL: o << " " << char('a' + (*++w & 0xFF)); break;
        case SPRITE_SOUND: {
          const uint16_t slot = *++w;
          const char* name = slot < d.soundCount && d.sounds[slot] ? d.sounds[slot]->name : nullptr;
          o << " (" << (name ? name : "?") << ")";
          break;
        }
        case SPRITE_MOVE:
          if (d.extendedMoves) {
            float v[3];
            // Three floats span six 16-bit words; memcpy avoids reading them through a pointer
            // that may not be aligned for float. Adding 6 stops on the last operand, and the
            // loop's ++w moves past it.
            std::memcpy(v, w + 1, sizeof v);
            o << " m" << v[0] << "," << v[1] << "," << v[2];
            w += 6;
          } else {
            o << " m" << int16_t(w[1]) << "," << int16_t(w[2]);
            w += 2;
          }
          break;
        default: o << " " << *w; break;
      }
    }
  });
  return o.str();
}
