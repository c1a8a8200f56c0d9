#include "dynamics/least_squares_svd.h"

#include <algorithm>
#include <cmath>

namespace pelmora {

namespace {

// Sweeps over all column pairs before giving up; Jacobi converges quadratically, and
// a dozen sweeps settle any matrix met here.
constexpr int maxSweeps = 60;
// Two columns count as orthogonal once their inner product is below this fraction of
// the product of their lengths.
constexpr double orthogonality = 1e-15;

}  // namespace

void LeastSquaresSvd::reserve(int capacity_) {
  capacity = capacity_;
  const auto n = static_cast<std::size_t>(capacity_);
  columns.assign(n * n, 0.0);
  vectors.assign(n * n, 0.0);
  lengths.assign(n, 0.0);
}

bool LeastSquaresSvd::solve(int c, const double* rhs, double* x, double relativeCutoff) {
  for (int j = 0; j < c; ++j) {
    if (!std::isfinite(rhs[j])) return false;
    for (int i = 0; i < c; ++i) {
      if (!std::isfinite(columns[index(j, i)])) return false;
      vectors[index(j, i)] = i == j ? 1.0 : 0.0;
    }
  }

  // Columns shorter than this are zero up to rounding: turning them against others
  // would only stir noise, and they fall far below any cut-off.
  double total = 0.0;
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < c; ++i) total += columns[index(j, i)] * columns[index(j, i)];
  const double negligible = 1e-32 * total;

  bool settled = false;
  for (int sweep = 0; sweep < maxSweeps && !settled; ++sweep) {
    settled = true;
    for (int p = 0; p + 1 < c; ++p) {
      double* cp = &columns[index(p, 0)];
      double* vp = &vectors[index(p, 0)];
      for (int q = p + 1; q < c; ++q) {
        double* cq = &columns[index(q, 0)];
        double* vq = &vectors[index(q, 0)];
        double alpha = 0.0;
        double beta = 0.0;
        double gamma = 0.0;
        for (int i = 0; i < c; ++i) {
          alpha += cp[i] * cp[i];
          beta += cq[i] * cq[i];
          gamma += cp[i] * cq[i];
        }
        if (alpha <= negligible || beta <= negligible) continue;
        if (!(std::fabs(gamma) > orthogonality * std::sqrt(alpha * beta))) continue;
        settled = false;
        // The rotation that diagonalises [[α, γ], [γ, β]], taking the smaller angle.
        const double zeta = (beta - alpha) / (2.0 * gamma);
        const double t = (zeta >= 0.0 ? 1.0 : -1.0) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
        const double cs = 1.0 / std::sqrt(1.0 + t * t);
        const double sn = cs * t;
        for (int i = 0; i < c; ++i) {
          const double u = cp[i];
          const double v = cq[i];
          cp[i] = cs * u - sn * v;
          cq[i] = sn * u + cs * v;
        }
        for (int i = 0; i < c; ++i) {
          const double u = vp[i];
          const double v = vq[i];
          vp[i] = cs * u - sn * v;
          vq[i] = sn * u + cs * v;
        }
      }
    }
  }
  if (!settled) return false;

  // Column r of M·V is w_r·U_r, so U_rᵀ·rhs / w_r = (column · rhs) / w_r².
  double largest = 0.0;
  for (int r = 0; r < c; ++r) {
    double sum = 0.0;
    for (int i = 0; i < c; ++i) sum += columns[index(r, i)] * columns[index(r, i)];
    lengths[static_cast<std::size_t>(r)] = std::sqrt(sum);
    largest = std::max(largest, lengths[static_cast<std::size_t>(r)]);
  }
  const double threshold = relativeCutoff * largest;
  std::fill_n(x, c, 0.0);
  for (int r = 0; r < c; ++r) {
    const double w = lengths[static_cast<std::size_t>(r)];
    if (w < threshold || w == 0.0) continue;
    double projection = 0.0;
    for (int i = 0; i < c; ++i) projection += columns[index(r, i)] * rhs[i];
    const double coefficient = projection / (w * w);
    for (int i = 0; i < c; ++i) x[i] += vectors[index(r, i)] * coefficient;
  }
  for (int i = 0; i < c; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace pelmora
