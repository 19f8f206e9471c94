/*
 * Computes the coefficient of a term after repeated differentiation or integration, using products
 * of consecutive integers.
 */
#include "scene3d/Term.h"

#include <climits>
#include <cmath>

int Factorial(unsigned n) {
  if (n > 12) return INT_MAX;  // 13! no longer fits
  int r = 1;
  for (unsigned i = 2; i <= n; ++i) r *= (int)i;
  return r;
}

double RisingProduct(int a, int b) {
  double r = a;
  // The wider counter can step past b = INT_MAX without overflowing.
  for (long long i = (long long)a + 1; i <= b; ++i) {
    if (r == 0 || std::isinf(r)) break;
    r *= (double)i;
  }
  return r;
}

void SolveQuadratic(double* root1, double* root2, double a, double b, double c) {
  const double s = std::sqrt(b * b - 4 * a * c);
  *root1 = (-b + s) / (a + a);
  *root2 = (-b - s) / (a + a);
}

CTerm* CTerm::ToExponent(CTerm* out, const CTerm& term, int n) {
  const double t = std::trunc(term.e);
  if (!std::isfinite(t) || t < INT_MIN || t > INT_MAX) {
    *out = CTerm(NAN, n);
    return out;
  }
  const int k = (int)t;
  // Taking 3x^4 to exponent 2 multiplies by 3 x 4 = 12, giving 36x^2; going back divides by 12.
  if (n == k) {
    *out = term;
  } else if (n < k) {
    *out = CTerm(RisingProduct(n + 1, k) * term.c, n);
  } else {
    *out = CTerm(term.c / RisingProduct(k + 1, n), n);
  }
  return out;
}
