// Discovery, opening and release of the link against the simulated device.
#include "tests/support/link_fixture.h"

namespace {

using LinkLifetime = SimTest;

TEST_F(LinkLifetime, OpensTheOnlyDevice) {
  AddDevice();
  Open();
  EXPECT_TRUE(Norvane::IsValid(Norvane::linkState.readDevice));
  EXPECT_EQ(Norvane::deviceRecord.bulkInPipe, 0x81);
  EXPECT_EQ(Norvane::deviceRecord.bulkOutPipe, 0x02);
}

}  // namespace
