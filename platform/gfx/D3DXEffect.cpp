// Effects in our own text format (EffectFile.h): parsing, parameters, passes.
#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/gfx/EffectFile.h"
#include "platform/gfx/GfxInternal.h"

namespace gfx {

namespace {

// Reads an effect written as text and runs it on the device. D3DXCreateEffect turns away binary
// data, lets Parser fill the parameter and technique lists of a new EffectImpl, then has the
// backend compile the passes' shader text. Drawing goes through Begin, BeginPass, EndPass and End:
// states are saved, set for the pass and put back, and in between the device holds a pointer to
// the effect's own parameter list. Setters write into that list and raise the device's serial.
// Neither list may change size afterwards, because handles and the device point into them.
struct SamplerSetting {
  DWORD sampler, type, value;
};

// The states stay in file order, and BeginPass applies them in that order, so a state named twice
// ends with its later value. A program of 0 means that the pass has no shader of its own or is not
// compiled yet.
struct Pass {
  std::string name;
  std::vector<std::pair<DWORD, DWORD>> states;
  std::vector<SamplerSetting> samplers;
  std::string vertex, fragment;
  unsigned program = 0;
};
struct Technique {
  std::string name;
  std::vector<Pass> passes;
};

// The order matters: EnumValue uses the kind as an index into its table of name lists. A new kind
// needs its entry there at the same position.
enum class ValueKind { Bool, Number, Blend, Cmp, Cull, BlendOp, Fill, Filter, Address };
struct StateName {
  const char* name;
  DWORD id;
  ValueKind kind;
};
// The names are matched exactly, upper and lower case included, while the values on the right of
// '=' are matched in any case.
const StateName kStates[] = {
    {"AlphaBlendEnable", D3DRS_ALPHABLENDENABLE, ValueKind::Bool},
    {"SrcBlend", D3DRS_SRCBLEND, ValueKind::Blend},
    {"DestBlend", D3DRS_DESTBLEND, ValueKind::Blend},
    {"BlendOp", D3DRS_BLENDOP, ValueKind::BlendOp},
    {"SeparateAlphaBlendEnable", D3DRS_SEPARATEALPHABLENDENABLE, ValueKind::Bool},
    {"SrcBlendAlpha", D3DRS_SRCBLENDALPHA, ValueKind::Blend},
    {"DestBlendAlpha", D3DRS_DESTBLENDALPHA, ValueKind::Blend},
    {"AlphaTestEnable", D3DRS_ALPHATESTENABLE, ValueKind::Bool},
    {"AlphaRef", D3DRS_ALPHAREF, ValueKind::Number},
    {"AlphaFunc", D3DRS_ALPHAFUNC, ValueKind::Cmp},
    {"ZEnable", D3DRS_ZENABLE, ValueKind::Bool},
    {"ZWriteEnable", D3DRS_ZWRITEENABLE, ValueKind::Bool},
    {"ZFunc", D3DRS_ZFUNC, ValueKind::Cmp},
    {"CullMode", D3DRS_CULLMODE, ValueKind::Cull},
    {"FillMode", D3DRS_FILLMODE, ValueKind::Fill},
    {"FogEnable", D3DRS_FOGENABLE, ValueKind::Bool},
    {"Lighting", D3DRS_LIGHTING, ValueKind::Bool},
    {"ColorWriteEnable", D3DRS_COLORWRITEENABLE, ValueKind::Number},
    {"StencilEnable", D3DRS_STENCILENABLE, ValueKind::Bool},
    {"TextureFactor", D3DRS_TEXTUREFACTOR, ValueKind::Number},
};

// Tries TRUE and FALSE first, for any kind, then the names of the kind, then a plain number. So
// CullMode accepts "cw" (2) as well as "2". When nothing fits it returns false and leaves *out
// unset.
bool EnumValue(ValueKind k, const std::string& v, DWORD* out) {
  static const std::map<std::string, DWORD> blend = {
      {"ZERO", 1},       {"ONE", 2},           {"SRCCOLOR", 3},    {"INVSRCCOLOR", 4},  {"SRCALPHA", 5},
      {"INVSRCALPHA", 6}, {"DESTALPHA", 7},     {"INVDESTALPHA", 8}, {"DESTCOLOR", 9},    {"INVDESTCOLOR", 10},
      {"SRCALPHASAT", 11}, {"BLENDFACTOR", 14}, {"INVBLENDFACTOR", 15}};
  static const std::map<std::string, DWORD> cmp = {{"NEVER", 1},   {"LESS", 2},     {"EQUAL", 3},
                                                   {"LESSEQUAL", 4}, {"GREATER", 5}, {"NOTEQUAL", 6},
                                                   {"GREATEREQUAL", 7}, {"ALWAYS", 8}};
  static const std::map<std::string, DWORD> cull = {{"NONE", 1}, {"CW", 2}, {"CCW", 3}};
  static const std::map<std::string, DWORD> op = {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}};
  static const std::map<std::string, DWORD> fill = {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}};
  static const std::map<std::string, DWORD> filter = {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}};
  static const std::map<std::string, DWORD> address = {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}};
  std::string u = v;
  for (char& c : u) c = (char)std::toupper((unsigned char)c);
  if (u == "TRUE") return *out = 1, true;
  if (u == "FALSE") return *out = 0, true;
  // The names of each kind, in the order of ValueKind (Bool and Number have none).
  static const std::map<std::string, DWORD>* const names[] = {nullptr, nullptr, &blend, &cmp,   &cull,
                                                               &op,     &fill,   &filter, &address};
  // Catches a kind added at the end of the enum without a name list. It compares the counts alone,
  // so two lists in the wrong order would still compile.
  static_assert(sizeof names / sizeof names[0] == (size_t)ValueKind::Address + 1);
  if (const std::map<std::string, DWORD>* t = names[(size_t)k]) {
    auto it = t->find(u);
    if (it != t->end()) return *out = it->second, true;
  }
  char* end = nullptr;
  // Base 0 lets the prefix choose the base: "0x80" gives 128, "128" gives 128 and "010" is octal,
  // 8. The whole word must be used up, so "12abc" is refused.
  unsigned long n = strtoul(v.c_str(), &end, 0);
  if (end && *end == 0 && !v.empty()) return *out = (DWORD)n, true;
  return false;
}

constexpr long kMaxArrayElements = 256;

// A small tokenizer with line numbers; the GLSL blocks are taken as raw text.
class Parser {
 public:
  // Copies the text by its size, so the caller's data needs no terminating zero and may go away
  // after this.
  Parser(const char* text, size_t size, std::string file) : s(text, size), name(std::move(file)) {}

  // Reads declarations until the text ends. A word that is neither "technique" nor "glsl" is taken
  // as a parameter's type. On failure the message is in error and the two lists may be partly
  // filled, so the caller has to throw them away.
  bool Run(std::vector<EffectParam>& params, std::vector<Technique>& techniques) {
    while (true) {
      std::string t = Next();
      if (t.empty()) break;
      if (t == "technique") {
        Technique tech;
        tech.name = Next();
        if (!Ident(tech.name) || !Expect("{")) return Fail("technique needs a name and '{'");
        while (true) {
          // At the end of the text this is an empty string, which fails the 'pass' test below, so
          // an unclosed technique cannot loop for ever.
          std::string p = Next();
          if (p == "}") break;
          if (p != "pass") return Fail("expected 'pass' or '}' in technique");
          Pass pass;
          pass.name = Next();
          if (!Ident(pass.name) || !Expect("{")) return Fail("pass needs a name and '{'");
          if (!ParsePass(pass)) return false;
          tech.passes.push_back(std::move(pass));
        }
        // Drawing with it would draw nothing, without a word.
        if (tech.passes.empty()) return Fail("technique '" + tech.name + "' has no pass");
        techniques.push_back(std::move(tech));
      } else if (t == "glsl") {
        std::string blockName = Next();
        if (!Ident(blockName)) return Fail("a glsl block needs a name");
        // Tested before the next line, because blocks[blockName] creates the entry it looks up.
        if (blocks.count(blockName)) return Fail("glsl block '" + blockName + "' declared twice");
        if (!ReadBlock(&blocks[blockName])) return false;
        // The ';' is optional here, so it is looked at in place; Next() would swallow the first
        // word of the following declaration when there is none.
        Skip();
        if (pos < s.size() && s[pos] == ';') ++pos;  // as after a pass's block
      } else if (!ParseParameter(t, params)) {
        return false;
      }
    }
    if (techniques.empty()) return Fail("no technique");
    return true;
  }

  std::string error;

 private:
  // Returns false so that a caller can write "return Fail(...)". The line is the one the tokenizer
  // has reached, which may lie after the start of the faulty declaration. A message reads like
  // "effect(12): error: no technique".
  bool Fail(const std::string& what) {
    char buf[64];
    snprintf(buf, sizeof buf, "(%d): error: ", line);
    error += name + buf + what + "\n";
    return false;
  }
  // The first character is enough to look at: Next() ends a word at anything but letters, digits,
  // '_' and '.', so the rest of a word that starts with a letter is already limited to these.
  static bool Ident(const std::string& t) {
    return !t.empty() && (std::isalpha((unsigned char)t[0]) || t[0] == '_');
  }
  // Moves over white space and both kinds of comment, keeping the line count right for error
  // messages. A "//" comment stops before its newline, which the next turn of the loop then
  // counts.
  void Skip() {
    while (pos < s.size()) {
      char c = s[pos];
      if (c == '\n') ++line;
      if (std::isspace((unsigned char)c)) {
        ++pos;
      } else if (s.compare(pos, 2, "//") == 0) {
        while (pos < s.size() && s[pos] != '\n') ++pos;
      } else if (s.compare(pos, 2, "/*") == 0) {
        size_t e = s.find("*/", pos + 2);
        size_t stop = e == std::string::npos ? s.size() : e + 2;
        line += (int)std::count(s.begin() + (long)pos, s.begin() + (long)stop, '\n');
        pos = stop;
      } else {
        break;
      }
    }
  }
  // Returns a word, a number or a single other character, and an empty string only at the end of
  // the text. A '.' belongs to the word, so "Sampler0.MinFilter" is one token. A sign at the start
  // belongs to what follows: "-2" is one token, and so would "+Name" be.
  std::string Next() {
    Skip();
    if (pos >= s.size()) return "";
    char c = s[pos];
    size_t b = pos;
    if (std::isalnum((unsigned char)c) || c == '_' || c == '.' || c == '-' || c == '+') {
      ++pos;
      // A number's exponent may have a sign (1e-5).
      const bool number = !std::isalpha((unsigned char)c) && c != '_';
      while (pos < s.size() &&
             (std::isalnum((unsigned char)s[pos]) || s[pos] == '_' || s[pos] == '.' ||
              (number && (s[pos] == '-' || s[pos] == '+') && (s[pos - 1] == 'e' || s[pos - 1] == 'E'))))
        ++pos;
      return s.substr(b, pos - b);
    }
    ++pos;
    return std::string(1, c);
  }
  // Takes the token whether it matches or not, so a mismatch cannot be followed by another attempt
  // at the same place.
  bool Expect(const char* t) { return Next() == t; }
  // The text of a "{ ... }" block of GLSL, braces balanced.
  bool ReadBlock(std::string* out) {
    Skip();
    if (pos >= s.size() || s[pos] != '{') return Fail("expected '{' after glsl");
    int depth = 0;
    size_t b = pos + 1;
    // Starts on the opening brace itself, which raises the depth to 1. For "{ a { b } c }" the
    // depth goes 1, 2, 1, 0, and the text kept is " a { b } c ", without the outer braces. The
    // loop stops on the closing brace, so the step past it comes afterwards.
    for (; pos < s.size(); ++pos) {
      if (s[pos] == '\n') ++line;
      if (s[pos] == '{') ++depth;
      if (s[pos] == '}' && --depth == 0) break;
    }
    if (pos >= s.size()) return Fail("unterminated glsl block");
    *out = s.substr(b, pos - b);
    ++pos;
    return true;
  }

  // The type word has been read by Run; this reads the rest up to ';'. The parameter joins the
  // list only once it is complete.
  bool ParseParameter(const std::string& type, std::vector<EffectParam>& params) {
    EffectParam p;
    UINT floats = 0;
    if (type == "float") floats = 1;
    else if (type == "float2") floats = 2;
    else if (type == "float3") floats = 3;
    else if (type == "float4") floats = 4;
    else if (type == "float4x4" || type == "matrix") p.type = EffectParam::Matrix;
    else if (type == "texture") p.type = EffectParam::Texture;
    else if (type == "bool") p.type = EffectParam::Bool;
    else if (type == "int") p.type = EffectParam::Int;
    else return Fail("unknown declaration '" + type + "'");
    if (floats) p.count = floats;
    // A matrix without an initial value is the identity: steps of 5 hit elements 0, 5, 10 and 15,
    // the diagonal of a 4 by 4 array.
    if (p.type == EffectParam::Matrix)
      for (int i = 0; i < 4; ++i) p.f[i * 5] = 1.0f;
    p.name = Next();
    if (!Ident(p.name)) return Fail("parameter needs a name");
    // Lookups by name return the first match, so a second parameter of the same name could not be
    // reached by it.
    for (const EffectParam& q : params)
      if (q.name == p.name) return Fail("parameter '" + p.name + "' declared twice");
    std::string t = Next();
    if (t == "[") {
      // Arrays of floats only, set as a whole with SetValue (records such as lights).
      std::string n = Next();
      char* end = nullptr;
      long elements = strtol(n.c_str(), &end, 10);
      // The empty string needs its own test, because strtol stops at its terminating zero just as
      // after a good number. A count too large for a long comes back as LONG_MAX and is refused by
      // the limit below.
      if (!floats || n.empty() || *end || elements < 1 || !Expect("]"))
        return Fail("bad array size for '" + p.name + "'");
      // A shader of the original API held at most 256 constant registers, one per element.
      if (elements > kMaxArrayElements)
        return Fail("array '" + p.name + "' has " + n + " elements; at most " +
                    std::to_string(kMaxArrayElements));
      p.elements = (UINT)elements;
      // The elements lie one after another without padding and start at zero: float3 x[4] holds 12
      // floats, and its third element begins at float 6.
      p.array.assign((size_t)elements * floats, 0.0f);
      t = Next();
      if (t == "=") return Fail("an array has no initial value");
    }
    if (t == "=") {
      if (p.type == EffectParam::Texture) return Fail("a texture has no initial value");
      std::vector<std::string> values;
      std::string v = Next();
      if (v == "{") {
        while (true) {
          std::string x = Next();
          if (x == "}") break;
          // Commas are skipped wherever they stand, so they separate values for the reader but are
          // not required.
          if (x == ",") continue;
          if (x.empty()) return Fail("unterminated value list");
          values.push_back(x);
        }
      } else {
        values.push_back(v);
      }
      // The number of values must match exactly. A float3 needs three, and a single value is not
      // spread over the components.
      size_t want = p.type == EffectParam::Matrix ? 16 : p.type == EffectParam::Float ? p.count : 1;
      if (values.size() != want) return Fail("parameter '" + p.name + "' needs " + std::to_string(want) + " values");
      for (size_t i = 0; i < values.size(); ++i) {
        const std::string& x = values[i];
        char* end = nullptr;
        if (p.type == EffectParam::Bool) {
          if (x != "true" && x != "false" && x != "TRUE" && x != "FALSE") return Fail("bad bool value '" + x + "'");
          p.i = (x == "true" || x == "TRUE") ? 1 : 0;
          continue;
        }
        double d = strtod(x.c_str(), &end);
        if (!end || *end) return Fail("bad number '" + x + "'");
        // The conversion below cuts toward zero, so the limits lie one beyond those of int:
        // 2147483647.5 passes and becomes 2147483647, while 2147483648 is refused. The test is
        // written so that not-a-number fails it too.
        if (p.type == EffectParam::Int) {
          // Out of range (or not a number) has no int value; the conversion would be undefined.
          if (!(d > double(INT_MIN) - 1.0 && d < double(INT_MAX) + 1.0))
            return Fail("int value '" + x + "' out of range");
          p.i = (int)d;
        } else {
          // Beyond a float's range (or infinite, or not a number) there is no float value.
          if (!(d >= -FLT_MAX && d <= FLT_MAX)) return Fail("float value '" + x + "' out of range");
          p.f[i] = (float)d;
        }
      }
      t = Next();
    }
    if (t != ";") return Fail("expected ';' after parameter '" + p.name + "'");
    params.push_back(p);
    return true;
  }

  // Starts after the pass's '{' and takes the closing '}' as well. Each entry has the form key =
  // value; where the key decides how the value is read.
  bool ParsePass(Pass& pass) {
    while (true) {
      std::string key = Next();
      if (key == "}") return true;
      if (key.empty()) return Fail("unterminated pass");
      if (!Expect("=")) return Fail("expected '=' after '" + key + "'");
      if (key == "PixelShader" || key == "VertexShader") {
        std::string& code = key == "PixelShader" ? pass.fragment : pass.vertex;
        // A second PixelShader or VertexShader entry in the same pass replaces the first instead
        // of adding to it.
        code.clear();
        // Pieces joined by '+': glsl blocks and the names of blocks declared before
        // ("glsl Name { ... }"), so that passes can share code.
        while (true) {
          std::string v = Next(), piece;
          if (v == "glsl") {
            if (!ReadBlock(&piece)) return false;
          } else {
            auto named = blocks.find(v);
            if (named == blocks.end()) return Fail(key + " must be a glsl block or the name of one");
            piece = named->second;
          }
          // The newline keeps a piece that ends in a "//" comment or a preprocessor line from
          // running into the next one. It also makes the code non-empty for an empty block, so
          // such a pass still goes to the compiler.
          code += piece + "\n";
          Skip();
          // The '+' is looked at by hand, because Next() would join it to a name that follows
          // directly, as in "A +B".
          if (pos >= s.size() || s[pos] != '+') break;
          ++pos;
        }
      } else if (key.rfind("Sampler", 0) == 0 && key.find('.') != std::string::npos) {
        // SamplerN.State = value: a sampler state of stage N while the pass draws.
        static const StateName samplerStates[] = {{"AddressU", D3DSAMP_ADDRESSU, ValueKind::Address},
                                                  {"AddressV", D3DSAMP_ADDRESSV, ValueKind::Address},
                                                  {"MagFilter", D3DSAMP_MAGFILTER, ValueKind::Filter},
                                                  {"MinFilter", D3DSAMP_MINFILTER, ValueKind::Filter},
                                                  {"MipFilter", D3DSAMP_MIPFILTER, ValueKind::Filter}};
        size_t dot = key.find('.');
        // "Sampler" has 7 letters. In "Sampler3.MinFilter" the dot is at 8, so the index is the
        // one character "3" and the state is "MinFilter". "Sampler." and "Sampler12." fail the
        // length test below.
        std::string index = key.substr(7, dot - 7), state = key.substr(dot + 1);
        if (index.size() != 1 || index[0] < '0' || index[0] > '7') return Fail("bad sampler in '" + key + "'");
        const StateName* st = nullptr;
        for (const StateName& n : samplerStates)
          if (state == n.name) st = &n;
        if (!st) return Fail("unknown sampler state '" + state + "'");
        std::string v = Next();
        DWORD value;
        if (!EnumValue(st->kind, v, &value)) return Fail("bad value '" + v + "' for " + key);
        pass.samplers.push_back({(DWORD)(index[0] - '0'), st->id, value});
      } else {
        const StateName* st = nullptr;
        for (const StateName& n : kStates)
          if (key == n.name) st = &n;
        if (!st) return Fail("unknown render state '" + key + "'");
        std::string v = Next();
        DWORD value;
        if (!EnumValue(st->kind, v, &value)) return Fail("bad value '" + v + "' for " + key);
        pass.states.emplace_back(st->id, value);
      }
      if (!Expect(";")) return Fail("expected ';' after '" + key + "'");
    }
  }

  std::string s;
  std::string name;
  std::map<std::string, std::string> blocks;
  size_t pos = 0;
  int line = 1;
};

class EffectImpl : public ID3DXEffect {
 public:
  EffectImpl(DeviceImpl* d) : dev(d) { dev->AddRef(); }
  // The order matters. An open pass is ended first, so that the device lets go of params; held
  // draws are flushed before their programs and textures are given up; the device reference goes
  // last, since the steps before it still use the device.
  ~EffectImpl() override {
    if (active) EndPass();
    // Held draws may still use the programs and textures.
    dev->frames.Flush();
    for (auto& t : techniques)
      for (auto& p : t.passes)
        if (p.program) dev->Backend()->DeleteEffectProgram(p.program);
    for (auto& p : params)
      if (p.texture) p.texture->Release();
    dev->Release();
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    ULONG n = --refs;
    if (n == 0) delete this;
    return n;
  }
  HRESULT GetDesc(D3DXEFFECT_DESC* d) override {
    if (!d) return D3DERR_INVALIDCALL;
    d->Creator = "velmor effect compiler";
    d->Parameters = (UINT)params.size();
    d->Techniques = (UINT)techniques.size();
    UINT f = 0;
    for (auto& t : techniques)
      for (auto& p : t.passes) f += p.program != 0;
    d->Functions = f;
    return S_OK;
  }
  // A handle is the address of the name's characters inside the effect. It stays good as long as
  // the effect lives and its lists are not changed.
  D3DXHANDLE GetTechniqueByName(const char* n) override {
    int i = FindTechnique(n);
    return i < 0 ? nullptr : techniques[(size_t)i].name.c_str();
  }
  D3DXHANDLE GetTechnique(UINT i) override { return i < techniques.size() ? techniques[i].name.c_str() : nullptr; }
  D3DXHANDLE GetParameterByName(D3DXHANDLE, const char* n) override {
    EffectParam* p = FindParam(n);
    return p ? p->name.c_str() : nullptr;
  }
  HRESULT SetTechnique(D3DXHANDLE h) override {
    int i = FindTechnique(h);
    if (i < 0) return D3DERR_INVALIDCALL;
    technique = (size_t)i;
    return S_OK;
  }
  // The index is valid without a test: it starts at 0, SetTechnique stores only indices it has
  // found, and Parser refuses a text without a technique.
  D3DXHANDLE GetCurrentTechnique() override { return techniques[technique].name.c_str(); }
  // Reads the present value of the states that the technique's passes will set, before any pass
  // has changed them. A state used by two passes is saved twice with the same value. With
  // D3DXFX_DONOTSAVESTATE the lists stay empty and End has nothing to put back.
  HRESULT Begin(UINT* passes, DWORD flags) override {
    if (begun) return D3DERR_INVALIDCALL;
    begun = true;
    saveState = !(flags & D3DXFX_DONOTSAVESTATE);
    saved.clear();
    savedSamplers.clear();
    if (saveState)
      for (auto& p : techniques[technique].passes) {
        for (auto& st : p.states) {
          DWORD v = 0;
          dev->GetRenderState(st.first, &v);
          saved.emplace_back(st.first, v);
        }
        for (auto& ss : p.samplers) {
          DWORD v = 0;
          dev->GetSamplerState(ss.sampler, ss.type, &v);
          savedSamplers.push_back({ss.sampler, ss.type, v});
        }
      }
    if (passes) *passes = (UINT)techniques[technique].passes.size();
    dev->Record("Effect::Begin %s", techniques[technique].name.c_str());
    return S_OK;
  }
  // Needs Begin first and no other pass open. The device gets the address of params, not a copy,
  // so values set during the pass are seen through it.
  HRESULT BeginPass(UINT i) override {
    if (!begun || active || i >= techniques[technique].passes.size()) return D3DERR_INVALIDCALL;
    Pass& p = techniques[technique].passes[i];
    for (auto& st : p.states) dev->SetRenderState(st.first, st.second);
    for (auto& ss : p.samplers) dev->SetSamplerState(ss.sampler, ss.type, ss.value);
    dev->effectProgram = p.program;
    dev->effectParams = &params;
    ++dev->effectParamSerial;
    active = true;
    dev->Record("Effect::BeginPass %u", i);
    return S_OK;
  }
  // Setters have already written their values into params, so raising the serial is all there is
  // to do.
  HRESULT CommitChanges() override {
    ++dev->effectParamSerial;
    return S_OK;
  }
  HRESULT EndPass() override {
    if (!active) return D3DERR_INVALIDCALL;
    // If another effect has started a pass since, the device points to that effect's parameters,
    // and these must stay.
    if (dev->effectParams == &params) {
      dev->effectProgram = 0;
      dev->effectParams = nullptr;
    }
    active = false;
    return S_OK;
  }
  // Ends a pass left open, then writes back what Begin saved.
  HRESULT End() override {
    if (!begun) return D3DERR_INVALIDCALL;
    if (active) EndPass();
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) dev->SetRenderState(it->first, it->second);
    for (auto it = savedSamplers.rbegin(); it != savedSamplers.rend(); ++it)
      dev->SetSamplerState(it->sampler, it->type, it->value);
    saved.clear();
    savedSamplers.clear();
    begun = false;
    dev->Record("Effect::End");
    return S_OK;
  }
  HRESULT OnLostDevice() override { return S_OK; }
  HRESULT OnResetDevice() override { return S_OK; }
  // Copies at most the parameter's own size; shorter data changes the front part and leaves the
  // rest. For a float3, 64 bytes given means 12 copied. Bool and int need a full 4 bytes, and
  // textures go through SetTexture because they are reference counted.
  HRESULT SetValue(D3DXHANDLE h, const void* data, UINT bytes) override {
    EffectParam* p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    switch (p->type) {
      case EffectParam::Float:
      case EffectParam::Matrix: {
        if (p->elements) {
          std::memcpy(p->array.data(), data, std::min<size_t>(bytes, p->array.size() * 4));
          break;
        }
        UINT n = p->type == EffectParam::Matrix ? 16 : p->count;
        std::memcpy(p->f, data, std::min<UINT>(bytes, n * 4));
        break;
      }
      case EffectParam::Bool:
      case EffectParam::Int:
        if (bytes < 4) return D3DERR_INVALIDCALL;
        std::memcpy(&p->i, data, 4);
        break;
      case EffectParam::Texture:
        return D3DERR_INVALIDCALL;
    }
    Changed();
    return S_OK;
  }
  HRESULT GetValue(D3DXHANDLE h, void* data, UINT bytes) override {
    EffectParam* p = FindParam(h);
    if (!p || !data) return D3DERR_INVALIDCALL;
    if (p->type == EffectParam::Bool || p->type == EffectParam::Int) std::memcpy(data, &p->i, std::min<UINT>(bytes, 4));
    else if (p->elements) std::memcpy(data, p->array.data(), std::min<size_t>(bytes, p->array.size() * 4));
    else std::memcpy(data, p->f, std::min<UINT>(bytes, p->type == EffectParam::Matrix ? 64 : p->count * 4));
    return S_OK;
  }
  HRESULT SetBool(D3DXHANDLE h, BOOL v) override { return SetScalarInt(h, v ? 1 : 0, EffectParam::Bool); }
  HRESULT SetInt(D3DXHANDLE h, int v) override { return SetScalarInt(h, v, EffectParam::Int); }
  // Sets the first component; the others of a float2 to float4 keep their values.
  HRESULT SetFloat(D3DXHANDLE h, float v) override {
    EffectParam* p = FindParam(h);
    if (!p || p->type != EffectParam::Float || p->elements) return D3DERR_INVALIDCALL;
    p->f[0] = v;
    Changed();
    return S_OK;
  }
  HRESULT GetFloat(D3DXHANDLE h, float* v) override {
    EffectParam* p = FindParam(h);
    if (!p || !v || p->type != EffectParam::Float || p->elements) return D3DERR_INVALIDCALL;
    *v = p->f[0];
    return S_OK;
  }
  HRESULT SetVector(D3DXHANDLE h, const D3DXVECTOR4* v) override {
    EffectParam* p = FindParam(h);
    if (!p || !v || p->type != EffectParam::Float || p->elements) return D3DERR_INVALIDCALL;
    float f[4] = {v->x, v->y, v->z, v->w};
    // Takes as many components as the parameter has: a float2 gets x and y, and z and w are
    // ignored.
    std::memcpy(p->f, f, p->count * 4);
    Changed();
    return S_OK;
  }
  HRESULT SetMatrix(D3DXHANDLE h, const D3DXMATRIX* m) override {
    EffectParam* p = FindParam(h);
    if (!p || !m || p->type != EffectParam::Matrix) return D3DERR_INVALIDCALL;
    std::memcpy(p->f, m->m, 64);
    Changed();
    return S_OK;
  }
  HRESULT SetTexture(D3DXHANDLE h, IDirect3DBaseTexture9* t) override {
    EffectParam* p = FindParam(h);
    if (!p || p->type != EffectParam::Texture) return D3DERR_INVALIDCALL;
    auto* ti = static_cast<TextureImpl*>(t);
    // The new texture is held before the old one is released, so setting the same texture again
    // cannot destroy it in between. A null texture clears the parameter.
    if (ti) ti->AddRef();
    if (p->texture) p->texture->Release();
    p->texture = ti;
    Changed();
    return S_OK;
  }

  DeviceImpl* dev;
  std::vector<EffectParam> params;
  std::vector<Technique> techniques;

 private:
  void Changed() { ++dev->effectParamSerial; }
  HRESULT SetScalarInt(D3DXHANDLE h, int v, EffectParam::Type type) {
    EffectParam* p = FindParam(h);
    if (!p || p->type != type) return D3DERR_INVALIDCALL;
    p->i = v;
    Changed();
    return S_OK;
  }
  int FindTechnique(D3DXHANDLE h) {
    if (!h) return -1;
    for (size_t i = 0; i < techniques.size(); ++i)
      if (techniques[i].name.c_str() == h) return (int)i;
    for (size_t i = 0; i < techniques.size(); ++i)
      if (techniques[i].name == h) return (int)i;
    return -1;
  }
  // Looks for the exact address first, which is what GetParameterByName hands out, and then
  // compares the text, so callers may pass a plain name as well as a handle. FindTechnique works
  // the same way.
  EffectParam* FindParam(D3DXHANDLE h) {
    if (!h) return nullptr;
    for (auto& p : params)
      if (p.name.c_str() == h) return &p;
    for (auto& p : params)
      if (p.name == h) return &p;
    return nullptr;
  }

  ULONG refs = 1;
  size_t technique = 0;
  bool begun = false, active = false, saveState = true;
  std::vector<std::pair<DWORD, DWORD>> saved;
  std::vector<SamplerSetting> savedSamplers;
};

}  // namespace

}  // namespace gfx

using namespace gfx;

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT size, const void*, const void*, DWORD,
                         ID3DXEffectPool*, ID3DXEffect** effect, ID3DXBuffer** errors) {
  if (errors) *errors = nullptr;
  if (!device || !data || !effect) return D3DERR_INVALIDCALL;
  *effect = nullptr;
  const uint8_t* b = static_cast<const uint8_t*>(data);
  auto fail = [&](const std::string& text) {
    if (errors) {
      // The error text with its terminating zero.
      auto* buffer = new gfx::MemoryBuffer(text.size() + 1);
      std::memcpy(buffer->GetBufferPointer(), text.c_str(), text.size() + 1);
      *errors = buffer;
    }
    return D3DXERR_INVALIDDATA;
  };
  // Compiled binaries (version tokens 0xFEFF09xx and the like) and other non-text data.
  if (size >= 4 && b[3] == 0xFE && b[2] == 0xFF)
    return fail("effect: compiled effect binaries cannot be read; the effect must be in the text format\n");
  // The parser works on text, where a zero byte has no place; this also turns away UTF-16 files,
  // whose plain letters contain one.
  for (UINT i = 0; i < size; ++i)
    if (b[i] == 0) return fail("effect: not a text file\n");
  auto* impl = new gfx::EffectImpl(static_cast<DeviceImpl*>(device));
  Parser parser(static_cast<const char*>(data), size, "effect");
  if (!parser.Run(impl->params, impl->techniques)) {
    // The single reference is the one from construction, so this deletes the effect. The message
    // is still there, as the parser is a separate object.
    impl->Release();
    return fail(parser.error);
  }
  std::string log;
  for (auto& t : impl->techniques)
    for (auto& p : t.passes) {
      // Such a pass sets states alone and keeps program 0.
      if (p.fragment.empty() && p.vertex.empty()) continue;
      std::string one;
      p.program = impl->dev->Backend()->CompileEffectProgram(p.vertex, p.fragment, &one);
      // The loop goes on after a failure, so that one attempt reports the errors of all passes
      // together.
      if (!p.program) log += "effect: technique " + t.name + ", pass " + p.name + ": " + one;
    }
  if (!log.empty()) {
    // Also deletes the programs of the passes that did compile, through the destructor.
    impl->Release();
    return fail(log);
  }
  *effect = impl;
  return S_OK;
}
