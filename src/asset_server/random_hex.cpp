/*
 * Turns bytes from the platform's random source into hex, failing before any text is built.
 */
#include "asset_server/random_hex.h"

#include "platform/system.h"

namespace zelvora::asset_server {

Result<std::string> random_hex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (auto filled = platform::random_bytes(raw.data(), raw.size()); !filled)
        return fail("random source: " + filled.error().message);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned, so bytes from 0x80 up never index negatively.
    for (unsigned char c : raw) {
        // High half first: 0x0a gives "0a".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace zelvora::asset_server
