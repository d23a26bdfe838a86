// The window icon drawn into the program.
#include <gtest/gtest.h>

#include "app/icons.h"

using namespace zelvora;

TEST(Icons, AnOpaqueBodyInTransparentCorners) {
    auto icon = app::default_icon();
    ASSERT_EQ(icon.rgba.size(), size_t(icon.width) * icon.height * 4);
    EXPECT_EQ(icon.rgba[3], 0);                              // transparent corner
    EXPECT_EQ(icon.rgba[(16 * icon.width + 3) * 4 + 3], 255);  // opaque body
}
