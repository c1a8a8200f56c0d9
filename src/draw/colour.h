#pragma once

#include <cstdint>

namespace pelmora {

// An opaque red/green/blue colour, or the transparent "no colour".
struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t transparent = 0;

  constexpr Colour() = default;
  constexpr Colour(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t transparentFlag)
      : red(r), green(g), blue(b), transparent(transparentFlag) {}
  // "transparent" gives the transparent colour; any other name is looked up in the
  // colour table, and an unknown name gives opaque black.
  explicit Colour(const char* name);

  bool operator==(const Colour&) const = default;

  static const Colour none;   // transparent
  static const Colour black;  // opaque (0, 0, 0)
};

inline constexpr Colour Colour::none{0, 0, 0, 1};
inline constexpr Colour Colour::black{0, 0, 0, 0};

// The fixed table of the colour names the system knows.
class ColourTable {
 public:
  static constexpr int size = 74;

  // Writes the triple of `name` and returns true; (0, 0, 0) and false when unknown.
  static bool lookup(const char* name, std::uint8_t& red, std::uint8_t& green, std::uint8_t& blue);
  // The name entered at `index` (0 … size − 1), in table order.
  static const char* nameAt(int index);
};

}  // namespace pelmora
