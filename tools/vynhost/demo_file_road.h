// The file road of `vynhost demo`: in the first module run the demo's files are handed to the
// module's P2P file storage (CanSendInfo, SendInfo) and the one beside a licence file is also
// offered with the P2P sender's Send; while no module runs the cache and its catalog are looked
// at; in the second run one file is stored again, upload passes send the others to the embedded
// service, the user's side reads back and removes what was offered to it, and what the service
// holds is checked against each file's MD5 digest.
//
//   DemoFileRoad road(data_root, settings);      // expectations from the host's settings
//   road.FirstRun(host, capture, service);       // run 1, after the statistics
//   road.SecondRun(host, capture, service, deadline);
//   FileRoadReport report = road.Report();
#ifndef TOOLS_VYNHOST_DEMO_FILE_ROAD_H_
#define TOOLS_VYNHOST_DEMO_FILE_ROAD_H_

#include <chrono>
#include <string>
#include <vector>

#include "refhost/config/host_config.h"
#include "service/vynd_service.h"
#include "tools/vynhost/ask_user_recorder.h"
#include "tools/vynhost/demo_file_outcome.h"
#include "tools/vynhost/line_capture_tracer.h"
#include "vynhost/module_host.h"

namespace vynhost {

class DemoFileRoad {
 public:
  // The road over the data root `data_root` under the host settings `settings` (their member
  // and permitted answers decide whether the policy lets files be stored).
  DemoFileRoad(std::string data_root, const refhost::HostConfig& settings);

  // The trace fragments the road reads; the demo's capturing tracer must keep their lines.
  static std::vector<std::string> TraceFragments();

  // The first run: writes the files, stores each once and offers the one beside a licence file
  // with Send. Raises std::runtime_error when a part fails outside what is reported.
  void FirstRun(const ModuleHost& host, const LineCaptureTracer& capture,
                const vynd::Service& service);
  // The second run: the cache across the restart, the second store, the passes, the user's
  // side, then waits until `deadline` at most for the uploads to arrive. Raises like FirstRun.
  void SecondRun(ModuleHost& host, const LineCaptureTracer& capture, const vynd::Service& service,
                 std::chrono::steady_clock::time_point deadline);

  // The outcome of every file, each judged against the rules.
  FileRoadReport Report() const;

 private:
  // Stores the file of `outcome` once.
  void Store(const ModuleHost& host, const LineCaptureTracer& capture, FileOutcome& outcome);
  // Offers the file of `outcome` with the P2P sender's Send.
  void DirectSend(const ModuleHost& host, const vynd::Service& service, FileOutcome& outcome);
  // Reads the catalog and the cache files left by the first run.
  void LookAtRestingCache(const ModuleHost& host);
  // Runs one pass and reviews what it offered.
  void Pass(ModuleHost& host, const LineCaptureTracer& capture);
  // How many of the demo's stored objects the storage knows now.
  size_t Known(const ModuleHost& host) const;
  // Subscribes a fresh recorder to the ask-user events of `host`'s dispatcher.
  void Subscribe(const ModuleHost& host);
  // Unsubscribes it.
  void Unsubscribe(const ModuleHost& host);
  // Polls the service until every file that left the cache for an upload is held complete, or
  // `deadline`; then reads what it holds of every file.
  void AwaitService(const vynd::Service& service, std::chrono::steady_clock::time_point deadline);

  const std::string data_root_;
  const std::string folder_;
  const bool member_;
  FileRoadReport report_;
  ozo::ref_ptr<ozo::HostObject<AskUserRecorder>> recorder_;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_FILE_ROAD_H_
