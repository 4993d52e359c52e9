// Whether one file of `vynhost demo`'s file road ended where the rules say: its stores, the P2P
// sender's Send beside a licence file, the catalog across the restart, the offer to the user's
// side and what the user read back, and what the service holds, each against the file's
// expected fate.
#ifndef TOOLS_VYNHOST_DEMO_FILE_CHECK_H_
#define TOOLS_VYNHOST_DEMO_FILE_CHECK_H_

#include <string>

#include "tools/vynhost/demo_file_outcome.h"

namespace vynhost {

// The first way `outcome` departs from its expected fate, in words; empty when it does not.
// `member`: the user takes part in VYN (the P2P sender's Send is then not prohibited).
std::string FileFault(const FileOutcome& outcome, bool member);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DEMO_FILE_CHECK_H_
