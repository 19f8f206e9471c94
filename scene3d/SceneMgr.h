// The ambient particle scene that scripts switch on and configure: four kinds of particle
// motion spawned at a rate in a box in front of the camera, drawn as screen-facing billboards
// with one texture. Its settings, camera and field of view live apart from the scene object
// and survive its release. Scripts only create, configure and pre-warm it: its per-frame
// update and draw run in the effect frame, which the game's frame step does not run.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scene3d/Billboard.h"
#include "scene3d/Effect.h"

struct CSceneInfo {
  uint32_t type = 4;  // 0-3 a particle kind; 4 none
  float speed = 0;
  float scale = 0;
  double rate = 0;
  std::string textureName;
  float halfX = 0, top = 0, halfZ = 0, bottom = 0;

  void Set(uint32_t type, float speed, float scale, double rate, const char* name);
  void SetArea(float halfX, float top, float halfZ, float bottom);
};

struct CSceneCamera {
  float previous[3] = {};  // yaw, pitch, roll (radians)
  float target[3] = {};
  double time = 0;
  double elapsed = 0;

  // Time 0 cuts to the angles; otherwise the turn starts from the old target.
  void Set(double time, float yaw, float pitch, float roll);
  void Advance(double dt);
  // The look-at of the angles reached, eye at the origin.
  void Apply();
};

class CParticleList {
 public:
  // Bounds against a runaway rate: spawns in one update and particles in the list.
  static constexpr uint32_t kMaxSpawnsPerUpdate = 1024;
  static constexpr size_t kMaxParticles = 16384;

  ~CParticleList() { Clear(); }
  void Spawn();
  void Update(double dt);
  void Draw();
  void Clear();
  size_t Size() const { return m_items.size(); }
  size_t AliveCount() const;
  CBillboard* At(size_t i) const { return i < m_items.size() ? m_items[i] : nullptr; }

 private:
  // Storage for the next particle made, in blocks that live until Clear: one allocation
  // per block rather than per particle. Null when no block can be had.
  void* NewSlot();

  static constexpr size_t kBlockSize = 256;
  struct alignas(CBillboard) Block {
    unsigned char bytes[kBlockSize * sizeof(CBillboard)];
  };
  std::vector<CBillboard*> m_items;  // never null; particle i lives in block i / kBlockSize
  size_t m_firstFree = 0;            // every particle below this index is alive
  std::vector<std::unique_ptr<Block>> m_blocks;
};

class CSceneMgr : public CEffect {
 public:
  explicit CSceneMgr(uint32_t mask);
  ~CSceneMgr() override;
  void Reset();
  int Start(bool prewarm);
  bool Update(double dt) override;
  bool Draw() override;

  D3DTexture* m_texture = nullptr;
  CParticleList m_particles;
  uint32_t m_updateEnabled = 0, m_drawEnabled = 0;
};

extern CSceneMgr* g_pSceneMgr;
extern float g_SceneFov;
inline constexpr float kDefaultSceneFov = 1.0471976f;

CSceneMgr** GetSceneMgrSlot();
CSceneInfo* GetSceneInfo();
CSceneCamera* GetSceneCamera();
float* GetSceneFov();

void SceneRelease();
int SceneExec(bool prewarm, uint32_t mask);
void SceneSetInfo(int type, float speed, float scale, double rate, const char* name);
void SceneSetArea(float halfSize, float top, float bottom);
void SceneSetAreaSym(float halfSize, float height);
void SceneSetCamera(double time, float yaw, float pitch, float roll);
void SceneSetFov(float degrees);
uint32_t IsSceneUpdateEnabled();
uint32_t IsSceneDrawEnabled();
void SetSceneUpdateEnabled(uint32_t flag);
void SetSceneDrawEnabled(uint32_t flag);

// The effect frame in the game's frame step: off in the game, where scripts only pre-warm
// the scene; tests switch it on to see the scene move and draw.
extern bool g_EffectFrameEnabled;
void RunEffectFrame(double dt);

// Connects "_SceneRelease" ... "_SceneSetFov" to the functions above.
void ConnectSceneFunctions();
