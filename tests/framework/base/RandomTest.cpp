/*
 * Checks the random generator and the integer, real and direction draws built on it. Those draw
 * functions read and advance one shared generator, g_Random, so the fixture saves it before a test
 * and puts it back afterwards. Tests load a chosen state with Use, then compare a draw with a
 * formula run on a copy of the generator, or with the end of a range. StateFor supports the second
 * kind by solving the generator backwards for a state that yields two wanted outputs.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <set>
#include <string>

#include "framework/base/Random.h"
#include "platform/sys/SysClock.h"

namespace {

// Inverse of v = x ^ (x >> s) and of v = x ^ (x << s) on 32-bit words.
uint32_t UndoRightXor(uint32_t v, int s) {
  uint32_t r = v;
  // Undoing one shift-xor means xoring in v shifted by each multiple of s until no bits remain.
  // For s = 8 that is 8, 16 and 24, and for s = 19 just 19. Stopping below 32 also avoids a shift
  // by the full word width, which is undefined, and s must be positive or the loop would not end.
  for (int k = s; k < 32; k += s) r ^= v >> k;
  return r;
}
uint32_t UndoLeftXor(uint32_t v, int s) {
  uint32_t r = v;
  // The same series to the left: s = 11 uses shifts 11 and 22, and bits pushed past the top drop
  // out as they do in the generator.
  for (int k = s; k < 32; k += s) r ^= v << k;
  return r;
}

class RandomTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = g_Random; }
  void TearDown() override { g_Random = saved_; }

  // A state whose first two draws are `first` and `second`.
  static CRandom StateFor(uint32_t first, uint32_t second) {
    // Starting from zeros leaves w alone to decide the first draw and y alone to adjust the
    // second, so the two can be solved one after the other.
    CRandom r(0, 0, 0, 0);
    r.w = UndoRightXor(first, 19);  // x = 0, so the first draw is w ^ (w >> 19)
    // The first draw has become w by the second step, so its share is f1. The rest comes from t2,
    // built from y, which has moved into x. For draws 0 and 1, f1 is 0, t2 is 1 and y is 1 ^ 1 <<
    // 11 ^ 1 << 22 = 0x400801.
    uint32_t f1 = first ^ (first >> 19);
    uint32_t t2 = UndoRightXor(second ^ f1, 8);
    r.y = UndoLeftXor(t2, 11);
    return r;
  }
  void Use(const CRandom& r) { g_Random = r; }

  // Built with a clock seed like any default CRandom, then overwritten in SetUp, so that seed has
  // no effect.
  CRandom saved_;
};

// The formula tests take their expected values from the same Next, so they would not notice a
// changed generator. This fixed output does.
TEST_F(RandomTest, PublishedReferenceValue) {
  CRandom r(123456789u, 362436069u, 521288629u, 88675123u);
  EXPECT_EQ(r.Next(), 3701687786u);
}

TEST_F(RandomTest, StateHelperProducesTheWantedDraws) {
  for (auto [a, b] : {std::pair<uint32_t, uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu},
                      {0x12345678u, 0x9ABCDEF0u},
                      {0u, 1u}}) {
    CRandom r = StateFor(a, b);
    EXPECT_EQ(r.Next(), a);
    EXPECT_EQ(r.Next(), b);
  }
}

TEST_F(RandomTest, DefaultSeedTakesTheMillisecondClock) {
  // The clock gives seconds and the seed takes milliseconds, so 12.345 becomes 12345 in w. The
  // constructor reads the clock, so the override must be in place before r is built. TearDown
  // restores only g_Random, hence the reset by hand.
  sys::SetClockOverride([] { return 12.345; });
  CRandom r;
  sys::SetClockOverride(nullptr);
  EXPECT_EQ(r.x, 123456789u);
  EXPECT_EQ(r.y, 362436069u);
  EXPECT_EQ(r.z, 521288629u);
  EXPECT_EQ(r.w, 12345u);
}

TEST_F(RandomTest, ScenarioDrawZeroDoesNotAdvanceOneDoes) {
  Use(CRandom(1, 2, 3, 4));
  CRandom before = g_Random;
  EXPECT_EQ(Random(0), 0);
  // Each draw writes a new w, so comparing w is enough to see whether one happened. From the state
  // 1, 2, 3, 4 a single draw turns w from 4 into 2061.
  EXPECT_EQ(g_Random.w, before.w);
  EXPECT_EQ(Random(1), 0);
  EXPECT_NE(g_Random.w, before.w);
  for (int i = 0; i < 500; ++i) {
    int32_t v = Random(7);
    ASSERT_TRUE(v >= 0 && v < 7);
    // A negative bound gives the same range as its magnitude, 0 to 6 here. INT_MIN has no positive
    // 32-bit counterpart, so below only the sign is checked.
    v = Random(-7);
    ASSERT_TRUE(v >= 0 && v < 7);
    v = Random(INT_MIN);
    ASSERT_GE(v, 0);
  }
}

// Each draw against the formula, computed from a copy of the generator.
TEST_F(RandomTest, IntegerDrawsFollowTheirFormulas) {
  struct Case {
    const char* name;
    std::function<int64_t()> draw;
    // Signed draws drop the lowest bit to get 31 non-negative bits, while unsigned ones use the
    // whole word. Formulas with a negative base widen the remainder to 64 bits first: with
    // remainder 3, -5 + 3 in unsigned arithmetic would give 4294967294 instead of -2.
    std::function<int64_t(CRandom&)> expected;
  } cases[] = {
      {"Random(10)", [] { return Random(10); }, [](CRandom& c) { return (c.Next() >> 1) % 10; }},
      {"RandomInt(9)", [] { return RandomInt(9); },
       [](CRandom& c) { return (c.Next() >> 1) % 10; }},
      {"RandomInt(max)", [] { return RandomInt(INT_MAX); },
       [](CRandom& c) { return c.Next() >> 1; }},
      {"RandomInt(20,-5)", [] { return RandomInt(20, -5); },
       [](CRandom& c) { return -5 + static_cast<int64_t>((c.Next() >> 1) % 26); }},
      {"RandomInt(0,max)", [] { return RandomInt(0, INT_MAX); },
       [](CRandom& c) { return c.Next() >> 1; }},
      {"RandomUInt(9)", [] { return RandomUInt(9); }, [](CRandom& c) { return c.Next() % 10; }},
      {"RandomUInt(max)", [] { return RandomUInt(0xFFFFFFFFu); },
       [](CRandom& c) { return c.Next(); }},
      {"RandomUInt(7,3)", [] { return RandomUInt(7, 3); },
       [](CRandom& c) { return 3 + c.Next() % 5; }},
      {"RandomUInt(0,max)", [] { return RandomUInt(0u, 0xFFFFFFFFu); },
       [](CRandom& c) { return c.Next(); }},
      {"RandomIntHalfOpen(9)", [] { return RandomIntHalfOpen(9); },
       [](CRandom& c) { return (c.Next() >> 1) % 9; }},
      {"RandomIntHalfOpen(4,-4)", [] { return RandomIntHalfOpen(4, -4); },
       [](CRandom& c) { return -4 + static_cast<int64_t>((c.Next() >> 1) % 8); }},
      {"RandomUIntHalfOpen(9)", [] { return RandomUIntHalfOpen(9u); },
       [](CRandom& c) { return c.Next() % 9; }},
      {"RandomUIntHalfOpen(10,3)", [] { return RandomUIntHalfOpen(10u, 3u); },
       [](CRandom& c) { return 3 + c.Next() % 7; }},
      {"RandomIntOpen(9)", [] { return RandomIntOpen(9); },
       [](CRandom& c) { return 1 + (c.Next() >> 1) % 8; }},
      {"RandomIntOpen(-3,6)", [] { return RandomIntOpen(-3, 6); },
       [](CRandom& c) { return -2 + static_cast<int64_t>((c.Next() >> 1) % 8); }},
      {"RandomUIntOpen(9)", [] { return RandomUIntOpen(9u); },
       [](CRandom& c) { return 1 + c.Next() % 8; }},
      {"RandomUIntOpen(3,9)", [] { return RandomUIntOpen(3u, 9u); },
       [](CRandom& c) { return 4 + c.Next() % 5; }},
      {"RandomBits", [] { return RandomBits(); }, [](CRandom& c) { return c.Next(); }},
      {"RandomPositive", [] { return RandomPositive(); },
       [](CRandom& c) { return c.Next() >> 1; }},
      {"RandomNegative", [] { return RandomNegative(); },
       [](CRandom& c) { return c.Next() | 0x80000000u; }},
  };
  Use(CRandom(123456789u, 362436069u, 521288629u, 88675123u));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 20; ++i) {
      // The copy must be taken before the real draw so that both start from the same state.
      CRandom copy = g_Random;
      int64_t want = c.expected(copy);
      ASSERT_EQ(c.draw(), want);
      ASSERT_EQ(g_Random.w, copy.w);  // exactly one draw
    }
  }
}

TEST_F(RandomTest, ZeroBoundsAndSpansGiveTheBoundWithoutDrawing) {
  struct Case {
    const char* name;
    std::function<int64_t()> draw;
    // A range without room for a choice gives its lower bound, or 0 in the one-bound forms. The
    // open range 4 to 5 holds no integer, so it gives 4.
    int64_t expected;
  } cases[] = {
      {"RandomInt(0)", [] { return RandomInt(0); }, 0},
      {"RandomInt(5,5)", [] { return RandomInt(5, 5); }, 5},
      {"RandomUInt(0)", [] { return RandomUInt(0u); }, 0},
      {"RandomUInt(8,8)", [] { return RandomUInt(8u, 8u); }, 8},
      {"RandomIntHalfOpen(0)", [] { return RandomIntHalfOpen(0); }, 0},
      {"RandomIntHalfOpen(-2,-2)", [] { return RandomIntHalfOpen(-2, -2); }, -2},
      {"RandomUIntHalfOpen(5,5)", [] { return RandomUIntHalfOpen(5u, 5u); }, 5},
      {"RandomUIntHalfOpen(0)", [] { return RandomUIntHalfOpen(0u); }, 0},
      {"RandomIntOpen(1)", [] { return RandomIntOpen(1); }, 0},
      {"RandomIntOpen(-9)", [] { return RandomIntOpen(-9); }, 0},
      {"RandomIntOpen(4,5)", [] { return RandomIntOpen(4, 5); }, 4},
      {"RandomUIntOpen(1)", [] { return RandomUIntOpen(1u); }, 0},
      {"RandomUIntOpen(6,7)", [] { return RandomUIntOpen(6u, 7u); }, 6},
  };
  Use(CRandom(1, 2, 3, 4));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.draw(), c.expected);
    // The state is loaded once for the whole table, so a row that draws also makes the later rows
    // fail here. The first name reported is the one to look at.
    EXPECT_EQ(g_Random.w, 4u);
  }
}

TEST_F(RandomTest, UnsignedHalfOpenReachesEveryValueOfItsRangeOnly) {
  Use(CRandom(5, 6, 7, 8));
  std::set<uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    uint32_t v = RandomUIntHalfOpen(10u, 3u);
    ASSERT_TRUE(v >= 3 && v <= 9) << v;
    seen.insert(v);
  }
  // With the bounds swapped, 3 stays in and 10 stays out, which leaves the seven values 3 to 9.
  EXPECT_EQ(seen.size(), 7u);
}

// Bounds nothing in the game uses: negative one-bound draws and signed spans of 2^31 or
// more must stay in range without a division by zero or an overflow.
TEST_F(RandomTest, UnusualSignedBoundsStayInRange) {
  struct Case {
    const char* name;
    std::function<int64_t()> draw;
    // Both limits are inclusive. A negative single bound spans from itself up to 0, and the
    // half-open form leaves the bound out: -10 gives -9 to 0, and -1 leaves only 0.
    int64_t lo, hi;
  } cases[] = {
      {"RandomInt(-1)", [] { return RandomInt(-1); }, -1, 0},
      {"RandomInt(-10)", [] { return RandomInt(-10); }, -10, 0},
      {"RandomInt(INT_MIN)", [] { return RandomInt(INT_MIN); }, INT_MIN, 0},
      {"RandomInt(INT_MIN,INT_MAX)", [] { return RandomInt(INT_MIN, INT_MAX); }, INT_MIN,
       INT_MAX},
      {"RandomInt(-1,INT_MAX)", [] { return RandomInt(-1, INT_MAX); }, -1, INT_MAX},
      {"RandomIntHalfOpen(-1)", [] { return RandomIntHalfOpen(-1); }, 0, 0},
      {"RandomIntHalfOpen(-10)", [] { return RandomIntHalfOpen(-10); }, -9, 0},
      {"RandomIntHalfOpen(INT_MIN)", [] { return RandomIntHalfOpen(INT_MIN); }, INT_MIN + 1, 0},
      {"RandomIntHalfOpen(INT_MIN,INT_MAX)", [] { return RandomIntHalfOpen(INT_MIN, INT_MAX); },
       INT_MIN, INT_MAX - 1},
      {"RandomIntOpen(INT_MIN,INT_MAX)", [] { return RandomIntOpen(INT_MIN, INT_MAX); },
       INT_MIN + 1, INT_MAX - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These are the extremes of the word and the two sides of its top bit, where a sign error or
    // overflow would show.
    for (uint32_t first : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
      Use(StateFor(first, 0));
      int64_t v = c.draw();
      ASSERT_GE(v, c.lo) << first;
      ASSERT_LE(v, c.hi) << first;
    }
  }
  // A span beyond 31 bits still reaches values in its upper half.
  Use(StateFor(0xFFFFFFFFu, 0));
  // A 31-bit offset added to INT_MIN reaches -1 at most, so a positive result proves that the wide
  // span uses more bits.
  EXPECT_GT(RandomInt(INT_MIN, INT_MAX), 0);
}

TEST_F(RandomTest, RealDrawsHitTheirClosedEndsOnly) {
  // Both draws are set because the double versions consume two. The state is loaded again before
  // each call, since the previous call has moved it on.
  Use(StateFor(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(RandomFloat(), 1.0f);
  Use(StateFor(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_LT(RandomFloatHalfOpen(), 1.0f);
  Use(StateFor(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_LT(RandomFloatOpen(), 1.0f);
  Use(StateFor(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(RandomDouble(), 1.0);
  Use(StateFor(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_LT(RandomDoubleHalfOpen(), 1.0);
  Use(StateFor(0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_LT(RandomDoubleOpen(), 1.0);

  // This is the all-zero state, which yields 0 forever. The open forms stay above 0 because they
  // add half a step.
  Use(StateFor(0, 0));
  EXPECT_EQ(RandomFloat(), 0.0f);
  Use(StateFor(0, 0));
  EXPECT_EQ(RandomFloatHalfOpen(), 0.0f);
  Use(StateFor(0, 0));
  EXPECT_GT(RandomFloatOpen(), 0.0f);
  Use(StateFor(0, 0));
  EXPECT_EQ(RandomDouble(), 0.0);
  Use(StateFor(0, 0));
  EXPECT_GT(RandomDoubleOpen(), 0.0);
}

TEST_F(RandomTest, RealDrawsFollowTheirFormulas) {
  Use(CRandom(11, 22, 33, 44));
  for (int i = 0; i < 50; ++i) {
    CRandom c = g_Random;
    uint32_t a = c.Next();
    // The 24-bit value is divided by 2^24 - 1, so the largest one gives exactly 1. The half-open
    // form divides by 2^24 and tops out one step below 1.
    EXPECT_EQ(RandomFloat(), static_cast<float>((a >> 8) / 16777215.0));
    c = g_Random;
    a = c.Next();
    EXPECT_EQ(RandomFloatHalfOpen(4.0f), static_cast<float>((a >> 8) / 16777216.0) * 4.0f);
    c = g_Random;
    a = c.Next();
    // One bit fewer is kept to make room for the 0.5. With 24 bits, 16777215.5 / 16777216 would
    // round up to 1.0f and break the open end.
    EXPECT_EQ(RandomFloatOpen(), static_cast<float>(((a >> 9) + 0.5) / 8388608.0));
    c = g_Random;
    a = c.Next();
    uint32_t b = c.Next();
    // The first draw supplies the upper 27 bits and the second the lower 26, so swapping the draws
    // changes the result. All ones give 2^53 - 1, which is the divisor.
    EXPECT_EQ(RandomDouble(), ((a >> 5) * 67108864.0 + (b >> 6)) / 9007199254740991.0);
    c = g_Random;
    a = c.Next();
    b = c.Next();
    EXPECT_EQ(RandomDoubleOpen(), ((a >> 6) * 67108864.0 + (b >> 6) + 0.5) / 4503599627370496.0);
  }
  // Scaled forms, bounds in either order.
  for (int i = 0; i < 200; ++i) {
    float f = RandomFloat(5.0f, 2.0f);
    ASSERT_TRUE(f >= 2.0f && f <= 5.0f) << f;
    double d = RandomDoubleHalfOpen(-1.0, -3.0);
    // Here the larger bound, -1, is the closed end. The integer half-open draws with swapped
    // bounds leave out the larger one instead.
    ASSERT_TRUE(d > -3.0 && d <= -1.0) << d;
    double o = RandomDoubleOpen(10.0);
    ASSERT_TRUE(o > 0.0 && o < 10.0) << o;
  }
}

float Length(const RandomVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

TEST_F(RandomTest, AngleFunctionsMapToTheirAxes) {
  const float half = 1.5707964f;
  RandomVector3 v;
  struct Case {
    const char* name;
    // One signature serves all the rows; the single-angle functions are wrapped in lambdas that
    // ignore the second float.
    RandomVector3* (*make)(RandomVector3*, float, float);
    float a, b;
    RandomVector3 want;
  } cases[] = {
      {"angles 0 0", [](RandomVector3* o, float a, float b) { return AnglesToVector(o, a, b); },
       0, 0, {1, 0, 0}},
      {"angles pi/2 0", [](RandomVector3* o, float a, float b) { return AnglesToVector(o, a, b); },
       half, 0, {0, 0, 1}},
      {"angles 0 pi/2", [](RandomVector3* o, float a, float b) { return AnglesToVector(o, a, b); },
       0, half, {0, 1, 0}},
      {"xz 0", [](RandomVector3* o, float a, float) { return AngleToVectorXZ(o, a); }, 0, 0,
       {1, 0, 0}},
      {"xy 0", [](RandomVector3* o, float a, float) { return AngleToVectorXY(o, a); }, 0, 0,
       {0, 1, 0}},
      {"yz 0", [](RandomVector3* o, float a, float) { return AngleToVectorYZ(o, a); }, 0, 0,
       {0, 0, 1}},
      {"xy pi/2", [](RandomVector3* o, float a, float) { return AngleToVectorXY(o, a); }, half, 0,
       {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.make(&v, c.a, c.b), &v);
    // The float nearest pi/2 is not exact, so its cosine is only close to 0 and a tolerance is
    // needed.
    EXPECT_NEAR(v.x, c.want.x, 1e-6);
    EXPECT_NEAR(v.y, c.want.y, 1e-6);
    EXPECT_NEAR(v.z, c.want.z, 1e-6);
  }
}

TEST_F(RandomTest, DirectionsDrawTheSecondAngleFirstAndScaleByTheirLength) {
  Use(CRandom(7, 8, 9, 10));
  for (int i = 0; i < 20; ++i) {
    CRandom c = g_Random;
    // The first draw becomes the second argument. Exchanging these two lines would keep unit
    // length but give other directions for the same seed.
    float b = static_cast<float>((c.Next() >> 8) / 16777216.0 * 6.2831855f);
    float a = static_cast<float>((c.Next() >> 8) / 16777216.0 * 6.2831855f);
    RandomVector3 want, got;
    AnglesToVector(&want, a, b);
    EXPECT_EQ(RandomDirection(&got), &got);
    EXPECT_NEAR(got.x, want.x, 1e-6);
    EXPECT_NEAR(got.y, want.y, 1e-6);
    EXPECT_NEAR(got.z, want.z, 1e-6);
    EXPECT_NEAR(Length(got), 1.0f, 1e-5);
  }
  // The length is drawn before the angles: max + u * (min - max).
  RandomVector3 v;
  struct Case {
    const char* name;
    uint32_t first;
    std::function<void(RandomVector3*)> make;
    // With two bounds u runs from max down to min: 3 + 1 * (1 - 3) = 1, and u = 0 gives 3. With
    // one bound the length is u * max, so the ends swap: u = 1 gives 2.5 and u = 0 gives 0.
    float length;
  } cases[] = {
      {"3d u=1", 0xFFFFFFFFu, [](RandomVector3* o) { RandomDirection(o, 1.0f, 3.0f); }, 1.0f},
      {"3d u=0", 0, [](RandomVector3* o) { RandomDirection(o, 1.0f, 3.0f); }, 3.0f},
      {"3d max u=1", 0xFFFFFFFFu, [](RandomVector3* o) { RandomDirection(o, 2.5f); }, 2.5f},
      {"3d max u=0", 0, [](RandomVector3* o) { RandomDirection(o, 2.5f); }, 0.0f},
      {"xz u=1", 0xFFFFFFFFu, [](RandomVector3* o) { RandomDirectionXZ(o, 1.0f, 3.0f); }, 1.0f},
      {"xy max", 0xFFFFFFFFu, [](RandomVector3* o) { RandomDirectionXY(o, 4.0f); }, 4.0f},
      {"yz u=0", 0, [](RandomVector3* o) { RandomDirectionYZ(o, 1.0f, 3.0f); }, 3.0f},
      {"xz unit", 0x12345678u, [](RandomVector3* o) { RandomDirectionXZ(o); }, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first draw fixes the length where one is drawn. The later ones only turn the vector, so
    // they must not affect the check.
    Use(StateFor(c.first, 0x55555555u));
    c.make(&v);
    EXPECT_NEAR(Length(v), c.length, 1e-5);
  }
  Use(StateFor(0x12345678u, 0));
  RandomDirectionXZ(&v);
  // The axis outside the plane must be exactly 0, so no tolerance is used. v is reused between
  // calls, and a component left unwritten would keep its old value.
  EXPECT_EQ(v.y, 0.0f);
  RandomDirectionXY(&v);
  EXPECT_EQ(v.z, 0.0f);
  RandomDirectionYZ(&v);
  EXPECT_EQ(v.x, 0.0f);
}

}  // namespace
