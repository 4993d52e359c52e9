/*
 * Blocks SIGINT and SIGTERM, then takes them with sigwait, which needs them blocked beforehand.
 */
#include "service/stop_signal.h"

#include <pthread.h>
#include <signal.h>

namespace vynd {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char* WaitForStopSignal() {
  sigset_t set = StopSignals();
  // Keeps the answer defined should sigwait fail and leave it unset.
  int received = SIGTERM;
  sigwait(&set, &received);
  return received == SIGINT ? "SIGINT" : "SIGTERM";
}

}  // namespace vynd
