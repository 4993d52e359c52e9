// The connections the cloud client keeps open to its service, and the abort signal that ends
// every exchange at shutdown.
//
// A request takes a connection (an idle open one, most recently used first, or a new closed
// one), makes its exchange on it alone and gives it back: the pool keeps at most `keep` idle
// connections open and closes the rest. Requests on different connections go out in parallel.
#ifndef CLOUD_CONNECTION_POOL_H_
#define CLOUD_CONNECTION_POOL_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "cloud/abort_signal.h"
#include "cloud/http_connection.h"
#include "cloud/service_endpoint.h"

namespace cloud {

class ConnectionPool {
 public:
  // A pool for `endpoint` that keeps at most `keep` (at least one) idle connections.
  ConnectionPool(ServiceEndpoint endpoint, size_t keep);

  // An idle connection, or a new closed one after shutdown began or when none is idle.
  std::unique_ptr<HttpConnection> Take();
  // Takes `connection` back: kept when it is open, the pool runs and fewer than `keep` are
  // idle; closed otherwise.
  void Give(std::unique_ptr<HttpConnection> connection);
  // Raises the abort signal (every exchange ends) and closes the idle connections.
  void AbortAll();

  // The signal every exchange of the pool's connections waits on.
  const AbortSignal& abort_signal() const { return abort_; }
  // Where the connections go.
  const ServiceEndpoint& endpoint() const { return endpoint_; }
  // Open connections waiting for a request.
  size_t idle() const;

 private:
  ServiceEndpoint endpoint_;
  size_t keep_;
  AbortSignal abort_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<HttpConnection>> idle_;
};

}  // namespace cloud

#endif  // CLOUD_CONNECTION_POOL_H_
