// Tests and benchmarks read settings files into the send policy's own settings records.
#ifndef TESTS_SUPPORT_REFHOST_TEST_SETTINGS_RECORDS_H_
#define TESTS_SUPPORT_REFHOST_TEST_SETTINGS_RECORDS_H_

#include "SendChecker/policy_settings.h"

namespace refhost_test {

using vyn::StatisticItem;
using vyn::StatisticSettings;
using vyn::StatisticStreamItem;

}  // namespace refhost_test

#endif  // TESTS_SUPPORT_REFHOST_TEST_SETTINGS_RECORDS_H_
