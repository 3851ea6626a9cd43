#include "Exceptions.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

TEST(Format, SixtyFourBitAndFloats) {
    EXPECT_EQ(Format("%lld Byte", 5368709120LL), "5368709120 Byte");
    EXPECT_EQ(Format("%.2f KB", 1.5), "1.50 KB");
}
