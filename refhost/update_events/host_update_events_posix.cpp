/*
 * Tells subscribed sinks about files written or moved into a watched folder, and about updates
 * passed to Fire. Watch starts a thread that reads inotify events, gathers the file names of one
 * read into a single update and hands it to the shared Sinks, while Fire delivers on the caller's
 * thread. Sinks calls one subscriber after another without holding the list's mutex, and
 * Unsubscribe waits for calls on other threads to end. The watch thread shares ownership of the
 * descriptors and the sinks, so it can outlive the object when it is stopped from one of its own
 * notifications.
 */
#include "refhost/update_events/host_update_events.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "ozo/boundary.h"
#include "ozo/text.h"
#include "platform/file_time.h"
#include "platform/win32_error.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {

using updater::IUpdateEvents;

// One subscribed sink and the threads calling it now.
struct Entry {
  // Not owned: the subscriber keeps the sink alive until Unsubscribe has returned.
  IUpdateEvents* sink = nullptr;
  bool subscribed = true;
  // A thread is listed once for each nested call, so it appears twice while a notification of this
  // sink fires another one.
  std::vector<std::thread::id> callers;
};

// The two descriptors of a watch, closed when the watch thread and its owner are both done.
struct WatchFiles {
  // A value of -1 means not opened, so a Watch that fails halfway closes just what it had opened.
  int inotify = -1;
  int wake = -1;
  ~WatchFiles() {
    if (inotify >= 0) {
      close(inotify);
    }
    if (wake >= 0) {
      close(wake);
    }
  }
};

}  // namespace

// Two locks with a fixed order: `delivery` is taken first and held for a whole notification, while
// `mutex` guards the list and is held briefly, not during a sink's call. A sink may therefore
// subscribe or unsubscribe from its notification.
struct HostUpdateEvents::Sinks {
  std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Entry>> entries;
  size_t unsubscribes_waiting = 0;
  // One notification at a time; a sink may fire another from its notification.
  std::recursive_mutex delivery;

  // Calls `call` on each sink still subscribed when its turn comes.
  template <class Call>
  void Each(const Call& call) {
    // A copy of the list, so that sinks may change it during the loop; the shared pointers keep an
    // entry valid after it was erased.
    std::vector<std::shared_ptr<Entry>> snapshot;
    {
      std::lock_guard guard(mutex);
      snapshot = entries;
    }
    const std::thread::id me = std::this_thread::get_id();
    for (const auto& entry : snapshot) {
      {
        std::lock_guard guard(mutex);
        // The entry may have been unsubscribed since the copy was made. Checking this and
        // recording the caller under one lock means that Unsubscribe either prevents the call or
        // sees it and waits.
        if (!entry->subscribed) {
          continue;
        }
        entry->callers.push_back(me);
      }
      try {
        call(*entry->sink);
      } catch (...) {
        // A sink that raises is the sink's fault; the others still get the notification.
      }
      std::lock_guard guard(mutex);
      // Removes a single occurrence, so an outer call of the same thread stays recorded.
      entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), me));
      idle.notify_all();
    }
  }

  // Delivers one update.
  void Update(const updater::UpdateInfo& info) {
    // Held across all the sinks, so two updates from different threads do not interleave and each
    // OnUpdate follows its own OnUpdateStarted.
    std::lock_guard order(delivery);
    Each([&info](IUpdateEvents& sink) {
      sink.OnUpdateStarted(info.component);
      sink.OnUpdate(info);
    });
  }

  // Delivers one failed update of `component`.
  void Failure(const ozo::types::wstring_t& component, ozo::ResultCode code) {
    std::lock_guard order(delivery);
    Each([&](IUpdateEvents& sink) {
      sink.OnUpdateStarted(component);
      sink.OnUpdateFailed(component, code);
    });
  }
};

struct HostUpdateEvents::Watcher {
  std::shared_ptr<WatchFiles> files;
  std::thread thread;

  // Wakes the thread to end and waits for it; on the thread itself it only lets it go.
  ~Watcher() {
    uint64_t one = 1;
    // An eventfd takes an 8-byte value, which stays readable until it is read. The thread
    // therefore sees the wake-up even if it is busy with a batch now.
    [[maybe_unused]] ssize_t ignored = write(files->wake, &one, sizeof(one));
    // True when a sink stops or replaces the watch from a notification on the watch thread, which
    // cannot join itself. The thread ends once it is back in its poll.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
};

namespace {

// The watch thread: reads inotify events of `folder` until woken or the folder goes.
void WatchLoop(std::shared_ptr<WatchFiles> files, std::shared_ptr<HostUpdateEvents::Sinks> sinks,
               ozo::types::wstring_t component, std::string folder) {
  // Aligned for inotify_event because the records are read in place.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd waits[2] = {{files->inotify, POLLIN, 0}, {files->wake, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    // Checked before the events, so a stop wins over events that are still queued.
    if (waits[1].revents != 0) {
      return;
    }
    ssize_t length = read(files->inotify, buffer, sizeof(buffer));
    if (length < 0) {
      // The descriptor is non-blocking, so a read with nothing to deliver comes back here and
      // waits in poll again.
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      return;
    }
    try {
      updater::UpdateInfo info;
      info.component = component;
      bool lost = false;
      bool gone = false;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Records vary in length: a 16-byte header with a 16-byte name field moves the position by
        // 32. It moves before the `continue` below, so skipped records are passed over as well.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        lost = lost || (event->mask & IN_Q_OVERFLOW) != 0;
        // IN_IGNORED is not asked for in Watch; the kernel sends it by itself when a watch is
        // gone.
        gone = gone || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        // Events about the folder itself carry no name, so they only affect the two flags.
        if (event->len == 0 || (event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) == 0) {
          continue;
        }
        // The name field is padded with nulls, so its length is cut at the first one.
        std::string name(event->name, strnlen(event->name, event->len));
        std::u16string wide = ozo::FromUtf8(name);
        // A file written twice within one read is reported once; in a later read it is reported
        // again.
        bool known = std::any_of(info.files.begin(), info.files.end(), [&](const auto& file) {
          return std::u16string_view(file.filename) == wide;
        });
        if (!known) {
          updater::FileInfo& file = info.files.emplace_back();
          file.filename.assign(wide.begin(), wide.end());
          std::u16string path = ozo::FromUtf8(folder + "/" + name);
          file.path.assign(path.begin(), path.end());
        }
      }
      if (!info.files.empty()) {
        info.release_date = platform::GetSystemTimeAsFileTime();
        sinks->Update(info);
      }
      // The kernel's queue overflowed and names were dropped. The names that did arrive are
      // delivered first, and the watch goes on.
      if (lost) {
        sinks->Failure(component, ozo::rcBufferTooSmall);
      }
      // Reported last, after the files of the same batch, because nothing more can come from this
      // watch.
      if (gone) {
        sinks->Failure(component, ozo::rcNotFound);
        return;
      }
    } catch (...) {
      // Out of memory for one batch: its names are lost, the watch goes on.
    }
  }
}

}  // namespace

HostUpdateEvents::HostUpdateEvents(std::u16string component)
    : component_(std::move(component)), sinks_(std::make_shared<Sinks>()) {}

HostUpdateEvents::~HostUpdateEvents() {
  StopWatching();
}

ozo::ResultCode HostUpdateEvents::Watch(std::u16string folder) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    // The old watch ends before the new one is set up, so a failure below leaves the object
    // without a watch.
    StopWatching();
    auto files = std::make_shared<WatchFiles>();
    files->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (files->inotify < 0) {
      return ozo::ResultFromWin32Error(platform::LastWin32Error());
    }
    files->wake = eventfd(0, EFD_CLOEXEC);
    if (files->wake < 0) {
      return ozo::ResultFromWin32Error(platform::LastWin32Error());
    }
    std::string path = ozo::ToUtf8(folder);
    // Asks for finished files, closed after writing or moved in, and not for each write.
    // IN_ONLYDIR makes the call fail when the path is not a directory.
    if (inotify_add_watch(
            files->inotify, path.c_str(),
            IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
      return ozo::ResultFromWin32Error(
          platform::LastWin32Error(platform::ErrnoContext::kDirectory));
    }
    auto watcher = std::make_unique<Watcher>();
    watcher->files = files;
    // The thread gets its own copy of the name and does not touch this object, which may be
    // destroyed before the thread ends.
    ozo::types::wstring_t component(component_.begin(), component_.end());
    watcher->thread = std::thread(WatchLoop, files, sinks_, std::move(component), std::move(path));
    watcher_ = std::move(watcher);
    return ozo::rcOk;
  });
}

void HostUpdateEvents::StopWatching() {
  // Destroying the watcher wakes the thread and joins it, so a notification in progress has ended
  // when this returns, except when called from that notification. Without a watch it does nothing.
  watcher_.reset();
}

ozo::ResultCode HostUpdateEvents::Fire(const updater::UpdateInfo& info) {
  // Runs the sinks on the calling thread before it returns; an exception from a sink does not
  // change the result.
  sinks_->Update(info);
  return ozo::rcOk;
}

ozo::ResultCode HostUpdateEvents::Subscribe(updater::IUpdateEvents* sink) {
  if (sink == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(sinks_->mutex);
    // A sink is listed at most once, so Unsubscribe has a single entry to remove.
    for (const auto& entry : sinks_->entries) {
      if (entry->sink == sink) {
        return ozo::rcAlreadyDone;
      }
    }
    auto entry = std::make_shared<Entry>();
    entry->sink = sink;
    sinks_->entries.push_back(std::move(entry));
    return ozo::rcOk;
  });
}

ozo::ResultCode HostUpdateEvents::Unsubscribe(updater::IUpdateEvents* sink) {
  std::unique_lock lock(sinks_->mutex);
  auto found = std::find_if(sinks_->entries.begin(), sinks_->entries.end(),
                            [sink](const auto& entry) { return entry->sink == sink; });
  if (found == sinks_->entries.end()) {
    return ozo::rcNotFound;
  }
  // Keeps the entry alive past the erase, since the wait below still reads its callers.
  std::shared_ptr<Entry> entry = *found;
  sinks_->entries.erase(found);
  // Stops a delivery that already copied the list but has not reached this sink yet.
  entry->subscribed = false;
  const std::thread::id me = std::this_thread::get_id();
  // Calls on this thread do not count: a sink that unsubscribes from its own notification would
  // otherwise wait for itself. With no calls at all the condition holds at once.
  auto done = [&] {
    return std::all_of(entry->callers.begin(), entry->callers.end(),
                       [me](std::thread::id caller) { return caller == me; });
  };
  if (!done()) {
    ++sinks_->unsubscribes_waiting;
    sinks_->idle.wait(lock, done);
    --sinks_->unsubscribes_waiting;
  }
  return ozo::rcOk;
}

size_t HostUpdateEvents::UnsubscribesWaiting() const {
  std::lock_guard guard(sinks_->mutex);
  return sinks_->unsubscribes_waiting;
}

}  // namespace refhost
