/*
 * Decides whether a statistic's record may be sent by taking its settings entry through a chain of
 * checks, the last of which use stored counters. FinalConstruct loads settings and counters,
 * NeedToSend decides, DataSent counts what was sent, and FinalRelease saves the counters.
 * settings_lock_ guards the policy and counters_lock_ the counters; where both are held,
 * settings_lock_ is taken first, and new code must keep that order to avoid a deadlock. Pointers
 * into the policy may be used only under settings_lock_, because OnUpdate can replace the policy.
 */
#include "SendChecker/send_checker.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "SendChecker/counters_store.h"
#include "SendChecker/send_decision.h"
#include "SendChecker/settings_file.h"
#include "host/environment.h"
#include "host/named_lock_factory.h"
#include "ozo/boundary.h"
#include "ozo/class_factory_slot.h"
#include "ozo/trace.h"
#include "platform/file_time.h"

namespace vyn {
namespace {

// The variable that names the machine.
constexpr std::u16string_view kMachineIdVariable = u"%PCID%";
// The name of the host-wide lock held around the first read of the settings.
constexpr const char16_t* kSettingsLockName = u"VYN";
// The component whose updates bring new settings.
constexpr std::u16string_view kSettingsComponent = u"VYN";
// The permission number the product grants to VYN statistics.
constexpr uint32_t kVynStatisticsPermission = 3;

// Holds the host-wide named lock `name` while it lives, when the host has one and it could be
// acquired.
class NamedLockHold {
 public:
  // Failure at any step, from a missing factory to a refused Acquire, leaves held_ false and
  // raises nothing. The caller then goes on without the lock.
  NamedLockHold(ozo::IServiceLocator* locator, const char16_t* name) {
    auto factory = ozo::QueryService<ozo::INamedLockFactory>(locator);
    if (factory && ozo::Succeeded(factory->OpenNamedLock(name, lock_.put())) && lock_ &&
        lock_->Acquire() == ozo::rcOk) {
      held_ = true;
    }
  }
  ~NamedLockHold() {
    // Releases only what was acquired. lock_ is a member, so its reference is dropped after this
    // body and the lock object is still alive for the call.
    if (held_) {
      lock_->ReleaseLock();
    }
  }
  NamedLockHold(const NamedLockHold&) = delete;
  NamedLockHold& operator=(const NamedLockHold&) = delete;

 private:
  ozo::ref_ptr<ozo::INamedLock> lock_;
  bool held_ = false;
};

// Stores service I of `locator` in `out`; false when the host has none.
template <class I>
bool Obtain(ozo::IServiceLocator* locator, ozo::ref_ptr<I>& out) {
  // A success code with a null pointer also counts as missing, so callers may use `out` without a
  // further check after true.
  return ozo::Succeeded(ozo::GetService(locator, out)) && out;
}

// Runs `body`; a standard exception leaving it is traced at level 300 as `context` and its
// text, and answers rcUnspecifiedError. Other exceptions go on to the operation's boundary.
template <class Body>
ozo::ResultCode TracingStandardFailure(const ozo::ref_ptr<ozo::ITracer>& tracer,
                                       const char* context, Body&& body) {
  try {
    // Meant to run inside ozo::Boundary: this layer gives standard exceptions their own trace
    // text, and the boundary around it receives the rest.
    return body();
  } catch (const std::exception& e) {
    VYN_TRACE(tracer, ozo::kTraceError) << context << e.what();
    return ozo::rcUnspecifiedError;
  }
}

}  // namespace

SendChecker::SendChecker(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {
  // Binding here puts the relay's target in place before FinalConstruct can subscribe it, so no
  // event can reach an unbound relay.
  update_relay_.Bind(this);
}

ozo::ResultCode SendChecker::FinalConstruct() {
  ozo::ResultCode rc = ozo::Boundary(Locator(), "SendChecker::FinalConstruct", [&] {
    return TracingStandardFailure(Tracer(), "Can not construct SendChecker: ", [&] {
      Construct();
      return ozo::rcOk;
    });
  });
  if (ozo::Failed(rc)) {
    // An object that is not created must not overwrite the saved counters at its release.
    counters_loaded_ = false;
    // Construct subscribes before it reads the settings, so a failed read leaves a live
    // subscription that has to be undone here.
    UnsubscribeFromUpdates();
  }
  return rc;
}

// Missing services are traced but do not stop the construction. Without membership_ or permission_
// the matching check is skipped, and without the storage or the serializer the counters start
// empty and are not saved. Unreadable settings do stop it, through the exception from
// LoadSettings.
void SendChecker::Construct() {
  VYN_TRACE(Tracer(), ozo::kTraceDetail) << "Construct SendChecker...";
  if (!Obtain(Locator(), persistent_storage_)) {
    VYN_TRACE(Tracer(), ozo::kTraceError) << "IPersistentStorage interface is not available!";
  }
  if (!Obtain(Locator(), serializer_)) {
    VYN_TRACE(Tracer(), ozo::kTraceError) << "IStorageSerializer interface is not available!";
  }
  if (!Obtain(Locator(), permission_)) {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "IVynPermissionProvider interface is not available!";
  }
  if (!Obtain(Locator(), membership_)) {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "IVynMembershipCheck interface is not available!";
  }
  SubscribeToUpdates();
  LoadSettings();
  if (persistent_storage_ && serializer_) {
    LoadCounters(persistent_storage_.get(), serializer_.get(), Tracer(), counters_);
  }
  // Set even when there was nothing to load from. FinalRelease tests the storage and the
  // serializer separately.
  counters_loaded_ = true;
  std::optional<std::u16string> machine_id = GetMachineId();
  // A machine without an id is placed at 0.0; PassesUsersPercent later compares this position with
  // each item's usersPercent.
  user_position_ = machine_id ? UserPosition(*machine_id) : 0.0;
}

void SendChecker::FinalRelease() {
  ozo::Boundary(Locator(), "SendChecker::FinalRelease", [&] {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "Destroy SendChecker...";
    // Unsubscribes before the counters are saved, so the relay is withdrawn from the source while
    // this object is still whole.
    UnsubscribeFromUpdates();
    if (counters_loaded_ && persistent_storage_ && serializer_) {
      SaveCounters(persistent_storage_.get(), serializer_.get(), Tracer(), counters_.storage());
    }
  });
}

void SendChecker::SubscribeToUpdates() {
  ozo::ref_ptr<ozo::IUpdateEventsSource> source;
  if (Obtain(Locator(), source) && ozo::Succeeded(source->Subscribe(&update_relay_))) {
    // update_source_ is kept only after a successful Subscribe, so a non-null pointer also means
    // "subscribed". UnsubscribeFromUpdates relies on this and does nothing when called a second
    // time, as happens when a failed FinalConstruct is followed by FinalRelease.
    update_source_ = std::move(source);
    return;
  }
  VYN_TRACE(Tracer(), ozo::kTraceDetail) << "vynclnt\tCan not subscribe to updater::IUpdateEvents";
}

void SendChecker::UnsubscribeFromUpdates() {
  if (update_source_) {
    update_source_->Unsubscribe(&update_relay_);
    update_source_.reset();
  }
}

void SendChecker::LoadSettings() {
  VYN_TRACE(Tracer(), ozo::kTraceError) << "SendChecker::LoadSettings called";
  bool read = false;
  {
    // The inner block limits the named lock to the read itself; it is already released when the
    // failure below is raised.
    NamedLockHold hold(Locator(), kSettingsLockName);
    read = Deserialize(SettingsDataFolder(Locator()));
  }
  if (!read) {
    // Ends the construction: FinalConstruct's wrapper traces this text and turns it into
    // rcUnspecifiedError.
    throw std::runtime_error("cannot deserialize settings");
  }
}

bool SendChecker::Deserialize(std::u16string_view folder) {
  // Reads into a local record, so a failed or partial read leaves the policy in use untouched.
  StatisticSettings fresh;
  if (!ReadSettingsFile(Locator(), Tracer(), folder, fresh)) {
    return false;
  }
  // Indexed outside the lock; the old policy is destroyed after the lock is left.
  Policy replacement(std::move(fresh));
  // Must stay declared after `replacement`. Locals are destroyed in reverse order, so the lock is
  // left first and the old policy, now in `replacement`, is freed without blocking other callers.
  std::lock_guard settings(settings_lock_);
  policy_.swap(replacement);
  return true;
}

std::optional<std::u16string> SendChecker::GetMachineId() {
  ozo::ref_ptr<ozo::IEnvironment> environment;
  ozo::ResultCode rc = ozo::GetService(Locator(), environment);
  if (ozo::Failed(rc) || !environment) {
    VYN_TRACE(Tracer(), ozo::kTraceError)
        << "Couldn't get ozo::IEnvironment: " << ozo::GetResultCodeMessage(rc);
    return std::nullopt;
  }
  ozo::types::wstring_t machine_id;
  // Copied into a string because the call takes a pointer to NUL-terminated text, which a string
  // view does not promise.
  std::u16string variable(kMachineIdVariable);
  rc = environment->ExpandEnvironmentString(variable.c_str(), machine_id);
  if (ozo::Failed(rc)) {
    VYN_TRACE(Tracer(), ozo::kTraceError)
        << "Couldn't expand " << kMachineIdVariable << " " << ozo::GetResultCodeMessage(rc);
    return std::nullopt;
  }
  // Expansion can succeed and still hand back "%PCID%" itself when the variable is not defined.
  // Without this test every such machine would get the same position, computed from the literal
  // text.
  if (std::u16string_view(machine_id) == kMachineIdVariable) {
    VYN_TRACE(Tracer(), ozo::kTraceError)
        << "Variable " << kMachineIdVariable << " wasn't expanded";
    return std::nullopt;
  }
  return std::u16string(machine_id);
}

ozo::ResultCode SendChecker::NeedToSend(ozo::types::wstring_t id) {
  return ozo::Boundary(Locator(), "SendChecker::NeedToSend", [&] {
    // Held for the whole decision, since the item and stream pointers used by the checks point
    // into policy_.
    std::lock_guard settings(settings_lock_);
    std::string name;
    std::string reason;
    if (PreSendCheck(id, name, reason)) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail)
          << "Need to send statistic: " << id << " (" << name << ")";
      return ozo::rcOk;
    }
    // The name is still empty when no entry was found or when the entry has no name; the trace
    // then leaves out the parentheses.
    if (name.empty()) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail)
          << "No need to send statistic: " << id << " reason: " << reason;
    } else {
      VYN_TRACE(Tracer(), ozo::kTraceDetail)
          << "No need to send statistic: " << id << " (" << name << "), reason: " << reason;
    }
    return ozo::rcFalse;
  });
}

// A standard exception from the lookup or a check becomes a refusal with its text as the reason,
// so NeedToSend answers rcFalse for it and not an error code.
bool SendChecker::PreSendCheck(std::u16string_view id, std::string& name, std::string& reason) {
  try {
    const StatisticItem* item = policy_.FindItem(id);
    if (item == nullptr) {
      reason = "No record in vyn_helper.xml for statistics";
      return false;
    }
    return CheckItem(*item, name, reason);
  } catch (const std::exception& e) {
    reason = std::string("Exception in PreSendCheck: ") + e.what();
    return false;
  }
}

bool SendChecker::CheckItem(const StatisticItem& item, std::string& name, std::string& reason) {
  const StatisticStreamItem* stream = policy_.FindStreamOf(item);
  // Set before the first check, so that a refusal by any of them can be traced with the readable
  // name.
  name.assign(item.name.data(), item.name.size());
  if (!PassesUsersPercent(item.usersPercent, user_position_)) {
    reason = "UserPercentCheck failed";
    return false;
  }
  if (stream != nullptr) {
    // Held only for this look at the stream state and left before the membership and permission
    // calls, so those outside calls do not block users of the counters. settings_lock_ stays held
    // throughout.
    std::lock_guard counters(counters_lock_);
    const StatisticStreamItemStorage* state = counters_.FindStreamState(stream->id);
    if (state != nullptr && state->disabled) {
      reason = "Persistent stream is disabled";
      return false;
    }
  }
  // Only an answer of exactly rcOk counts as a member, so an error from the provider refuses the
  // record just as a "no" does. With checkVyn false neither this nor the permission check runs.
  if (item.checkVyn && membership_ && membership_->IsMember() != ozo::rcOk) {
    reason = "User is not a member of VYN";
    return false;
  }
  if (item.checkVyn && permission_) {
    static const ozo::types::vector_t<uint32_t> kPermissions{kVynStatisticsPermission};
    if (permission_->CheckPermissions(kPermissions) != ozo::rcOk) {
      reason = "Statistics disabled by product";
      return false;
    }
  }
  // Stays held to the end because `record` refers into the counters' storage, where an entry added
  // by another thread may move it.
  std::lock_guard counters(counters_lock_);
  // Adds a record with default values on the first decision for this id, even if the draw below
  // then refuses it.
  StatisticItemStorage& record = counters_.FindOrAddItemCounters(item.id);
  // The draw comes before the window check, so a record that loses it never reaches the amount
  // limit. Passing both only permits sending; the sent record is counted later, by DataSent.
  if (!PassesProbability(NextDraw(record.seed), item.probability)) {
    reason = "ProbabilityCheck failed";
    return false;
  }
  if (WindowIsFull(item, record, platform::GetSystemTimeAsFileTime())) {
    reason = "AmountCheck failed";
    return false;
  }
  return true;
}

ozo::ResultCode SendChecker::DataSent(ozo::types::wstring_t id) {
  return ozo::Boundary(Locator(), "SendChecker::DataSent", [&] {
    return TracingStandardFailure(Tracer(), "Exception in SendChecker::DataSent: ", [&] {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "Statistic DataSent " << id;
      // The window length is copied out so that the item pointer is not used after settings_lock_
      // is left. An id without an entry keeps 0 hours and is still counted.
      uint32_t hours = 0;
      {
        std::lock_guard settings(settings_lock_);
        if (const StatisticItem* item = policy_.FindItem(id)) {
          hours = item->time;
        }
      }
      uint64_t now = platform::GetSystemTimeAsFileTime();
      // Taken after settings_lock_ has been released, so the two locks are not nested here. A
      // policy swapped in between does not matter to this call, which goes on with the hours it
      // has read.
      std::lock_guard counters(counters_lock_);
      CountSentRecord(counters_.FindOrAddItemCounters(id), hours, now);
      return ozo::rcOk;
    });
  });
}

ozo::ResultCode SendChecker::GetParams(const ozo::types::wstring_t& id,
                                       ozo::types::string_t& params) {
  return ozo::Boundary(Locator(), "SendChecker::GetParams", [&] {
    std::lock_guard settings(settings_lock_);
    const StatisticItem* item = policy_.FindItem(id);
    if (item == nullptr) {
      // `params` is left as it was when the id is unknown. An entry with empty params answers rcOk
      // and clears it.
      return ozo::rcNotFound;
    }
    params.assign(item->params.data(), item->params.size());
    return ozo::rcOk;
  });
}

// An unknown id and an entry without a service get the same rcFalse, and `service` is then left
// unchanged, so callers must look at the code before using the string.
ozo::ResultCode SendChecker::ServiceOf(const StatisticItem* item, ozo::types::string_t& service) {
  if (item == nullptr || item->service.empty()) {
    return ozo::rcFalse;
  }
  service.assign(item->service.data(), item->service.size());
  return ozo::rcOk;
}

ozo::ResultCode SendChecker::GetStatService(const ozo::types::wstring_t& id,
                                            ozo::types::string_t& service) {
  return ozo::Boundary(Locator(), "SendChecker::GetStatService", [&] {
    std::lock_guard settings(settings_lock_);
    return ServiceOf(policy_.FindItem(id), service);
  });
}

ozo::ResultCode SendChecker::HasSendRestrictions(const ozo::types::wstring_t& id) {
  return ozo::Boundary(Locator(), "SendChecker::HasSendRestrictions", [&] {
    std::lock_guard settings(settings_lock_);
    const StatisticItem* item = policy_.FindItem(id);
    if (item == nullptr) {
      return ozo::rcFalse;
    }
    // An amount limit needs both numbers: with probability 100, usersPercent 0, amount 10 and time
    // 0 the answer is rcFalse, while time 24 makes it rcOk. An entry with default values counts as
    // restricted, because its probability is 0.
    bool restricted = item->probability != 100 || (item->amount != 0 && item->time != 0) ||
                      (item->usersPercent > 0 && item->usersPercent < kAllUsersPercent);
    return restricted ? ozo::rcOk : ozo::rcFalse;
  });
}

ozo::ResultCode SendChecker::DisableStream(const ozo::types::wstring_t& stream_id) {
  return ozo::Boundary(Locator(), "SendChecker::DisableStream", [&] {
    std::lock_guard counters(counters_lock_);
    // Adds the state if the stream has none yet. The id is not checked against the policy, so a
    // stream that is not listed there can be disabled too.
    counters_.FindOrAddStreamState(stream_id).disabled = true;
    return ozo::rcOk;
  });
}

// Combines two sources: the description comes from the policy and the disabled flag from the
// counters. For a null stream `info` is left untouched.
ozo::ResultCode SendChecker::StreamInfoOf(const StatisticStreamItem* stream, StreamInfo& info) {
  if (stream == nullptr) {
    return ozo::rcNotFound;
  }
  info.id.assign(stream->id.data(), stream->id.size());
  info.sizeLimit = stream->sizeLimit;
  // Reduces the setting to 0 or 1, so a stored 2 is reported as 0.
  info.overflowPolicy = stream->overflowPolicy == 1 ? 1 : 0;
  info.service.assign(stream->service.data(), stream->service.size());
  info.checkVyn = stream->checkVyn;
  // The default for a stream that has no stored state, so a flag left in a reused `info` does not
  // survive.
  info.disabled = false;
  std::lock_guard counters(counters_lock_);
  if (const StatisticStreamItemStorage* state = counters_.FindStreamState(stream->id)) {
    info.disabled = state->disabled;
  }
  return ozo::rcOk;
}

ozo::ResultCode SendChecker::GetStreamInfo(const ozo::types::wstring_t& stream_id,
                                           StreamInfo& info) {
  return ozo::Boundary(Locator(), "SendChecker::GetStreamInfo", [&] {
    std::lock_guard settings(settings_lock_);
    return StreamInfoOf(policy_.FindStreamItem(stream_id), info);
  });
}

ozo::ResultCode SendChecker::GetStatStreamInfo(const ozo::types::wstring_t& stat_id,
                                               StreamInfo& info) {
  return ozo::Boundary(Locator(), "SendChecker::GetStatStreamInfo", [&] {
    std::lock_guard settings(settings_lock_);
    const StatisticItem* item = policy_.FindItem(stat_id);
    // rcNotFound has two causes here: the statistic has no entry, or its entry has no matching
    // stream item.
    return item != nullptr ? StreamInfoOf(policy_.FindStreamOf(*item), info) : ozo::rcNotFound;
  });
}

// Applies the same membership condition as CheckItem, without the permission check. It answers
// rcOk when the item asks for no check or the host has no membership service.
ozo::ResultCode SendChecker::MembershipOf(const StatisticItem& item) {
  if (item.checkVyn && membership_ && membership_->IsMember() != ozo::rcOk) {
    return ozo::rcFalse;
  }
  return ozo::rcOk;
}

ozo::ResultCode SendChecker::MembershipCheck(const ozo::types::wstring_t& stat_id) {
  return ozo::Boundary(Locator(), "SendChecker::MembershipCheck", [&] {
    std::lock_guard settings(settings_lock_);
    const StatisticItem* item = policy_.FindItem(stat_id);
    return item != nullptr ? MembershipOf(*item) : ozo::rcNotFound;
  });
}

ozo::ResultCode SendChecker::GetStatRoute(const ozo::types::wstring_t& id, StatRoute& route) {
  return ozo::Boundary(Locator(), "SendChecker::GetStatRoute", [&] {
    // One hold of the lock covers all three answers, so they describe the same policy even if an
    // update arrives meanwhile.
    std::lock_guard settings(settings_lock_);
    const StatisticItem* item = policy_.FindItem(id);
    route.serviceResult = ServiceOf(item, route.service);
    route.membershipResult = item != nullptr ? MembershipOf(*item) : ozo::rcNotFound;
    route.streamResult =
        item != nullptr ? StreamInfoOf(policy_.FindStreamOf(*item), route.stream) : ozo::rcNotFound;
    // The call itself succeeds even for an unknown id; what was found is told by the three result
    // fields, here rcFalse for the service and rcNotFound for the other two.
    return ozo::rcOk;
  });
}

ozo::ResultCode SendChecker::OnUpdateStarted(const ozo::types::wstring_t& /*component*/) {
  return ozo::rcOk;
}

ozo::ResultCode SendChecker::OnUpdate(const updater::UpdateInfo& info) {
  ozo::Boundary(Locator(), "SendChecker::OnUpdate", [&] {
    // The temporary service reference lives until the end of this full expression, so the raw
    // pointer stays valid during the call.
    std::u16string packed_name =
        PackedSettingsFileName(ozo::QueryService<ozo::IEnvironment>(Locator()).get());
    // Both conditions must hold, and both compare exactly, including case. An update of "VYN" that
    // does not list the packed settings file causes no reload.
    bool settings_updated =
        std::u16string_view(info.component) == kSettingsComponent &&
        std::any_of(info.files.begin(), info.files.end(), [&](const updater::FileInfo& file) {
          return std::u16string_view(file.filename) == packed_name;
        });
    if (settings_updated) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "SendChecker begins reloading config file";
      // The result is not needed: on failure the previous policy stays in force, and the updater
      // gets rcOk either way. Counters are not touched, so limits already used up carry over to
      // the new settings.
      Deserialize(SettingsDataFolder(Locator()));
    }
  });
  return ozo::rcOk;
}

ozo::ResultCode SendChecker::OnUpdateFailed(const ozo::types::wstring_t& /*component*/,
                                            ozo::ResultCode /*code*/) {
  return ozo::rcOk;
}

ozo::IObjectFactory* SendCheckerFactory() {
  return ozo::ClassFactorySlot<SendChecker>::Get();
}

}  // namespace vyn
