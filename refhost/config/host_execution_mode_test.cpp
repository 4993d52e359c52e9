/*
 * Checks that a change made on the concrete object shows at once through an interface pointer
 * obtained earlier, and that the constructor argument sets the first answer.
 */
#include "refhost/config/host_execution_mode.h"

#include <gtest/gtest.h>

#include "host/host_object.h"
#include "host/service_locator.h"

namespace refhost {
namespace {

TEST(HostExecutionModeTest, AnswersFollowTheSwitch) {
  auto mode = ozo::MakeHostObject<HostExecutionMode>(true);
  ozo::ref_ptr<ozo::IExecutionModeProvider> provider;
  // Goes through IObject so that the interface table is exercised too.
  ASSERT_EQ(ozo::ref_ptr<ozo::IObject>(mode.get()).As(provider), ozo::rcOk);
  EXPECT_EQ(provider->GetExecutionMode(), ozo::rcOk);
  mode->SetSendingAllowed(false);
  EXPECT_EQ(provider->GetExecutionMode(), ozo::rcFalse);
  mode->SetSendingAllowed(true);
  EXPECT_EQ(provider->GetExecutionMode(), ozo::rcOk);
  EXPECT_EQ(ozo::MakeHostObject<HostExecutionMode>(false)->GetExecutionMode(), ozo::rcFalse);
}

}  // namespace
}  // namespace refhost
