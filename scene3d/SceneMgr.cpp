/*
 * Runs a scene of short-lived billboard particles whose settings and camera are function-local
 * singletons, so they can be filled in before the scene object exists. SceneExec creates the
 * object if there is none, loads the texture and may run the simulation ahead. Update then
 * advances the camera, turns elapsed time into a spawn count and ages the particles; Draw sets the
 * camera and submits the live ones in batches. Dead particles stay listed as slots for reuse.
 * SceneSetInfo can reset the area and picks the texture name that Start loads, so it goes before
 * SceneSetArea and SceneExec.
 */
#include "scene3d/SceneMgr.h"

#include <cmath>
#include <new>

#include "app/ScreenMode.h"
#include "framework/base/FilePath.h"
#include "framework/base/Random.h"
#include "framework/d3d/D3DApplication.h"
#include "framework/d3d/D3DTexture.h"
#include "scene3d/D3DXInfo.h"
#include "scene3d/VertexMgr.h"
#include "script/ScriptBindings.h"

CSceneMgr* g_pSceneMgr = nullptr;
// Radians; 0 makes Draw fall back to kDefaultSceneFov.
float g_SceneFov = 0.0f;
bool g_EffectFrameEnabled = false;

namespace {
constexpr int kEffectTextureKind = 21;
constexpr float kDegToRad = 0.017453292f;
constexpr float kPi = 3.14159265f;
constexpr uint32_t kSceneManagerId = 2;

BillboardVertex g_SceneVertices[kBatchVertexCapacity];
}  // namespace

// ---- settings ----

void CSceneInfo::Set(uint32_t t, float s, float sc, double r, const char* name) {
  type = t;
  speed = s;
  scale = sc;
  rate = r;
  // Kinds 0 to 3 overwrite the area here, so a custom area has to be set afterwards. Other kinds
  // leave the old one in place.
  if (t == 0 || t == 2 || t == 3) SetArea(50, 50, 50, -50);
  else if (t == 1) SetArea(50, 20, 50, -20);
  // A null or empty name, or one starting with '*', selects the default texture of the kind.
  if (name && name[0] && name[0] != '*') textureName = name;
  else textureName = t == 1 ? "firefly" : "ball_02";
}

void CSceneInfo::SetArea(float hx, float t, float hz, float b) {
  halfX = hx;
  top = t;
  halfZ = hz;
  bottom = b;
}

CSceneInfo* GetSceneInfo() {
  static CSceneInfo info;
  return &info;
}

// ---- camera ----

void CSceneCamera::Set(double t, float yaw, float pitch, float roll) {
  const float angles[3] = {yaw, pitch, roll};
  for (int i = 0; i < 3; ++i) {
    previous[i] = t == 0.0 ? angles[i] : target[i];
    target[i] = angles[i];
  }
  time = t;
  elapsed = 0;
}

// Stopping at time keeps the fraction that Apply computes from passing 1, so the camera rests on
// the target once the turn is over.
void CSceneCamera::Advance(double dt) {
  elapsed += dt;
  if (elapsed > time) elapsed = time;
}

void CSceneCamera::Apply() {
  D3DXQUATERNION q0, q1, q;
  D3DXQuaternionRotationYawPitchRoll(&q0, previous[0], previous[1], previous[2]);
  D3DXQuaternionRotationYawPitchRoll(&q1, target[0], target[1], target[2]);
  // A cut has time 0: taking 1 avoids 0 / 0 and lands on the target. With time 2 and elapsed 0.5
  // the fraction is 0.25.
  const float f = time != 0.0 ? (float)(elapsed / time) : 1.0f;
  D3DXQuaternionSlerp(&q, &q0, &q1, f);
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &q);
  // D3DX matrices multiply row vectors, so these columns, unlike the rows, are the z and y axes
  // turned by the inverse of the rotation. With the eye at the origin, at is also the viewing
  // direction.
  const D3DXVECTOR3 eye(0, 0, 0), at(m._13, m._23, m._33), up(m._12, m._22, m._32);
  D3D_SetLookAt(&eye, &at, &up);
}

CSceneCamera* GetSceneCamera() {
  static CSceneCamera camera;
  return &camera;
}

float* GetSceneFov() { return &g_SceneFov; }

// ---- particles ----

namespace {
// The billboard of one new particle of the settings' type; false for a type without one or
// settings that would give no sensible particle (no speed, no size).
bool MakeParticle(const CSceneInfo& info, CBillboard** out, CBillboard* reuse, void* storage) {
  const float A = info.speed, B = info.scale;
  // The negated comparisons reject NaN as well as zero and negative values. Past this test the
  // kind is 0 to 3, which lets the default case below stand for 3.
  if (info.type > 3 || !(A > 0.0f) || !(B > 0.0f)) return false;
  const D3DXVECTOR3 at = g_pD3DApp ? g_pD3DApp->at : D3DXVECTOR3();
  const float x = info.halfX * RandomFloat(-1.0f, 1.0f);
  const float z = info.halfZ * RandomFloat(-1.0f, 1.0f);
  // T and P share x and z, so a path between them is vertical apart from any wobble.
  const D3DXVECTOR3 T(x + at.x, info.top + at.y, z + at.z), P(x + at.x, info.bottom + at.y, z + at.z);
  float y = 0;
  if (info.type == 1) y = RandomFloat(info.bottom, info.top);
  const float s = A * RandomFloat(0.8f, 1.0f);
  const float span = std::fabs(info.top - info.bottom);

  double life = 0;
  float w = 0, h = 0;
  uint32_t alpha = 0, rgb = 0xFFFFFF;
  D3DXVECTOR3 start;
  BillboardChannel<3> position;
  position.ease = &CurveLinear;
  BillboardChannel<1> fade;
  // Divides by w, so a case has to set w before calling it. With divisor 8 and w = 0.1 B the
  // second value is 1.25 B, with w = 0.2 B it is 0.625 B: smaller particles get the larger value.
  auto wobble = [&](float amplitudeDivisor) {
    const float omega = RandomFloat(kPi / 6, kPi / 2) * s / A;
    const float heading = RandomFloat(2 * kPi);
    position.curve = &CurveMoveToWobble;
    position.to[0] = omega;
    position.to[1] = B * B / (amplitudeDivisor * w);
    position.to[2] = heading;
  };
  // In kinds 0, 2 and 3 this receives the far end of the path, opposite start, despite the name
  // from. Kind 1 passes a random direction scaled by the speed instead.
  auto setFrom = [&](const D3DXVECTOR3& v) {
    position.from[0] = v.x;
    position.from[1] = v.y;
    position.from[2] = v.z;
  };
  switch (info.type) {
    case 0:
      // Speed 1 and the default area give span 100 and s between 0.8 and 1, hence a life of 25 to
      // 31.25. The same numbers give 10 to 12.5 for kind 2 and 1 to 1.25 for kind 3.
      life = span / s * 0.25;
      w = B * RandomFloat(0.1f, 0.2f);
      alpha = RandomUIntHalfOpen(102, 204);
      wobble(8);
      h = w;
      start = T;
      // The end lies below the area by the particle's height plus 1, not on its bottom edge.
      setFrom(D3DXVECTOR3(P.x, P.y - (w + 1), P.z));
      break;
    case 1: {
      start = D3DXVECTOR3(x + at.x, y + at.y, z + at.z);
      life = RandomDouble(2.0, 4.0) / s;
      w = B * RandomFloat(0.3f, 0.6f);
      alpha = RandomUIntHalfOpen(160, 255);
      h = w;
      RandomVector3 r;
      RandomDirection(&r);
      float k = A * RandomFloat(0.7f, 1.3f);
      setFrom(D3DXVECTOR3(r.x * k, r.y * k, r.z * k));
      RandomDirection(&r);
      k = A * RandomFloat(1.0f, 1.6f);
      position.to[0] = r.x * k;
      position.to[1] = r.y * k;
      position.to[2] = r.z * k;
      position.curve = &CurveAccelerate;
      fade.curve = &CurveFadeInOut;
      fade.ease = &CurveLinear;
      fade.from[0] = 0.3f;
      fade.to[0] = 0.7f;
      break;
    }
    case 2:
      life = span / s * 0.1;
      w = B * RandomFloat(0.2f, 0.4f);
      alpha = RandomUIntHalfOpen(128, 255);
      rgb = 0xC86428;
      wobble(6);
      h = w * RandomFloat(1.3f, 1.7f);
      // This kind runs upwards, from below the area to T. It needs h, so the height is drawn
      // first.
      start = D3DXVECTOR3(P.x, P.y - (h + 1), P.z);
      setFrom(T);
      break;
    default:  // 3
      life = span / s * 0.01;
      w = B * RandomFloat(0.025f, 0.05f);
      alpha = RandomUIntHalfOpen(102, 204);
      rgb = 0x6464C8;
      // Makes a tall streak: from 0.025 B x 40 = B up to 0.05 B x 80 = 4 B.
      h = w * RandomFloat(40.0f, 80.0f);
      start = T;
      position.curve = &CurveMoveTo;
      setFrom(D3DXVECTOR3(P.x, P.y - (h + 1), P.z));
      break;
  }
  // Alpha goes in the top byte: 128 with 0xC86428 packs to 0x80C86428. The ranges above keep alpha
  // below 256, so the shift loses no bits.
  const BillboardDesc desc{start.x, start.y, start.z, w, h, 0, 0, 0, (alpha << 24) | rgb, 0, 0, 1, 1};
  // A reused slot already holds a constructed object and is assigned over; fresh storage needs
  // placement new. Either way Clear has one object per slot to destroy.
  if (reuse) {
    *reuse = CBillboard(&desc, life, kSceneManagerId);
    *out = reuse;
  } else {
    *out = ::new (storage) CBillboard(&desc, life, kSceneManagerId);
  }
  if (!*out) return false;
  (*out)->m_position = position;
  (*out)->m_alpha = fade;
  return true;
}
}  // namespace

void CParticleList::Spawn() {
  // The first particle that is not alive is reused. Every slot below m_firstFree holds a live
  // one, so the search goes on from there: the spawns of one update pass over the list once.
  while (m_firstFree < m_items.size() && (m_items[m_firstFree]->m_flags & CBillboard::kRegistered))
    ++m_firstFree;
  CBillboard* reuse = m_firstFree < m_items.size() ? m_items[m_firstFree] : nullptr;
  // The cap stops growth, not reuse: a full list still takes a new particle wherever a dead one
  // lies.
  if (!reuse && m_items.size() >= kMaxParticles) return;
  void* storage = reuse ? nullptr : NewSlot();
  if (!reuse && !storage) return;
  CBillboard* made = nullptr;
  // A refusal costs no slot: NewSlot derives its address from the list size, so the next call gets
  // the same storage again.
  if (!MakeParticle(*GetSceneInfo(), &made, reuse, storage)) return;
  made->m_flags |= CBillboard::kRegistered;
  // The list holds no empty slot (particles are only added, and all go at once), so a new
  // particle goes at the end.
  if (!reuse) m_items.push_back(made);
}

// Size 300 gives block 1, slot 44; size 256 gives block 1, slot 0, and that block is allocated
// first. The blocks are held by pointer, so growing m_blocks does not move particles that m_items
// points to.
void* CParticleList::NewSlot() {
  const size_t block = m_items.size() / kBlockSize;
  if (block == m_blocks.size()) {
    Block* b = new (std::nothrow) Block;
    if (!b) return nullptr;
    m_blocks.emplace_back(b);
  }
  return m_blocks[block]->bytes + (m_items.size() % kBlockSize) * sizeof(CBillboard);
}

void CParticleList::Update(double dt) {
  for (size_t i = 0; i < m_items.size(); ++i) {
    CBillboard* b = m_items[i];
    b->m_age += dt;
    if (!b->Update(dt)) {
      // The dead particle keeps its place and its object. Lowering m_firstFree to its index
      // preserves the rule that everything below is alive, on which Spawn's search depends.
      b->m_flags &= ~CBillboard::kRegistered;
      m_firstFree = std::min(m_firstFree, i);
    }
  }
}

// Differs from Size() once particles have died, because they remain in the list.
size_t CParticleList::AliveCount() const {
  size_t n = 0;
  for (const CBillboard* b : m_items)
    if (b && (b->m_flags & CBillboard::kRegistered)) ++n;
  return n;
}

void CParticleList::Draw() {
  IDirect3DDevice9* d = g_pD3DApp ? g_pD3DApp->pDevice : nullptr;
  if (!d) return;
  BuildQuadIndices(g_QuadIndices);
  uint32_t n = 0;
  // Four vertices make a quad of two triangles, hence n / 2: 40 vertices are 10 quads and 20
  // triangles. Resetting n lets the next batch overwrite the shared vertex array from the start.
  auto flush = [&] {
    if (n)
      d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n, n / 2, g_QuadIndices, D3DFMT_INDEX16,
                                g_SceneVertices, sizeof(BillboardVertex));
    n = 0;
  };
  for (CBillboard* b : m_items) {
    if (!b || !(b->m_flags & CBillboard::kRegistered)) continue;
    n += b->WriteVertices(&g_SceneVertices[n]);
    if (n >= kBatchVertexCapacity) flush();
  }
  // Submits the last, partly filled batch.
  flush();
}

void CParticleList::Clear() {
  // The objects were built by placement new, so their destructors are called by hand, and before
  // m_blocks frees the memory under them.
  for (CBillboard* b : m_items) b->~CBillboard();
  m_items.clear();
  m_blocks.clear();
  m_firstFree = 0;
}

// ---- scene ----

CSceneMgr::CSceneMgr(uint32_t mask) : CEffect(2, mask, mask, 0.0, 5) { g_pSceneMgr = this; }

CSceneMgr::~CSceneMgr() {
  m_particles.Clear();
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  // The constructor registered this object; the check keeps the pointer intact if it names another
  // scene by now.
  if (g_pSceneMgr == this) g_pSceneMgr = nullptr;
}

// Leaves the object registered but idle, since both flags are 0 until Start or a setter raises
// them.
void CSceneMgr::Reset() {
  m_particles.Clear();
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  m_updateEnabled = m_drawEnabled = 0;
}

int CSceneMgr::Start(bool prewarm) {
  // Drops the reference of an earlier Start before the pointer is overwritten. Existing particles
  // are kept.
  if (m_texture) m_texture->Release();
  m_texture = nullptr;
  const CSceneInfo& info = *GetSceneInfo();
  if (!info.textureName.empty()) {
    const std::string path = GetFilePath(kEffectTextureKind, info.textureName.c_str());
    D3D_CreateTextureFromFile(path.c_str(), &m_texture, 0, 0, 0, D3DPOOL_MANAGED, 1, 0);
  }
  // Has to precede the pre-warm, because Update returns at once while its flag is 0.
  m_updateEnabled = m_drawEnabled = 1;
  if (prewarm) {
    // Steps of 0.1, so kinds 0 to 3 run ahead by 15, 5, 15 and 1 seconds.
    static constexpr int kPrewarmSteps[4] = {150, 50, 150, 10};
    const int steps = info.type < 4 ? kPrewarmSteps[info.type] : 0;
    for (int i = 0; i < steps; ++i) Update(0.1);
  }
  return 0;
}

bool CSceneMgr::Update(double dt) {
  if (!m_updateEnabled || dt == 0.0) return true;
  // The camera turn is driven from here, so switching updates off freezes it too.
  GetSceneCamera()->Advance(dt);
  const CSceneInfo& info = *GetSceneInfo();
  double interval;
  // For kinds 0 to 3 the rate divides, so a higher rate shortens the interval. Other kinds spawn
  // nothing, as MakeParticle refuses them.
  switch (info.type) {
    case 0:
    case 2: interval = 0.05 / info.rate; break;
    case 1: interval = 0.1 / info.rate; break;
    case 3: interval = 0.005 / info.rate; break;
    default: interval = info.rate; break;
  }
  double n = 0;
  // A rate of 0 makes the interval infinite for kinds 0 to 3, which means no spawns.
  if (interval != 0.0 && std::isfinite(interval)) {
    const double t = m_time;
    // Counts the interval boundaries crossed in this step, so no remainder has to be stored. With
    // interval 0.05, going from 0.98 to 1.02 gives 20 - 19 = 1 spawn, and from 1.02 to 1.04 gives
    // 20 - 20 = 0.
    n = std::trunc(t / interval) - std::trunc((t - dt) / interval);
  }
  // Capping comes before the cast to int, which is undefined for a double out of range.
  if (n > CParticleList::kMaxSpawnsPerUpdate) n = CParticleList::kMaxSpawnsPerUpdate;
  // Spawning first means new particles also move by this dt; slots freed by the update below serve
  // the next call.
  for (int i = 0; i < (int)n; ++i) m_particles.Spawn();
  m_particles.Update(dt);
  return true;
}

bool CSceneMgr::Draw() {
  if (!m_drawEnabled) return true;
  GetSceneCamera()->Apply();
  const float fov = g_SceneFov != 0.0f ? g_SceneFov : kDefaultSceneFov;
  const float aspect = g_ScreenHeight ? (float)g_ScreenWidth / (float)g_ScreenHeight : 1.0f;
  D3D_SetPerspective(fov, aspect, 1.0f, 2000.0f);
  // The particles are projected with the camera just set, not the one the frame began with.
  g_D3DXInfo.UpdateCamera();
  // The vertex format tells the device how to read the raw vertices that the particle list passes,
  // so it is set before that draw.
  if (g_pD3DApp && g_pD3DApp->pDevice) g_pD3DApp->pDevice->SetFVF(CBillboard::kFvf);
  D3D_SetTexture(0, m_texture);
  m_particles.Draw();
  return true;
}

CSceneMgr** GetSceneMgrSlot() { return &g_pSceneMgr; }

// ---- script functions ----

void SceneRelease() {
  delete g_pSceneMgr;
  g_pSceneMgr = nullptr;
}

int SceneExec(bool prewarm, uint32_t mask) {
  // The result of new is dropped because the constructor stores the object in g_pSceneMgr; a
  // failed allocation leaves that null. An existing scene keeps its old mask.
  if (!g_pSceneMgr) new (std::nothrow) CSceneMgr(mask);
  if (!g_pSceneMgr) return 0;
  return g_pSceneMgr->Start(prewarm);
}

void SceneSetInfo(int type, float speed, float scale, double rate, const char* name) {
  // A negative type becomes a large unsigned value and so counts as a kind without particles.
  GetSceneInfo()->Set((uint32_t)type, speed, scale, rate, name);
}
void SceneSetArea(float halfSize, float top, float bottom) {
  GetSceneInfo()->SetArea(halfSize, top, halfSize, bottom);
}
void SceneSetAreaSym(float halfSize, float height) {
  GetSceneInfo()->SetArea(halfSize, height, halfSize, -height);
}
// Takes degrees, while the camera stores radians: 90 becomes about 1.5708.
void SceneSetCamera(double time, float yaw, float pitch, float roll) {
  GetSceneCamera()->Set(time, yaw * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
}
void SceneSetFov(float degrees) { g_SceneFov = degrees * kDegToRad; }

uint32_t IsSceneUpdateEnabled() { return g_pSceneMgr ? g_pSceneMgr->m_updateEnabled : 0; }
uint32_t IsSceneDrawEnabled() { return g_pSceneMgr ? g_pSceneMgr->m_drawEnabled : 0; }
// Without a scene the flag is dropped, and Start sets both flags to 1, so switching off has to
// follow SceneExec.
void SetSceneUpdateEnabled(uint32_t flag) {
  if (g_pSceneMgr) g_pSceneMgr->m_updateEnabled = flag;
}
void SetSceneDrawEnabled(uint32_t flag) {
  if (g_pSceneMgr) g_pSceneMgr->m_drawEnabled = flag;
}

void RunEffectFrame(double dt) {
  if (g_EffectFrameEnabled) ExecEffects(dt, 0xFFFFFFFFu);
}

// The argument order here is the contract with scripts. Rate and time stay doubles while the other
// numbers are narrowed to float, and no lambda writes a result.
void ConnectSceneFunctions() {
  ConnectScriptFunction("_SceneRelease", [](const ScriptArg*, ScriptResult*) { SceneRelease(); });
  ConnectScriptFunction("_SceneExec",
                        [](const ScriptArg* a, ScriptResult*) { SceneExec(a[0].flag, 0x80000000u); });
  ConnectScriptFunction("_SceneSetInfo", [](const ScriptArg* a, ScriptResult*) {
    SceneSetInfo(a[0].integer, SaturateToFloat(a[1].number), SaturateToFloat(a[2].number), a[3].number,
                 a[4].text);
  });
  ConnectScriptFunction("_SceneSetArea", [](const ScriptArg* a, ScriptResult*) {
    SceneSetArea(SaturateToFloat(a[0].number), SaturateToFloat(a[1].number), SaturateToFloat(a[2].number));
  });
  ConnectScriptFunction("_SceneSetCamera", [](const ScriptArg* a, ScriptResult*) {
    SceneSetCamera(a[0].number, SaturateToFloat(a[1].number), SaturateToFloat(a[2].number),
                   SaturateToFloat(a[3].number));
  });
  ConnectScriptFunction("_SceneSetFov",
                        [](const ScriptArg* a, ScriptResult*) { SceneSetFov(SaturateToFloat(a[0].number)); });
}
