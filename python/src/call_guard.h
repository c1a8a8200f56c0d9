// Calls from several Python threads on one object whose calls run without the GIL,
// and Ctrl+C during such calls.

#pragma once

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace pelmora::python {

namespace py = pybind11;

// One call at a time on an object: a call from another thread meanwhile raises at once
// and changes nothing. A call takes the object only once its arguments are converted
// (a conversion may run Python code, and other threads with it), and holds it until
// its last read of the object, so that it never sees another call's half-done work.
class Guard {
 public:
  explicit Guard(const char* what) : what_(what) {}
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  const char* what() const { return what_; }

  class Held {
   public:
    explicit Held(Guard& guard) : busy(guard.busy) {
      if (busy.exchange(true, std::memory_order_acquire)) {
        throw std::runtime_error(std::string("this ") + guard.what_ +
                                 " is busy in another thread; use it from one thread at a time");
      }
    }
    ~Held() { busy.store(false, std::memory_order_release); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    std::atomic<bool>& busy;
  };

 private:
  const char* what_;
  std::atomic<bool> busy{false};
};

// The interpreter's main thread, the only one that runs signal handlers; set when the
// module is imported.
inline unsigned long mainThreadIdent = 0;

// Lets Ctrl+C end a long call that runs without the GIL: every few milliseconds of
// work the call takes the GIL for a moment and runs the pending signal handlers. On
// any thread but the main one no handler would run, so it never takes the GIL there.
class SignalCheck {
 public:
  SignalCheck() : mainThread(PyThread_get_thread_ident() == mainThreadIdent) {}

  // Between two whole units of work (steps), without the GIL: true when a handler
  // raised (KeyboardInterrupt, for Ctrl+C). The exception is left set, for the caller
  // to throw as py::error_already_set once it holds the GIL again.
  bool interrupted() {
    if (!mainThread || --untilClock > 0) return false;
    // The clock costs little, but a step is only microseconds: read it every few.
    untilClock = unitsPerClock;
    const auto now = std::chrono::steady_clock::now();
    if (now < next) return false;
    next = now + interval;
    const py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
  }

 private:
  static constexpr auto interval = std::chrono::milliseconds(5);
  static constexpr int unitsPerClock = 16;

  bool mainThread;
  int untilClock = unitsPerClock;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now() + interval;
};

}  // namespace pelmora::python
