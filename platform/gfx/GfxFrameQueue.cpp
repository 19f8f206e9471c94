// A frame's drawing held until Present, so that a frame repeating the last one drawn costs
// no drawing and no copy to the window. A visual novel shows one page for minutes; every
// frame of it would otherwise be drawn again at the full frame rate.
//
// Each held operation keeps the state it was asked with (an index into the frame's distinct
// states: each is kept once, however often the frame returns to it), a copy of its vertices
// and indices, and the keys of the contents it reads. Two frames are the same when all of
// that compares equal byte for byte.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <unordered_map>

#include "platform/gfx/GfxInternal.h"

namespace gfx {

static uint64_t g_contentSerial = 0;
uint64_t NextContentSerial() { return ++g_contentSerial; }
// Frame numbers are process-wide, so a resource's mark never matches another device's frame.
static uint64_t g_frameNumber = 0;

struct FrameQueue::Op {
  enum Kind : uint32_t { kDraw, kClear };
  Kind kind;
  uint32_t state;  // in Record::states
  uint32_t lightCount;
  uint32_t type, primitiveCount, vertexCount, offset, stride, fvf, indexFormat, indexCount;
  int32_t baseVertex;
  uint32_t firstVertex;  // indexed buffer draws: the first vertex copied for comparison
  uint32_t count, flags, color, stencil;
  float z;
  uint32_t effectProgram;   // 0: the generated program
  uint32_t effectIndex;     // in Record::effects
  const void* effectOwner;  // the effect's parameter list
  VertexBufferImpl* buffer;
  const void* bufferIndices;  // indexed buffer draws: the index buffer's bytes
  // Places in Record::arena.
  uint64_t lightsAt, verticesAt, verticesLen, indicesAt, indicesLen, rectsAt, effectAt, effectLen;
  // Keys of what the operation reads: the texture of each stage, then the target.
  uint64_t inputs[D3D_MAX_STAGES + 1];
  // The generations of the target and the depth surface it writes (see Contents).
  uint64_t targetGeneration, depthGeneration;
};

// A state's hash, for finding it among the frame's states; four lanes, so the multiplies
// overlap.
static uint64_t HashState(const DrawState& st) {
  static_assert(sizeof(DrawState) % 8 == 0, "hashed in words");
  const auto* p = reinterpret_cast<const unsigned char*>(&st);
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                   0x082EFA98EC4E6C89ull};
  size_t at = 0;
  for (; at + 32 <= sizeof st; at += 32)
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, p + at + 8 * k, 8);
      h[k] = (h[k] ^ w) * kMul;
      h[k] ^= h[k] >> 31;
    }
  for (int k = 0; at < sizeof st; at += 8, ++k) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    h[k] = (h[k] ^ w) * kMul;
    h[k] ^= h[k] >> 31;
  }
  uint64_t r = h[0];
  for (int k = 1; k < 4; ++k) r = (r ^ h[k]) * kMul ^ (r >> 29);
  return r;
}

struct FrameQueue::Record {
  std::vector<Op> ops;
  // Each distinct state once, in the order the frame first used it: two frames that use the
  // same states in the same order give their operations the same indices.
  std::vector<DrawState> states;
  std::vector<uint64_t> stateHashes;  // of each of states
  std::vector<uint32_t> stateNext;    // of each of states: the state that last followed it
  std::vector<uint32_t> slots;        // open addressing by hash: an index in states + 1, 0 free
  uint32_t lastState = ~0u;           // the state of the last operation
  std::vector<uint8_t> arena;  // every part starts at a multiple of 8; the gaps are zero
  // Each distinct light table once, as states are: draws under the same lights name the same
  // place, so running them does not count as a change of lights. By hash: places in arena.
  // The last block is taken again without a look while the device's lights have not changed.
  std::unordered_multimap<uint64_t, uint64_t> lightBlocks;
  uint64_t lastLightsAt = ~uint64_t{0}, lastLightsSerial = 0;
  size_t lastLightsLen = 0;
  uint64_t Lights(const std::vector<DeviceImpl::LightSlot>& lights, uint64_t serial) {
    const size_t n = lights.size() * sizeof(DeviceImpl::LightSlot);
    if (serial == lastLightsSerial && n == lastLightsLen && lastLightsAt != ~uint64_t{0}) return lastLightsAt;
    lastLightsSerial = serial;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lights.data());
    auto same = [&](uint64_t at) { return std::memcmp(arena.data() + at, bytes, n) == 0; };
    if (n == lastLightsLen && lastLightsAt != ~uint64_t{0} && same(lastLightsAt)) return lastLightsAt;
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    hash ^= n;
    uint64_t at = ~uint64_t{0};
    for (auto [it, end] = lightBlocks.equal_range(hash); it != end && at == ~uint64_t{0}; ++it)
      if (same(it->second)) at = it->second;
    if (at == ~uint64_t{0}) lightBlocks.emplace(hash, at = Put(bytes, n));
    lastLightsAt = at;
    lastLightsLen = n;
    return at;
  }
  // The effect parameters of each effect draw, as they were when it was asked for (the
  // comparison sees them in the arena); the lists keep their memory from frame to frame.
  std::vector<std::vector<EffectParam>> effects;
  size_t effectCount = 0;
  uint64_t Put(const void* bytes, size_t n) {
    const uint64_t at = (arena.size() + 7) & ~uint64_t{7};
    arena.resize(at + n, 0);
    if (n) std::memcpy(arena.data() + at, bytes, n);
    return at;
  }
  // The index of the state equal to `live`, kept now if the frame has none equal yet.
  uint32_t Intern(const DrawState& live) {
    // Most operations repeat the state of the one before, or go on as they went the last
    // time the frame left that state (a frame alternating textures).
    if (lastState < states.size()) {
      if (SameState(states[lastState], live)) return lastState;
      const uint32_t next = stateNext[lastState];
      if (next < states.size() && SameState(states[next], live)) return Follow(next);
    }
    const uint64_t hash = HashState(live);
    if (slots.size() < 2 * (states.size() + 1)) {
      slots.assign(std::max<size_t>(64, slots.size() * 2), 0);
      for (size_t i = 0; i < states.size(); ++i) slots[FreeSlot(stateHashes[i])] = (uint32_t)i + 1;
    }
    const size_t mask = slots.size() - 1;
    size_t at = hash & mask;
    for (; slots[at]; at = (at + 1) & mask) {
      const uint32_t i = slots[at] - 1;
      if (stateHashes[i] == hash && SameState(states[i], live)) return Follow(i);
    }
    states.push_back(live);
    stateHashes.push_back(hash);
    stateNext.push_back(~0u);
    slots[at] = (uint32_t)states.size();
    return Follow((uint32_t)states.size() - 1);
  }
  uint32_t Follow(uint32_t i) {
    if (lastState < states.size()) stateNext[lastState] = i;
    return lastState = i;
  }
  // Byte for byte; the part that changes most between draws (the format, the textures and
  // the targets, at the end) first.
  static bool SameState(const DrawState& a, const DrawState& b) {
    constexpr size_t kTail = offsetof(DrawState, fvf);
    const auto* x = reinterpret_cast<const char*>(&a);
    const auto* y = reinterpret_cast<const char*>(&b);
    return std::memcmp(x + kTail, y + kTail, sizeof(DrawState) - kTail) == 0 && std::memcmp(x, y, kTail) == 0;
  }
  size_t FreeSlot(uint64_t hash) const {
    const size_t mask = slots.size() - 1;
    size_t at = hash & mask;
    while (slots[at]) at = (at + 1) & mask;
    return at;
  }
  void Forget() {
    ops.clear();
    states.clear();
    stateHashes.clear();
    stateNext.clear();
    std::fill(slots.begin(), slots.end(), 0u);
    lastState = ~0u;
    arena.clear();
    lightBlocks.clear();
    lastLightsAt = ~uint64_t{0};
    lastLightsLen = 0;
    effectCount = 0;
  }
  // What the frame holds: each state it keeps is a whole copy of the device's state, so a
  // frame whose states all differ (an animation drawn frame after frame without a Present)
  // grows by them far faster than by its vertices.
  size_t HeldBytes() const {
    return arena.size() + ops.size() * sizeof(Op) + states.size() * (sizeof(DrawState) + 12);
  }
  // The memory its lists keep between frames.
  size_t KeptBytes() const {
    return arena.capacity() + ops.capacity() * sizeof(Op) + states.capacity() * sizeof(DrawState) +
           stateHashes.capacity() * 8 + stateNext.capacity() * 4 + slots.capacity() * 4;
  }
  // Forgets the frame and gives its memory back.
  void Release() {
    Forget();
    std::vector<Op>().swap(ops);
    std::vector<DrawState>().swap(states);
    std::vector<uint64_t>().swap(stateHashes);
    std::vector<uint32_t>().swap(stateNext);
    std::vector<uint32_t>().swap(slots);
    std::vector<uint8_t>().swap(arena);
    std::unordered_multimap<uint64_t, uint64_t>().swap(lightBlocks);
    std::vector<std::vector<EffectParam>>().swap(effects);
  }
};

template <class T>
static bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

FrameQueue::FrameQueue(DeviceImpl* device)
    : dev_(device),
      frame_(++g_frameNumber),
      now_(std::make_unique<Record>()),
      drawn_(std::make_unique<Record>()) {}

FrameQueue::~FrameQueue() = default;

uint64_t FrameQueue::KeyOf(const Contents& c) const {
  return c.frame == frame_ ? (uint64_t{1} << 63) | c.op : c.serial;
}

void FrameQueue::Touch(Contents& c, bool written) {
  c.queued = frame_;
  if (!written) return;
  c.serial = NextContentSerial();
  c.frame = frame_;
  c.op = (uint32_t)now_->ops.size();
}

uint32_t FrameQueue::StateIndex(const DrawState& live) { return now_->Intern(live); }

// A frame that holds more than this (drawing that never reaches a Present) runs what it holds
// and is drawn whole.
constexpr size_t kMaxHeldOps = 1u << 16;
constexpr size_t kMaxHeldBytes = 64u << 20;
// More than any frame of the game holds.
constexpr size_t kKeptAfterDirect = 4u << 20;

// What every held operation shares: its state, its lights, and the target it writes.
FrameQueue::Op FrameQueue::Begin(uint32_t kind, bool writesTarget) {
  if (now_->ops.size() >= kMaxHeldOps || now_->HeldBytes() >= kMaxHeldBytes) {
    Flush();
    dev_->Backend()->Submit();
    direct_ = true;
    now_->Release();
    ran_ = 0;
  }
  Op op;
  std::memset(&op, 0, sizeof op);
  op.kind = (Op::Kind)kind;
  if (kind == Op::kClear) {
    // A clear reads only its targets and the viewport: the rest of the state, which a frame
    // finds as the last one left it, must not tell two clears apart.
    DrawState st;
    std::memset(static_cast<void*>(&st), 0, sizeof st);
    st.renderTarget = dev_->renderTarget;
    st.depthStencil = dev_->depthStencil;
    st.viewport = dev_->viewport;
    op.state = StateIndex(st);
  } else {
    op.state = StateIndex(*dev_);
  }
  op.lightCount = kind == Op::kDraw ? (uint32_t)dev_->lights.size() : 0;
  if (op.lightCount) op.lightsAt = now_->Lights(dev_->lights, dev_->lightsSerial);
  if (SurfaceImpl* rt = dev_->renderTarget) {
    Contents& c = ContentsOf(rt);
    // Blending reads the target: what it held before counts, save for the back buffer,
    // which a frame draws whole.
    if (rt != dev_->backBuffer) {
      op.inputs[D3D_MAX_STAGES] = kind == Op::kDraw ? KeyOf(c) : 0;
      op.targetGeneration = c.generation;
      writesElsewhere_ = true;
    }
    Touch(c, writesTarget);
  }
  if (dev_->depthStencil) op.depthGeneration = ContentsOf(dev_->depthStencil).generation;
  return op;
}

HRESULT FrameQueue::Draw(const DrawCall& c) {
  DeviceBackend* backend = dev_->Backend();
  backend->DrawAsked(c);
  Op op = Begin(Op::kDraw, true);
  if (dev_->effectProgram) KeepEffect(op);
  op.type = c.type;
  op.primitiveCount = c.primitiveCount;
  op.vertexCount = c.vertexCount;
  op.offset = c.offset;
  op.stride = c.stride;
  op.fvf = c.fvf;
  op.indexFormat = c.indices ? c.indexFormat : 0;
  op.indexCount = c.indices ? c.indexCount : 0;
  op.baseVertex = c.baseVertex;
  const size_t indexSize = op.indexFormat == D3DFMT_INDEX32 ? 4 : 2;
  if (c.indices) {
    op.indicesLen = (uint64_t)c.indexCount * indexSize;
    op.indicesAt = now_->Put(c.indices, op.indicesLen);
  }
  if (c.vertices) {
    op.verticesLen = (uint64_t)c.vertexCount * c.stride;
    op.verticesAt = now_->Put(c.vertices, op.verticesLen);
  } else {
    op.buffer = c.buffer;
    c.buffer->queued = frame_;
    const uint8_t* base = c.buffer->bytes.data() + c.offset;
    if (c.indices) {
      // The device has checked every index against the stream: the vertices they reach.
      op.bufferIndices = c.indices;
      if (dev_->indexBuffer) dev_->indexBuffer->queued = frame_;
      int64_t lo = INT64_MAX, hi = -1;
      for (UINT i = 0; i < c.indexCount; ++i) {
        const int64_t v = (int64_t)(indexSize == 2 ? static_cast<const uint16_t*>(c.indices)[i]
                                                   : static_cast<const uint32_t*>(c.indices)[i]) +
                          c.baseVertex;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      if (hi >= lo) {
        op.firstVertex = (uint32_t)lo;
        op.verticesLen = (uint64_t)(hi - lo + 1) * c.stride;
        op.verticesAt = now_->Put(base + (size_t)lo * c.stride, op.verticesLen);
      }
    } else {
      op.verticesLen = (uint64_t)c.vertexCount * c.stride;
      op.verticesAt = now_->Put(base, op.verticesLen);
    }
  }
  for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
    if (TextureImpl* t = dev_->textures[s]) {
      op.inputs[s] = KeyOf(t->contents);
      Touch(t->contents, false);
    }
  }
  if (dev_->depthStencil) Touch(ContentsOf(dev_->depthStencil), true);
  now_->ops.push_back(op);
  return S_OK;
}

// An effect pass reads its parameters from the effect, where they change between draws: the
// draw keeps a copy, and their values (with the keys of their textures) go into the arena.
void FrameQueue::KeepEffect(Op& op) {
  static const std::vector<EffectParam> kNone;
  const std::vector<EffectParam>& params = dev_->effectParams ? *dev_->effectParams : kNone;
  op.effectProgram = dev_->effectProgram;
  op.effectOwner = dev_->effectParams;
  Record& r = *now_;
  if (r.effects.size() <= r.effectCount) r.effects.emplace_back();
  op.effectIndex = (uint32_t)r.effectCount;
  r.effects[r.effectCount++] = params;
  op.effectAt = (r.arena.size() + 7) & ~uint64_t{7};
  struct Value {
    uint32_t type, count, elements;
    int32_t i;
    float f[16];
    const void* texture;
    uint64_t key;
  };
  for (const EffectParam& e : params) {
    Value v;
    std::memset(&v, 0, sizeof v);
    v.type = e.type;
    v.count = e.count;
    v.elements = e.elements;
    v.i = e.i;
    std::memcpy(v.f, e.f, sizeof v.f);
    v.texture = e.texture;
    if (e.texture) {
      v.key = KeyOf(e.texture->contents);
      Touch(e.texture->contents, false);
    }
    r.Put(&v, sizeof v);
    if (!e.array.empty()) r.Put(e.array.data(), e.array.size() * sizeof(float));
  }
  op.effectLen = r.arena.size() - std::min<uint64_t>(op.effectAt, r.arena.size());
}

void FrameQueue::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                       DWORD stencil) {
  Op op = Begin(Op::kClear, (flags & D3DCLEAR_TARGET) != 0);
  op.count = count;
  op.flags = flags;
  op.color = color;
  op.z = z;
  op.stencil = stencil;
  if (count) op.rectsAt = now_->Put(rects, count * sizeof(D3DRECT));
  if (dev_->depthStencil && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)))
    Touch(ContentsOf(dev_->depthStencil), true);
  now_->ops.push_back(op);
}

void FrameQueue::Writing(SurfaceImpl* surface) {
  Contents& c = ContentsOf(surface);
  if (Uses(c)) Flush();
  c.generation = c.serial = NextContentSerial();
  c.frame = 0;
  if (surface == dev_->backBuffer) drawnValid_ = false;
}

void FrameQueue::Direct(SurfaceImpl* written) {
  Flush();
  direct_ = true;
  if (written) Writing(written);
}

void FrameQueue::Run(const Op& op, const RECT* only) {
  const uint8_t* arena = now_->arena.data();
  DeviceBackend* backend = dev_->Backend();
  if (op.kind == Op::kClear) {
    const auto* rects = reinterpret_cast<const D3DRECT*>(arena + op.rectsAt);
    if (!only) {
      backend->Clear(op.count, op.count ? rects : nullptr, op.flags, op.color, op.z, op.stencil);
      return;
    }
    // Each rectangle cut to the part drawn again (the backends cut them to the viewport).
    std::vector<D3DRECT> cut;
    const D3DRECT whole{only->left, only->top, only->right, only->bottom};
    for (DWORD i = 0; i < std::max<DWORD>(op.count, 1); ++i) {
      const D3DRECT r = op.count ? rects[i] : whole;
      const D3DRECT c{std::max(r.x1, whole.x1), std::max(r.y1, whole.y1), std::min(r.x2, whole.x2),
                      std::min(r.y2, whole.y2)};
      if (c.x1 < c.x2 && c.y1 < c.y2) cut.push_back(c);
    }
    if (!cut.empty()) backend->Clear((DWORD)cut.size(), cut.data(), op.flags, op.color, op.z, op.stencil);
    return;
  }
  DrawCall c{(D3DPRIMITIVETYPE)op.type,
             op.primitiveCount,
             op.vertexCount,
             nullptr,
             op.buffer,
             op.offset,
             op.stride,
             op.fvf,
             nullptr,
             (D3DFORMAT)op.indexFormat,
             op.indexCount};
  c.baseVertex = op.baseVertex;
  if (!op.buffer) c.vertices = arena + op.verticesAt;
  if (op.effectProgram != dev_->effectProgram || op.effectProgram) {
    dev_->effectProgram = op.effectProgram;
    dev_->effectParams = op.effectProgram ? &now_->effects[op.effectIndex] : nullptr;
    ++dev_->effectParamSerial;
  }
  if (op.indexCount) c.indices = op.buffer ? op.bufferIndices : arena + op.indicesAt;
  HRESULT hr = backend->Draw(c);
  if (FAILED(hr) && SUCCEEDED(failure_)) failure_ = hr;
}

// The backends skip setting what their serials say is unchanged: after a state swap they
// must look again.
static void StateChanged(DeviceImpl* d) {
  ++d->shaderSerial;
  ++d->uniformSerial;
  for (uint64_t& s : d->samplerSerial) ++s;
}

// A swap between two held states: the serials move for what differs, as the setters would
// have moved them, so that a frame alternating textures does not build its program again
// for every draw.
static void StateSwapped(DeviceImpl* d, const DrawState& from, const DrawState& to) {
  bool shader = false, uniform = false;
  if (std::memcmp(from.rs, to.rs, sizeof from.rs) != 0) {
    uniform = true;
    for (uint32_t i = 0; i < D3D_RENDERSTATE_COUNT && !shader; ++i)
      shader = from.rs[i] != to.rs[i] && ShaderState((D3DRENDERSTATETYPE)i);
  }
  if (std::memcmp(from.tss, to.tss, sizeof from.tss) != 0) shader = uniform = true;
  for (DWORD s = 0; s < D3D_MAX_STAGES; ++s) {
    if (std::memcmp(from.samp[s], to.samp[s], sizeof from.samp[s]) != 0) ++d->samplerSerial[s];
    if ((from.textures[s] != nullptr) != (to.textures[s] != nullptr)) shader = true;
  }
  // The matrices, the viewport, the material and the scissor.
  constexpr size_t kFrom = offsetof(DrawState, world), kTo = offsetof(DrawState, fvf);
  if (std::memcmp(reinterpret_cast<const char*>(&from) + kFrom, reinterpret_cast<const char*>(&to) + kFrom,
                  kTo - kFrom) != 0)
    uniform = true;
  if (from.fvf != to.fvf) shader = true;
  if (from.renderTarget != to.renderTarget || from.depthStencil != to.depthStencil) uniform = true;
  if (shader) ++d->shaderSerial;
  if (uniform) ++d->uniformSerial;
}

void FrameQueue::Flush() { Flush(nullptr); }

void FrameQueue::Flush(const RECT* only) {
  std::vector<Op>& ops = now_->ops;
  if (ran_ == ops.size()) return;
  dev_->Backend()->Resync();
  const DrawState live = *dev_;
  const unsigned liveProgram = dev_->effectProgram;
  const std::vector<EffectParam>* liveParams = dev_->effectParams;
  std::vector<DeviceImpl::LightSlot> liveLights;
  liveLights.swap(dev_->lights);
  uint32_t state = ~0u;
  uint64_t lightsAt = ~uint64_t{0};
  for (; ran_ < ops.size(); ++ran_) {
    const Op& op = ops[ran_];
    // A clear reads no lights: the draws around it keep theirs.
    const bool lightsDiffer = op.kind == Op::kDraw && (op.lightCount != dev_->lights.size() ||
                                                       (op.lightCount && op.lightsAt != lightsAt));
    if (lightsDiffer) {
      const auto* l = reinterpret_cast<const DeviceImpl::LightSlot*>(now_->arena.data() + op.lightsAt);
      dev_->lights.assign(l, l + op.lightCount);
      lightsAt = op.lightsAt;
    }
    if (op.state != state || lightsDiffer) {
      if (state == ~0u || lightsDiffer) StateChanged(dev_);
      else StateSwapped(dev_, now_->states[state], now_->states[op.state]);
      static_cast<DrawState&>(*dev_) = now_->states[op.state];
      state = op.state;
      if (only) {
        // Drawing is cut to the part that changed.
        RECT& sc = dev_->scissor;
        if (!dev_->rs[D3DRS_SCISSORTESTENABLE]) sc = *only;
        sc = RECT{std::max(sc.left, only->left), std::max(sc.top, only->top), std::min(sc.right, only->right),
                  std::min(sc.bottom, only->bottom)};
        if (sc.right < sc.left) sc.right = sc.left;
        if (sc.bottom < sc.top) sc.bottom = sc.top;
        dev_->rs[D3DRS_SCISSORTESTENABLE] = TRUE;
      }
    }
    Run(op, only);
  }
  static_cast<DrawState&>(*dev_) = live;
  dev_->lights.swap(liveLights);
  dev_->effectProgram = liveProgram;
  dev_->effectParams = liveParams;
  ++dev_->effectParamSerial;
  StateChanged(dev_);
}

bool FrameQueue::SameAsDrawn() const {
  const Record& a = *now_;
  const Record& b = *drawn_;
  return SameBytes(a.ops, b.ops) && SameBytes(a.states, b.states) && SameBytes(a.arena, b.arena);
}

// The bytes of one part of a record's arena.
static bool SamePart(const std::vector<uint8_t>& a, uint64_t at, uint64_t len, const std::vector<uint8_t>& b,
                     uint64_t bat, uint64_t blen) {
  return len == blen && (len == 0 || std::memcmp(a.data() + at, b.data() + bat, len) == 0);
}

// Where an operation of a frame may draw, for a draw in pre-transformed positions or a clear
// of the back buffer; false for anything else (a position only a transform or a shader knows).
bool FrameQueue::Reach(const Record& r, const Op& op, RECT* out) const {
  const DrawState& st = r.states[op.state];
  if (st.renderTarget != dev_->backBuffer) return false;
  const D3DVIEWPORT9& v = st.viewport;
  if (op.kind == Op::kClear) {
    RECT box{(int32_t)v.X, (int32_t)v.Y, (int32_t)(v.X + v.Width), (int32_t)(v.Y + v.Height)};
    if (op.count) {
      const auto* rects = reinterpret_cast<const D3DRECT*>(r.arena.data() + op.rectsAt);
      RECT u{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
      for (uint32_t i = 0; i < op.count; ++i)
        u = RECT{std::min(u.left, rects[i].x1), std::min(u.top, rects[i].y1), std::max(u.right, rects[i].x2),
                 std::max(u.bottom, rects[i].y2)};
      box = u;
    }
    *out = box;
    return true;
  }
  if (op.effectProgram || (op.fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZRHW || op.type == D3DPT_POINTLIST ||
      op.stride < 16)
    return false;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (uint64_t at = 0; at + op.stride <= op.verticesLen; at += op.stride) {
    float p[2];
    std::memcpy(p, r.arena.data() + op.verticesAt + at, sizeof p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return false;
    x0 = std::min(x0, p[0]), y0 = std::min(y0, p[1]), x1 = std::max(x1, p[0]), y1 = std::max(y1, p[1]);
  }
  if (x0 > x1) {
    *out = RECT{0, 0, 0, 0};
    return true;
  }
  // Whole pixels, a little wider for the half-pixel rule and lines; far outside is clamped.
  auto clamp = [](float f) { return (int32_t)std::clamp(f, -1.0e6f, 1.0e6f); };
  *out = RECT{clamp(std::floor(x0)) - 2, clamp(std::floor(y0)) - 2, clamp(std::ceil(x1)) + 2,
              clamp(std::ceil(y1)) + 2};
  return true;
}

// The part of the back buffer where this frame may differ from the frame last drawn, when
// the two hold the same operations and every one that changed has a reach (see Reach) that
// together cover less than half the picture: only that part needs drawing again.
bool FrameQueue::ChangedRect(RECT* out) const {
  const Record& a = *now_;
  const Record& b = *drawn_;
  if (a.ops.size() != b.ops.size() || !dev_->backBuffer) return false;
  RECT u{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  // Whether the state of an index is the same in both frames, found once per state (-1: not yet).
  std::vector<int8_t> sameState(std::min(a.states.size(), b.states.size()), -1);
  auto statesMatch = [&](uint32_t i, uint32_t j) {
    if (i != j) return std::memcmp(&a.states[i], &b.states[j], sizeof(DrawState)) == 0;
    if (sameState[i] < 0) sameState[i] = std::memcmp(&a.states[i], &b.states[i], sizeof(DrawState)) == 0;
    return sameState[i] != 0;
  };
  for (size_t i = 0; i < a.ops.size(); ++i) {
    Op x = a.ops[i], y = b.ops[i];
    bool same = SamePart(a.arena, x.verticesAt, x.verticesLen, b.arena, y.verticesAt, y.verticesLen) &&
                SamePart(a.arena, x.indicesAt, x.indicesLen, b.arena, y.indicesAt, y.indicesLen) &&
                SamePart(a.arena, x.rectsAt, x.count * sizeof(D3DRECT), b.arena, y.rectsAt,
                         y.count * sizeof(D3DRECT)) &&
                SamePart(a.arena, x.lightsAt, x.lightCount * sizeof(DeviceImpl::LightSlot), b.arena,
                         y.lightsAt, y.lightCount * sizeof(DeviceImpl::LightSlot)) &&
                SamePart(a.arena, x.effectAt, x.effectLen, b.arena, y.effectAt, y.effectLen) &&
                statesMatch(x.state, y.state);
    x.state = y.state = 0;
    x.lightsAt = y.lightsAt = x.verticesAt = y.verticesAt = x.indicesAt = y.indicesAt = 0;
    x.rectsAt = y.rectsAt = x.effectAt = y.effectAt = 0;
    x.effectIndex = y.effectIndex = 0;
    if (same && std::memcmp(&x, &y, sizeof x) == 0) continue;
    if (x.kind != y.kind) return false;
    RECT rx, ry;
    if (!Reach(a, a.ops[i], &rx) || !Reach(b, b.ops[i], &ry)) return false;
    for (const RECT& r : {rx, ry})
      if (r.left < r.right && r.top < r.bottom)
        u = RECT{std::min(u.left, r.left), std::min(u.top, r.top), std::max(u.right, r.right),
                 std::max(u.bottom, r.bottom)};
  }
  const int32_t w = (int32_t)dev_->backBuffer->image.width, h = (int32_t)dev_->backBuffer->image.height;
  u = RECT{std::max(u.left, 0), std::max(u.top, 0), std::min(u.right, w), std::min(u.bottom, h)};
  if (u.right <= u.left || u.bottom <= u.top) u = RECT{0, 0, 0, 0};
  if ((int64_t)(u.right - u.left) * (u.bottom - u.top) * 2 > (int64_t)w * h) return false;
  *out = u;
  return true;
}

FrameQueue::Outcome FrameQueue::EndFrame(bool canShow, HRESULT* failure, RECT* changedOut) {
  Outcome outcome;
  const bool started = ran_ > 0 || direct_;
  if (!started && drawnValid_ && SameAsDrawn()) {
    outcome = Outcome::Repeated;
  } else if (!canShow && !started && !writesElsewhere_) {
    // Only the back buffer would change, and the window cannot show it yet: a later frame
    // draws the picture the window shows next.
    outcome = Outcome::Dropped;
  } else {
    RECT changed;
    const bool part = !started && drawnValid_ && !writesElsewhere_ && ChangedRect(&changed);
    Flush(part ? &changed : nullptr);
    if (changedOut && dev_->backBuffer) {
      const Image& bb = dev_->backBuffer->image;
      *changedOut = part ? changed : RECT{0, 0, (int32_t)bb.width, (int32_t)bb.height};
    }
    std::swap(now_, drawn_);
    drawnValid_ = !direct_;
    // A frame that outgrew the queue is compared with nothing: what its lists grew to is
    // given back rather than kept for every frame after.
    if (!drawnValid_ && drawn_->KeptBytes() > kKeptAfterDirect) drawn_->Release();
    outcome = Outcome::Drawn;
  }
  if (failure) *failure = failure_;
  NewFrame();
  return outcome;
}

void FrameQueue::Drop() { NewFrame(); }

void FrameQueue::SceneNotShown() {
  const bool started = ran_ > 0 || direct_;
  if (started || writesElsewhere_) {
    Flush();
    dev_->Backend()->Submit();
    drawnValid_ = false;
  }
  // As at a Present: what a scene that outgrew the queue grew its lists to is given back.
  if (direct_ && now_->KeptBytes() > kKeptAfterDirect) now_->Release();
  NewFrame();
}

size_t FrameQueue::KeptBytes() const { return now_->KeptBytes() + drawn_->KeptBytes(); }

void FrameQueue::NewFrame() {
  now_->Forget();
  frame_ = ++g_frameNumber;
  ran_ = 0;
  direct_ = false;
  writesElsewhere_ = false;
  failure_ = S_OK;
}

}  // namespace gfx
