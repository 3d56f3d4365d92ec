#include <gtest/gtest.h>

#include "foundation/vxchar.h"

TEST(vxchar, growth_formula) {
    vxchar s;
    s.append_byte('x');
    EXPECT_EQ(s.capacity(), 4);
}
