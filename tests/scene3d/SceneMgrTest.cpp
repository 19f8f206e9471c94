// The particle scene: settings, area and field of view, the camera's turn, seeded spawning
// with the pre-warm, the spawn bounds, and the script rows reaching it from Lua.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "framework/base/Random.h"
#include "scene3d/Scene3dFixture.h"
#include "script/ScriptBindings.h"

namespace {

// Tests the particle scene through its global settings, camera and manager, and through the bare
// particle list. Most tests write settings with SceneSetInfo, create particles through SceneExec
// or CParticleList::Spawn, then read the billboards' fields directly. Settings, camera and random
// generator are shared globals, so SetUp puts the generator in a fixed state and TearDown undoes
// the script connections before the base fixture resets the scene. The two strictest tests restart
// the generator themselves and compare a particle with values worked out from the same draws, or
// with a particle from a fresh list.
class SceneT : public Scene3dFixture {
 protected:
  void SetUp() override {
    Scene3dFixture::SetUp();
    g_Random.SetState(123456789, 362436069, 521288629, 88675123);
  }
  void TearDown() override {
    DisconnectScriptFunctions();
    Scene3dFixture::TearDown();
  }
};

TEST_F(SceneT, SettingsPickTheAreaAndTheDefaultTexture) {
  SceneSetInfo(1, 1, 1, 1, "*");
  // This is a reference to the global settings, so it shows the effect of each later call without
  // being fetched again.
  const CSceneInfo& info = *GetSceneInfo();
  EXPECT_EQ(info.textureName, "firefly");
  EXPECT_EQ(info.halfX, 50);
  EXPECT_EQ(info.top, 20);
  EXPECT_EQ(info.bottom, -20);
  // A leading star selects the type's default texture and the rest of the name is ignored: "*snow"
  // gives ball_02, while "spark" below is taken as it stands.
  SceneSetInfo(0, 1, 1, 1, "*snow");
  EXPECT_EQ(info.textureName, "ball_02");
  EXPECT_EQ(info.top, 50);
  SceneSetInfo(2, 1, 1, 1, "spark");
  EXPECT_EQ(info.textureName, "spark");
  // The script-level call has a single half extent, which goes to both halfX and halfZ.
  SceneSetArea(30, 10, -5);
  EXPECT_EQ(info.halfX, 30);
  EXPECT_EQ(info.halfZ, 30);
  EXPECT_EQ(info.top, 10);
  EXPECT_EQ(info.bottom, -5);
  SceneSetInfo(9, 1, 1, 1, nullptr);
  EXPECT_EQ(info.textureName, "ball_02");
  EXPECT_EQ(info.top, 10) << "an unknown type keeps its area";
  SceneSetFov(90);
  EXPECT_FLOAT_EQ(g_SceneFov, (float)(M_PI / 2));
}

// The look-at point the camera gives for yaw angles (pitch and roll 0).
D3DXVECTOR3 LookAtOf(float yaw) {
  // The third column is read, not the third row, which gives the inverse rotation's z axis: (-sin
  // yaw, 0, cos yaw). A yaw of 90 degrees therefore looks towards x = -1; reading the row would
  // flip the sign of x.
  D3DXQUATERNION q;
  D3DXQuaternionRotationYawPitchRoll(&q, yaw, 0, 0);
  D3DXMATRIX m;
  D3DXMatrixRotationQuaternion(&m, &q);
  return D3DXVECTOR3(m._13, m._23, m._33);
}

TEST_F(SceneT, TheCameraCutsOrTurnsFromTheOldTarget) {
  CSceneCamera& cam = *GetSceneCamera();
  // A transition time of 0 is a cut: Apply reaches the target with no Advance before it.
  SceneSetCamera(0, 90, 0, 0);
  cam.Apply();
  D3DXVECTOR3 want = LookAtOf((float)(M_PI / 2));
  EXPECT_NEAR(g_pD3DApp->at.x, want.x, 1e-5);
  EXPECT_NEAR(g_pD3DApp->at.z, want.z, 1e-5);

  SceneSetCamera(2, 0, 0, 0);  // back to 0 over 2 seconds
  // One of two seconds has passed on the way from 90 to 0 degrees, so the expected yaw is 45
  // degrees.
  cam.Advance(1.0);
  cam.Apply();
  want = LookAtOf((float)(M_PI / 4));
  EXPECT_NEAR(g_pD3DApp->at.x, want.x, 1e-5) << "halfway";
  EXPECT_NEAR(g_pD3DApp->at.z, want.z, 1e-5);

  SceneSetCamera(2, -90, 0, 0);  // a new turn starts from the old target (0), not from 45
  EXPECT_FLOAT_EQ(cam.previous[0], 0.0f);
  // Five seconds exceed the two of the turn. Elapsed stops at 2, so Apply lands on -90 degrees
  // instead of turning past it.
  cam.Advance(5.0);
  EXPECT_EQ(cam.elapsed, 2.0) << "limited to the transition";
  cam.Apply();
  want = LookAtOf((float)(-M_PI / 2));
  EXPECT_NEAR(g_pD3DApp->at.x, want.x, 1e-5);
}

TEST_F(SceneT, PrewarmSpawnsTwoParticlesPerStep) {
  SceneSetInfo(0, 1, 1, 1, "*");
  EXPECT_EQ(SceneExec(true, 0x80000000u), 0);
  ASSERT_NE(g_pSceneMgr, nullptr);
  // Two particles per step make 150 steps. Size and AliveCount agree, so no particle has ended on
  // the way and no slot was reused.
  EXPECT_EQ(g_pSceneMgr->m_particles.Size(), 300u);
  EXPECT_EQ(g_pSceneMgr->m_particles.AliveCount(), 300u);
  EXPECT_EQ(g_pSceneMgr->m_time, 0.0) << "the pre-warm bypasses the registry";
  EXPECT_EQ(g_pSceneMgr->m_group, 2u);
  const CBillboard* first = g_pSceneMgr->m_particles.At(0);
  // The oldest particle has been through all 150 steps, so an age of 15 means steps of 0.1
  // seconds.
  EXPECT_NEAR(first->m_age, 15.0, 1e-9);
  // m_base keeps the starting place even after 15 seconds of motion, and that place is relative to
  // the camera's look-at point.
  EXPECT_FLOAT_EQ(first->m_base.y, 50.0f + g_pD3DApp->at.y) << "from the top of the area";
  EXPECT_EQ(first->m_position.curve, &CurveMoveToWobble);
  EXPECT_EQ(first->m_base.color & 0xFFFFFF, 0xFFFFFFu);
  const uint32_t alpha = first->m_base.color >> 24;
  EXPECT_GE(alpha, 102u);
  EXPECT_LT(alpha, 204u);
  EXPECT_TRUE(IsSceneUpdateEnabled());
  EXPECT_TRUE(IsSceneDrawEnabled());
}

TEST_F(SceneT, EndedParticlesAreReusedAndTheListIsBounded) {
  SceneSetInfo(3, 1, 1, 1, "*");  // streaks of about a second: 20 per step
  SceneExec(true, 1);
  const size_t size = g_pSceneMgr->m_particles.Size();
  EXPECT_EQ(size, 200u) << "ten steps of twenty";
  // Three more seconds at twenty per step would add 600 particles if none were reused. Staying
  // below that sum shows that ended slots are taken again.
  for (int i = 0; i < 30; ++i) g_pSceneMgr->Update(0.1);
  EXPECT_LT(g_pSceneMgr->m_particles.Size(), size + 30 * 20) << "dead particles were reused";

  // The settings change under a running scene, and its next Update already works with the new
  // rate.
  SceneSetInfo(3, 1, 1, 1e12, "*");  // a runaway rate spawns a bounded number
  g_pSceneMgr->Update(0.1);
  EXPECT_LE(g_pSceneMgr->m_particles.Size(), CParticleList::kMaxParticles);
}

TEST_F(SceneT, SpawnsReuseTheFirstEndedParticle) {
  SceneSetInfo(0, 1, 1, 1, "*");
  CParticleList list;
  for (int i = 0; i < 6; ++i) list.Spawn();
  std::vector<CBillboard*> made;
  for (size_t i = 0; i < list.Size(); ++i) made.push_back(list.At(i));
  ASSERT_EQ(made.size(), 6u);
  // Setting the age to the full life makes the next Update end the particle. Slots 4 and 1 end in
  // the same Update, so only their place in the list decides which is reused first.
  for (size_t ended : {4u, 1u}) made[ended]->m_age = made[ended]->m_life;
  list.Update(0.01);
  ASSERT_EQ(list.AliveCount(), 4u);
  list.Spawn();  // slot 1, the first ended one
  EXPECT_TRUE(made[1]->m_flags & CBillboard::kRegistered);
  EXPECT_FALSE(made[4]->m_flags & CBillboard::kRegistered);
  EXPECT_EQ(made[1]->m_age, 0.0) << "made anew";
  // Slot 0 ends behind the slot just taken. A search that only went forward from slot 1 would miss
  // it and take slot 4.
  made[0]->m_age = made[0]->m_life;
  list.Update(0.01);
  list.Spawn();  // slot 0 ended after slot 1 was taken: it comes before 4
  EXPECT_TRUE(made[0]->m_flags & CBillboard::kRegistered);
  EXPECT_FALSE(made[4]->m_flags & CBillboard::kRegistered);
  list.Spawn();
  EXPECT_TRUE(made[4]->m_flags & CBillboard::kRegistered);
  EXPECT_EQ(list.Size(), 6u);
  list.Spawn();  // none ended: a new one at the end
  EXPECT_EQ(list.Size(), 7u);
  EXPECT_EQ(list.AliveCount(), 7u);
}

// Every type's particle from a seeded generator: the draws, taken here in the documented
// order, give every value of the billboard, and the particle takes no draw beyond them.
TEST_F(SceneT, EachTypeDrawsItsRandomValuesInItsOrder) {
  // The look-at point has three different non-zero coordinates, so a missing offset or a swapped
  // axis changes the result.
  const D3DXVECTOR3 eye(0, 0, 0), at(1, 2, 3), up(0, 1, 0);
  D3D_SetLookAt(&eye, &at, &up);
  const float A = 2, B = 3, kPi = 3.14159265358979f;
  for (int type = 0; type < 4; ++type) {
    SCOPED_TRACE(type);
    SceneSetInfo(type, A, B, 1, "*");
    // SceneSetArea would make both half extents equal. Setting the area directly with four
    // distinct values lets a mix-up between x and z show.
    GetSceneInfo()->SetArea(10, 20, 12, -5);
    const CSceneInfo& info = *GetSceneInfo();
    auto seed = [] { g_Random.SetState(123456789, 362436069, 521288629, 88675123); };
    seed();
    CParticleList list;
    list.Spawn();
    ASSERT_EQ(list.Size(), 1u);
    // One value is taken right after the spawn. The same value must follow the expected draws
    // below, which holds the particle to the same use of the generator.
    const uint32_t nextAfterSpawn = g_Random.Next();
    const CBillboard& b = *list.At(0);

    seed();
    // From here the order of statements is part of the expectation: x is drawn before z, and
    // moving any draw changes the values after it.
    const float x = info.halfX * RandomFloat(-1.0f, 1.0f), z = info.halfZ * RandomFloat(-1.0f, 1.0f);
    // Only type 1 draws a height; the other types start at the top or below the bottom and must
    // not use up a draw here.
    const float y = type == 1 ? RandomFloat(info.bottom, info.top) : 0;
    const float s = A * RandomFloat(0.8f, 1.0f);
    const float span = std::fabs(info.top - info.bottom);
    const D3DXVECTOR3 T(x + at.x, info.top + at.y, z + at.z), P(x + at.x, info.bottom + at.y, z + at.z);
    const float wRange[4][2] = {{0.1f, 0.2f}, {0.3f, 0.6f}, {0.2f, 0.4f}, {0.025f, 0.05f}};
    const uint32_t alphaRange[4][2] = {{102, 204}, {160, 255}, {128, 255}, {102, 204}};
    const uint32_t rgb[4] = {0xFFFFFF, 0xFFFFFF, 0xC86428, 0x6464C8};
    // Type 1 draws its life, while the others derive it from the distance and speed without a
    // draw. With a span of 17 and s = 1.7, type 0 lives 2.5 seconds, type 2 one second and type 3
    // a tenth of a second.
    const double life = type == 1 ? RandomDouble(2.0, 4.0) / s
                                  : span / s *
                                        (type == 0   ? 0.25
                                         : type == 2 ? 0.1
                                                     : 0.01);
    const float w = B * RandomFloat(wRange[type][0], wRange[type][1]);
    const uint32_t alpha = RandomUIntHalfOpen(alphaRange[type][0], alphaRange[type][1]);
    float omega = 0, heading = 0;
    if (type == 0 || type == 2) {
      // Dividing s by A leaves the particle's own factor of 0.8 to 1, so omega follows how fast
      // this particle is within its type, not the speed setting.
      omega = RandomFloat(kPi / 6, kPi / 2) * s / A;
      heading = RandomFloat(2 * kPi);
    }
    float h = w;
    D3DXVECTOR3 start = T, from, to(0, 0, 0);
    if (type == 0) {
      // For the moving curves "from" holds the destination, here w + 1 below the bottom, and "to"
      // holds the sway's parameters rather than a point. With B = 3 and w = 0.45 the middle one is
      // 9 / 3.6 = 2.5.
      from = D3DXVECTOR3(P.x, P.y - (w + 1), P.z);
      to = D3DXVECTOR3(omega, B * B / (8 * w), heading);
    } else if (type == 1) {
      start = D3DXVECTOR3(x + at.x, y + at.y, z + at.z);
      // Here "from" and "to" are vectors, not places. Each takes its direction first and its
      // length second; with A = 2 the lengths run from 1.4 to 2.6 and from 2 to 3.2.
      RandomVector3 r;
      RandomDirection(&r);
      float k = A * RandomFloat(0.7f, 1.3f);
      from = D3DXVECTOR3(r.x * k, r.y * k, r.z * k);
      RandomDirection(&r);
      k = A * RandomFloat(1.0f, 1.6f);
      to = D3DXVECTOR3(r.x * k, r.y * k, r.z * k);
    } else if (type == 2) {
      // The height is drawn before the start because the start depends on it. This type runs
      // upwards, from h + 1 below the bottom to the top.
      h = w * RandomFloat(1.3f, 1.7f);
      start = D3DXVECTOR3(P.x, P.y - (h + 1), P.z);
      from = T;
      to = D3DXVECTOR3(omega, B * B / (6 * w), heading);
    } else {
      // The streak is 40 to 80 times as tall as it is wide: a width of 0.1 gives a height of 4 to
      // 8.
      h = w * RandomFloat(40.0f, 80.0f);
      from = D3DXVECTOR3(P.x, P.y - (h + 1), P.z);
    }
    EXPECT_EQ(g_Random.Next(), nextAfterSpawn) << "no draw more or less";

    EXPECT_FLOAT_EQ(b.m_base.x, start.x);
    EXPECT_FLOAT_EQ(b.m_base.y, start.y);
    EXPECT_FLOAT_EQ(b.m_base.z, start.z);
    EXPECT_FLOAT_EQ(b.m_base.width, w);
    EXPECT_FLOAT_EQ(b.m_base.height, h);
    // Alpha fills the top byte above the type's fixed colour; an alpha of 160 on white gives
    // 0xA0FFFFFF.
    EXPECT_EQ(b.m_base.color, (alpha << 24) | rgb[type]);
    EXPECT_NEAR(b.m_life, life, 1e-6 * life);
    EXPECT_EQ(b.m_managerId, 2u);
    const CurveFunc curves[4] = {&CurveMoveToWobble, &CurveAccelerate, &CurveMoveToWobble, &CurveMoveTo};
    EXPECT_EQ(b.m_position.curve, curves[type]);
    EXPECT_EQ(b.m_position.ease, &CurveLinear);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(b.m_position.from[i], (&from.x)[i]) << i;
      // Type 3 has no sway, so no expected "to" was worked out for it above.
      if (type != 3) {
        EXPECT_FLOAT_EQ(b.m_position.to[i], (&to.x)[i]) << i;
      }
    }
    if (type == 1) {
      EXPECT_EQ(b.m_alpha.curve, &CurveFadeInOut);
      EXPECT_EQ(b.m_alpha.from[0], 0.3f);
      EXPECT_EQ(b.m_alpha.to[0], 0.7f);
    } else {
      EXPECT_EQ(b.m_alpha.curve, &CurveNone);
    }
  }
}

// Every value of a particle, floats exact, in one text for a readable difference.
template <int N>
std::string ChannelText(const char* what, const BillboardChannel<N>& c) {
  // The curve functions are written as addresses, so two texts agree only if both particles use
  // the same functions.
  std::string t = std::string(what) + " curve " + std::to_string(reinterpret_cast<uintptr_t>(c.curve)) +
                  " ease " + std::to_string(reinterpret_cast<uintptr_t>(c.ease));
  char v[40];
  for (int i = 0; i < N; ++i) {
    // Hexadecimal floats lose no digits, so a difference in the last bit still shows in the text.
    // Two floats of up to 16 characters each, with the separators, fit the buffer.
    std::snprintf(v, sizeof v, " %a>%a", c.from[i], c.to[i]);
    t += v;
  }
  return t + "\n";
}
std::string DescText(const char* what, const BillboardDesc& d) {
  char t[400];
  std::snprintf(t, sizeof t, "%s %a %a %a size %a %a pivot %a %a turn %a colour %08x tex %a %a %a %a\n", what,
                d.x, d.y, d.z, d.width, d.height, d.pivotX, d.pivotY, d.rotation, d.color, d.left, d.top,
                d.right, d.bottom);
  return t;
}
// The reuse test sees only what is written here, so a new field of CBillboard must be added to be
// compared.
std::string ParticleText(const CBillboard& b) {
  char t[300];
  std::snprintf(t, sizeof t,
                "handle %u manager %u life %a alpha %a flags %u masks %u %u age %a texture %p depth %u\n",
                b.m_handle, b.m_managerId, b.m_life, b.m_baseAlpha, b.m_flags, b.m_updateMask, b.m_drawMask,
                b.m_age, static_cast<const void*>(b.m_texture), b.m_depthTest);
  return t + DescText("base", b.m_base) + DescText("now", b.m_cur) + ChannelText("position", b.m_position) +
         ChannelText("size", b.m_size) + ChannelText("pivot", b.m_pivot) +
         ChannelText("rotation", b.m_rotation) + ChannelText("colour", b.m_color) +
         ChannelText("fade", b.m_alpha) + ChannelText("texture", b.m_texRect);
}

// An ended particle taken for a new one keeps nothing of its old life: from the same draws it
// is the particle a fresh slot would get, whatever kind of particle it was and however far
// it had moved.
TEST_F(SceneT, AReusedParticleIsTheOneAFreshSlotGetsFromTheSameDraws) {
  struct Case {
    const char* what;
    int oldType, newType;
  };
  const Case cases[] = {
      {"a firefly becomes snow: no fade, no acceleration", 1, 0},
      {"snow becomes rain: no sway", 0, 3},
      {"rain becomes a firefly: the fade and the new motion", 3, 1},
      {"a firefly stays a firefly: the new draws, not the old", 1, 1},
      {"a spark stays a spark", 2, 2},
  };
  auto seed = [] { g_Random.SetState(88675123, 521288629, 362436069, 123456789); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SceneSetInfo(c.oldType, 2, 3, 1, "*");
    CParticleList reused;
    reused.Spawn();
    ASSERT_EQ(reused.Size(), 1u);
    CBillboard* slot = reused.At(0);
    // At 60 percent of its life the particle has current values that differ from its base, which
    // gives the reuse something to clear.
    reused.Update(slot->m_life * 0.6);  // on its way, with current values of its own
    slot->m_age = slot->m_life;
    reused.Update(0.01);
    ASSERT_EQ(reused.AliveCount(), 0u);

    SceneSetInfo(c.newType, 2, 3, 1, "*");
    // The generator is restarted directly before each of the two spawns, so both particles get
    // identical draws.
    seed();
    reused.Spawn();
    ASSERT_EQ(reused.Size(), 1u) << "the ended slot is taken";
    // The same address shows that the old billboard was refilled, not replaced by another object.
    ASSERT_EQ(reused.At(0), slot);
    seed();
    CParticleList fresh;
    fresh.Spawn();
    ASSERT_EQ(fresh.Size(), 1u);
    EXPECT_EQ(ParticleText(*slot), ParticleText(*fresh.At(0)));
  }
}

TEST_F(SceneT, NothingSpawnsWithoutSpeedScaleRateOrType) {
  struct Case {
    const char* name;
    int type;
    float speed, scale;
    double rate;
  };
  const Case cases[] = {{"speed 0", 0, 0, 1, 1}, {"negative speed", 2, -1, 1, 1},
                        {"scale 0", 1, 1, 0, 1}, {"rate 0", 0, 1, 1, 0},
                        {"type 7", 7, 1, 1, 1},  {"negative type", -1, 1, 1, 1}};
  for (const Case& c : cases) {
    SceneSetInfo(c.type, c.speed, c.scale, c.rate, "*");
    // The pre-warm runs as well, so both it and the five updates below must leave the list empty.
    SceneExec(true, 1);
    for (int i = 0; i < 5; ++i) g_pSceneMgr->Update(0.1);
    EXPECT_EQ(g_pSceneMgr->m_particles.Size(), 0u) << c.name;
    SceneRelease();
  }
}

TEST_F(SceneT, AZeroStepDoesNothingNotEvenTheCamera) {
  SceneSetInfo(0, 1, 1, 1, "*");
  // Without the pre-warm the list starts empty, so a particle found after the zero step could only
  // come from that step.
  SceneExec(false, 1);
  SceneSetCamera(2, 10, 0, 0);
  EXPECT_TRUE(g_pSceneMgr->Update(0.0));
  EXPECT_EQ(GetSceneCamera()->elapsed, 0.0);
  EXPECT_EQ(g_pSceneMgr->m_particles.Size(), 0u);
  SceneRelease();
  EXPECT_EQ(g_pSceneMgr, nullptr);
  EXPECT_EQ(g_EffectGroupCount[2], 0u);
  // The expected value uses a single-precision factor from degrees to radians, because the
  // comparison is exact.
  EXPECT_EQ(GetSceneCamera()->target[0], 10 * 0.017453292f) << "the camera survives the release";
}

TEST_F(SceneT, ScriptRowsReachTheScene) {
  ConnectSceneFunctions();
  for (const char* name :
       {"_SceneRelease", "_SceneExec", "_SceneSetInfo", "_SceneSetArea", "_SceneSetCamera", "_SceneSetFov"})
    EXPECT_TRUE(IsScriptFunctionConnected(FindScriptFunction(name))) << name;
  lua_State* L = luaL_newstate();
  OpenScriptBindings(L);
  // A failing chunk leaves its message on top of the Lua stack, which is what the assertion
  // prints. _SceneExec gets no mask here, so the mask checked below is the default.
  ASSERT_EQ(luaL_dostring(L,
                          "_SceneSetInfo(1, 1, 2, 1, '*') _SceneSetArea(30, 10, -5) _SceneSetFov(0)"
                          " _SceneSetCamera(0, 0, 0, 0) _SceneExec(true)"),
            0)
      << lua_tostring(L, -1);
  EXPECT_EQ(GetSceneInfo()->type, 1u);
  EXPECT_EQ(GetSceneInfo()->scale, 2.0f);
  EXPECT_EQ(GetSceneInfo()->top, 10.0f);
  ASSERT_NE(g_pSceneMgr, nullptr);
  EXPECT_EQ(g_pSceneMgr->m_updateMask, 0x80000000u);
  EXPECT_GT(g_pSceneMgr->m_particles.AliveCount(), 0u);
  // At speed 1 a type 1 particle lives between 2 / 1 = 2 and 4 / 0.8 = 5 seconds, so some may end
  // during the pre-warm. The size is therefore only bounded, not fixed.
  EXPECT_LE(g_pSceneMgr->m_particles.Size(), 50u) << "fifty steps of one, ended ones reused";
  ASSERT_EQ(luaL_dostring(L, "_SceneRelease()"), 0);
  EXPECT_EQ(g_pSceneMgr, nullptr);
  lua_close(L);
}

}  // namespace
