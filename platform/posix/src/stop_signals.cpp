/*
 * Takes SIGINT and SIGTERM synchronously: one call blocks them, the other sleeps until one is
 * pending and returns its number.
 */
#include <pthread.h>
#include <signal.h>
#include <stop_signals.h>

namespace plat::signals {

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

// New threads inherit the mask, so block before starting any.
void HoldStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
  const sigset_t set = StopSet();
  int signal = 0;
  sigwait(&set, &signal);
  return signal;
}

}  // namespace plat::signals
