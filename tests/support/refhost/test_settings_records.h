// Tests and benchmarks read settings files into the send policy's own settings records.
#ifndef VYNHOST_TEST_SETTINGS_RECORDS_H_
#define VYNHOST_TEST_SETTINGS_RECORDS_H_

#include "SendChecker/policy_settings.h"

namespace refhost_test {

using vyn::StatisticItem;
using vyn::StatisticSettings;
using vyn::StatisticStreamItem;

}  // namespace refhost_test

#endif  // VYNHOST_TEST_SETTINGS_RECORDS_H_
