/*
 * Implements test doubles that answer from preset results and keep copies of what they were given.
 * The cloud client, policy and queue sender guard their records with a mutex and return snapshots,
 * so a test can inspect them while a sender works on another thread. The cloud client can also
 * hold a synchronous request: HoldSync before the request, WaitSyncEntered to know it has arrived,
 * ReleaseSync to let it finish. The encryptor and the serializer keep plain call counters without
 * a lock.
 */
#include "tests/support/stat_sender/stat_sender_fakes.h"

#include <algorithm>
#include <chrono>

#include "host/host_object.h"

namespace vyn_test {
namespace {

// Copies the bytes, so a record stays valid after the caller's buffer is gone.
std::vector<uint8_t> Bytes(const ozo::types::byte_range_t& range) {
  return {range.begin(), range.end()};
}

std::u16string Text(const ozo::types::wstring_t& text) {
  return {text.begin(), text.end()};
}

}  // namespace

void RecordingCloudClient::SetEncryptor(vyn::IVynSessionEncryptor* encryptor) {
  std::lock_guard lock(mutex_);
  encryptor_ = encryptor;
}

void RecordingCloudClient::SetAsyncResult(ozo::ResultCode rc) {
  std::lock_guard lock(mutex_);
  async_result_ = rc;
}

void RecordingCloudClient::SetSyncResult(ozo::ResultCode rc) {
  std::lock_guard lock(mutex_);
  sync_result_ = rc;
}

void RecordingCloudClient::HoldSync() {
  std::lock_guard lock(mutex_);
  hold_sync_ = true;
}

bool RecordingCloudClient::WaitSyncEntered() {
  std::unique_lock lock(mutex_);
  // sync_entered_ is never reset, so once a synchronous request has been recorded, later waits
  // return true at once. False means that none arrived within five seconds.
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return sync_entered_; });
}

void RecordingCloudClient::ReleaseSync() {
  std::lock_guard lock(mutex_);
  // The flag changes under the mutex that the waiting request uses for its check, so the wake-up
  // cannot be missed.
  hold_sync_ = false;
  changed_.notify_all();
}

void RecordingCloudClient::KeepRequests(bool keep) {
  std::lock_guard lock(mutex_);
  keep_requests_ = keep;
}

std::vector<CloudRequest> RecordingCloudClient::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t RecordingCloudClient::RequestCount() const {
  std::lock_guard lock(mutex_);
  return request_count_;
}

void RecordingCloudClient::Record(CloudRequest request) {
  ++request_count_;
  // Earlier requests are dropped when the next one is recorded, not when KeepRequests(false) is
  // called. The count goes on: after three requests in this mode RequestCount is 3 and Requests
  // holds one.
  if (!keep_requests_) {
    requests_.clear();
  }
  requests_.push_back(std::move(request));
}

bool RecordingCloudClient::ShareEncryptor(void** out) {
  std::lock_guard lock(mutex_);
  if (!encryptor_) {
    return false;
  }
  // The caller of QueryInterface receives its own reference, so one is added before the pointer is
  // handed out. Doing so under the lock keeps SetEncryptor from releasing the encryptor in
  // between.
  encryptor_->AddRef();
  *out = encryptor_.get();
  return true;
}

ozo::ResultCode RecordingCloudClient::CancelRequest(vyn::IResponseBuffCallback*) {
  return ozo::rcFalse;
}

ozo::ResultCode RecordingCloudClient::FlushQueue(ozo::types::string_t, vyn::IVynSession*) {
  return ozo::rcOk;
}

ozo::ResultCode RecordingCloudClient::MakeAsyncRequest(ozo::types::string_t service,
                                                       vyn::IVynSession* session,
                                                       const ozo::types::byte_range_t* data,
                                                       vyn::IResponseBuffCallback* callback,
                                                       const ozo::RequestOptions* options) {
  std::lock_guard lock(mutex_);
  // A preset failure is answered before Record, so a refused request is neither kept nor counted.
  if (ozo::Failed(async_result_)) {
    return async_result_;
  }
  // Session, callback and options are noted only as present or absent, and the pointers are not
  // kept.
  Record({false, std::string(service), Bytes(*data), session != nullptr, callback != nullptr,
          options != nullptr});
  return ozo::rcOk;
}

ozo::ResultCode RecordingCloudClient::MakeSyncRequest(ozo::types::string_t service,
                                                      vyn::IVynSession* session,
                                                      const ozo::types::byte_range_t* request,
                                                      const ozo::RequestOptions* options,
                                                      ozo::SyncResponse* response, uint32_t) {
  std::unique_lock lock(mutex_);
  if (ozo::Failed(sync_result_)) {
    return sync_result_;
  }
  Record(
      {true, std::string(service), Bytes(*request), session != nullptr, false, options != nullptr});
  // Set after Record, so a test woken by WaitSyncEntered already finds the request in Requests.
  sync_entered_ = true;
  changed_.notify_all();
  // The wait releases mutex_, which lets ReleaseSync and the query methods run meanwhile. Without
  // a hold it returns at once; a hold that nobody releases ends after five seconds, and the
  // request still succeeds.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return !hold_sync_; });
  if (response != nullptr) {
    response->result = ozo::rcOk;
    response->status = 200;
    // A fixed body, by which a test can recognize this response.
    response->data.assign({1, 2, 3});
  }
  return ozo::rcOk;
}

ozo::ResultCode FixedEncryptor::Encrypt(const ozo::types::byte_range_t* payload,
                                        ozo::types::bytes_t* encrypted, ozo::types::bytes_t* key,
                                        uint32_t* key_id) {
  // Counted before the result is checked, so failed calls show in Calls too.
  ++calls_;
  if (ozo::Failed(result_)) {
    return result_;
  }
  // Reversing makes the output differ from most payloads yet easy to predict: {1, 2, 3} becomes
  // {3, 2, 1}.
  encrypted->assign(std::make_reverse_iterator(payload->end()),
                    std::make_reverse_iterator(payload->begin()));
  key->assign({0xEE, 0xEE});
  *key_id = 77;
  return ozo::rcOk;
}

void ScriptedPolicy::Set(const std::u16string& key, PolicyEntry entry) {
  std::lock_guard lock(mutex_);
  entries_[key] = std::move(entry);
}

std::vector<std::u16string> ScriptedPolicy::Disabled() const {
  std::lock_guard lock(mutex_);
  return disabled_;
}

std::vector<std::u16string> ScriptedPolicy::MembershipQueries() const {
  std::lock_guard lock(mutex_);
  return membership_queries_;
}

ozo::ResultCode ScriptedPolicy::DisableStream(const ozo::types::wstring_t& stream_id) {
  std::lock_guard lock(mutex_);
  // The id is logged even when no entry has that stream, and the answer is rcOk either way.
  disabled_.push_back(Text(stream_id));
  // Several statistics may share a stream, and each entry holds its own copy of the stream's
  // state, so the loop goes through the whole table.
  for (auto& [key, entry] : entries_) {
    if (entry.stream.id == stream_id) {
      entry.stream.disabled = true;
    }
  }
  return ozo::rcOk;
}

ozo::ResultCode ScriptedPolicy::GetStreamInfo(const ozo::types::wstring_t& stream_id,
                                              vyn::StreamInfo& info) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    // Entries without a stream have an empty id; the check keeps an empty `stream_id` from
    // matching them.
    if (!entry.stream.id.empty() && entry.stream.id == stream_id) {
      info = entry.stream;
      return ozo::rcOk;
    }
  }
  return ozo::rcNotFound;
}

ozo::ResultCode ScriptedPolicy::GetStatStreamInfo(const ozo::types::wstring_t& stat_id,
                                                  vyn::StreamInfo& info) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Text(stat_id));
  // An unknown statistic and a known one without a stream get the same answer, and `info` is left
  // untouched.
  if (it == entries_.end() || it->second.stream.id.empty()) {
    return ozo::rcNotFound;
  }
  info = it->second.stream;
  return ozo::rcOk;
}

ozo::ResultCode ScriptedPolicy::MembershipCheck(const ozo::types::wstring_t& stat_id) {
  std::lock_guard lock(mutex_);
  // Logged before the lookup, so queries about unknown statistics are visible to the test as well.
  membership_queries_.push_back(Text(stat_id));
  auto it = entries_.find(Text(stat_id));
  return it == entries_.end() ? ozo::rcNotFound : it->second.membership;
}

ozo::ResultCode ScriptedPolicy::GetStatService(const ozo::types::wstring_t& id,
                                               ozo::types::string_t& service) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(Text(id));
  if (it == entries_.end() || it->second.service.empty()) {
    return ozo::rcFalse;
  }
  service = it->second.service;
  return ozo::rcOk;
}

ozo::ResultCode ScriptedPolicy::HasSendRestrictions(const ozo::types::wstring_t&) {
  return ozo::rcFalse;
}

std::vector<QueuedRecord> RecordingQueueSender::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

ozo::ResultCode RecordingQueueSender::Send(const ozo::types::wstring_t& stream_id,
                                           const ozo::types::byte_range_t& data,
                                           bool disable_on_failure, uint32_t size_limit) {
  std::lock_guard lock(mutex_);
  // A record refused by a preset failure leaves no trace in Records.
  if (ozo::Failed(result_)) {
    return result_;
  }
  records_.push_back({Text(stream_id), Bytes(data), disable_on_failure, size_limit});
  return ozo::rcOk;
}

ozo::ResultCode FailingSerializer::Serialize(const ozo::SerObjRef* record,
                                             ozo::IAllocator* allocator, uint8_t** data,
                                             size_t* size, uint32_t flags) {
  // Only Serialize calls advance the counter, and just one of them fails: with `fail_at` 2 the
  // first call passes, the second fails and the third passes again. A `fail_at` of 0 lets them
  // through, as counting starts at 1.
  if (++calls_ == fail_at_) {
    *data = nullptr;
    *size = 0;
    return rc_;
  }
  return real_->Serialize(record, allocator, data, size, flags);
}

ozo::ResultCode FailingSerializer::Deserialize(const uint8_t* data, size_t size,
                                               const ozo::SerObjRef* target,
                                               ozo::IAllocator* allocator) {
  return real_->Deserialize(data, size, target, allocator);
}

ozo::ResultCode FailingSerializer::DeserializeNew(const uint8_t* data, size_t size,
                                                  ozo::IAllocator* allocator,
                                                  ozo::SerObjRef* record) {
  return real_->DeserializeNew(data, size, allocator, record);
}

}  // namespace vyn_test
