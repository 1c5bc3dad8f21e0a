// Process-wide state that a test changes, put back as it was when the guard goes: a test never
// leaves its time scale, an environment variable or an armed heap failure to the next test.
#pragma once

#include <plattest.h>
#include <timescale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

// The platform's time scale for as long as the guard lives. A fixture that holds one as a member
// puts the scale back in its TearDown once its window has closed, at the test's pace.
class ScopedTimeScale {
 public:
  // Keeps the scale as it is until Set.
  ScopedTimeScale() : previous_(plat::GetTimeScale()) {}
  explicit ScopedTimeScale(double factor) : ScopedTimeScale() { Set(factor); }
  ~ScopedTimeScale() { plat::SetTimeScale(previous_); }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

  void Set(double factor) const { plat::SetTimeScale(factor); }
  // The scale from before the guard, already before it goes.
  void Restore() const { plat::SetTimeScale(previous_); }

 private:
  const double previous_;
};

// An environment variable as a test sets (or, with nullptr, unsets) it, put back as it was when
// the guard goes.
class ScopedEnvironmentVariable {
 public:
  // Keeps the variable as it is until Set.
  explicit ScopedEnvironmentVariable(std::string name) : name_(std::move(name)) {
    if (const char* now = std::getenv(name_.c_str())) previous_ = now;
  }
  ScopedEnvironmentVariable(std::string name, const char* value)
      : ScopedEnvironmentVariable(std::move(name)) {
    Set(value);
  }
  ~ScopedEnvironmentVariable() { Set(previous_ ? previous_->c_str() : nullptr); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  void Set(const char* value) const {
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }

 private:
  const std::string name_;
  std::optional<std::string> previous_;
};

// Heap failures armed through the platform's test hooks are disarmed when the guard goes, also
// after a test that stopped before it used them up.
class ScopedHeapFailures {
 public:
  ScopedHeapFailures(unsigned times, unsigned skip) { plat::test::FailHeapAlloc(times, skip); }
  ~ScopedHeapFailures() { plat::test::FailHeapAlloc(0); }
  ScopedHeapFailures(const ScopedHeapFailures&) = delete;
  ScopedHeapFailures& operator=(const ScopedHeapFailures&) = delete;
};
