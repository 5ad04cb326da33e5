#include <gtest/gtest.h>

#include "core/DibImage.h"
TEST(DibImage, Placeholder) { CDibImage img(5, 3, 1, 0); EXPECT_EQ(img.info.rowBytes, 4u); }
