// The send policy (class id 0xB231FC19): decides per statistic whether a record may be sent,
// counts what was sent, describes persistent streams and re-reads its settings file after an
// update.
#ifndef SENDCHECKER_SEND_CHECKER_H_
#define SENDCHECKER_SEND_CHECKER_H_

#include <optional>
#include <string>
#include <string_view>

#include "SendChecker/policy_counters.h"
#include "SendChecker/policy_settings.h"
#include "SendChecker/update_events_relay.h"
#include "host/persistent_storage.h"
#include "host/storage_serializer.h"
#include "host/update_events.h"
#include "host/update_events_source.h"
#include "ozo/object_factory.h"
#include "platform/critical_section.h"
#include "vyn/persistent_stream.h"
#include "vyn/send_info_updater.h"
#include "vyn/stat_info_provider.h"
#include "vyn/stat_route.h"
#include "vyn/vyn_checker.h"
#include "vynclnt/membership_check.h"
#include "vynclnt/permission_provider.h"

namespace vyn {

class SendChecker : public ozo::ObjectRootEx<ozo::StoreServiceStrategy>,
                    public IVynCheckerEx,
                    public IVynSendInfoUpdater,
                    public IVynStatInfoProvider,
                    public IVynPersistentStream,
                    public IVynStatRoute,
                    public updater::IUpdateEvents {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<IVynCheckerEx, ozo::IObject, IVynChecker, IVynCheckerEx>,
                      ozo::Entry<IVynSendInfoUpdater, IVynSendInfoUpdater>,
                      ozo::Entry<IVynStatInfoProvider, IVynStatInfoProvider>,
                      ozo::Entry<IVynPersistentStream, IVynPersistentStream>,
                      ozo::Entry<IVynStatRoute, IVynStatRoute>,
                      ozo::Entry<updater::IUpdateEvents, updater::IUpdateEvents>>;

  // Keeps the locator, the allocator and the tracer; everything else comes in FinalConstruct.
  explicit SendChecker(ozo::IServiceLocator* locator);

  // Takes the outside services, subscribes to updates, reads the settings (under the named
  // lock "VYN") and the counters, and places the machine; rcUnspecifiedError when the
  // settings cannot be read.
  ozo::ResultCode FinalConstruct();
  // Unsubscribes and saves the counters (only those of a completed construction).
  void FinalRelease();

  // IVynChecker / IVynCheckerEx (include/vyn/vyn_checker.h).
  ozo::ResultCode NeedToSend(ozo::types::wstring_t id) override;
  ozo::ResultCode GetParams(const ozo::types::wstring_t& id, ozo::types::string_t& params) override;

  // IVynSendInfoUpdater (include/vyn/send_info_updater.h).
  ozo::ResultCode DataSent(ozo::types::wstring_t id) override;

  // IVynStatInfoProvider (include/vyn/stat_info_provider.h).
  ozo::ResultCode GetStatService(const ozo::types::wstring_t& id,
                                 ozo::types::string_t& service) override;
  ozo::ResultCode HasSendRestrictions(const ozo::types::wstring_t& id) override;

  // IVynPersistentStream (include/vyn/persistent_stream.h).
  ozo::ResultCode DisableStream(const ozo::types::wstring_t& stream_id) override;
  ozo::ResultCode GetStreamInfo(const ozo::types::wstring_t& stream_id, StreamInfo& info) override;
  ozo::ResultCode GetStatStreamInfo(const ozo::types::wstring_t& stat_id,
                                    StreamInfo& info) override;
  ozo::ResultCode MembershipCheck(const ozo::types::wstring_t& stat_id) override;

  // IVynStatRoute (include/vyn/stat_route.h).
  ozo::ResultCode GetStatRoute(const ozo::types::wstring_t& id, StatRoute& route) override;

  // updater::IUpdateEvents: OnUpdate re-reads the settings after an update of component "VYN"
  // that lists the packed settings file; the other events are ignored. All answer rcOk.
  ozo::ResultCode OnUpdateStarted(const ozo::types::wstring_t& component) override;
  ozo::ResultCode OnUpdate(const updater::UpdateInfo& info) override;
  ozo::ResultCode OnUpdateFailed(const ozo::types::wstring_t& component,
                                 ozo::ResultCode code) override;

 private:
  // The work of FinalConstruct; raises what stops the construction.
  void Construct();
  // Subscribes the update relay; traced and left out when the updater's source is missing or
  // refuses.
  void SubscribeToUpdates();
  // Unsubscribes the update relay and lets the source go.
  void UnsubscribeFromUpdates();
  // The first read of the settings, under the named lock "VYN"; raises std::runtime_error
  // "cannot deserialize settings".
  void LoadSettings();
  // Reads the settings file in `folder` and installs it; false (old policy kept) on failure.
  bool Deserialize(std::u16string_view folder);
  // The machine id from "%PCID%", or nothing (traced).
  std::optional<std::u16string> GetMachineId();
  // The checks of the decision in order; false with `reason` at the first that fails. Called
  // with settings_lock_ held.
  bool PreSendCheck(std::u16string_view id, std::string& name, std::string& reason);
  // The checks that follow the lookup, `name` set from the item; may raise.
  bool CheckItem(const StatisticItem& item, std::string& name, std::string& reason);
  // GetStatService's answer for `item` (null: no entry). Called with settings_lock_ held.
  static ozo::ResultCode ServiceOf(const StatisticItem* item, ozo::types::string_t& service);
  // MembershipCheck's answer for the entry `item`. Called with settings_lock_ held.
  ozo::ResultCode MembershipOf(const StatisticItem& item);
  // GetStreamInfo's answer for the stream item `stream` (null: not listed). Called with
  // settings_lock_ held; takes counters_lock_.
  ozo::ResultCode StreamInfoOf(const StatisticStreamItem* stream, StreamInfo& info);

  platform::CriticalSection settings_lock_;
  Policy policy_;
  platform::CriticalSection counters_lock_;
  PolicyCounters counters_;
  // True once the counters were loaded: only then are they saved at the final release.
  bool counters_loaded_ = false;
  double user_position_ = 0.0;

  ozo::ref_ptr<ozo::IPersistentStorage> persistent_storage_;
  ozo::ref_ptr<ozo::IStorageSerializer> serializer_;
  ozo::ref_ptr<IVynPermissionProvider> permission_;
  ozo::ref_ptr<IVynMembershipCheck> membership_;
  ozo::ref_ptr<ozo::IUpdateEventsSource> update_source_;
  ozo::AutoObject<UpdateEventsRelay<SendChecker>> update_relay_;
};

// The class factory, built on first request.
ozo::IObjectFactory* SendCheckerFactory();

}  // namespace vyn

#endif  // SENDCHECKER_SEND_CHECKER_H_
