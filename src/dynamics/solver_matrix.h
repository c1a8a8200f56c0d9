#pragma once

#include <cstddef>
#include <vector>

namespace pelmora {

// A square matrix of doubles in one contiguous block, row by row, so that walking a
// row or the whole matrix stays in cache. `m[i][j]` reads and writes as with nested
// arrays: `m[i]` is a pointer to row i.
class SolverMatrix {
 public:
  // Makes room for n × n entries, all 0; earlier contents are lost.
  void allocate(int n) {
    stride = n;
    values.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
  }

  double* operator[](std::size_t row) { return values.data() + row * static_cast<std::size_t>(stride); }
  const double* operator[](std::size_t row) const {
    return values.data() + row * static_cast<std::size_t>(stride);
  }

  int size() const { return stride; }  // rows (and columns) that fit

 private:
  std::vector<double> values;
  int stride = 0;
};

}  // namespace pelmora
