// Scripted stand-ins for the statistics sender's tests: a cloud client that records what it is
// asked to send, a send policy and a queue sender that answer as the test says, an encryptor
// with fixed outputs and a serializer that fails on request; and the decoding of what a binary
// serializer wrote.
#ifndef TESTS_SUPPORT_STAT_SENDER_STAT_SENDER_FAKES_H_
#define TESTS_SUPPORT_STAT_SENDER_STAT_SENDER_FAKES_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/binary_serializer.h"
#include "host/host_object.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "ozo/ser_obj_ref.h"
#include "vyn/persistent_stream.h"
#include "vyn/pqueue_sender.h"
#include "vyn/stat_info_provider.h"
#include "vynclnt/async_buffer_sender.h"
#include "vynclnt/session_encryptor.h"
#include "vynclnt/sync_buffer_sender.h"

namespace vyn_test {

// A counted reference to a host-side object of class T.
template <class T>
using HostObjectRef = ozo::ref_ptr<ozo::HostObject<T>>;

// One request given to the cloud client.
struct CloudRequest {
  bool sync = false;
  std::string service;
  std::vector<uint8_t> data;
  bool had_session = false;
  bool had_callback = false;
  bool had_options = false;
};

// Both buffer senders of the cloud client. The session encryptor, when one is set, comes by
// QueryInterface on the asynchronous sender, as from the real client.
class RecordingCloudClient : public ozo::IAsyncBufferSender, public ozo::ISyncBufferSender {
 public:
  // Answers the encryptor's id only while an encryptor is set.
  struct EncryptorEntry {
    template <class T>
    static bool Match(T* self, ozo::InterfaceId id, void** out) {
      return id == vyn::IVynSessionEncryptor::kId && self->ShareEncryptor(out);
    }
  };
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IAsyncBufferSender, ozo::IObject, ozo::IAsyncBufferSender>,
                      ozo::Entry<ozo::ISyncBufferSender, ozo::ISyncBufferSender>, EncryptorEntry>;

  // Offers `encryptor` (null: none) to QueryInterface.
  void SetEncryptor(vyn::IVynSessionEncryptor* encryptor);
  // Makes MakeAsyncRequest (or MakeSyncRequest) answer `rc` without recording the request.
  void SetAsyncResult(ozo::ResultCode rc);
  void SetSyncResult(ozo::ResultCode rc);
  // Makes MakeSyncRequest wait, after recording its request, until ReleaseSync.
  void HoldSync();
  // Waits (at most five seconds) until a held MakeSyncRequest has been entered.
  bool WaitSyncEntered();
  // Lets a held MakeSyncRequest return.
  void ReleaseSync();
  // Keeps only the newest request (false), as a benchmark needs, or every request (true, the
  // default).
  void KeepRequests(bool keep);
  // The requests recorded so far, oldest first.
  std::vector<CloudRequest> Requests() const;
  // Number of requests accepted so far.
  size_t RequestCount() const;

  // Stores the encryptor in `out` with a reference; false when there is none.
  bool ShareEncryptor(void** out);

  ozo::ResultCode CancelRequest(vyn::IResponseBuffCallback* callback) override;
  ozo::ResultCode FlushQueue(ozo::types::string_t service, vyn::IVynSession* session) override;
  ozo::ResultCode MakeAsyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                   const ozo::types::byte_range_t* data,
                                   vyn::IResponseBuffCallback* callback,
                                   const ozo::RequestOptions* options) override;
  ozo::ResultCode MakeSyncRequest(ozo::types::string_t service, vyn::IVynSession* session,
                                  const ozo::types::byte_range_t* request,
                                  const ozo::RequestOptions* options, ozo::SyncResponse* response,
                                  uint32_t timeout_ms) override;

 private:
  // Counts `request` and keeps it (alone, unless every request is kept); mutex_ held.
  void Record(CloudRequest request);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ozo::ref_ptr<vyn::IVynSessionEncryptor> encryptor_;
  ozo::ResultCode async_result_ = ozo::rcOk;
  ozo::ResultCode sync_result_ = ozo::rcOk;
  bool hold_sync_ = false;
  bool sync_entered_ = false;
  bool keep_requests_ = true;
  size_t request_count_ = 0;
  std::vector<CloudRequest> requests_;
};

// An encryptor whose outputs are fixed: the payload reversed, the key {0xEE, 0xEE}, key id 77.
class FixedEncryptor : public vyn::IVynSessionEncryptor {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<vyn::IVynSessionEncryptor, ozo::IObject, vyn::IVynSessionEncryptor>>;

  // Makes Encrypt answer `rc` and leave its outputs alone.
  void SetResult(ozo::ResultCode rc) { result_ = rc; }
  // Calls of Encrypt so far.
  int Calls() const { return calls_; }

  ozo::ResultCode Encrypt(const ozo::types::byte_range_t* payload, ozo::types::bytes_t* encrypted,
                          ozo::types::bytes_t* key, uint32_t* key_id) override;

 private:
  ozo::ResultCode result_ = ozo::rcOk;
  int calls_ = 0;
};

// A statistic as the scripted policy knows it.
struct PolicyEntry {
  // MembershipCheck's answer.
  ozo::ResultCode membership = ozo::rcOk;
  // GetStatService's service; empty answers rcFalse.
  std::string service;
  // The persistent stream of the statistic; empty id: none.
  vyn::StreamInfo stream;
};

// The send policy's stream and statistic queries, answered from a table of statistics. Unknown
// statistics answer rcNotFound (rcFalse for the service), as the real policy does.
class ScriptedPolicy : public vyn::IVynPersistentStream, public vyn::IVynStatInfoProvider {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<vyn::IVynPersistentStream, ozo::IObject, vyn::IVynPersistentStream>,
      ozo::Entry<vyn::IVynStatInfoProvider, vyn::IVynStatInfoProvider>>;

  // Enters (or replaces) statistic `key`.
  void Set(const std::u16string& key, PolicyEntry entry);
  // The stream ids given to DisableStream, oldest first.
  std::vector<std::u16string> Disabled() const;
  // The keys MembershipCheck was asked about, oldest first.
  std::vector<std::u16string> MembershipQueries() const;

  ozo::ResultCode DisableStream(const ozo::types::wstring_t& stream_id) override;
  ozo::ResultCode GetStreamInfo(const ozo::types::wstring_t& stream_id,
                                vyn::StreamInfo& info) override;
  ozo::ResultCode GetStatStreamInfo(const ozo::types::wstring_t& stat_id,
                                    vyn::StreamInfo& info) override;
  ozo::ResultCode MembershipCheck(const ozo::types::wstring_t& stat_id) override;
  ozo::ResultCode GetStatService(const ozo::types::wstring_t& id,
                                 ozo::types::string_t& service) override;
  ozo::ResultCode HasSendRestrictions(const ozo::types::wstring_t& id) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, PolicyEntry> entries_;
  std::vector<std::u16string> disabled_;
  std::vector<std::u16string> membership_queries_;
};

// One record handed to the queue sender.
struct QueuedRecord {
  std::u16string stream_id;
  std::vector<uint8_t> data;
  bool disable_on_failure = false;
  uint32_t size_limit = 0;
};

// A queue sender that records what it is handed and answers as the test says.
class RecordingQueueSender : public vyn::IPQueueSender {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IPQueueSender, ozo::IObject, vyn::IPQueueSender>>;

  // Makes Send answer `rc`; the record is recorded only when `rc` succeeds.
  void SetResult(ozo::ResultCode rc) { result_ = rc; }
  // The records taken so far.
  std::vector<QueuedRecord> Records() const;

  ozo::ResultCode Send(const ozo::types::wstring_t& stream_id, const ozo::types::byte_range_t& data,
                       bool disable_on_failure, uint32_t size_limit) override;

 private:
  mutable std::mutex mutex_;
  ozo::ResultCode result_ = ozo::rcOk;
  std::vector<QueuedRecord> records_;
};

// Passes every call to a real serializer, except that Serialize call number `fail_at` (counted
// from 1) answers `rc` with no bytes.
class FailingSerializer : public ozo::IBinarySerializer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IBinarySerializer, ozo::IObject, ozo::IBinarySerializer>>;

  FailingSerializer(ozo::ref_ptr<ozo::IBinarySerializer> real, int fail_at, ozo::ResultCode rc)
      : real_(std::move(real)), fail_at_(fail_at), rc_(rc) {}

  ozo::ResultCode Serialize(const ozo::SerObjRef* record, ozo::IAllocator* allocator,
                            uint8_t** data, size_t* size, uint32_t flags) override;
  ozo::ResultCode Deserialize(const uint8_t* data, size_t size, const ozo::SerObjRef* target,
                              ozo::IAllocator* allocator) override;
  ozo::ResultCode DeserializeNew(const uint8_t* data, size_t size, ozo::IAllocator* allocator,
                                 ozo::SerObjRef* record) override;

 private:
  ozo::ref_ptr<ozo::IBinarySerializer> real_;
  int fail_at_;
  ozo::ResultCode rc_;
  int calls_ = 0;
};

// Decodes `bytes` into `record` with `serializer`; its result code.
template <class T, class Bytes>
ozo::ResultCode DecodeRecord(ozo::IBinarySerializer& serializer, const Bytes& bytes, T& record) {
  ozo::SerObjRef target = ozo::MakeSerObjRef(record);
  return serializer.Deserialize(bytes.data(), bytes.size(), &target, nullptr);
}

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_STAT_SENDER_STAT_SENDER_FAKES_H_
