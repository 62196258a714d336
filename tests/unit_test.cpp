#include <gtest/gtest.h>
#include "state.hpp"
TEST(Smoke, Builds) { EXPECT_EQ(zigzag[63], 63); }
