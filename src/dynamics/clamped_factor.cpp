#include "dynamics/clamped_factor.h"

#include <cmath>
#include <limits>

namespace pelmora {

void ClampedFactor::reserve(int capacity_) {
  capacity = capacity_;
  const auto n = static_cast<std::size_t>(capacity_);
  L.assign(n * n, 0.0);
  rows.assign(n, 0);
  work.assign(2 * n, 0.0);
  shifted.assign(n * n, 0.0);
  clear();
}

void ClampedFactor::clear() {
  count = 0;
  factored = 0;
  inverseTrace = 0.0;
  needsRefactor = false;
  updatesSinceRefactor = 0;
}

// Extends the factor by the row at `position` (= factored): solves L·l = S[position][0..)
// for the new row l, whose last entry is the square root of the Schur complement δ².
// Growing S by that row adds (1 + ‖L⁻ᵀ·l‖²) / δ² to trace(S⁻¹).
bool ClampedFactor::factorRow(const SolverMatrix& A, int position) {
  const int r = rows[static_cast<std::size_t>(position)];
  const double* ar = A[static_cast<std::size_t>(r)];
  double* l = rowOf(position);
  double pivot = ar[r];
  for (int j = 0; j < position; ++j) {
    const double* lj = rowOf(j);
    double sum = ar[rows[static_cast<std::size_t>(j)]];
    for (int k = 0; k < j; ++k) sum -= lj[k] * l[k];
    l[j] = sum / lj[j];
    pivot -= l[j] * l[j];
  }
  if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
  const double delta = std::sqrt(pivot);
  l[position] = delta;

  // y = L⁻ᵀ·l over the rows already factored.
  double* y = work.data();
  for (int j = 0; j < position; ++j) y[j] = l[j];
  double norm = 0.0;
  for (int j = position - 1; j >= 0; --j) {
    double sum = y[j];
    for (int k = j + 1; k < position; ++k) sum -= rowOf(k)[j] * y[k];
    y[j] = sum / rowOf(j)[j];
    norm += y[j] * y[j];
  }
  inverseTrace += (1.0 + norm) / pivot;
  factored = position + 1;
  return true;
}

void ClampedFactor::append(const SolverMatrix& A, int r) {
  rows[static_cast<std::size_t>(count)] = r;
  ++count;
  ++updatesSinceRefactor;
  // Behind a failed pivot nothing more can be factored until `ready` starts afresh.
  if (factored == count - 1) factorRow(A, count - 1);
}

void ClampedFactor::remove(int position) {
  ++updatesSinceRefactor;
  const bool usable = factored == count;
  if (usable) {
    // Taking row p out of S takes ‖m‖² / m_p off trace(S⁻¹), with m = S⁻¹·e_p.
    double* z = work.data();
    for (int j = 0; j < position; ++j) z[j] = 0.0;
    for (int j = position; j < count; ++j) {
      const double* lj = rowOf(j);
      double sum = j == position ? 1.0 : 0.0;
      for (int k = position; k < j; ++k) sum -= lj[k] * z[k];
      z[j] = sum / lj[j];
    }
    double norm = 0.0;
    for (int j = count - 1; j >= 0; --j) {
      double sum = z[j];
      for (int k = j + 1; k < count; ++k) sum -= rowOf(k)[j] * z[k];
      z[j] = sum / rowOf(j)[j];
      norm += z[j] * z[j];
    }
    const double before = inverseTrace;
    inverseTrace -= norm / z[position];
    // Where the row carried nearly all of the trace, what is left is rounding noise.
    if (!(inverseTrace > 1e-8 * before)) needsRefactor = true;

    // Delete row p of L; the rows below it then reach one column past the diagonal,
    // which plane rotations of neighbouring columns fold back.
    for (int i = position; i + 1 < count; ++i) {
      double* dst = rowOf(i);
      const double* src = rowOf(i + 1);
      for (int k = 0; k <= i + 1; ++k) dst[k] = src[k];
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
        double* li = rowOf(i);
        const double u = li[k];
        const double v = li[k + 1];
        li[k] = c * u + s * v;
        li[k + 1] = c * v - s * u;
      }
    }
  }
  for (int i = position; i + 1 < count; ++i) rows[static_cast<std::size_t>(i)] = rows[static_cast<std::size_t>(i) + 1];
  --count;
  if (usable) factored = count;
  else if (position < factored) factored = position;  // leading rows stay a valid factor
}

void ClampedFactor::refactor(const SolverMatrix& A) {
  factored = 0;
  inverseTrace = 0.0;
  needsRefactor = false;
  updatesSinceRefactor = 0;
  for (int p = 0; p < count; ++p)
    if (!factorRow(A, p)) return;
}

bool ClampedFactor::ready(const SolverMatrix& A) {
  if (factored < count || needsRefactor || updatesSinceRefactor > 2 * count + 16) refactor(A);
  return factored == count;
}

namespace {

double frobeniusNorm(const SolverMatrix& A, const std::vector<int>& rows, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    const double* ai = A[static_cast<std::size_t>(rows[static_cast<std::size_t>(i)])];
    for (int j = 0; j < count; ++j) {
      const double v = ai[rows[static_cast<std::size_t>(j)]];
      sum += v * v;
    }
  }
  return std::sqrt(sum);
}

}  // namespace

double ClampedFactor::conditionBound(const SolverMatrix& A) const {
  if (factored < count || needsRefactor) return std::numeric_limits<double>::infinity();
  return frobeniusNorm(A, rows, count) * inverseTrace;
}

bool ClampedFactor::provesConditionBelow(const SolverMatrix& A, double limit) {
  if (factored < count || needsRefactor) return false;
  const double frobenius = frobeniusNorm(A, rows, count);
  if (frobenius * inverseTrace < limit) return true;
  // ‖S‖_F ≥ the largest eigenvalue; S − τ·I positive definite puts the smallest above τ.
  const double tau = frobenius / limit;
  const auto stride = static_cast<std::size_t>(capacity);
  for (int i = 0; i < count; ++i) {
    const double* ai = A[static_cast<std::size_t>(rows[static_cast<std::size_t>(i)])];
    double* si = shifted.data() + static_cast<std::size_t>(i) * stride;
    double pivot = ai[rows[static_cast<std::size_t>(i)]] - tau;
    for (int j = 0; j < i; ++j) {
      const double* sj = shifted.data() + static_cast<std::size_t>(j) * stride;
      double sum = ai[rows[static_cast<std::size_t>(j)]];
      for (int k = 0; k < j; ++k) sum -= sj[k] * si[k];
      si[j] = sum / sj[j];
      pivot -= si[j] * si[j];
    }
    if (!(pivot > 0.0) || !std::isfinite(pivot)) return false;
    si[i] = std::sqrt(pivot);
  }
  return true;
}

void ClampedFactor::solve(double* x) const {
  for (int i = 0; i < count; ++i) {
    const double* li = rowOf(i);
    double sum = x[i];
    for (int k = 0; k < i; ++k) sum -= li[k] * x[k];
    x[i] = sum / li[i];
  }
  for (int i = count - 1; i >= 0; --i) {
    double sum = x[i];
    for (int k = i + 1; k < count; ++k) sum -= rowOf(k)[i] * x[k];
    x[i] = sum / rowOf(i)[i];
  }
}

}  // namespace pelmora
