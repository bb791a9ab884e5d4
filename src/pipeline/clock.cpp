/*
 * Gives the pipeline unscaled wall-clock time and a monotonic time that one factor stretches or
 * shrinks. Sleeps and real() multiply by the factor while instant() divides by it, so a wait and
 * the elapsed time measured around it agree. process() builds its shared clock once, and that
 * moment is the origin its instants count from.
 */
#include "pipeline/clock.h"

#include "support/numbers.h"

#include <cmath>
#include <cstdlib>
#include <thread>

namespace pellonex::pipeline {

// NaN fails the comparison too, so an unusable scale becomes 1.0 and instant() never divides by
// zero.
Clock::Clock(double scale)
    : scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0), origin_(std::chrono::steady_clock::now()) {}

const Clock& Clock::process() {
  static const Clock clock = [] {
    double scale = 1.0;
    if (const char* text = std::getenv("PELLONEX_TIME_SCALE"); text && *text) {
      if (auto v = parse_f64(text); v && *v > 0 && std::isfinite(*v)) scale = *v;
    }
    return Clock(scale);
  }();
  return clock;
}

SystemTime Clock::now() const { return std::chrono::system_clock::now(); }

Clock::Instant Clock::instant() const {
  auto real = std::chrono::steady_clock::now() - origin_;
  if (scale_ == 1.0) return origin_ + real;
  auto seen = std::chrono::duration<double, std::nano>(real) / scale_;
  return origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(seen);
}

void Clock::sleep(std::chrono::milliseconds duration) const {
  if (duration <= std::chrono::milliseconds::zero()) return;
  // Microseconds keep short scaled waits alive: 100 ms at 0.001 is 100 µs, which whole
  // milliseconds would cut to 0.
  std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(scaled(duration)));
}

std::chrono::milliseconds Clock::real(std::chrono::milliseconds duration) const {
  if (scale_ == 1.0) return duration;
  return std::chrono::milliseconds(std::llround(scaled(duration).count()));
}

std::chrono::duration<double, std::milli> Clock::scaled(std::chrono::milliseconds duration) const {
  return std::chrono::duration<double, std::milli>(duration) * scale_;
}

}  // namespace pellonex::pipeline
