/*
 * Checks that upper-casing changes ASCII letters and leaves other characters alone.
 */
#include <gtest/gtest.h>

#include "common/text.h"

TEST(Smoke, UpperCaseTouchesOnlyLetters) { EXPECT_EQ(common::UpperCase("a-z\xE4"), "A-Z\xE4"); }
