// A signal that, once raised, ends every wait of the cloud client's connections at once: the
// shutdown of the transport. A connection waits on the signal's handle beside its socket, so
// no thread ever touches another thread's socket.
#ifndef CLOUD_ABORT_SIGNAL_H_
#define CLOUD_ABORT_SIGNAL_H_

#include <atomic>

namespace cloud {

class AbortSignal {
 public:
  // A signal not raised; raises std::system_error when the OS gives no handle.
  AbortSignal();
  // Releases the handle; no connection may wait on it any more.
  ~AbortSignal();
  AbortSignal(const AbortSignal&) = delete;
  AbortSignal& operator=(const AbortSignal&) = delete;

  // Raises the signal for good: every wait on it ends now or as soon as it starts.
  void Raise();
  // True once Raise was called.
  bool raised() const { return raised_.load(std::memory_order_acquire); }
  // The handle that becomes readable when the signal is raised.
  int handle() const { return handle_; }

 private:
  int handle_ = -1;
  std::atomic<bool> raised_{false};
};

}  // namespace cloud

#endif  // CLOUD_ABORT_SIGNAL_H_
