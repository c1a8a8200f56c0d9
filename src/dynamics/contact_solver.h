#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "bodies/contact.h"

namespace pelmora {

// Clamped: a_i = 0 and f_i may be positive; NotClamped: f_i = 0 and a_i ≥ 0;
// Dropped: taken out (f_i = 0) after blocking twice in a row with a zero step.
enum class SolverState : int { Clamped = 0, NotClamped = 1, Dropped = 2 };

// Computes one non-negative force per contact pair such that no pair approaches:
// the linear complementarity problem f ≥ 0, a = A·f + b ≥ 0, f_i·a_i = 0, at the
// velocity level (b: relative normal velocities before contact forces, positive when
// separating; A: their change per unit force).
//
// Baraff's pivoting ("Fast contact force computation for nonpenetrating rigid
// bodies", SIGGRAPH 1994) drives one row at a time to a_d = 0 while keeping the rows
// below it complementary. Each step moves f along deltaF, where the clamped rows C
// keep a = 0: A[C][C]·deltaF[C] = −A[C][d], deltaF[d] = 1. That subsystem is solved by
// a singular value decomposition with small singular values cut off, giving the
// smallest-norm least-squares solution, so redundant contacts (duplicated rows) do
// not break it. If pivoting fails, projected Gauss–Seidel takes over. Finally each
// pair's force gains a penalty proportional to its overlap.
class ContactSolver {
 public:
  explicit ContactSolver(ContactList* pairs);
  virtual ~ContactSolver();

  ContactSolver(const ContactSolver&) = delete;
  ContactSolver& operator=(const ContactSolver&) = delete;

  // Sizes the problem to the pairs of the list and zeroes A, b and f. Storage only
  // grows, so a step with no more pairs than any earlier one allocates nothing.
  void prepare();
  void solve();
  // Writes f[k] + overlapGain · overlap into pair k and its contacts.
  void distributeForces();

  // Pieces of solve(), public so that tests can drive them.
  void resetState();
  bool driveToZero(int d);
  void maxStep(int d, double& step, int& blockingRow) const;
  void solveIteratively();
  // Checks f against the conditions on every row that is not dropped: finite, f ≥ 0
  // and A·f + b ≥ 0 within tolerances scaled to the problem, and no row both pushing
  // and separating (Broken otherwise). TooLarge: the conditions hold, but some force
  // exceeds forceScaleLimit times the largest that one row alone would need. O(n²).
  enum class AnswerCheck { Meets, TooLarge, Broken };
  AnswerCheck checkAnswer() const;
  // Replaces the forces of the rows that push by the smallest-norm forces that keep
  // them at a = 0, leaving out rows that those would make pull; false when no row
  // is left or the numbers are not finite.
  bool solvePushingRowsAnew();

  std::vector<std::vector<double>> A;  // A[i][j]: change of a_i per unit force of pair j
  std::vector<double> b;
  ContactList* pairs;  // not owned
  int rowCount = 0;
  int capacity = 0;
  std::vector<double> f;
  std::vector<double> deltaA;  // change of a per unit step; also the subsystem's right-hand side
  std::vector<double> deltaF;  // direction of change of f
  std::vector<double> a;       // a = A·f + b
  std::vector<SolverState> state;
  std::vector<int> clamped;  // clamped rows below the driven one, ascending
  std::vector<int> repeats;  // consecutive zero-length steps blocked by each row
  bool usedFallback = false; // whether the last solve ended in Gauss–Seidel
  std::uint64_t solveCount = 0;     // solves since construction
  std::uint64_t fallbackCount = 0;  // of which ended in Gauss–Seidel
  std::uint64_t cancellingForcesRemoved = 0;  // answers whose cancelling forces were removed

  static constexpr double largestStep = 10000000000.0;
  static constexpr double negativeTolerance = -0.00000001;
  static constexpr double singularCutoff = 0.000001;  // relative to the largest singular value
  static constexpr int fallbackSweeps = 10;
  // What the check of the pivoting's answer lets pass, relative to the problem's
  // largest velocity and force: far above the round-off and cut-off residuals of a
  // sound answer, far below the answers of a pivoting gone wrong.
  static constexpr double conditionTolerance = 0.001;
  // Sound forces, wedges and pinches included, stay within some tens of the largest
  // force that one row alone needs; beyond a hundred times, the pivoting's answer is
  // solved again without the forces that cancel out.
  static constexpr double forceScaleLimit = 100.0;

 private:
  struct Subsystem;
  // Solves A[C][C]·x = rhs for the c clamped rows into deltaF; false when the
  // decomposition fails or yields non-finite numbers.
  bool solveClampedSubsystem(int c, int d);

  // Decomposition workspaces, one per subsystem size met so far, so that pivot steps
  // allocate nothing once a size has been seen.
  std::vector<std::unique_ptr<Subsystem>> subsystems;
};

}  // namespace pelmora
