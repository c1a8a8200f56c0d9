#pragma once

#include <cstdint>
#include <vector>

#include "dynamics/clamped_factor.h"
#include "dynamics/contact_problem.h"
#include "dynamics/least_squares_svd.h"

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
// keep a = 0: A[C][C]·deltaF[C] = −A[C][d], deltaF[d] = 1. If pivoting fails,
// projected Gauss–Seidel takes over. Finally each row's force gains the penalty of its
// pair's overlap (addOverlapForces), restrained where it would drive a row into approach.
//
// The clamped subsystem's answer is the smallest-norm least-squares solution that a
// singular value decomposition with small singular values cut off gives, so that
// redundant contacts (duplicated rows) do not break it. Two things keep that
// affordable without changing it:
// - Rows that share no moving body do not couple (A[i][j] = A[j][i] = 0 across them),
//   so no row can change another group's answer: each group of coupled rows is
//   pivoted alone, in row order within the group.
// - The subsystem is not decomposed afresh at every pivot step: a Cholesky factor
//   follows the clamped set as rows enter and leave, setting redundant rows aside, and
//   answers wherever it can show that the decomposition would keep exactly the
//   singular values it stands on (ClampedFactor). Only subsystems near the cut-off go
//   through the decomposition itself.
//
// The solver reads the rows from `problem`, which the bodies and the world fill, and
// leaves its answer in f; the class spans contact_solver*.cpp, one concern a file.
class ContactSolver {
 public:
  ContactSolver();
  virtual ~ContactSolver();

  ContactSolver(const ContactSolver&) = delete;
  ContactSolver& operator=(const ContactSolver&) = delete;

  // Sizes the problem to n rows (ContactProblem::prepare) and the solver's own
  // storage with it, and zeroes f.
  void prepare(int n);
  void solve();
  // Whether solve() starts each group from the rows that pushed in the last solve, and
  // the restraint each group from the rows that the last restraint's extra forces
  // pushed, matched through the rows' keys (rows without a key are never matched).
  bool warmStart = true;
  // Adds each row's overlap force to f, plus whatever keeps the overlap term from
  // driving another row into approach. f then holds the forces that act.
  void addOverlapForces();

  // Pieces of solve(), public so that tests can drive them. driveToZero works on the
  // group of coupled rows that holds d, and maxStep looks at that group only.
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
  // Takes out of f the forces that cancel (move no row), keeping every force ≥ 0;
  // false when the decomposition fails.
  bool removeCancellingForces();

  // The warm start's memory between two solves: the keys of the last solve's rows,
  // whether each pushed in it and in the restraint after it, and whether any did.
  // Saved states carry it, since the next solve's answer may depend on its guess.
  struct WarmPair {
    PairKey key;
    bool pushing = false;
    bool restraintPushing = false;
    double force = 0.0;  // the largest force of its rows in the last solve
  };
  std::vector<WarmPair> warmMemory() const;
  bool warmMemoryPushes() const { return anyRemembered; }
  // Puts back what warmMemory() and warmMemoryPushes() told (keys all different).
  void restoreWarmMemory(const std::vector<WarmPair>& pairs, bool anyPushed);

  ContactProblem problem;
  std::vector<double> f;
  std::vector<double> deltaA;  // change of a per unit step
  std::vector<double> deltaF;  // direction of change of f
  std::vector<double> a;       // a = A·f + b
  std::vector<SolverState> state;
  std::vector<int> clamped;  // clamped rows of the current drive (or the guess), as listed
  std::vector<int> repeats;  // consecutive zero-length steps blocked by each row
  bool usedFallback = false; // whether the last solve ended in Gauss–Seidel
  std::uint64_t solveCount = 0;     // solves since construction
  std::uint64_t fallbackCount = 0;  // of which ended in Gauss–Seidel
  std::uint64_t cancellingForcesRemoved = 0;  // answers whose cancelling forces were removed
  std::uint64_t warmGroups = 0;  // groups whose answer came from the last solve's pushing rows
  // Restrained groups whose extra forces came from the rows that the last restraint's
  // extra forces pushed (whether or not the correction was then kept as sound).
  std::uint64_t warmRestraints = 0;
  // Large sparse groups (a pile of balls) answered by sweeps from the last solve's
  // forces, checked like any answer, without pivoting.
  std::uint64_t sweptGroups = 0;

  static constexpr double largestStep = 10000000000.0;
  static constexpr double negativeTolerance = -0.00000001;
  static constexpr double singularCutoff = 0.000001;  // relative to the largest singular value
  static constexpr int fallbackSweeps = 10;
  // Rounds of fallbackSweeps sweeps at most, the first included, checking the answer
  // after each.
  static constexpr int fallbackRounds = 50;
  // What the check of the pivoting's answer lets pass, relative to the problem's
  // largest velocity and force: far above the round-off and cut-off residuals of a
  // sound answer, far below the answers of a pivoting gone wrong.
  static constexpr double conditionTolerance = 0.001;
  // Sound forces, wedges and pinches included, stay within some tens of the largest
  // force that one row alone needs; beyond a hundred times, the pivoting's answer is
  // solved again without the forces that cancel out.
  static constexpr double forceScaleLimit = 100.0;
  // The overlap term is restrained where it would drive a row into approach faster
  // than this (distance units, or radians, per second: a thousandth of a unit per
  // second closes 2·10⁻⁵ in a 0.02 s step).
  static constexpr double restraintSpeed = 0.001;
  // A sparse group of at least this many rows is swept first: the pivoting's dense
  // factor costs it the cube of its clamped rows (a pile of 300 rows took 40 ms),
  // where a sweep from the last step's forces costs a pass over its entries and a
  // resting pile needs a few. Smaller groups, and trees (dense), are pivoted.
  static constexpr int sweptGroupRows = 32;
  // Rounds of fallbackSweeps sweeps that a swept group may take before its answer is
  // given up and the group pivoted.
  static constexpr int sweptRounds = 50;
  // The swept groups' over-relaxation: 1.6 took a pile's sweeps to about two thirds,
  // and its slowest steps with them.
  static constexpr double sweptRelaxation = 1.6;

 private:
  // Pieces of solve(), by the file that holds them.

  // contact_solver.cpp: one group from start to verdict. `warm`: tries the start from
  // the guess in guessPushing first. `start`: per row, the forces that a swept group
  // starts from (nullptr: none).
  void solveGroup(int g, bool warm, const double* start);
  // Whether the group's rows are many and sparse enough to be swept first.
  bool sweptFirst(int g) const;

  // contact_solver_groups.cpp: lists each row's entries that may be non-zero (as
  // couple() marked them, or from a scan of A), then partitions the rows into groups
  // of coupled rows.
  void findGroups();
  void findPattern();

  // contact_solver_pivoting.cpp.
  // Drives the listed rows in turn from a[·] = b[·] and f = 0, and checks the answer.
  AnswerCheck pivotGroup(const int* rows, int count);
  // Solves the subsystem of the guessed rows (guessPushing: those that pushed in the
  // last solve, or in the last restraint), and drives the rows that this leaves
  // approaching; false when rows still pull after three rounds of taking them out, a
  // solve is not finite or fails, or a drive fails.
  bool pivotFromGuess(const int* rows, int count);
  // One drive of row d with a[d] < 0 known, keeping the rows done[0 … doneCount)
  // complementary; done[doneCount] must be d. `warm`: the done rows are any of the
  // group's (inDrive marks them and d), not the rows below d.
  bool drive(int d, const int* done, int doneCount, bool warm);
  void maxStepOver(int d, const int* done, int doneCount, double& step, int& blockingRow) const;
  // Solves A[C][C]·x = −A[C][d] for the c clamped rows into deltaF; false when the
  // numbers are not finite or the decomposition fails.
  bool solveClampedSubsystem(int c, int d);
  // The same with A[·][d] replaced by right[·] (indexed by row): A[C][C]·x = −right[C].
  bool solveClampedRows(int c, const double* right);
  // Makes room in the decomposition for a c × c subsystem.
  void reserveDecomposition(int c);
  // Brings the factor's rows to the clamped set clamped[0 … c).
  void followClampedSet(int c);

  // contact_solver_check.cpp: checkAnswer on the listed rows (a group) alone.
  // `sparse`: through the pattern of A, which must be known; the listed rows must
  // then be whole groups.
  AnswerCheck checkRows(const int* rows, int count, bool sparse) const;
  // a_i = b_i + A[i]·f, over row i's pattern, or over the listed rows.
  double velocityOf(int i) const;
  double velocityOverRows(int i, const int* rows, int count) const;
  // Thins an answer that is too large and returns the verdict on it.
  AnswerCheck thinIfTooLarge(AnswerCheck check, const int* rows, int count);
  // removeCancellingForces on the listed rows alone.
  bool thinForces(const int* rows, int count);

  // contact_solver_fallback.cpp: projected Gauss–Seidel on the listed rows (whole
  // groups), from f = 0, rounds of fallbackSweeps sweeps of gaussSeidelSweep until the
  // answer meets the conditions or fallbackRounds rounds are done.
  void solveByGaussSeidel(const int* rows, int count);
  // Packs the listed rows' entries for the sweeps (sweepStart and the rest), then
  // sweeps those rows.
  void gatherSweepRows(const int* rows, int count);
  void gaussSeidelSweep(int count);
  void overRelaxedSweep(int count);
  // Sweeps the listed rows (whole groups) from the forces in f, checking after every
  // fallbackSweeps sweeps, for at most sweptRounds rounds: the verdict on the last.
  AnswerCheck sweepFromForces(const int* rows, int count);

  // contact_solver_warm_start.cpp: the last solve's and the last restraint's pushing
  // rows, through the rows' keys: recallPushingRows marks the rows of this problem
  // whose key pushed in either (false when none did in the solve) and enters this
  // problem's keys; rememberPushingRows marks those of this solve's pushing rows.
  bool recallPushingRows();
  void rememberPushingRows();

  // contact_solver_restraint.cpp: solves again, group by group, the rows that the
  // overlap forces just added would drive into approach, and adds the extra forces.
  void restrainOverlapForces();

  // Storage of every row, as large as the problem's.
  int storedRows = 0;

  // Groups of coupled rows: the rows of group g are groupRows[groupStart[g] …
  // groupStart[g + 1]), ascending; groupOf[i] is row i's group and groupPosition[i]
  // its place in it.
  bool groupsKnown = false;
  int groupCount = 0;
  std::vector<int> groupOf;
  std::vector<int> groupPosition;
  std::vector<int> groupStart;
  std::vector<int> groupRows;
  std::vector<int> groupEntries;  // listed pattern entries of each group's rows
  std::vector<int> scratchRows;

  // The problem's pattern bits as lists: row i's columns that may be non-zero are
  // patternColumns[patternStart[i] … patternStart[i + 1]), ascending. A being
  // symmetric up to rounding, they are also column i's rows.
  std::vector<int> patternStart;
  std::vector<int> patternColumns;
  // The rows that the sweeps work on, in their order: the k-th is sweepRow[k], its
  // diagonal sweepDiagonal[k] (sweepStep[k] for the over-relaxed sweeps), its other
  // entries (column, value) at sweepStart[k] … sweepStart[k + 1].
  std::vector<int> sweepRow;
  std::vector<int> sweepStart;
  std::vector<double> sweepDiagonal;
  std::vector<double> sweepStep;  // sweptRelaxation over the diagonal, or 0
  std::vector<int> sweepColumns;
  std::vector<double> sweepValues;

  ClampedFactor factor;
  std::vector<char> inFactor;  // per row: whether the factor holds it
  std::vector<int> mark;       // per row: stamp of the last clamped set that held it
  int markStamp = 0;
  LeastSquaresSvd decomposition;
  std::vector<double> subsystemRhs;
  std::vector<double> decompositionRhs;
  std::vector<double> subsystemSolution;
  std::vector<double> solvedForces;  // the restraint: the forces before its extra ones
  std::vector<double> savedB;
  std::vector<double> velocityAfterOverlap;
  std::vector<int> everyRow;  // 0, 1, 2, …: the whole problem as one list of rows
  std::vector<int> doneRows;      // the rows kept complementary while one is driven
  std::vector<char> inDrive;      // per row: in doneRows, or driven
  // Per row: in the guess that the solve (its key pushed in the last solve) or the
  // restraint (in the last restraint) starts from, and still in it.
  std::vector<char> guessPushing;
  // Per row: its key was pushed by the extra forces of the last restraint.
  std::vector<char> restraintPushing;
  // Per row: the force its key had in the last solve (0 for none), where a swept
  // group starts.
  std::vector<double> guessForce;

  struct RememberedPair {
    PairKey key;
    std::uint64_t stamp = 0;  // holds a key of the solve with this stamp
    bool pushing = false;
    bool restraintPushing = false;  // the restraint after that solve pushed it
    double force = 0.0;  // the largest force of its rows in that solve
  };
  // Per row: the slot of `remembered` that holds its key, −1 for none; valid while
  // slotsKnown (from recallPushingRows in a solve to the next solve or prepare()).
  std::vector<int> rememberedSlot;
  bool slotsKnown = false;
  // The last solve's pairs (`recalled`) and this solve's (`remembered`), swapped at
  // each recall. Open addressing, each a power of two in size and at most half full;
  // an entry is stale unless its stamp is its table's.
  std::vector<RememberedPair> recalled;
  std::vector<RememberedPair> remembered;
  std::uint64_t recalledStamp = 0;
  std::uint64_t rememberStamp = 0;
  bool anyRemembered = false;  // some entry of `remembered` pushed
};

}  // namespace pelmora
