#include "dynamics/clamped_factor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pelmora {

namespace {

// A row whose pivot is below this fraction of its diagonal depends on the rows before
// it up to rounding (a redundant contact): it goes to D. Rows a little more independent
// stay in B, where a nearly redundant direction is found by inverse iteration.
constexpr double dependencePivot = 1e-14;
// ‖T‖_F must stay below this fraction of the proven floor of S_BB's eigenvalues for T
// to count as rounding noise: setting it to 0 then moves the answer by about as much.
constexpr double negligibleRemainder = 1e-8;
// The shifted factor is built with this much more shift than asked for, so that it
// keeps proving the bound while ‖S‖_F grows a little with later rows.
constexpr double shiftSlack = 1.25;
// How close to the cut-off the proofs may come: rounding of the bounds and the
// asymmetry rounding leaves in A are far smaller than this margin.
constexpr double margin = 0.9;
// Inverse iteration for a nearly redundant direction: at most this many steps, and
// done when the residual puts the vector within this angle of the eigenvector.
constexpr int maxInverseIterations = 12;
constexpr double eigenvectorResidual = 1e-10;

// Cholesky factor of the n × n symmetric matrix whose lower triangle M holds (row by
// row, stride n), in place; false when a pivot is not positive and finite.
bool factorDense(double* M, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    double* mk = M + k * n;
    for (std::size_t l = 0; l < k; ++l) {
      const double* ml = M + l * n;
      double sum = mk[l];
      for (std::size_t i = 0; i < l; ++i) sum -= mk[i] * ml[i];
      mk[l] = sum / ml[l];
    }
    double pivot = mk[k];
    for (std::size_t i = 0; i < k; ++i) pivot -= mk[i] * mk[i];
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
    mk[k] = std::sqrt(pivot);
  }
  return true;
}

}  // namespace

void CholeskyRows::reserve(int capacity_) {
  capacity = capacity_;
  const auto n = static_cast<std::size_t>(capacity_);
  L.assign(n * n, 0.0);
  rows.assign(n, 0);
  work.assign(n, 0.0);
  inverseDiagonal.assign(n, 0.0);
  comparison.assign(n, 0.0);
  firstColumn.assign(n, 0);
  clear();
}

void CholeskyRows::clear() {
  count = 0;
  comparisonCount = 0;
  boundKnown = false;
}

// Solves L·l = S[r][R] for the new row l, whose last entry is the square root of the
// pivot δ² = S[r][r] − ‖l‖².
bool CholeskyRows::append(const SolverMatrix& A, int r, double smallestPivot) {
  const double* ar = A[static_cast<std::size_t>(r)];
  double* l = rowOf(count);
  double pivot = ar[r] - shift;
  // l is zero up to the first row of R that r couples with.
  int first = 0;
  while (first < count && ar[rows[static_cast<std::size_t>(first)]] == 0.0) l[first++] = 0.0;
  for (int j = first; j < count; ++j) {
    const double* lj = rowOf(j);
    double sum = ar[rows[static_cast<std::size_t>(j)]];
    for (int k = std::max(first, firstColumn[static_cast<std::size_t>(j)]); k < j; ++k) sum -= lj[k] * l[k];
    l[j] = sum * inverseDiagonal[static_cast<std::size_t>(j)];
    pivot -= l[j] * l[j];
  }
  if (!(pivot > smallestPivot) || !std::isfinite(pivot)) return false;
  boundKnown = false;
  l[count] = std::sqrt(pivot);
  inverseDiagonal[static_cast<std::size_t>(count)] = 1.0 / l[count];
  firstColumn[static_cast<std::size_t>(count)] = first;
  rows[static_cast<std::size_t>(count)] = r;
  if (comparisonCount == count) {
    // The new row of M⁻¹·1, from the others: appending changes none of them.
    double sum = 1.0;
    for (int k = first; k < count; ++k) sum += std::fabs(l[k]) * comparison[static_cast<std::size_t>(k)];
    comparison[static_cast<std::size_t>(count)] = sum * inverseDiagonal[static_cast<std::size_t>(count)];
    ++comparisonCount;
  }
  ++count;
  return true;
}

void CholeskyRows::remove(int position) {
  // The rotations change the rows from `position` on.
  comparisonCount = std::min(comparisonCount, position);
  boundKnown = false;
  // Delete row p of L; the rows below it then reach one column past the diagonal,
  // which plane rotations of neighbouring columns fold back. A row that starts at
  // column s > p is zero in both columns of every rotation before s − 1, and gains
  // column s − 1 from that one.
  for (int i = position; i + 1 < count; ++i) {
    double* dst = rowOf(i);
    const double* src = rowOf(i + 1);
    for (int k = 0; k <= i + 1; ++k) dst[k] = src[k];
    const int start = firstColumn[static_cast<std::size_t>(i) + 1];
    firstColumn[static_cast<std::size_t>(i)] = start > position ? start - 1 : start;
  }
  for (int k = position; k + 1 < count; ++k) {
    double* lk = rowOf(k);
    const double x = lk[k];
    const double y = lk[k + 1];
    const double radius = std::sqrt(x * x + y * y);
    const double c = x / radius;
    const double s = y / radius;
    lk[k] = radius;
    lk[k + 1] = 0.0;
    for (int i = k + 1; i + 1 < count; ++i) {
      if (firstColumn[static_cast<std::size_t>(i)] > k) continue;
      double* li = rowOf(i);
      const double u = li[k];
      const double v = li[k + 1];
      li[k] = c * u + s * v;
      li[k + 1] = c * v - s * u;
    }
  }
  for (int i = position; i + 1 < count; ++i) {
    rows[static_cast<std::size_t>(i)] = rows[static_cast<std::size_t>(i) + 1];
    inverseDiagonal[static_cast<std::size_t>(i)] = 1.0 / rowOf(i)[i];
  }
  --count;
}

void CholeskyRows::solveLower(double* x) const {
  // x is zero up to its first non-zero, and so is L⁻¹·x.
  int first = 0;
  while (first < count && x[first] == 0.0) ++first;
  for (int i = first; i < count; ++i) {
    const double* li = rowOf(i);
    double sum = x[i];
    for (int k = std::max(first, firstColumn[static_cast<std::size_t>(i)]); k < i; ++k) sum -= li[k] * x[k];
    x[i] = sum * inverseDiagonal[static_cast<std::size_t>(i)];
  }
}

void CholeskyRows::solveUpper(double* x) const {
  // Lᵀ's column i is L's row i: walk the rows, so that memory is read in order.
  for (int i = count - 1; i >= 0; --i) {
    const double* li = rowOf(i);
    const double xi = x[i] * inverseDiagonal[static_cast<std::size_t>(i)];
    x[i] = xi;
    for (int k = firstColumn[static_cast<std::size_t>(i)]; k < i; ++k) x[k] -= li[k] * xi;
  }
}

double CholeskyRows::inverseNormBound() {
  // With M the comparison matrix of L (|L[i][i]| on the diagonal, −|L[i][k]| below),
  // |L⁻¹| ≤ M⁻¹ entry by entry and M⁻¹ ≥ 0, so |S⁻¹| = |L⁻ᵀ·L⁻¹| ≤ M⁻ᵀ·M⁻¹ and
  // ‖S⁻¹‖₂ ≤ ‖S⁻¹‖_∞ ≤ max(M⁻ᵀ·M⁻¹·1). Every term is positive: the solves round
  // only relatively. M⁻¹·1 is kept as rows enter; here it is completed.
  if (boundKnown) return bound;
  double* y = comparison.data();
  for (int i = comparisonCount; i < count; ++i) {
    const double* li = rowOf(i);
    double sum = 1.0;
    for (int k = firstColumn[static_cast<std::size_t>(i)]; k < i; ++k) sum += std::fabs(li[k]) * y[k];
    y[i] = sum * inverseDiagonal[static_cast<std::size_t>(i)];
  }
  comparisonCount = count;
  // M⁻ᵀ·y, walking L's rows from the last, as solveUpper does.
  double* w = work.data();
  std::copy_n(y, count, w);
  double largest = 0.0;
  bool finite = true;
  for (int i = count - 1; i >= 0; --i) {
    const double* li = rowOf(i);
    const double wi = w[i] * inverseDiagonal[static_cast<std::size_t>(i)];
    largest = std::max(largest, wi);
    // An overflow can turn into NaN (0·∞ inside a row's envelope), which the maximum
    // would pass over.
    finite = finite && std::isfinite(wi);
    for (int k = firstColumn[static_cast<std::size_t>(i)]; k < i; ++k) w[k] += std::fabs(li[k]) * wi;
  }
  bound = finite ? largest : std::numeric_limits<double>::infinity();
  boundKnown = true;
  return bound;
}

void ClampedFactor::reserve(int capacity) {
  independent.reserve(capacity);
  shifted.reserve(capacity);
  const auto n = static_cast<std::size_t>(capacity);
  dependent.assign(n, 0);
  work.assign(std::max(n * (n + 1), 3 * n), 0.0);
  small.assign(n * n, 0.0);
  order.assign(n, 0);
  clear();
}

void ClampedFactor::clear() {
  frobeniusSquared = 0.0;
  frobeniusSquaredPeak = 0.0;
  needsFrobenius = false;
  independent.clear();
  shifted.clear();
  shiftedValid = false;
  dependentCount = 0;
  updatesSinceRefresh = 0;
}

int ClampedFactor::row(int position) const {
  const int nb = independent.size();
  return position < nb ? independent.row(position) : dependent[static_cast<std::size_t>(position - nb)];
}

bool ClampedFactor::appendIndependent(const SolverMatrix& A, int r) {
  const double diagonal = A[static_cast<std::size_t>(r)][r];
  if (!independent.append(A, r, dependencePivot * std::fabs(diagonal))) return false;
  if (shiftedValid && !shifted.append(A, r, 0.0)) shiftedValid = false;
  return true;
}

double ClampedFactor::rowWeight(const SolverMatrix& A, int r) const {
  const double* ar = A[static_cast<std::size_t>(r)];
  double sum = ar[r] * ar[r];
  auto add = [&](int j) {
    if (j == r) return;
    const double u = ar[j];
    const double v = A[static_cast<std::size_t>(j)][r];
    sum += u * u + v * v;
  };
  for (int p = 0; p < independent.size(); ++p) add(independent.row(p));
  for (std::size_t k = 0; k < dependentCount; ++k) add(dependent[k]);
  return sum;
}

void ClampedFactor::recomputeFrobenius(const SolverMatrix& A) {
  const int total = size();
  double sum = 0.0;
  for (int i = 0; i < total; ++i) {
    const double* ai = A[static_cast<std::size_t>(row(i))];
    for (int j = 0; j < total; ++j) {
      const double v = ai[row(j)];
      sum += v * v;
    }
  }
  frobeniusSquared = sum;
  frobeniusSquaredPeak = sum;
}

void ClampedFactor::append(const SolverMatrix& A, int r) {
  ++updatesSinceRefresh;
  frobeniusSquared += rowWeight(A, r);
  frobeniusSquaredPeak = std::max(frobeniusSquaredPeak, frobeniusSquared);
  if (!appendIndependent(A, r)) dependent[dependentCount++] = r;
}

void ClampedFactor::remove(const SolverMatrix& A, int position) {
  ++updatesSinceRefresh;
  frobeniusSquared -= rowWeight(A, row(position));
  if (!(frobeniusSquared > 0.25 * frobeniusSquaredPeak)) needsFrobenius = true;
  const int nb = independent.size();
  if (position >= nb) {
    const auto k = static_cast<std::size_t>(position - nb);
    std::copy(dependent.begin() + static_cast<std::ptrdiff_t>(k) + 1,
              dependent.begin() + static_cast<std::ptrdiff_t>(dependentCount),
              dependent.begin() + static_cast<std::ptrdiff_t>(k));
    --dependentCount;
    return;
  }
  independent.remove(position);
  if (shiftedValid) shifted.remove(position);
  promoteDependentRows(A);
}

void ClampedFactor::promoteDependentRows(const SolverMatrix& A) {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < dependentCount; ++k) {
    const int r = dependent[k];
    if (!appendIndependent(A, r)) dependent[kept++] = r;
  }
  dependentCount = kept;
}

void ClampedFactor::refresh(const SolverMatrix& A) {
  const int total = size();
  if (updatesSinceRefresh <= 2 * total + 16) return;
  // B's rows, then D's, in order; the fresh factor sorts them into B and D again.
  for (int p = 0; p < total; ++p) order[static_cast<std::size_t>(p)] = row(p);
  clear();
  for (int p = 0; p < total; ++p) {
    const int r = order[static_cast<std::size_t>(p)];
    if (!appendIndependent(A, r)) dependent[dependentCount++] = r;
  }
  recomputeFrobenius(A);
}

bool ClampedFactor::eigenvaluesExceed(const SolverMatrix& A, double tau) {
  const int nb = independent.size();
  if (shiftedValid && shifted.size() == nb && shifted.shift >= tau) return true;
  // With slack first, so that the factor keeps serving while ‖S‖_F grows a little;
  // then without, which proves the most.
  for (const double shift : {shiftSlack * tau, tau}) {
    shifted.clear();
    shifted.shift = shift;
    shiftedValid = true;
    for (int p = 0; p < nb && shiftedValid; ++p)
      if (!shifted.append(A, independent.row(p), 0.0)) shiftedValid = false;
    if (shiftedValid) return true;
  }
  return false;
}

bool ClampedFactor::othersExceed(const SolverMatrix& A, const double* v, double weight, double tau) {
  // S + weight·v·vᵀ − τ·I, lower triangle, factored in place.
  const int nb = independent.size();
  const auto n = static_cast<std::size_t>(nb);
  double* M = small.data();
  for (int i = 0; i < nb; ++i) {
    const double* ai = A[static_cast<std::size_t>(independent.row(i))];
    double* mi = M + static_cast<std::size_t>(i) * n;
    for (int j = 0; j <= i; ++j) mi[j] = ai[independent.row(j)] + weight * v[i] * v[j];
    mi[i] -= tau;
  }
  return factorDense(M, n);
}

bool ClampedFactor::solveWithoutSmallestEigenvalue(const SolverMatrix& A, double* x, double frobenius,
                                                   double tau, double cutoff) {
  const int nb = independent.size();
  double* v = work.data();
  double* w = v + nb;
  double* sv = w + nb;
  double largestDiagonal = 0.0;
  for (int i = 0; i < nb; ++i) {
    const int r = independent.row(i);
    largestDiagonal = std::max(largestDiagonal, A[static_cast<std::size_t>(r)][r]);
  }
  for (int i = 0; i < nb; ++i) v[i] = 1.0 / std::sqrt(static_cast<double>(nb));

  double rho = 0.0;
  bool converged = false;
  for (int iteration = 0; iteration < maxInverseIterations && !converged; ++iteration) {
    for (int i = 0; i < nb; ++i) w[i] = v[i];
    independent.solveLower(w);
    independent.solveUpper(w);
    double norm = 0.0;
    for (int i = 0; i < nb; ++i) norm += w[i] * w[i];
    norm = std::sqrt(norm);
    if (!(norm > 0.0) || !std::isfinite(norm)) return false;
    for (int i = 0; i < nb; ++i) v[i] = w[i] / norm;
    rho = 0.0;
    for (int i = 0; i < nb; ++i) {
      const double* ai = A[static_cast<std::size_t>(independent.row(i))];
      double sum = 0.0;
      for (int j = 0; j < nb; ++j) sum += ai[independent.row(j)] * v[j];
      sv[i] = sum;
      rho += v[i] * sum;
    }
    double residual = 0.0;
    for (int i = 0; i < nb; ++i) residual += (sv[i] - rho * v[i]) * (sv[i] - rho * v[i]);
    // The residual bounds the angle to the eigenvector by residual / (λ₂ − ρ), and
    // λ₂ > τ is shown below.
    converged = rho < tau && std::sqrt(residual) <= eigenvectorResidual * (tau - rho);
  }
  if (!converged) return false;
  // λ₁ ≤ ρ lies under the cut-off (the largest singular value is at least the largest
  // diagonal entry), and every other eigenvalue above τ, so above it too.
  if (!(rho < margin * cutoff * largestDiagonal)) return false;
  if (!othersExceed(A, v, frobenius, tau)) return false;

  double along = 0.0;
  for (int i = 0; i < nb; ++i) along += v[i] * x[i];
  for (int i = 0; i < nb; ++i) x[i] -= along * v[i];
  independent.solveLower(x);
  independent.solveUpper(x);
  along = 0.0;
  for (int i = 0; i < nb; ++i) along += v[i] * x[i];
  for (int i = 0; i < nb; ++i) x[i] -= along * v[i];
  for (int i = 0; i < nb; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

bool ClampedFactor::solve(const SolverMatrix& A, double* x, double cutoff) {
  // The largest condition number of S_BB, relative to ‖S‖_F, accepted: a little below
  // where the decomposition starts cutting, a margin for the rounding of the bounds
  // and the asymmetry that rounding leaves in A (both far smaller).
  const double limit = margin / cutoff;
  const int nb = independent.size();
  const int nd = static_cast<int>(dependentCount);
  const int total = nb + nd;

  if (needsFrobenius) {
    recomputeFrobenius(A);
    needsFrobenius = false;
  }
  // A hair above the kept value, so that its rounding never makes it an underestimate.
  const double frobenius = std::sqrt(frobeniusSquared) * (1.0 + 1e-12);
  if (!std::isfinite(frobenius)) return false;
  if (nb == 0) return false;  // nothing to stand on: the decomposition decides

  // A floor under every eigenvalue of S_BB, which must lie above ‖S‖_F / limit: the
  // factor's own bound where it suffices (mostly), else the shifted factor's. Where
  // neither proves it, one direction may be nearly redundant.
  double floor;
  const double bound = independent.inverseNormBound();
  const double tau = frobenius / limit;
  if (frobenius * bound < limit) {
    floor = 1.0 / bound;
  } else if (eigenvaluesExceed(A, tau)) {
    floor = shifted.shift;
  } else {
    return nd == 0 && solveWithoutSmallestEigenvalue(A, x, frobenius, tau, cutoff);
  }

  // Z = L⁻¹·S_BD, one column per dependent row; T = S_DD − Zᵀ·Z must be rounding noise.
  const auto stride = static_cast<std::size_t>(nb);
  double* columns = work.data();
  for (int k = 0; k < nd; ++k) {
    const double* ad = A[static_cast<std::size_t>(dependent[static_cast<std::size_t>(k)])];
    double* z = columns + static_cast<std::size_t>(k) * stride;
    for (int i = 0; i < nb; ++i) z[i] = ad[independent.row(i)];
    independent.solveLower(z);
  }
  if (nd > 0) {
    double remainder = 0.0;
    for (int k = 0; k < nd; ++k) {
      const double* ad = A[static_cast<std::size_t>(dependent[static_cast<std::size_t>(k)])];
      const double* zk = columns + static_cast<std::size_t>(k) * stride;
      for (int l = 0; l < nd; ++l) {
        const double* zl = columns + static_cast<std::size_t>(l) * stride;
        double t = ad[dependent[static_cast<std::size_t>(l)]];
        for (int i = 0; i < nb; ++i) t -= zk[i] * zl[i];
        remainder += t * t;
      }
    }
    if (!(std::sqrt(remainder) <= negligibleRemainder * floor)) return false;
  }

  // y = S_BB⁻¹·rhs_B.
  independent.solveLower(x);
  independent.solveUpper(x);
  if (nd > 0) {
    // V = L⁻ᵀ·Z = S_BB⁻¹·S_BD; the smallest-norm x with x_B + V·x_D = y.
    for (int k = 0; k < nd; ++k) independent.solveUpper(columns + static_cast<std::size_t>(k) * stride);
    double* M = small.data();
    double* g = work.data() + static_cast<std::size_t>(nd) * stride;
    const auto n = static_cast<std::size_t>(nd);
    for (int k = 0; k < nd; ++k) {
      const double* vk = columns + static_cast<std::size_t>(k) * stride;
      double projection = 0.0;
      for (int i = 0; i < nb; ++i) projection += vk[i] * x[i];
      g[k] = projection;
      for (int l = 0; l <= k; ++l) {
        const double* vl = columns + static_cast<std::size_t>(l) * stride;
        double sum = k == l ? 1.0 : 0.0;
        for (int i = 0; i < nb; ++i) sum += vk[i] * vl[i];
        M[static_cast<std::size_t>(k) * n + static_cast<std::size_t>(l)] = sum;
      }
    }
    // Cholesky of I + Vᵀ·V (positive definite: every pivot at least 1, so only numbers
    // that are not finite make it fail) and its solve.
    if (!factorDense(M, n)) return false;
    for (std::size_t k = 0; k < n; ++k) {
      double sum = g[k];
      for (std::size_t i = 0; i < k; ++i) sum -= M[k * n + i] * g[i];
      g[k] = sum / M[k * n + k];
    }
    for (std::size_t k = n; k-- > 0;) {
      double sum = g[k];
      for (std::size_t i = k + 1; i < n; ++i) sum -= M[i * n + k] * g[i];
      g[k] = sum / M[k * n + k];
    }
    for (int k = 0; k < nd; ++k) {
      const double* vk = columns + static_cast<std::size_t>(k) * stride;
      for (int i = 0; i < nb; ++i) x[i] -= vk[i] * g[k];
      x[nb + k] = g[k];
    }
  }
  for (int i = 0; i < total; ++i)
    if (!std::isfinite(x[i])) return false;
  return true;
}

}  // namespace pelmora
