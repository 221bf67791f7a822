#include <gtest/gtest.h>

#include <ferrowyn/array.hpp>

TEST(Array, Placeholder) { EXPECT_EQ(ferrowyn::Array<double>(ferrowyn::Shape{2, 3}).size, 6u); }
