// The signals that stop `vynd serve` (SIGINT, SIGTERM), received by one waiting thread.
#ifndef SERVICE_STOP_SIGNAL_H_
#define SERVICE_STOP_SIGNAL_H_

namespace vynd {

// Blocks the stop signals in the calling thread and in every thread it starts afterwards, so
// that they reach only WaitForStopSignal. Call it before any thread starts.
void BlockStopSignals();

// Waits for a stop signal and returns its name ("SIGINT" or "SIGTERM").
const char* WaitForStopSignal();

}  // namespace vynd

#endif  // SERVICE_STOP_SIGNAL_H_
