// What `vynhost demo` hands to the module's P2P file storage: its files, made the same way in
// every run, the send checker's rules it runs under, the settings item that lets the storage's
// statistic go, and what the rules say becomes of each file.
#ifndef TOOLS_VYNHOST_DEMO_FILES_H_
#define TOOLS_VYNHOST_DEMO_FILES_H_

#include <cstdint>
#include <span>
#include <string>

#include "SendChecker/policy_settings.h"
#include "refhost/p2p/p2p_send_rules.h"

namespace vynhost {

// The storage's statistic, which the send policy must let go for a file to be stored.
inline constexpr char16_t kStorageStatisticId[] = u"P2PStorSend";
// The licence file that lies beside one of the demo's files.
inline constexpr char kDemoLicenceName[] = "licence.txt";

// Where a demo file ends, as the rules say.
enum class FileFate {
  // Stored, uploaded by a pass, held by the service.
  kUploaded,
  // Larger than the cache's file limit: SendInfo refuses it.
  kTooLarge,
  // The send checker drops it when it is stored.
  kDropped,
  // Stored waiting for the user's confirmation, offered by a pass, read and removed by the
  // user's side; never uploaded.
  kReviewed,
  // The send policy does not let the storage's statistic go: nothing is stored.
  kRefusedByPolicy,
};

struct DemoFile {
  // File name; also the object's description.
  std::string name;
  // Folder under the demo's file folder; empty for the folder itself.
  std::string folder;
  uint64_t size = 0;
  uint32_t seed = 0;
  // Stored as needing the user's confirmation.
  bool confirmation = false;
  // Stored again after the restart.
  bool stored_twice = false;
  // A licence file lies beside it; the demo also offers it with the P2P sender's Send.
  bool beside_licence = false;
};

// The demo's files, in the order they are stored.
std::span<const DemoFile> DemoFiles();

// Writes every demo file (and the licence file) under `folder`; raises std::runtime_error naming
// a file that cannot be written.
void WriteDemoFiles(const std::string& folder);

// The path of `file` under `folder`.
std::string DemoFilePath(const std::string& folder, const DemoFile& file);

// The send checker's rules of the demo: temporary files are dropped, and objects that need the
// user's confirmation wait in the cache until a pass offers them.
refhost::P2PSendRules DemoP2PRules();

// The settings item of the storage's statistic: it always goes, membership and permission
// checked.
vyn::StatisticItem DemoStorageItem();

// Where `file` ends under the cache's file limit `limit` and the checker's
// `rules` (asked when it is stored and again in the pass), when the send policy lets the
// storage's statistic go (`storing_allowed`) or not. A hold in the pass is not among the demo's
// cases: it counts as going on.
FileFate ExpectedFate(const DemoFile& file, uint32_t limit, const refhost::P2PSendRules& rules,
                      bool storing_allowed);

// "uploaded", "too_large", "dropped", "reviewed", "refused_by_policy".
const char* FileFateName(FileFate fate);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_FILES_H_
