// The reference host's update notifications (ozo::IUpdateEventsSource): an inotify watch of the
// data folder and a call that fires one by hand (the CLI's). Every notification is delivered
// to the subscribed sinks in subscription order, one notification at a time, as
// OnUpdateStarted(component) followed by OnUpdate(info), or by OnUpdateFailed(component, code)
// when the watch lost events (rcBufferTooSmall) or its folder went away (rcNotFound; the watch
// then ends).
//
// The watch reports files that were closed after writing or moved into the folder (a file
// replaced atomically arrives as its temporary name, then as its own name), the names of one
// read of the watch together in one UpdateInfo, each name once. FileInfo carries the name and
// the full path; release_date is the time of delivery.
#ifndef REFHOST_UPDATE_EVENTS_HOST_UPDATE_EVENTS_H_
#define REFHOST_UPDATE_EVENTS_HOST_UPDATE_EVENTS_H_

#include <memory>
#include <string>
#include <thread>

#include "host/update_events_source.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostUpdateEvents : public ozo::IUpdateEventsSource {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IUpdateEventsSource, ozo::IObject, ozo::IUpdateEventsSource>>;

  // A source whose watch reports updates of `component`.
  explicit HostUpdateEvents(std::u16string component = u"VYN");
  // Stops the watch.
  ~HostUpdateEvents();
  HostUpdateEvents(const HostUpdateEvents&) = delete;
  HostUpdateEvents& operator=(const HostUpdateEvents&) = delete;

  // Starts watching the existing folder `folder` (absolute, UTF-16) on a thread of its own; a
  // watch begun before is stopped first. rcPlatformPathNotFound when the folder is missing.
  ozo::ResultCode Watch(std::u16string folder);
  // Stops the watch and waits for a delivery of it in progress (not from a sink).
  void StopWatching();

  // Delivers `info` to the sinks on the calling thread (the component of OnUpdateStarted is
  // info.component).
  ozo::ResultCode Fire(const updater::UpdateInfo& info);

  // Calls of Unsubscribe that are waiting for a call in progress to end.
  size_t UnsubscribesWaiting() const;

  // The subscription operations (include/host/update_events_source.h).
  ozo::ResultCode Subscribe(updater::IUpdateEvents* sink) override;
  ozo::ResultCode Unsubscribe(updater::IUpdateEvents* sink) override;

  // The sinks and their calls in progress, shared with the watch thread (internal).
  struct Sinks;

 private:
  // One running inotify watch.
  struct Watcher;

  const std::u16string component_;
  const std::shared_ptr<Sinks> sinks_;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace refhost

#endif  // REFHOST_UPDATE_EVENTS_HOST_UPDATE_EVENTS_H_
