// Polynomial terms: arithmetic, the exponent changes of integration and differentiation
// (negative exponents too), the factorial's range and the quadratic roots.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "scene3d/Term.h"

namespace {

TEST(TermTest, ArithmeticKeepsOrAddsExponents) {
  const CTerm a(3, 2), b(2, 2), c(4, 3);
  struct Case {
    const char* what;
    CTerm got, want;
  } cases[] = {
      {"sum", a + b, {5, 2}},         {"difference", a - b, {1, 2}},
      {"product", a * c, {12, 5}},    {"quotient", c / b, {2, 1}},
      {"scaled", a * 2.0, {6, 2}},    {"scaled from the left", 2.0 * a, {6, 2}},
      {"divided", a / 2.0, {1.5, 2}}, {"negated", -a, {-3, 2}},
      {"unary plus", +a, {3, 2}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.got.c, k.want.c) << k.what;
    EXPECT_EQ(k.got.e, k.want.e) << k.what;
  }
  CTerm x = a;
  x *= c;
  x /= c;
  EXPECT_EQ(x, a);
}

TEST(TermTest, EqualityNeedsCoefficientAndExponent) {
  EXPECT_TRUE(CTerm(3, 2) == CTerm(3, 2));
  EXPECT_FALSE(CTerm(3, 2) == CTerm(3, 4));
  EXPECT_TRUE(CTerm(3, 2) != CTerm(3, 4));
  EXPECT_TRUE(CTerm(3, 2) != CTerm(1, 2));
  EXPECT_FALSE(CTerm(NAN, 2) == CTerm(NAN, 2));
}

TEST(TermTest, ToExponentIntegratesAndDifferentiates) {
  struct Case {
    CTerm term;
    int n;
    double c;
  } cases[] = {
      {{3, 2}, 4, 0.25},       // 3 / (3 x 4)
      {{3, 4}, 2, 36},         // 3 x 3 x 4
      {{5, 3}, 3, 5},          // unchanged
      {{1, 0}, 1, 1},          // the integral of 1 is x
      {{2, 3}, 0, 12},         // 2 x 1 x 2 x 3
      {{1, -3}, -2, -0.5},     // integral of x^-3 is -x^-2 / 2
      {{1, -2}, -3, -2},       // derivative of x^-2 is -2 x^-3
      {{4, 2.9}, 3, 4.0 / 3},  // the exponent counts as 2
  };
  for (const Case& k : cases) {
    CTerm out(0, 0);
    EXPECT_EQ(CTerm::ToExponent(&out, k.term, k.n), &out);
    EXPECT_DOUBLE_EQ(out.c, k.c) << k.term.c << " x^" << k.term.e << " -> " << k.n;
    EXPECT_EQ(out.e, k.n == (int)std::trunc(k.term.e) ? k.term.e : k.n);
  }
}

TEST(TermTest, ToExponentThroughMinusOneOrFromNonFiniteExponentsIsNotANumber) {
  CTerm out(0, 0);
  CTerm::ToExponent(&out, CTerm(1, -1), 0);  // the integral of 1/x is no power
  EXPECT_TRUE(std::isinf(out.c));
  CTerm::ToExponent(&out, CTerm(1, INFINITY), 2);
  EXPECT_TRUE(std::isnan(out.c));
  CTerm::ToExponent(&out, CTerm(1, 1e300), 2);
  EXPECT_TRUE(std::isnan(out.c));
  CTerm::ToExponent(&out, CTerm(1, 0), INT_MAX);  // a huge range ends once the product is infinite
  EXPECT_EQ(out.c, 0);
}

TEST(TermTest, FactorialAndRisingProduct) {
  EXPECT_EQ(Factorial(0), 1);
  EXPECT_EQ(Factorial(1), 1);
  EXPECT_EQ(Factorial(5), 120);
  EXPECT_EQ(Factorial(12), 479001600);
  EXPECT_EQ(Factorial(13), INT_MAX);
  EXPECT_EQ(Factorial(4000000000u), INT_MAX);
  EXPECT_EQ(RisingProduct(3, 5), 60);
  EXPECT_EQ(RisingProduct(7, 7), 7);
  EXPECT_EQ(RisingProduct(7, 2), 7);
  EXPECT_EQ(RisingProduct(-3, -1), -6);
  EXPECT_EQ(RisingProduct(-2, 5), 0);
  EXPECT_TRUE(std::isinf(RisingProduct(2, INT_MAX)));
}

TEST(TermTest, SolveQuadraticRoots) {
  double r1 = 0, r2 = 0;
  SolveQuadratic(&r1, &r2, 1, -3, 2);
  EXPECT_DOUBLE_EQ(r1, 2);
  EXPECT_DOUBLE_EQ(r2, 1);
  SolveQuadratic(&r1, &r2, 2, 0, -8);
  EXPECT_DOUBLE_EQ(r1, 2);
  EXPECT_DOUBLE_EQ(r2, -2);
  SolveQuadratic(&r1, &r2, 1, 0, 1);
  EXPECT_TRUE(std::isnan(r1));
  EXPECT_TRUE(std::isnan(r2));
}

}  // namespace
