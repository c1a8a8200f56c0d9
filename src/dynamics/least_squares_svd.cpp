#include "dynamics/least_squares_svd.h"

#include <algorithm>
#include <cmath>
#include <limits>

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
  offDiagonal.assign(n, 0.0);
  reflected.assign(n * n, 0.0);
}

bool LeastSquaresSvd::solve(int c, const double* rhs, double* x, double relativeCutoff) {
  for (int j = 0; j < c; ++j) {
    if (!std::isfinite(rhs[j])) return false;
    for (int i = 0; i < c; ++i)
      if (!std::isfinite(columns[index(j, i)])) return false;
  }
  if (solveSymmetric(c, rhs, x, relativeCutoff)) return true;
  return solveByRotations(c, rhs, x, relativeCutoff);
}

bool LeastSquaresSvd::solveSymmetric(int c, const double* rhs, double* x, double relativeCutoff) {
  if (c <= 0 || c > capacity) return c == 0;
  // z := (M + Mᵀ)/2, row by row; M itself stays in `columns` for the rotations.
  double* z = reflected.data();
  const auto stride = static_cast<std::size_t>(capacity);
  auto at = [&](int i, int j) -> double& { return z[static_cast<std::size_t>(i) * stride + static_cast<std::size_t>(j)]; };
  for (int i = 0; i < c; ++i)
    for (int j = 0; j < c; ++j) at(i, j) = 0.5 * (columns[index(j, i)] + columns[index(i, j)]);
  double* d = lengths.data();
  double* e = offDiagonal.data();

  // Householder reduction to tridiagonal form (d, e), accumulating Q in z.
  for (int i = c - 1; i > 0; --i) {
    const int l = i - 1;
    double h = 0.0;
    if (l > 0) {
      double scale = 0.0;
      for (int k = 0; k < i; ++k) scale += std::fabs(at(i, k));
      if (scale == 0.0) {
        e[i] = at(i, l);
      } else {
        for (int k = 0; k < i; ++k) {
          at(i, k) /= scale;
          h += at(i, k) * at(i, k);
        }
        double f = at(i, l);
        double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        at(i, l) = f - g;
        f = 0.0;
        for (int j = 0; j < i; ++j) {
          at(j, i) = at(i, j) / h;
          g = 0.0;
          for (int k = 0; k <= j; ++k) g += at(j, k) * at(i, k);
          for (int k = j + 1; k < i; ++k) g += at(k, j) * at(i, k);
          e[j] = g / h;
          f += e[j] * at(i, j);
        }
        const double hh = f / (h + h);
        for (int j = 0; j < i; ++j) {
          f = at(i, j);
          g = e[j] - hh * f;
          e[j] = g;
          for (int k = 0; k <= j; ++k) at(j, k) -= f * e[k] + g * at(i, k);
        }
      }
    } else {
      e[i] = at(i, l);
    }
    d[i] = h;
  }
  d[0] = 0.0;
  e[0] = 0.0;
  for (int i = 0; i < c; ++i) {
    if (d[i] != 0.0) {
      const double* zi = z + static_cast<std::size_t>(i) * stride;
      for (int j = 0; j < i; ++j) {
        double g = 0.0;
        for (int k = 0; k < i; ++k) g += zi[k] * at(k, j);
        for (int k = 0; k < i; ++k) {
          double* zk = z + static_cast<std::size_t>(k) * stride;
          zk[j] -= g * zk[i];
        }
      }
    }
    d[i] = at(i, i);
    at(i, i) = 1.0;
    for (int j = 0; j < i; ++j) at(j, i) = at(i, j) = 0.0;
  }

  // Eigenvector r as row r of `vectors` (the columns of z), so that the QL rotations
  // walk memory in order.
  for (int r = 0; r < c; ++r)
    for (int k = 0; k < c; ++k) vectors[index(r, k)] = at(k, r);

  // QL with implicit shifts on the tridiagonal form.
  constexpr int maxIterations = 60;
  const double epsilon = std::numeric_limits<double>::epsilon();
  for (int i = 1; i < c; ++i) e[i - 1] = e[i];
  if (c > 0) e[c - 1] = 0.0;
  for (int l = 0; l < c; ++l) {
    int iterations = 0;
    int m;
    do {
      for (m = l; m < c - 1; ++m) {
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) <= epsilon * dd) break;
      }
      if (m != l) {
        if (iterations++ == maxIterations) return false;
        double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
        double r = std::hypot(g, 1.0);
        g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
        double s = 1.0;
        double cs = 1.0;
        double p = 0.0;
        int i = m - 1;
        for (; i >= l; --i) {
          double f = s * e[i];
          const double b = cs * e[i];
          r = std::hypot(f, g);
          e[i + 1] = r;
          if (r == 0.0) {
            d[i + 1] -= p;
            e[m] = 0.0;
            break;
          }
          s = f / r;
          cs = g / r;
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0 * cs * b;
          p = s * r;
          d[i + 1] = g + p;
          g = cs * r - b;
          double* vi = &vectors[index(i, 0)];
          double* vn = &vectors[index(i + 1, 0)];
          for (int k = 0; k < c; ++k) {
            f = vn[k];
            vn[k] = s * vi[k] + cs * f;
            vi[k] = cs * vi[k] - s * f;
          }
        }
        if (r == 0.0 && i >= l) continue;
        d[l] -= p;
        e[l] = g;
        e[m] = 0.0;
      }
    } while (m != l);
  }

  // x = Σ v_r·(v_r·rhs) / λ_r over |λ_r| not below the cut-off.
  double largest = 0.0;
  for (int r = 0; r < c; ++r) largest = std::max(largest, std::fabs(d[r]));
  const double threshold = relativeCutoff * largest;
  std::fill_n(x, c, 0.0);
  for (int r = 0; r < c; ++r) {
    const double w = std::fabs(d[r]);
    if (w < threshold || w == 0.0) continue;
    const double* v = &vectors[index(r, 0)];
    double projection = 0.0;
    for (int i = 0; i < c; ++i) projection += v[i] * rhs[i];
    const double coefficient = projection / d[r];
    for (int i = 0; i < c; ++i) x[i] += v[i] * coefficient;
  }
  for (int i = 0; i < c; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

bool LeastSquaresSvd::solveByRotations(int c, const double* rhs, double* x, double relativeCutoff) {
  for (int j = 0; j < c; ++j)
    for (int i = 0; i < c; ++i) vectors[index(j, i)] = i == j ? 1.0 : 0.0;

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
