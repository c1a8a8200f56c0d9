/*
 * Turns colour names into red, green and blue bytes by a linear search of one constant table, and
 * gives the names back by position. The Colour constructor settles "transparent" itself, since the
 * table has no such entry, and passes any other name to the lookup, which writes straight into the
 * new object's members. Names match exactly, case included: "darkRed" is found, "darkred" is not.
 */
#include "draw/colour.h"

#include <string_view>

namespace pelmora {

namespace {

// One table row. The array's length comes from ColourTable::size, so the two change together: a
// surplus row does not compile, while a missing one leaves a null name that the search would read.
struct NamedColour {
  const char* name;
  std::uint8_t red, green, blue;
};

// The values of the CSS extended colour keywords of the same names ("mocassin" is
// the keyword moccasin), in the order the names are entered.
constexpr NamedColour colourTable[ColourTable::size] = {
    {"black", 0, 0, 0},
    {"gray", 128, 128, 128},
    {"maroon", 128, 0, 0},
    {"purple", 128, 0, 128},
    {"green", 0, 128, 0},
    {"olive", 128, 128, 0},
    {"navy", 0, 0, 128},
    {"teal", 0, 128, 128},
    {"silver", 192, 192, 192},
    {"white", 255, 255, 255},
    {"red", 255, 0, 0},
    {"fuchsia", 255, 0, 255},
    {"lime", 0, 255, 0},
    {"yellow", 255, 255, 0},
    {"blue", 0, 0, 255},
    {"aqua", 0, 255, 255},
    {"indianRed", 205, 92, 92},
    {"darkSalmon", 233, 150, 122},
    {"lightCoral", 240, 128, 128},
    {"salmon", 250, 128, 114},
    {"crimson", 220, 20, 60},
    {"fireBrick", 178, 34, 34},
    {"darkKhaki", 189, 183, 107},
    {"khaki", 240, 230, 140},
    {"paleGoldenRod", 238, 232, 170},
    {"lightGoldenRodYellow", 250, 250, 210},
    {"lightYellow", 255, 255, 224},
    {"lemonChiffon", 255, 250, 205},
    {"gold", 255, 215, 0},
    {"papayaWhip", 255, 239, 213},
    {"mocassin", 255, 228, 181},
    {"cadetBlue", 95, 158, 160},
    {"slateGray", 112, 128, 144},
    {"lightSteelBlue", 176, 196, 222},
    {"steelBlue", 70, 130, 180},
    {"midnightBlue", 25, 25, 112},
    {"lightSalmon", 255, 160, 122},
    {"orange", 255, 165, 0},
    {"oliveDrab", 107, 142, 35},
    {"darkGreen", 0, 100, 0},
    {"lightSeaGreen", 32, 178, 170},
    {"darkSlateBlue", 72, 61, 139},
    {"indigo", 75, 0, 130},
    {"ghostWhite", 248, 248, 255},
    {"whiteSmoke", 245, 245, 245},
    {"antiqueWhite", 250, 235, 215},
    {"beige", 245, 245, 220},
    {"linen", 250, 240, 230},
    {"oldLace", 253, 245, 230},
    {"floralWhite", 255, 250, 240},
    {"ivory", 255, 255, 240},
    {"gainsboro", 220, 220, 220},
    {"lightGray", 211, 211, 211},
    {"darkGray", 169, 169, 169},
    {"dimGray", 105, 105, 105},
    {"darkSlateGray", 47, 79, 79},
    {"lightSlateGray", 119, 136, 153},
    {"cornSilk", 255, 248, 220},
    {"blanchedAlmond", 255, 235, 205},
    {"bisque", 255, 228, 196},
    {"navajoWhite", 255, 222, 173},
    {"wheat", 245, 222, 179},
    {"sandyBrown", 244, 164, 96},
    {"goldenRod", 218, 165, 32},
    {"darkGoldenRod", 184, 134, 11},
    {"peru", 205, 133, 63},
    {"chocolate", 210, 105, 30},
    {"saddleBrown", 139, 69, 19},
    {"brown", 165, 42, 42},
    {"sienna", 160, 82, 45},
    {"darkRed", 139, 0, 0},
    {"burlyWood", 222, 184, 135},
    {"tan", 210, 180, 140},
    {"rosyBrown", 188, 143, 143},
};

}  // namespace

// A constant table needs no start-up order: it is complete before any colour is named.
bool ColourTable::lookup(const char* name, std::uint8_t& red, std::uint8_t& green,
                         std::uint8_t& blue) {
  // Cleared before any exit, so a null or unknown name leaves black rather than the caller's old
  // values.
  red = green = blue = 0;
  if (name == nullptr) return false;
  // Made after the null check, because a string_view cannot be built from a null pointer; it also
  // compares characters, not addresses.
  const std::string_view wanted(name);
  for (const NamedColour& entry : colourTable) {
    if (wanted == entry.name) {
      red = entry.red;
      green = entry.green;
      blue = entry.blue;
      return true;
    }
  }
  return false;
}

// Index 0 gives "black", 73 gives "rosyBrown", and −1 or 74 gives null. The pointer is to a string
// literal, so the caller never frees it.
const char* ColourTable::nameAt(int index) {
  if (index < 0 || index >= size) return nullptr;
  return colourTable[index].name;
}

Colour::Colour(const char* name) {
  if (name != nullptr && std::string_view(name) == "transparent") {
    // The channels keep their default zeros, so the result compares equal to Colour::none.
    transparent = 1;
    return;
  }
  // A null name also ends here and becomes opaque black. The returned flag is not needed, as a
  // failed lookup has already zeroed the channels.
  ColourTable::lookup(name, red, green, blue);
}

}  // namespace pelmora
