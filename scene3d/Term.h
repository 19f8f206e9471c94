// One polynomial term c x^e with the arithmetic on terms, the coefficient changes of repeated
// integration and differentiation, and a quadratic solver in doubles.
#pragma once

struct CTerm {
  double c;  // coefficient
  double e;  // exponent

  CTerm() = default;  // both left uninitialised, as for a plain pair of doubles
  CTerm(double coefficient, double exponent) : c(coefficient), e(exponent) {}

  // Sums and differences are of terms of one exponent: the exponent is kept.
  CTerm& operator+=(const CTerm& o) {
    c += o.c;
    return *this;
  }
  CTerm& operator-=(const CTerm& o) {
    c -= o.c;
    return *this;
  }
  CTerm& operator*=(const CTerm& o) {
    c *= o.c;
    e += o.e;
    return *this;
  }
  CTerm& operator/=(const CTerm& o) {
    c /= o.c;
    e -= o.e;
    return *this;
  }
  CTerm& operator*=(double s) {
    c *= s;
    return *this;
  }
  CTerm& operator/=(double s) {
    c /= s;
    return *this;
  }
  CTerm operator+() const { return *this; }
  CTerm operator-() const { return {-c, e}; }
  CTerm operator+(const CTerm& o) const { return CTerm(*this) += o; }
  CTerm operator-(const CTerm& o) const { return CTerm(*this) -= o; }
  CTerm operator*(const CTerm& o) const { return CTerm(*this) *= o; }
  CTerm operator/(const CTerm& o) const { return CTerm(*this) /= o; }
  CTerm operator*(double s) const { return CTerm(*this) *= s; }
  CTerm operator/(double s) const { return CTerm(*this) /= s; }
  bool operator==(const CTerm& o) const { return c == o.c && e == o.e; }
  bool operator!=(const CTerm& o) const { return !(*this == o); }

  // The term rewritten to exponent n: the coefficient after differentiating (n below the
  // term's integer exponent) or integrating (n above it) as often as the exponents differ.
  // Exponents may be negative. Integrating x^-1 has no power-law result: the coefficient then
  // becomes infinite (or NaN for a zero coefficient). An exponent that is not finite, or that
  // lies outside the int range, gives a NaN coefficient.
  static CTerm* ToExponent(CTerm* out, const CTerm& term, int n);
};

inline CTerm operator*(double s, const CTerm& t) { return t * s; }

// 2 x 3 x ... x n, 1 for n < 2; values past the int range (n > 12) give INT_MAX instead of
// overflowing.
int Factorial(unsigned n);

// a x (a + 1) x ... x b in doubles, and a when b <= a. The loop stops as soon as the product
// is 0 or infinite, so a huge range cannot stall the caller.
double RisingProduct(int a, int b);

// root1 = (-b + sqrt(b^2 - 4ac)) / 2a, root2 = (-b - sqrt(b^2 - 4ac)) / 2a; a negative
// discriminant gives NaN roots and a = 0 infinities or NaN, which callers test for.
void SolveQuadratic(double* root1, double* root2, double a, double b, double c);
