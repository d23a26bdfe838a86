/*
 * Parses minisign keys and signatures and checks data against them. Both parsers first bring the
 * input to the file's own text, split it into lines and cut the decoded base64 at fixed offsets,
 * after testing its exact length. The verify function then compares key ids and checks two Ed25519
 * signatures under the same key: one over the data or its hash, and one over the first signature
 * joined with the trusted comment.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "shared/base64.h"

namespace zelvora::update {
namespace {

// The views point into the given text, which must outlive them; the parsers keep it in their local
// file string. A newline at the end adds no empty last line, so a key line followed by a newline
// still counts as one line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A file given as its base64 text is decoded; its own text is used as it is.
std::string file_text(std::string_view text, std::string_view first_line_prefix) {
    if (starts_with(text, first_line_prefix)) return std::string(text);
    if (auto decoded = base64_decode_strict(text); decoded && starts_with(*decoded, first_line_prefix))
        return *decoded;
    // A bare key line ends here: it decodes to bytes that do not begin with the comment prefix, so
    // it is passed on unchanged.
    return std::string(text);
}

bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, std::string_view msg) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()),
        EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named and the whole message goes through one
    // EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(msg.data()),
                            msg.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_blake2b512(), nullptr) != 1)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(digest), len);
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    std::string file = file_text(text, "untrusted comment:");
    std::string_view key_line;
    auto lines = lines_of(file);
    if (lines.size() >= 2 && starts_with(lines[0], "untrusted comment:"))
        key_line = lines[1];
    else if (lines.size() == 1)
        key_line = lines[0];
    else
        return fail("Invalid minisign public key");
    auto raw = base64_decode_strict(key_line);
    // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the copies from offsets 2
    // and 10.
    if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed")
        return fail("Invalid minisign public key");
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<Signature> parse_signature(std::string_view text) {
    std::string file = file_text(text, "untrusted comment:");
    auto lines = lines_of(file);
    if (lines.size() < 4 || !starts_with(lines[0], "untrusted comment:") ||
        !starts_with(lines[2], "trusted comment: "))
        return fail("Invalid minisign signature");
    auto raw = base64_decode_strict(lines[1]);
    // The layout is that of the key with 64 signature bytes at the end: 2 + 8 + 64 = 74.
    if (!raw || raw->size() != 74) return fail("Invalid minisign signature");
    Signature sig;
    std::string_view algorithm(raw->data(), 2);
    if (algorithm == "ED")
        sig.prehashed = true;
    else if (algorithm != "Ed")
        return fail("Unsupported minisign signature algorithm");
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
    auto global = base64_decode_strict(lines[3]);
    if (!global || global->size() != 64) return fail("Invalid minisign signature");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

Status verify(const PublicKey& key, const Signature& signature, std::string_view data) {
    // A key id is only a label, so a match proves nothing; this test gives a clear message before
    // the signature checks decide.
    if (key.key_id != signature.key_id)
        return fail("The signature was made with another key than the configured public key");
    // The digest is declared outside the branch because message may point into it until the first
    // check is done.
    std::string digest;
    std::string_view message = data;
    if (signature.prehashed) {
        auto hashed = blake2b512(data);
        if (!hashed) return fail("Failed to hash the update package");
        digest = std::move(*hashed);
        message = digest;
    }
    if (!ed25519_verify(key.key, signature.signature.data(), message))
        return fail("The update package signature does not match");
    // The second signature covers the 64 signature bytes followed by the comment text without its
    // prefix or line end, which ties the comment to this signature.
    std::string global(reinterpret_cast<const char*>(signature.signature.data()), 64);
    global += signature.trusted_comment;
    if (!ed25519_verify(key.key, signature.global_signature.data(), global))
        return fail("The signature's trusted comment does not match");
    return {};
}

}  // namespace zelvora::update
