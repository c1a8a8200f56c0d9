#pragma once

// What the capsule's tests share: a capsule with sensors, readable case names, and a
// vector comparison that names what it compares.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "bodies/capsule.h"
#include "draw/colour.h"
#include "math/vector2.h"

namespace pelmora::testing {

inline std::unique_ptr<Capsule> makeCapsule(double L, double r, double x, double y, double angle,
                                            int sideSensors = 3, int capSensors = 2,
                                            double sensorScale = 0.5) {
  return std::make_unique<Capsule>(L, r, x, y, angle, "capsule", sideSensors, capSensors,
                                   sensorScale, Colour::black, Colour::none);
}

// A case's description as a test name in the suites' camel case: "the +L end sunk"
// gives thePlusLEndSunk; '+' and '-' before an end's name are spelled out, other
// marks end a word.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s;
  bool wordStart = false;
  const auto add = [&](char c) {
    s += wordStart && !s.empty() ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    wordStart = false;
  };
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    // "+L" and "-L" name a capsule's ends; a hyphen inside a word ("right-hand") joins.
    if ((*p == '+' || *p == '-') && !std::islower(static_cast<unsigned char>(p[1]))) {
      for (const char* w = *p == '+' ? "plus" : "minus"; *w != '\0'; ++w) add(*w);
    } else if (std::isalnum(static_cast<unsigned char>(*p))) {
      add(*p);
    } else {
      wordStart = true;
    }
  }
  return s;
}

inline void expectNear(const Vector2& actual, const Vector2& expected, double tol, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tol) << what;
  EXPECT_NEAR(actual.y, expected.y, tol) << what;
}

}  // namespace pelmora::testing
