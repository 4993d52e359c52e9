// A scripted send policy for the queue sender's tests: the persistent streams it knows, which
// of them are disabled, and the streams the sender disabled.
//
//   auto policy = ozo::MakeHostObject<vyn_test::ScriptedStreamPolicy>();
//   policy->AddStream(u"alpha", "S");
//   locator()->Add<vyn::IVynPersistentStream>(policy.get());
#ifndef TESTS_SUPPORT_PQUEUE_SCRIPTED_STREAM_POLICY_H_
#define TESTS_SUPPORT_PQUEUE_SCRIPTED_STREAM_POLICY_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ozo/interface_table.h"
#include "vyn/persistent_stream.h"

namespace vyn_test {

class ScriptedStreamPolicy : public vyn::IVynPersistentStream {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<vyn::IVynPersistentStream, ozo::IObject, vyn::IVynPersistentStream>>;

  // Lists stream `id` sent to `service`.
  void AddStream(const std::u16string& id, const std::string& service, bool check_vyn = false,
                 bool disabled = false);
  // Forgets stream `id`, as a new settings file without it would.
  void RemoveStream(const std::u16string& id);
  // Makes GetStreamInfo fail with `rc` (rcOk answers again).
  void SetStreamInfoResult(ozo::ResultCode rc);
  // The ids DisableStream was called with, in order.
  std::vector<std::u16string> Disabled() const;

  ozo::ResultCode DisableStream(const ozo::types::wstring_t& stream_id) override;
  ozo::ResultCode GetStreamInfo(const ozo::types::wstring_t& stream_id,
                                vyn::StreamInfo& info) override;
  // Not used by the queue sender: rcNotImplemented.
  ozo::ResultCode GetStatStreamInfo(const ozo::types::wstring_t& stat_id,
                                    vyn::StreamInfo& info) override;
  ozo::ResultCode MembershipCheck(const ozo::types::wstring_t& stat_id) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::u16string, vyn::StreamInfo> streams_;
  std::vector<std::u16string> disabled_;
  ozo::ResultCode info_result_ = ozo::rcOk;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_PQUEUE_SCRIPTED_STREAM_POLICY_H_
