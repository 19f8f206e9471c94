/*
 * Every draw takes 32-bit words from the shared g_Random and shapes them into a range. Two-bound
 * integer forms reduce the bounds to a low end and a span, take a remainder and add it back, with
 * spans that would wrap handled first. Real forms turn a fixed number of bits into a unit value
 * and then scale or map it. Direction forms draw the length before the angles. Because the state
 * is shared, adding, dropping or reordering a draw changes all results after it.
 */
#include "framework/base/Random.h"

#include <cmath>

#include "platform/sys/SysClock.h"

// Xorshift never leaves an all-zero state; the fixed non-zero x, y and z rule that out even when
// the clock reads 0.
CRandom::CRandom() : x(123456789u), y(362436069u), z(521288629u), w(sys::Milliseconds()) {}

// 67108864 is 2^26, so the high part sits just above the low 26 bits. The maximum is 2^53 - 1,
// which a double holds exactly. Separate statements fix which draw becomes the high part.
double CRandom::NextDouble53() {
  const uint32_t high = Next() >> 5;  // 27 bits
  const uint32_t low = Next() >> 6;   // 26 bits
  return static_cast<double>(high) * 67108864.0 + static_cast<double>(low);
}

// One bit fewer than NextDouble53 leaves room in the mantissa for the 0.5 that RandomDoubleOpen
// adds.
double CRandom::NextDouble52() {
  const uint32_t high = Next() >> 6;
  const uint32_t low = Next() >> 6;
  return static_cast<double>(high) * 67108864.0 + static_cast<double>(low);
}

CRandom g_Random;

namespace {

constexpr uint32_t kMax31 = 0x7FFFFFFFu;
constexpr float kTwoPi = 6.2831855f;

uint32_t Draw() { return g_Random.Next(); }
// Dropping the lowest bit leaves 0..2^31 - 1, which converts to int32_t without turning negative.
uint32_t Draw31() { return g_Random.Next() >> 1; }

// Both signed bounds ordered, and the distance between them as a 32-bit count.
void Order(int32_t a, int32_t b, int32_t& lo, uint32_t& span) {
  lo = a < b ? a : b;
  int32_t hi = a < b ? b : a;
  // Subtracting as unsigned avoids signed overflow: bounds 5 and -3 give 8, and the full int32_t
  // range gives 0xFFFFFFFF.
  span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
}

void Order(uint32_t a, uint32_t b, uint32_t& lo, uint32_t& span) {
  lo = a < b ? a : b;
  span = (a < b ? b : a) - lo;
}

// An offset in [0, m) (m > 0): from 31 bits like every signed draw when m fits in them,
// else from all 32 bits so that the whole span can come out.
uint32_t SignedOffset(uint32_t m) { return m <= kMax31 + 1u ? Draw31() % m : Draw() % m; }

// The sum is formed in 64 bits because an offset can exceed INT32_MAX: -2147483648 + 4294967295
// gives 2147483647.
int32_t AddOffset(int32_t lo, uint32_t offset) {
  return static_cast<int32_t>(static_cast<int64_t>(lo) + static_cast<int64_t>(offset));
}

RandomVector3* Scale(RandomVector3* v, float len) {
  v->x *= len;
  v->y *= len;
  v->z *= len;
  return v;
}

// The length of the (min, max) direction forms: max + u * (min - max).
float LengthBetween(float min, float max) {
  // Here u = 0 gives max, the reverse of MapFloat: for min 2, max 10 and u = 0.25 the length is 8,
  // where MapFloat gives 4.
  const float u = RandomFloat();
  return static_cast<float>(static_cast<double>(max) +
                            static_cast<double>(u) * (static_cast<double>(min) - max));
}

// Half-open, so a full turn is not drawn as a second form of angle 0.
float Angle() { return RandomFloatHalfOpen(kTwoPi); }

}  // namespace

// In C++ the remainder takes the sign of the dividend, so a negative n still gives a result of
// zero or more: 13 % -5 is 3.
int32_t Random(int32_t n) {
  if (n == 0) return 0;
  // The dividend is never negative, so neither INT32_MIN nor -1 can trap here.
  return static_cast<int32_t>(Draw31()) % n;
}

int32_t RandomInt(int32_t n) {
  if (n == 0) return 0;
  if (n < 0) return RandomInt(n, 0);
  // n + 1 would overflow for INT32_MAX; the 31-bit draw already covers exactly that range.
  if (static_cast<uint32_t>(n) == kMax31) return static_cast<int32_t>(Draw31());
  return static_cast<int32_t>(Draw31() % static_cast<uint32_t>(n + 1));
}

// Both ends can come out, hence the modulus span + 1: bounds 3 and -2 give lo -2, span 5 and
// offsets 0..5.
int32_t RandomInt(int32_t a, int32_t b) {
  int32_t lo;
  uint32_t span;
  Order(a, b, lo, span);
  if (span == 0) return lo;
  if (span == kMax31) return AddOffset(lo, Draw31());
  // span + 1 would wrap to 0 and divide by zero; a full 32-bit draw needs no remainder.
  if (span == 0xFFFFFFFFu) return AddOffset(lo, Draw());
  return AddOffset(lo, SignedOffset(span + 1));
}

uint32_t RandomUInt(uint32_t n) {
  if (n == 0) return 0;
  // Same guard as in the signed form: n + 1 would be 0 here.
  if (n == 0xFFFFFFFFu) return Draw();
  return Draw() % (n + 1);
}

uint32_t RandomUInt(uint32_t a, uint32_t b) {
  uint32_t lo, span;
  Order(a, b, lo, span);
  if (span == 0) return lo;
  if (span == 0xFFFFFFFFu) return lo + Draw();
  return lo + Draw() % (span + 1);
}

// The negation runs in 64 bits because -INT32_MIN does not fit in int32_t. For n = -4 a draw of 7
// gives remainder 3, so the result is -3.
int32_t RandomIntHalfOpen(int32_t n) {
  if (n == 0) return 0;
  if (n > 0) return static_cast<int32_t>(Draw31() % static_cast<uint32_t>(n));
  // (n, 0]: the mirror image of [0, -n).
  const uint32_t m = static_cast<uint32_t>(-static_cast<int64_t>(n));
  return static_cast<int32_t>(-static_cast<int64_t>(Draw31() % m));
}

// The span itself is the modulus, so nothing can wrap; bounds 2 and 5 give offsets 0..2. Equal
// bounds describe an empty range but still return that bound.
int32_t RandomIntHalfOpen(int32_t a, int32_t b) {
  int32_t lo;
  uint32_t span;
  Order(a, b, lo, span);
  if (span == 0) return lo;
  return AddOffset(lo, SignedOffset(span));
}

uint32_t RandomUIntHalfOpen(uint32_t n) {
  if (n == 0) return 0;
  return Draw() % n;
}

uint32_t RandomUIntHalfOpen(uint32_t a, uint32_t b) {
  uint32_t lo, span;
  Order(a, b, lo, span);
  if (span == 0) return lo;
  return lo + Draw() % span;
}

// No integer lies strictly between 0 and 1, so small n gives 0; negative n does too and is not
// mirrored as in RandomInt. For n = 2 the only result is 1.
int32_t RandomIntOpen(int32_t n) {
  if (n <= 1) return 0;
  return 1 + static_cast<int32_t>(Draw31() % static_cast<uint32_t>(n - 1));
}

int32_t RandomIntOpen(int32_t a, int32_t b) {
  int32_t lo;
  uint32_t span;
  Order(a, b, lo, span);
  if (span <= 1) return lo;
  // Leaves out both ends: bounds 10 and 14 have span 4, so 1 + (0..2) gives 11..13.
  return AddOffset(lo, 1 + SignedOffset(span - 1));
}

uint32_t RandomUIntOpen(uint32_t n) {
  if (n < 2) return 0;
  return 1 + Draw() % (n - 1);
}

uint32_t RandomUIntOpen(uint32_t a, uint32_t b) {
  uint32_t lo, span;
  Order(a, b, lo, span);
  if (span < 2) return lo;
  return lo + 1 + Draw() % (span - 1);
}

uint32_t RandomBits() { return Draw(); }
uint32_t RandomPositive() { return Draw31(); }
uint32_t RandomNegative() { return Draw() | 0x80000000u; }

// 24 bits fit a float exactly; dividing by 2^24 - 1 lets the largest draw reach exactly 1.
float RandomFloat() { return static_cast<float>(static_cast<double>(Draw() >> 8) / 16777215.0); }
// Dividing by 2^24 instead makes the top value 1 - 2^-24, which a float holds exactly, so rounding
// cannot lift it to 1.
float RandomFloatHalfOpen() {
  return static_cast<float>(static_cast<double>(Draw() >> 8) * (1.0 / 16777216.0));
}
// Adding half a step keeps the result off 0, and with only 23 bits drawn the top value 1 - 2^-24
// still fits a float.
float RandomFloatOpen() {
  return static_cast<float>((static_cast<double>(Draw() >> 9) + 0.5) * (1.0 / 8388608.0));
}

namespace {
float ScaleFloat(float u, float max) {
  return static_cast<float>(static_cast<double>(u) * static_cast<double>(max));
}
// Reversed bounds need no swap: min 8, max 4 and u = 0.25 give 7.
float MapFloat(float u, float min, float max) {
  return static_cast<float>(static_cast<double>(min) +
                            static_cast<double>(u) * (static_cast<double>(max) - min));
}
}  // namespace

float RandomFloat(float max) { return ScaleFloat(RandomFloat(), max); }
float RandomFloat(float min, float max) { return MapFloat(RandomFloat(), min, max); }
float RandomFloatHalfOpen(float max) { return ScaleFloat(RandomFloatHalfOpen(), max); }
float RandomFloatHalfOpen(float min, float max) {
  return MapFloat(RandomFloatHalfOpen(), min, max);
}
float RandomFloatOpen(float max) { return ScaleFloat(RandomFloatOpen(), max); }
float RandomFloatOpen(float min, float max) { return MapFloat(RandomFloatOpen(), min, max); }

// The divisor is 2^53 - 1, the largest draw, so 1 is reachable; the half-open form divides by 2^53
// and stays below it.
double RandomDouble() { return g_Random.NextDouble53() / 9007199254740991.0; }
double RandomDoubleHalfOpen() { return g_Random.NextDouble53() * (1.0 / 9007199254740992.0); }
double RandomDoubleOpen() { return (g_Random.NextDouble52() + 0.5) * (1.0 / 4503599627370496.0); }

double RandomDouble(double max) { return RandomDouble() * max; }
double RandomDouble(double min, double max) { return min + RandomDouble() * (max - min); }
double RandomDoubleHalfOpen(double max) { return RandomDoubleHalfOpen() * max; }
double RandomDoubleHalfOpen(double min, double max) {
  return min + RandomDoubleHalfOpen() * (max - min);
}
double RandomDoubleOpen(double max) { return RandomDoubleOpen() * max; }
double RandomDoubleOpen(double min, double max) { return min + RandomDoubleOpen() * (max - min); }

// `a` turns around the y axis and `b` tilts towards it; scaling x and z by cos b keeps the length
// at 1. With both angles 0 the result is (1, 0, 0).
RandomVector3* AnglesToVector(RandomVector3* out, float a, float b) {
  const float cb = std::cos(b);
  out->x = std::cos(a) * cb;
  out->y = std::sin(b);
  out->z = std::sin(a) * cb;
  return out;
}

RandomVector3* AngleToVectorXZ(RandomVector3* out, float a) {
  *out = {std::cos(a), 0.0f, std::sin(a)};
  return out;
}

// Angle 0 points along +y here, but along +x in the XZ form and along +z in the YZ form.
RandomVector3* AngleToVectorXY(RandomVector3* out, float a) {
  *out = {std::sin(a), std::cos(a), 0.0f};
  return out;
}

RandomVector3* AngleToVectorYZ(RandomVector3* out, float a) {
  *out = {0.0f, std::sin(a), std::cos(a)};
  return out;
}

// `b` is drawn before `a`; passing two Angle() calls as arguments would leave their order to the
// compiler.
RandomVector3* RandomDirection(RandomVector3* out) {
  const float b = Angle();
  const float a = Angle();
  return AnglesToVector(out, a, b);
}

// Scale works in place on `out` and hands the same pointer back, so the calls can be chained.
RandomVector3* RandomDirection(RandomVector3* out, float max) {
  const float len = RandomFloat(max);
  return Scale(RandomDirection(out), len);
}

RandomVector3* RandomDirection(RandomVector3* out, float min, float max) {
  const float len = LengthBetween(min, max);
  return Scale(RandomDirection(out), len);
}

// Each use defines the three overloads for one plane, pasting the suffix into both the function
// name and the AngleToVector call. Unlike the full 3D form, they spend one draw on the direction.
#define VG_PLANE_DIRECTIONS(Suffix)                                                 \
  RandomVector3* RandomDirection##Suffix(RandomVector3* out) {                      \
    return AngleToVector##Suffix(out, Angle());                                     \
  }                                                                                 \
  RandomVector3* RandomDirection##Suffix(RandomVector3* out, float max) {           \
    const float len = RandomFloat(max);                                             \
    return Scale(RandomDirection##Suffix(out), len);                                \
  }                                                                                 \
  RandomVector3* RandomDirection##Suffix(RandomVector3* out, float min, float max) { \
    const float len = LengthBetween(min, max);                                      \
    return Scale(RandomDirection##Suffix(out), len);                                \
  }

VG_PLANE_DIRECTIONS(XZ)
VG_PLANE_DIRECTIONS(XY)
VG_PLANE_DIRECTIONS(YZ)

#undef VG_PLANE_DIRECTIONS
