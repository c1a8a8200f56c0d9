/*
 * Circle constants in double precision; inverseTwoPi lets code multiply where it would divide by
 * twoPi.
 */
#pragma once

namespace pelmora {

inline constexpr double degreesToRadians = 0.017453292519943295;
inline constexpr double pi = 3.141592653589793;
inline constexpr double twoPi = 6.283185307179586;
inline constexpr double inverseTwoPi = 0.15915494309189535;

}  // namespace pelmora
