// fault_table_test.cpp - placeholder replaced below.
#include <gtest/gtest.h>
