#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pelmora {

// How long the steps of a run took: median and any percentile to within 1 %, and the
// worst exactly, in constant memory however long the run. Buckets grow by 1 % from
// 0.1 µs; a time beyond the last (about 10 s) falls into it for the percentiles.
class StepTimes {
 public:
  static constexpr double smallest = 1e-7;  // seconds
  static constexpr double growth = 1.01;
  static constexpr std::size_t buckets = 1900;

  void add(double seconds) {
    const double ratio = seconds / smallest;
    std::size_t b = 0;
    if (ratio > 1.0) b = static_cast<std::size_t>(std::log(ratio) / std::log(growth)) + 1;
    ++counts[b < buckets ? b : buckets - 1];
    ++total;
    if (seconds > longest) longest = seconds;
  }

  std::uint64_t samples() const { return total; }
  double worst() const { return longest; }
  // The upper edge of the bucket that at least `fraction` of the steps lie in or
  // below (never more than the worst step).
  double percentile(double fraction) const {
    if (total == 0) return 0.0;
    const double needed = fraction * static_cast<double>(total);
    std::uint64_t seen = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
      seen += counts[b];
      if (static_cast<double>(seen) >= needed) {
        if (b == buckets - 1) return longest;  // the last bucket has no upper edge
        const double edge = smallest * std::pow(growth, static_cast<double>(b));
        return edge < longest ? edge : longest;
      }
    }
    return longest;
  }

 private:
  std::array<std::uint64_t, buckets> counts{};
  std::uint64_t total = 0;
  double longest = 0.0;
};

}  // namespace pelmora
