// Reading minisign keys and signatures.
#include <gtest/gtest.h>

#include "update/minisign.h"

using namespace zelvora;

TEST(Minisign, RejectsMalformedInput) {
    EXPECT_FALSE(update::parse_public_key("not a key"));
    // The four-line layout is right here, but both base64 fields are far too short to hold
    // signatures.
    EXPECT_FALSE(update::parse_signature("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"));
    EXPECT_FALSE(update::parse_signature(""));
}
