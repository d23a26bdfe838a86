// Verification of minisign signatures (Ed25519 over the file, or over its BLAKE2b-512 prehash,
// plus the signature over the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/result.h"

namespace zelvora::update {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers BLAKE2b-512(file)
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<uint8_t, 64> global_signature{};
};

// Reads a public key given as the key line itself ("RW..."), as the two-line key file, or as the
// base64 text of that file.
Result<PublicKey> parse_public_key(std::string_view text);

// Reads a signature given as the signature file's text or as the base64 text of that file.
Result<Signature> parse_signature(std::string_view text);

// Checks the signature of the data and of the trusted comment under the key.
Status verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace zelvora::update
