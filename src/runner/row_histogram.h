#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pelmora {

// How many solver rows the steps of a run had: median, 99th percentile and maximum,
// in constant memory however long the run. Counts beyond the last bucket are folded
// into it for the percentiles; the maximum stays exact.
class RowHistogram {
 public:
  static constexpr std::size_t buckets = 1024;

  void add(std::size_t rows) {
    ++counts[rows < buckets ? rows : buckets - 1];
    ++total;
    if (rows > largest) largest = rows;
  }

  std::uint64_t samples() const { return total; }
  std::size_t maximum() const { return largest; }
  // The smallest row count that at least `fraction` of the steps do not exceed.
  std::size_t percentile(double fraction) const {
    if (total == 0) return 0;
    const double needed = fraction * static_cast<double>(total);
    std::uint64_t seen = 0;
    for (std::size_t rows = 0; rows < buckets; ++rows) {
      seen += counts[rows];
      if (static_cast<double>(seen) >= needed) return rows;
    }
    return largest;
  }

 private:
  std::array<std::uint64_t, buckets> counts{};
  std::uint64_t total = 0;
  std::size_t largest = 0;
};

}  // namespace pelmora
