/*
 * Plays 2D sprite animations stored as streams of 16-bit words and draws the cells of the current
 * frame, either in screen coordinates or projected from a world position. Play points an instance
 * at a stream; Advance then spends time on it through Step, which loads one step after another
 * with LoadStep, walks its frame list, moves the sprite and calls the owner's callbacks. The
 * drawing methods pick the cells whose frame number equals currentFrame and record the covered
 * rectangle. Instances share reference-counted SpriteData and stand in g_SpriteList. Callbacks may
 * destroy an instance, so freeing waits until the outermost CallScope closes.
 */
#include "framework/ui/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "framework/base/Log.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "platform/text/Cp932.h"

// The constructor appends here and the draw functions walk from front to back, so a later instance
// of a group paints over an earlier one.
std::list<ISprite*> g_SpriteList;

namespace {

// How deep sprite callbacks nest, and the instances destroyed meanwhile.
int g_callDepth = 0;
// These have already left g_SpriteList but their memory is still valid, so a method on the stack
// can still read m_destroyed.
std::vector<ISprite*> g_destroyed;

// Nothing is freed while a scope is open; the outermost one frees what was destroyed.
class CallScope {
 public:
  CallScope() { ++g_callDepth; }
  // The depth is back at 0 and the vector is swapped out before the first delete, so the loop runs
  // over a private list that nothing else can change.
  ~CallScope() {
    if (--g_callDepth != 0) return;
    std::vector<ISprite*> doomed;
    doomed.swap(g_destroyed);
    for (ISprite* s : doomed) delete s;
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

// Keeps the data (and so the command words the cursors point into) alive while a callback
// may load another file into the instance.
class DataHold {
 public:
  explicit DataHold(SpriteData* d) : m_data(d) { ++m_data->refCount; }
  ~DataHold() { m_data->Release(); }
  DataHold(const DataHold&) = delete;
  DataHold& operator=(const DataHold&) = delete;

 private:
  SpriteData* m_data;
};

// A whole pass through a looping stream more often than this in one advance skips the rest
// of the passes instead of walking them (their labels are not reported).
constexpr int kMaxLoopsPerAdvance = 1000;

// Both tests are negated so that a NaN fails the first one and gives INT32_MIN. Values outside the
// int range are clamped, because converting them directly is undefined in C++.
int32_t TruncToInt(double v) {
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return int32_t(v);
}

// The stream is aligned to 16 bits, not to 32, so the float is copied out bytewise instead of
// being read through a float pointer.
float ReadFloat(const uint16_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

// Mode 2 adds the source weighted by its alpha, 3 darkens the target by the inverse source colour,
// and 4 multiplies the target by its own inverse. Other values give ordinary alpha blending.
void BlendFactors(uint32_t mode, uint32_t* src, uint32_t* dst) {
  switch (mode) {
    case 2: *src = D3DBLEND_SRCALPHA, *dst = D3DBLEND_ONE; break;
    case 3: *src = D3DBLEND_ZERO, *dst = D3DBLEND_INVSRCCOLOR; break;
    case 4: *src = D3DBLEND_ZERO, *dst = D3DBLEND_INVDESTCOLOR; break;
    default: *src = D3DBLEND_SRCALPHA, *dst = D3DBLEND_INVSRCALPHA; break;
  }
}

}  // namespace

// The serial is incremented before use, so the first instance gets 1. Assignment does not copy it,
// and a clone therefore has its own.
ISprite::ISprite() {
  static uint32_t lastSerial = 0;
  serial = ++lastSerial;
  g_SpriteList.push_back(this);
}

ISprite::~ISprite() {
  if (data) data->Release();
  data = nullptr;
  g_SpriteList.remove(this);
}

// Takes over the playing state, callbacks and a reference to the same data, so the copied cursors
// stay valid: they point into command words both instances now hold. The serial, the place in
// g_SpriteList and the destroyed mark stay those of the target.
ISprite& ISprite::operator=(const ISprite& s) {
  if (this == &s) return *this;
  if (s.data) ++s.data->refCount;
  if (data) data->Release();
  data = s.data;
  flags = s.flags;
  std::copy(std::begin(s.worldOffset), std::end(s.worldOffset), worldOffset);
  std::copy(std::begin(s.position), std::end(s.position), position);
  std::copy(std::begin(s.moveStep), std::end(s.moveStep), moveStep);
  angle = s.angle;
  animationTime = s.animationTime;
  stepDuration = s.stepDuration;
  stepTime = s.stepTime;
  currentFrame = s.currentFrame;
  frameDuration = s.frameDuration;
  frameTime = s.frameTime;
  moveStepsTotal = s.moveStepsTotal;
  moveStepsDone = s.moveStepsDone;
  listActive = s.listActive;
  animationName = s.animationName;
  animationStart = s.animationStart;
  frameCursor = s.frameCursor;
  commandCursor = s.commandCursor;
  bounds = s.bounds;
  drawn = s.drawn;
  blendMode = s.blendMode;
  std::copy(std::begin(s.scale), std::end(s.scale), scale);
  color = s.color;
  timeScale = s.timeScale;
  textureFilter = s.textureFilter;
  group = s.group;
  pixelsPerUnit = s.pixelsPerUnit;
  std::copy(std::begin(s.user), std::end(s.user), user);
  updateCallback = s.updateCallback;
  updateUser = s.updateUser;
  endCallback = s.endCallback;
  endUser = s.endUser;
  labelCallback = s.labelCallback;
  labelUser = s.labelUser;
  return *this;
}

ISprite* ISprite::Create(const char* name) {
  ISprite* s = new ISprite();
  if (!s->Load(name)) {
    Destroy(s);
    return nullptr;
  }
  return s;
}

// Outside any CallScope the memory is gone on return. Inside one the instance is marked, loses its
// flags, so it neither plays nor shows, and is queued. The mark makes a second call for a queued
// instance harmless, which Label relies on when its callback has already destroyed the sprite.
int ISprite::Destroy(ISprite* s) {
  if (!s || s->m_destroyed) return 0;
  if (g_callDepth == 0) {
    delete s;
    return 0;
  }
  s->m_destroyed = true;
  s->flags = 0;
  g_SpriteList.remove(s);
  g_destroyed.push_back(s);
  return 0;
}

// A failed load leaves the instance as it was. Loading the file it already holds keeps the running
// animation, since the cursors still fit. Either way scale, colour, filter and group return to
// their defaults, while position, flags and callbacks stay.
bool ISprite::Load(const char* name) {
  if (!name) return false;
  SpriteData* d = AcquireSpriteData(GetFilePath(10, name));
  if (!d) return false;
  if (data) data->Release();
  // The cursors point into the old file's command words.
  if (d != data) ForgetAnimation();
  data = d;
  scale[0] = scale[1] = scale[2] = 1.0f;
  color = 0xFFFFFFFFu;
  textureFilter = 1;
  group = 0;
  return true;
}

// A null animationStart is what Step and its lost() test look for, so a callback that loads
// another file makes the running Step return before it touches an old cursor.
void ISprite::ForgetAnimation() {
  animationStart = frameCursor = commandCursor = nullptr;
  listActive = 0;
  moveStepsTotal = moveStepsDone = 0;
  currentFrame = 0xFFFFFFFFu;
}

ISprite* ISprite::CopyTo(ISprite* target) const {
  if (target) *target = *this;
  return target;
}

ISprite* ISprite::Clone() const {
  ISprite* s = new ISprite();
  *s = *this;
  return s;
}

// An unknown name returns false and leaves the current animation running. The flags are replaced
// by playFlags, and without SPRITE_PLAYING no step is loaded and no frame appears. Step takes in
// just the first step here: a start beyond its end leaves the rest in stepTime for the next
// Advance. The result is read while the scope is still open, as a label callback may have
// destroyed the instance.
bool ISprite::Play(const char* name, uint32_t playFlags, double start) {
  if (!data || m_destroyed) return false;
  const uint16_t* commands = data->FindAnimation(name);
  if (!commands) return false;
  animationName = name;
  animationStart = commandCursor = commands;
  frameCursor = nullptr;
  currentFrame = 0xFFFFFFFFu;
  frameDuration = 20;
  moveStep[0] = moveStep[1] = moveStep[2] = 0;
  timeScale = 1.0f;
  animationTime = stepDuration = stepTime = frameTime = 0;
  moveStepsTotal = moveStepsDone = 0;
  listActive = 0;
  flags = playFlags;
  CallScope scope;
  Step(start, true);
  return !m_destroyed;
}

// False means that the instance has no data, was destroyed, or that its update or end callback
// returned 0.
bool ISprite::Advance(double seconds) {
  CallScope scope;
  return Step(seconds, false);
}

// A callback returning 0 destroys the sprite, unlike the update and end callbacks, whose 0 merely
// ends the current Step. Callers must leave at once when this returns false.
bool ISprite::Label(uint16_t letter) {
  if (labelCallback && labelCallback(this, uint8_t(letter & 0xFF), labelUser) == 0) Destroy(this);
  return !m_destroyed;
}

void ISprite::MoveOnce() {
  if (data->extendedMoves) {
    for (int i = 0; i < 3; ++i) worldOffset[i] += moveStep[i];
  } else {
    position[0] += float(std::trunc(moveStep[0] * (flags & SPRITE_MIRROR_X ? -1.0f : 1.0f)));
    position[1] += float(std::trunc(moveStep[1] * (flags & SPRITE_MIRROR_Y ? -1.0f : 1.0f)));
  }
  ++moveStepsDone;
}

// Truncates the whole remaining distance once, so the result can differ from single moves: four
// steps of 2.5 give 10 here and 8 through MoveOnce.
void ISprite::MoveRemaining() {
  const float left = float(moveStepsTotal - moveStepsDone);
  if (data->extendedMoves) {
    for (int i = 0; i < 3; ++i) worldOffset[i] += left * moveStep[i];
  } else {
    position[0] += float(std::trunc(left * moveStep[0] * (flags & SPRITE_MIRROR_X ? -1.0f : 1.0f)));
    position[1] += float(std::trunc(left * moveStep[1] * (flags & SPRITE_MIRROR_Y ? -1.0f : 1.0f)));
  }
  moveStepsDone = 0;
}

// Reads the next step's commands (duration, frame list, move). The stream is one the
// compiler wrote, so every command is complete.
bool ISprite::LoadStep() {
  const uint16_t* c = commandCursor;
  // A duration, in milliseconds, stays in force for the following steps until another command
  // changes it or the stream starts over.
  if (*c == SPRITE_DURATION) {
    frameDuration = c[1];
    c += 2;
  }
  uint32_t count = 0;
  if (*c == SPRITE_FRAMES) {
    frameCursor = ++c;
    // Labels and sounds take two words, the command and its argument. The argument must be skipped
    // with it, or it would be counted as a frame.
    for (; *c != SPRITE_END_LIST; ++c) {
      if (*c == SPRITE_LABEL || *c == SPRITE_SOUND) ++c;
      else ++count;
    }
    ++c;
    stepDuration = count * frameDuration * 0.001;
    // Without a move command of its own, a step carries on with the move per frame of the step
    // before, so the old moveStep decides here.
    const bool moving = moveStep[0] != 0 || moveStep[1] != 0 || moveStep[2] != 0;
    moveStepsTotal = moving ? count : 0;
    listActive = 1;
  } else {
    moveStepsTotal = 0;
    listActive = 0;
  }
  moveStepsDone = 0;
  // The distance is that of the whole step and is spread over its frames: 30 pixels over 3 frames
  // give 10 each. An extended move is 7 words long, the command and three floats of two words.
  if (*c == SPRITE_MOVE) {
    float d[3] = {0, 0, 0};
    if (data->extendedMoves) {
      for (int i = 0; i < 3; ++i) d[i] = ReadFloat(c + 1 + i * 2);
      c += 7;
    } else {
      d[0] = float(int16_t(c[1]));
      d[1] = float(int16_t(c[2]));
      c += 3;
    }
    // A move without frames to spread it over is no move.
    for (int i = 0; i < 3; ++i) moveStep[i] = count ? d[i] / float(count) : 0.0f;
    const bool moving = moveStep[0] != 0 || moveStep[1] != 0 || moveStep[2] != 0;
    moveStepsTotal = moving ? count : 0;
  }
  commandCursor = c;
  // True when the step takes time; Step uses this to detect a stream that would loop without end.
  return count != 0 && frameDuration != 0;
}

// Works in two stages: the first loop finishes every step whose time is over and loads the next,
// the second shows the frames due in the step that is left. stepTime counts from the start of the
// step, frameTime from the start of the frame. With catchUp, one step is loaded whatever the time,
// even at dt 0.
bool ISprite::Step(double dt, bool catchUp) {
  if (!data || m_destroyed) return false;
  drawn = 0;
  if (!catchUp && dt == 0) return true;
  if (!animationStart || !(flags & SPRITE_PLAYING)) return true;
  DataHold hold(data);
  // After a callback: the instance may be gone, or hold another file or animation.
  auto lost = [&] { return m_destroyed || !animationStart; };

  const double s = timeScale * dt;
  // A time that is not a number would never leave the step loop.
  if (!std::isfinite(s)) return true;
  animationTime += s;
  stepTime += s;
  frameTime += s;
  bool fresh = false;
  bool timeSinceEnd = true;  // some step since the last end of the stream takes time
  int loops = 0;
  double loopLength = 0;
  for (;;) {
    // A step whose time is exactly used up stays current; the next one starts when stepTime
    // exceeds the duration.
    if (!catchUp && stepTime <= stepDuration) break;
    // Finish the frames of the step: labels are reported, sounds are not played.
    while (listActive) {
      const uint16_t w = *frameCursor;
      if (w == SPRITE_END_LIST) {
        listActive = 0;
      } else if (w == SPRITE_LABEL || w == SPRITE_SOUND) {
        frameCursor += 2;
        if (w == SPRITE_LABEL && !Label(frameCursor[-1])) return false;
        if (lost()) return true;
      } else {
        currentFrame = w;
        ++frameCursor;
        if (moveStepsDone < moveStepsTotal) MoveOnce();
      }
    }
    if (moveStepsDone < moveStepsTotal) MoveRemaining();
    // Time beyond the step is carried into the next: 0.07 s in a step of 0.06 s leaves 0.01 s for
    // both counters.
    if (dt > 0) {
      stepTime -= stepDuration;
      frameTime = stepTime;
    }
    if (*commandCursor == SPRITE_END) {
      // The callback receives the time left over after the end. Its 0 returns before the rewind
      // and does not itself destroy the sprite.
      if (endCallback) {
        if (endCallback(this, stepTime, endUser) == 0) return false;
        if (lost()) return !m_destroyed;
      }
      commandCursor = animationStart;
      frameDuration = 20;
      animationTime = stepTime;
      stepDuration = 0;
      frameTime = stepTime;
      if (!(flags & SPRITE_LOOP)) {
        flags &= ~SPRITE_PLAYING;
        return true;
      }
      if (!timeSinceEnd) {
        // A stream without a frame that takes time would loop here for ever.
        LogPrintf("ISprite::Advance: %s : the animation %s takes no time; stopped", data->path,
                  animationName.c_str());
        flags &= ~SPRITE_PLAYING;
        return true;
      }
      timeSinceEnd = false;
      // At the thousandth end the remaining time is cut to less than one pass. With a loop of 0.05
      // s and an advance of 100 s, about 50 s would otherwise still have to be walked.
      if (++loops == kMaxLoopsPerAdvance && loopLength > 0) stepTime = std::fmod(stepTime, loopLength);
      loopLength = 0;
    }
    if (LoadStep()) {
      timeSinceEnd = true;
      loopLength += stepDuration;
    }
    // A newly loaded step shows its first frame at once, without waiting for a frame duration to
    // pass.
    fresh = true;
    if (catchUp) break;
  }

  // Runs after the step has been chosen but before its due frames are shown, and gets the time
  // already multiplied by timeScale.
  if (s > 0 && updateCallback) {
    if (updateCallback(this, s, updateUser) == 0) return false;
    if (lost()) return !m_destroyed;
  }

  // With frames of 0.02 s, a new step and 0.05 s in frameTime, the first frame is free, the second
  // leaves 0.03 and the third 0.01, which is too little for another. Unlike the catching up above,
  // this loop also plays sounds. After the list ends, the last frame stays visible.
  while (listActive) {
    if (!fresh && frameTime <= frameDuration * 0.001) return true;
    uint16_t w = *frameCursor;
    while (w == SPRITE_LABEL || w == SPRITE_SOUND) {
      frameCursor += 2;
      if (w == SPRITE_LABEL) {
        if (!Label(frameCursor[-1])) return false;
        if (lost() || !listActive) return true;
      } else {
        data->PlaySound(frameCursor[-1]);
      }
      w = *frameCursor;
    }
    if (!fresh) frameTime -= frameDuration * 0.001;
    if (w != SPRITE_END_LIST) {
      currentFrame = w;
      ++frameCursor;
      if (moveStepsDone < moveStepsTotal) MoveOnce();
    }
    fresh = false;
    if (w == SPRITE_END_LIST) listActive = 0;
  }
  return true;
}

// The instance's mode wins unless it is 5, which means the texture's own, or the texture has mode
// 2 or 3, which cannot be overridden.
uint32_t ISprite::CellBlendMode(const SpriteCell& c) const {
  const uint32_t mode = data->textureBlend[c.texture];
  return blendMode != 5 && mode != 2 && mode != 3 ? uint32_t(blendMode) : mode;
}

// Draws at position in screen pixels; worldOffset and angle play no part. With setBlend false the
// device's blend states stay as the caller set them.
void ISprite::Draw(bool setBlend) {
  // The rectangle starts inside out so that the first cell sets all four edges. It stays so when
  // no cell belongs to the frame.
  bounds = RECT{0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000001u), int32_t(0x80000001u)};
  if (!data) return;
  IDirect3DDevice9* dev = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  for (const SpriteCell& c : data->cells) {
    if (c.frame != currentFrame) continue;
    D3DTexture* tex = data->textures[c.texture];
    if (setBlend && dev) {
      uint32_t src, dst;
      BlendFactors(CellBlendMode(c), &src, &dst);
      dev->SetRenderState(D3DRS_SRCBLEND, src);
      dev->SetRenderState(D3DRS_DESTBLEND, dst);
    }
    float source[4] = {float(c.source.left), float(c.source.top), float(c.source.right),
                       float(c.source.bottom)};
    const float width = source[2] - source[0], height = source[3] - source[1];
    float offset[2] = {float(c.offsetX), float(c.offsetY)};
    // Mirroring is about the sprite's origin, not the cell's centre: a cell 32 wide at offset 10
    // covers 10 to 42, and mirrored -42 to -10, with the source edges swapped.
    if (flags & SPRITE_MIRROR_X) {
      std::swap(source[0], source[2]);
      offset[0] = -width - float(c.offsetX);
    }
    if (flags & SPRITE_MIRROR_Y) {
      std::swap(source[1], source[3]);
      offset[1] = -height - float(c.offsetY);
    }
    float dest[4] = {offset[0], offset[1], offset[0] + width, offset[1] + height};
    for (int i = 0; i < 4; ++i) dest[i] = dest[i] * scale[i % 2] + position[i % 2];
    if (textureFilter != 0 && dev) {
      dev->SetSamplerState(0, D3DSAMP_MINFILTER, textureFilter);
      dev->SetSamplerState(0, D3DSAMP_MAGFILTER, textureFilter);
    }
    if (tex) tex->DrawQuad(dest, source, color);
    // Both edges go into each minimum and maximum because a negative scale puts the right edge
    // left of the left one.
    bounds.left = std::min({bounds.left, TruncToInt(dest[0]), TruncToInt(dest[2])});
    bounds.right = std::max({bounds.right, TruncToInt(dest[0]), TruncToInt(dest[2])});
    bounds.top = std::min({bounds.top, TruncToInt(dest[1]), TruncToInt(dest[3])});
    bounds.bottom = std::max({bounds.bottom, TruncToInt(dest[1]), TruncToInt(dest[3])});
  }
  drawn = 1;
}

// Draws just the cells of one blend mode and sets no blend state, so the caller sets the state and
// calls once per mode. The bounds start afresh on each call and cover that mode's cells alone.
void ISprite::DrawProjected(int32_t mode) {
  if (!data || !g_pD3DApp) return;
  const D3DApplication& app = *g_pD3DApp;
  const D3DXVECTOR3 at(position[0] + worldOffset[0], position[1] + worldOffset[1],
                       position[2] + worldOffset[2]);
  float screen[4];
  if (!D3D_ProjectPoint(screen, &at, nullptr)) return;
  // Screen pixels per sprite pixel at this depth.
  const float unit = pixelsPerUnit != 0 ? 1.0f / pixelsPerUnit : 0.0f;
  // screen[3] is the reciprocal depth. With a projection factor of 1, a viewport 640 wide, a
  // reciprocal depth of 0.1, 32 pixels per unit and scale 1, this is 320 * 0.1 / 32 = 1 screen
  // pixel per sprite pixel.
  const float kx = unit * scale[0] * app.matProjection._11 * float(app.viewport.Width) * 0.5f * screen[3];
  const float ky = unit * scale[1] * app.matProjection._22 * float(app.viewport.Height) * 0.5f * screen[3];
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR color;
    float u, v;
  };
  // The layout must match the vertex format passed to DrawPrimitive: four floats, a 32-bit colour
  // and two floats.
  static_assert(sizeof(Vertex) == 28);
  bounds = RECT{0x7FFFFFFF, 0x7FFFFFFF, int32_t(0x80000001u), int32_t(0x80000001u)};
  for (const SpriteCell& c : data->cells) {
    if (c.frame != currentFrame || CellBlendMode(c) != uint32_t(mode)) continue;
    D3DTexture* tex = data->textures[c.texture];
    float source[4] = {float(c.source.left), float(c.source.top), float(c.source.right),
                       float(c.source.bottom)};
    const float width = source[2] - source[0], height = source[3] - source[1];
    float x0 = float(c.offsetX), y0 = float(c.offsetY);
    if (flags & SPRITE_MIRROR_X) {
      std::swap(source[0], source[2]);
      x0 = -width - float(c.offsetX);
    }
    if (flags & SPRITE_MIRROR_Y) {
      std::swap(source[1], source[3]);
      y0 = -height - float(c.offsetY);
    }
    // Each corner is scaled by transformB, turned about the sprite's origin by the sum of both
    // angles in radians, then shifted by transformA. The shift comes last, so the sprite's angle
    // does not rotate it.
    const float turn = angle + c.transformA[2];
    const float cs = std::cos(turn), sn = std::sin(turn);
    const float tw = tex && tex->texWidth ? float(tex->texWidth) : 1.0f;
    const float th = tex && tex->texHeight ? float(tex->texHeight) : 1.0f;
    Vertex v[4];
    // Bit 0 of i selects the right edge and bit 1 the bottom, which gives the corner order a
    // triangle strip needs.
    for (int i = 0; i < 4; ++i) {
      const float px = (x0 + (i & 1 ? width : 0.0f)) * c.transformB[0];
      const float py = (y0 + (i & 2 ? height : 0.0f)) * c.transformB[1];
      const float rx = px * cs - py * sn + c.transformA[0], ry = px * sn + py * cs + c.transformA[1];
      // Direct3D 9 has pixel centres at whole coordinates, so the quad moves by half a pixel to
      // line up with the texels. The bounds add the half back.
      v[i] = Vertex{screen[0] + rx * kx - 0.5f, screen[1] + ry * ky - 0.5f, screen[2], screen[3], color,
                    source[i & 1 ? 2 : 0] / tw, source[i & 2 ? 3 : 1] / th};
      bounds.left = std::min(bounds.left, TruncToInt(v[i].x + 0.5f));
      bounds.right = std::max(bounds.right, TruncToInt(v[i].x + 0.5f));
      bounds.top = std::min(bounds.top, TruncToInt(v[i].y + 0.5f));
      bounds.bottom = std::max(bounds.bottom, TruncToInt(v[i].y + 0.5f));
    }
    // A fully transparent sprite is not drawn, yet its bounds have already been recorded.
    if ((color >> 24) != 0 && tex)
      tex->DrawPrimitive(D3DPT_TRIANGLESTRIP, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, 2, v,
                         sizeof(Vertex));
  }
  drawn = 1;
}

// Gives the rectangle of the last drawing, or one with right and bottom of -1 when no data is
// loaded.
void ISprite::GetRect(RECT* out) const {
  if (!out) return;
  *out = data ? bounds : RECT{0, 0, -1, -1};
}

uint32_t ISprite::GetPointCount(uint32_t frame) const {
  if (!data) return 0;
  if (frame == kSpriteCurrentFrame) frame = currentFrame;
  return frame < data->pointSets.size() ? data->pointSets[frame].count : 0;
}

// A point packs two signed 16-bit values, x in the low half: 0xFFF60014 is x 20, y -10. On failure
// the outputs are untouched. Before the first frame currentFrame is 0xFFFFFFFF, which the range
// test rejects.
bool ISprite::GetPoint(int32_t* x, int32_t* y, int32_t index, uint32_t frame) const {
  if (!data) return false;
  if (frame == kSpriteCurrentFrame) frame = currentFrame;
  if (frame >= data->pointSets.size()) return false;
  const SpritePointSet& set = data->pointSets[frame];
  if (index < 0 || uint32_t(index) >= set.count) return false;
  const uint32_t p = set.points[index];
  if (x) *x = int16_t(p & 0xFFFF);
  if (y) *y = int16_t(p >> 16);
  return true;
}

// A null name asks for the animation last played. Lengths are stored in milliseconds and returned
// in seconds; an unknown name gives 0.
double ISprite::GetAnimationLength(const char* name) const {
  if (!data) return 0.0;
  const std::string key = name ? std::string(name) : animationName;
  const auto it = data->animationLengths.find(key);
  return it == data->animationLengths.end() ? 0.0 : it->second * 0.001;
}

// A time of 0 advances nothing but makes the sprites of every group drawable again, not just those
// of the given group.
void UpdateSprites(double seconds, uint32_t group) {
  if (seconds == 0) {
    ResetSpriteDrawFlags();
    return;
  }
  CallScope scope;
  // Instances made meanwhile wait for the next call; destroyed ones are skipped (they are
  // freed when the walk ends).
  const std::vector<ISprite*> walk(g_SpriteList.begin(), g_SpriteList.end());
  for (ISprite* s : walk) {
    if (std::find(g_destroyed.begin(), g_destroyed.end(), s) != g_destroyed.end()) continue;
    if (s->group == group) s->Advance(seconds);
  }
}

// The drawn mark lets a sprite be painted once until Step or a reset clears it, so a second call
// without an update between does not paint it again.
void DrawSprites(uint32_t group, bool setBlend) {
  for (ISprite* s : g_SpriteList) {
    if (s->group != group || !s->data || !(s->flags & SPRITE_VISIBLE) || s->drawn) continue;
    s->Draw(setBlend);
    s->drawn = 1;
  }
}

// The drawn mark is not tested here, because a sprite with cells of several blend modes has to be
// visited once for each mode.
void DrawSpritesProjected(int32_t blendMode, uint32_t group) {
  for (ISprite* s : g_SpriteList)
    if (s->group == group && s->data && (s->flags & SPRITE_VISIBLE)) s->DrawProjected(blendMode);
}

void ResetSpriteDrawFlags() {
  for (ISprite* s : g_SpriteList) s->drawn = 0;
}

void ResetSpriteBounds() {
  for (ISprite* s : g_SpriteList) {
    s->bounds = RECT{0, 0, 0, 0};
    s->drawn = 0;
  }
}

// Walks a copy, since Destroy takes each instance out of the list. Called from a sprite callback,
// it leaves the memory to the outermost scope.
void DestroyAllSprites() {
  const std::vector<ISprite*> all(g_SpriteList.begin(), g_SpriteList.end());
  for (ISprite* s : all) ISprite::Destroy(s);
}

std::list<ISprite*>::iterator SpritesBegin() { return g_SpriteList.begin(); }
std::list<ISprite*>::iterator SpritesEnd() { return g_SpriteList.end(); }
uint32_t GetSpriteCount() { return uint32_t(g_SpriteList.size()); }

int DestroySpriteCallback(ISprite* sprite, uint8_t, uint32_t) {
  ISprite::Destroy(sprite);
  return 0;
}

// Queued instances are no longer in g_SpriteList, so joining both lists names each one once.
// Sprites go before the data because their destructors release it.
void ResetSpritesForTest() {
  g_callDepth = 0;
  std::vector<ISprite*> all(g_SpriteList.begin(), g_SpriteList.end());
  all.insert(all.end(), g_destroyed.begin(), g_destroyed.end());
  g_destroyed.clear();
  for (ISprite* s : all) delete s;
  while (!g_SpriteDataList.empty()) delete g_SpriteDataList.front();
}
