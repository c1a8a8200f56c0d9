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

// A case's name as a test name: '+' and '-' spelled out, anything else not a letter or
// digit made '_'.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string s;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    if (*p == '+') s += "plus";
    else if (*p == '-') s += "minus";
    else s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  }
  return s;
}

inline void expectNear(const Vector2& actual, const Vector2& expected, double tol, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tol) << what;
  EXPECT_NEAR(actual.y, expected.y, tol) << what;
}

}  // namespace pelmora::testing
