// The program's one pseudo-random generator (Marsaglia's xorshift128) and the drawing
// functions around it. Only the main thread draws; the generator has no lock.
#pragma once
#include <cstdint>

class CRandom {
 public:
  // x, y, z are the published seeds; w comes from the millisecond clock, so every run
  // differs.
  CRandom();
  CRandom(uint32_t x, uint32_t y, uint32_t z, uint32_t w) : x(x), y(y), z(z), w(w) {}

  uint32_t Next() {
    uint32_t t = x ^ (x << 11);
    x = y;
    y = z;
    z = w;
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    return w;
  }
  // Integer-valued doubles of 53 (27 + 26) and 52 (26 + 26) random bits.
  double NextDouble53();
  double NextDouble52();

  // The whole state, for tests that need a known sequence.
  void SetState(uint32_t nx, uint32_t ny, uint32_t nz, uint32_t nw) {
    x = nx;
    y = ny;
    z = nz;
    w = nw;
  }

  uint32_t x, y, z, w;
};

extern CRandom g_Random;

// The scenario's draw: 0 for n == 0 (without drawing); otherwise (Next >> 1) % n as a
// signed remainder, so in [0, |n|).
int32_t Random(int32_t n);

// Integer draws. Signed forms use the top 31 bits of a draw, unsigned ones all 32.
// Two-bound forms accept the bounds in either order; a zero bound or span gives 0 or the
// lower bound without drawing. Signed one-bound forms with a negative n draw between n
// and 0; signed spans of 2^31 or more draw from all 32 bits.
int32_t RandomInt(int32_t n);                       // [0, n]
int32_t RandomInt(int32_t a, int32_t b);            // [lo, hi]
uint32_t RandomUInt(uint32_t n);                    // [0, n]
uint32_t RandomUInt(uint32_t a, uint32_t b);        // [lo, hi]
int32_t RandomIntHalfOpen(int32_t n);               // [0, n)
int32_t RandomIntHalfOpen(int32_t a, int32_t b);    // [lo, hi)
uint32_t RandomUIntHalfOpen(uint32_t n);            // [0, n)
uint32_t RandomUIntHalfOpen(uint32_t a, uint32_t b);  // [lo, hi)
int32_t RandomIntOpen(int32_t n);                   // (0, n); 0 when n <= 1
int32_t RandomIntOpen(int32_t a, int32_t b);        // (lo, hi); lo when the span is <= 1
uint32_t RandomUIntOpen(uint32_t n);                // (0, n); 0 when n < 2
uint32_t RandomUIntOpen(uint32_t a, uint32_t b);    // (lo, hi); lo when the span is < 2

uint32_t RandomBits();      // Next
uint32_t RandomPositive();  // Next >> 1
uint32_t RandomNegative();  // Next with bit 31 set

// Real draws: closed [0, 1], half-open [0, 1), open (0, 1); scaled by max, or mapped
// onto min..max (bounds in either order). Float forms compute in double and round to
// float.
float RandomFloat();
float RandomFloat(float max);
float RandomFloat(float min, float max);
float RandomFloatHalfOpen();
float RandomFloatHalfOpen(float max);
float RandomFloatHalfOpen(float min, float max);
float RandomFloatOpen();
float RandomFloatOpen(float max);
float RandomFloatOpen(float min, float max);
double RandomDouble();
double RandomDouble(double max);
double RandomDouble(double min, double max);
double RandomDoubleHalfOpen();
double RandomDoubleHalfOpen(double max);
double RandomDoubleHalfOpen(double min, double max);
double RandomDoubleOpen();
double RandomDoubleOpen(double max);
double RandomDoubleOpen(double min, double max);

// A 3-float vector (the layout of the device's vector type).
struct RandomVector3 {
  float x, y, z;
};

// Unit vectors from angles in radians.
RandomVector3* AnglesToVector(RandomVector3* out, float a, float b);  // (cos a cos b, sin b, sin a cos b)
RandomVector3* AngleToVectorXZ(RandomVector3* out, float a);          // (cos a, 0, sin a)
RandomVector3* AngleToVectorXY(RandomVector3* out, float a);          // (sin a, cos a, 0)
RandomVector3* AngleToVectorYZ(RandomVector3* out, float a);          // (0, sin a, cos a)

// Random directions written to `out` (also returned). The (max) forms draw the length
// first as RandomFloat(max); the (min, max) forms draw it as max + u * (min - max).
RandomVector3* RandomDirection(RandomVector3* out);
RandomVector3* RandomDirection(RandomVector3* out, float max);
RandomVector3* RandomDirection(RandomVector3* out, float min, float max);
RandomVector3* RandomDirectionXZ(RandomVector3* out);
RandomVector3* RandomDirectionXZ(RandomVector3* out, float max);
RandomVector3* RandomDirectionXZ(RandomVector3* out, float min, float max);
RandomVector3* RandomDirectionXY(RandomVector3* out);
RandomVector3* RandomDirectionXY(RandomVector3* out, float max);
RandomVector3* RandomDirectionXY(RandomVector3* out, float min, float max);
RandomVector3* RandomDirectionYZ(RandomVector3* out);
RandomVector3* RandomDirectionYZ(RandomVector3* out, float max);
RandomVector3* RandomDirectionYZ(RandomVector3* out, float min, float max);
