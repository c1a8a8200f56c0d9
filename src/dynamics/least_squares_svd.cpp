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

// Four partial sums, so that the additions do not wait on each other.
double dotProduct(const double* a, const double* b, int n) {
  double s0 = 0.0;
  double s1 = 0.0;
  double s2 = 0.0;
  double s3 = 0.0;
  int k = 0;
  for (; k + 3 < n; k += 4) {
    s0 += a[k] * b[k];
    s1 += a[k + 1] * b[k + 1];
    s2 += a[k + 2] * b[k + 2];
    s3 += a[k + 3] * b[k + 3];
  }
  for (; k < n; ++k) s0 += a[k] * b[k];
  return (s0 + s1) + (s2 + s3);
}

// √(a² + b²) without std::hypot's care, which costs several times as much, except
// where the squares would overflow or underflow.
double radius(double a, double b) {
  const double r = std::sqrt(a * a + b * b);
  return (r < 1e150 && r > 1e-150) ? r : std::hypot(a, b);
}

}  // namespace

void LeastSquaresSvd::reserve(int capacity_) {
  capacity = capacity_;
  const auto n = static_cast<std::size_t>(capacity_);
  columns.assign(n * n, 0.0);
  vectors.assign(n * n, 0.0);
  lengths.assign(n, 0.0);
  offDiagonal.assign(n, 0.0);
  reflected.assign(n * n, 0.0);
  reflectionWeights.assign(n, 0.0);
  // QL settles each eigenvalue in one to three sweeps of at most c rotations.
  rotationAxes.assign(3 * n * n + 64, 0);
  rotationSines.assign(3 * n * n + 64, 0.0);
  rotationCosines.assign(3 * n * n + 64, 0.0);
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
  double* weight = reflectionWeights.data();

  // Householder reduction to tridiagonal form (d, e): step i reflects with
  // P_i = I − u·uᵀ / H_i, u being row i of z left of the diagonal (H_i = 0: no
  // reflection), so that M = Q·T·Qᵀ with Q = P_{c−1} ⋯ P_1. Q is never formed: the
  // right-hand side and the answer pass through the reflections instead, at O(c²)
  // where forming Q and turning it into the eigenvectors would cost O(c³).
  for (int i = c - 1; i > 0; --i) {
    double* u = z + static_cast<std::size_t>(i) * stride;
    const int l = i - 1;
    double h = 0.0;
    if (l > 0) {
      double scale = 0.0;
      for (int k = 0; k < i; ++k) scale += std::fabs(u[k]);
      if (scale == 0.0) {
        e[i] = u[l];
      } else {
        for (int k = 0; k < i; ++k) {
          u[k] /= scale;
          h += u[k] * u[k];
        }
        double f = u[l];
        const double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        u[l] = f - g;
        // The leading block B (kept whole, both triangles, so that every product
        // reads rows) becomes P·B·P = B − u·qᵀ − q·uᵀ, with p = B·u / H and
        // q = p − (uᵀ·p / 2H)·u; q is kept in e[0 … i), which later steps overwrite.
        f = 0.0;
        for (int j = 0; j < i; ++j) {
          e[j] = dotProduct(z + static_cast<std::size_t>(j) * stride, u, i) / h;
          f += e[j] * u[j];
        }
        const double hh = f / (h + h);
        for (int j = 0; j < i; ++j) e[j] -= hh * u[j];
        for (int j = 0; j < i; ++j) {
          double* row = z + static_cast<std::size_t>(j) * stride;
          const double uj = u[j];
          const double qj = e[j];
          for (int k = 0; k < i; ++k) row[k] -= uj * e[k] + qj * u[k];
        }
      }
    } else {
      e[i] = u[l];
    }
    weight[i] = h;
  }
  weight[0] = 0.0;
  e[0] = 0.0;
  for (int i = 0; i < c; ++i) d[i] = at(i, i);
  auto reflect = [&](int i, double* v) {
    if (weight[i] == 0.0) return;
    const double* u = z + static_cast<std::size_t>(i) * stride;
    const double projection = dotProduct(u, v, i) / weight[i];
    for (int k = 0; k < i; ++k) v[k] -= projection * u[k];
  };

  // x := Qᵀ·rhs.
  for (int i = 0; i < c; ++i) x[i] = rhs[i];
  for (int i = c - 1; i > 0; --i) reflect(i, x);

  // QL with implicit shifts on the tridiagonal form: T = G·diag(λ)·Gᵀ, G the product
  // of the plane rotations in the order made. Each is applied to x as it is made, so
  // that x ends as Gᵀ·Qᵀ·rhs, and recorded, to take the answer back.
  constexpr int maxIterations = 60;
  const double epsilon = std::numeric_limits<double>::epsilon();
  int rotationCount = 0;
  // What a c × c matrix may take, whatever room is reserved beyond it: the answer
  // must not depend on the largest matrix solved before.
  const int rotationLimit = std::min(static_cast<int>(rotationAxes.size()), 3 * c * c + 64);
  for (int i = 1; i < c; ++i) e[i - 1] = e[i];
  e[c - 1] = 0.0;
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
        // The record has room for several times the rotations that QL takes on
        // any matrix met here; one that needs more goes to the rotations method.
        if (rotationCount + (m - l) > rotationLimit) return false;
        double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
        double r = radius(g, 1.0);
        g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
        double s = 1.0;
        double cs = 1.0;
        double p = 0.0;
        int i = m - 1;
        for (; i >= l; --i) {
          double f = s * e[i];
          const double b = cs * e[i];
          r = radius(f, g);
          e[i + 1] = r;
          if (r == 0.0) {
            d[i + 1] -= p;
            e[m] = 0.0;
            break;
          }
          if (r > 1e-300) {
            const double inverse = 1.0 / r;
            s = f * inverse;
            cs = g * inverse;
          } else {
            s = f / r;  // 1 / r would overflow
            cs = g / r;
          }
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0 * cs * b;
          p = s * r;
          d[i + 1] = g + p;
          g = cs * r - b;
          f = x[i + 1];
          x[i + 1] = s * x[i] + cs * f;
          x[i] = cs * x[i] - s * f;
          const auto t = static_cast<std::size_t>(rotationCount++);
          rotationAxes[t] = i;
          rotationSines[t] = s;
          rotationCosines[t] = cs;
        }
        if (r == 0.0 && i >= l) continue;
        d[l] -= p;
        e[l] = g;
        e[m] = 0.0;
      }
    } while (m != l);
  }

  // x = Q·G·diag(λ)⁺·Gᵀ·Qᵀ·rhs over |λ_r| not below the cut-off.
  double largest = 0.0;
  for (int r = 0; r < c; ++r) largest = std::max(largest, std::fabs(d[r]));
  const double threshold = relativeCutoff * largest;
  for (int r = 0; r < c; ++r) {
    const double w = std::fabs(d[r]);
    x[r] = (w < threshold || w == 0.0) ? 0.0 : x[r] / d[r];
  }
  for (int t = rotationCount - 1; t >= 0; --t) {
    const auto k = static_cast<std::size_t>(t);
    const int i = rotationAxes[k];
    const double s = rotationSines[k];
    const double cs = rotationCosines[k];
    const double u = x[i];
    const double v = x[i + 1];
    x[i] = cs * u + s * v;
    x[i + 1] = cs * v - s * u;
  }
  for (int i = 1; i < c; ++i) reflect(i, x);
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
