// The files part of `vynhost demo`'s output: a table of the demo's files with what the storage,
// the passes, the user's side and the service did with each, the refusals with their reasons,
// the offer, the restart and the passes; and the same as a JSON object.
#ifndef TOOLS_VYNHOST_DEMO_FILES_REPORT_H_
#define TOOLS_VYNHOST_DEMO_FILES_REPORT_H_

#include <nlohmann/json.hpp>

#include "tools/vynhost/demo_file_outcome.h"

namespace vynhost {

// The files part as the member "files" of the demo's JSON report.
nlohmann::ordered_json FileRoadJson(const FileRoadReport& report);

// Prints the files part to stdout.
void PrintFileRoad(const FileRoadReport& report);

// Whether `outcome`'s file left the cache through an upload pass (not through the user's side).
bool LeftByUpload(const FileOutcome& outcome);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_FILES_REPORT_H_
