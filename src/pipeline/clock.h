// Time for the backtest pipeline: the wall clock for what is written down
// (report ids, progress lines, file times), and a monotonic clock with
// sleeps for the waits of a run (after a stop, after the launch, between
// polls, the grace period and the deadline).
//
// The monotonic side can run faster than real time: a clock with scale s
// sleeps s times as long as asked and reports s times less elapsed time, so
// a 20 s wait takes 20 ms at s = 0.001 while every decision of the run still
// sees 20 s. The wall clock is never scaled: it is compared with the
// modification times of files that the terminal writes.
#pragma once

#include "support/time.h"

#include <chrono>

namespace pellonex::pipeline {

class Clock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // scale > 0; 1 is real time.
  explicit Clock(double scale = 1.0);

  // The process's clock: real time unless PELLONEX_TIME_SCALE (read once,
  // on first use) holds a positive number, a test and debugging knob that
  // shortens every wait of the pipeline.
  static const Clock& process();

  SystemTime now() const;
  // Monotonic time as the run sees it (scaled).
  Instant instant() const;
  void sleep(std::chrono::milliseconds duration) const;
  // How long `duration` of the run's time lasts in real time (for limits
  // that another clock enforces, such as a child process's time-out).
  std::chrono::milliseconds real(std::chrono::milliseconds duration) const;
  double scale() const { return scale_; }

 private:
  std::chrono::duration<double, std::milli> scaled(std::chrono::milliseconds duration) const;

  double scale_;
  std::chrono::steady_clock::time_point origin_;
};

}  // namespace pellonex::pipeline
