#include "cloud/connection_pool.h"

#include <algorithm>
#include <utility>

namespace cloud {

ConnectionPool::ConnectionPool(ServiceEndpoint endpoint, size_t keep)
    : endpoint_(std::move(endpoint)), keep_(std::max<size_t>(keep, 1)) {}

std::unique_ptr<HttpConnection> ConnectionPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<HttpConnection> connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return std::make_unique<HttpConnection>(endpoint_);
}

void ConnectionPool::Give(std::unique_ptr<HttpConnection> connection) {
  if (!connection->open()) {
    return;
  }
  // Under the lock, so that a connection given back while AbortAll runs is not kept.
  std::lock_guard lock(mutex_);
  if (!abort_.raised() && idle_.size() < keep_) {
    idle_.push_back(std::move(connection));
  }
  // Otherwise the parameter closes it, after the lock is released.
}

void ConnectionPool::AbortAll() {
  abort_.Raise();
  std::vector<std::unique_ptr<HttpConnection>> idle;
  {
    std::lock_guard lock(mutex_);
    idle.swap(idle_);
  }
}

size_t ConnectionPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace cloud
