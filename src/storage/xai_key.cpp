/*
 * Enciphers the API key for the settings store and reads it back. Saving trims the text, derives
 * the cipher key, draws a random nonce, seals the text and writes prefix, nonce and sealed bytes
 * as one string; loading takes that string apart in the same order and opens it. Both directions
 * derive the cipher key afresh from the same inputs, so a protected value opens only while the
 * label, the folder and the variables give what they gave at saving.
 */
#include "storage/xai_key.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "build_settings.h"
#include "platform/system.h"
#include "shared/base64.h"
#include "shared/text.h"
#include "storage/config_store.h"
#include "storage/settings.h"

namespace zelvora::storage {
namespace {

// The fixed label is a build setting; every build that must read stored values uses the same one.
constexpr std::string_view kKeyLabel = ZELVORA_KEY_LABEL;
// A label of another length stops the build here, since it would derive other cipher keys and
// leave values already stored unreadable.
static_assert(kKeyLabel.size() == 19, "the key label is 19 ASCII characters");

// The order is part of the key derivation: the values are joined in this sequence before hashing,
// so reordering, adding or dropping a name can make stored values unreadable.
constexpr const char* kKeyVariables[] = {"USER", "USERNAME", "HOME", "USERPROFILE"};

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Fills `out` from the operating system's random source. The error is the system's text.
Status os_random(uint8_t* out, size_t size) {
    if (auto filled = platform::random_bytes(out, size); !filled) return fail(filled.error().message);
    return {};
}

// Ciphertext with the tag appended, or nothing when enciphering fails.
std::optional<std::string> seal(const CipherKey& key, const uint8_t* nonce, std::string_view plain) {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce given,
    // because the length decides how much of the nonce is read.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kKeyNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1)
        return std::nullopt;
    // GCM output is as long as its input, so a 40-byte key needs 56 bytes here: 40 of ciphertext
    // and 16 for the tag.
    std::string out(plain.size() + kKeyTagBytes, '\0');
    auto* buf = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (EVP_EncryptUpdate(ctx.get(), buf, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
        return std::nullopt;
    int total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), buf + total, &len) != 1) return std::nullopt;
    total += len;
    // The tag is complete only after EncryptFinal. It goes straight behind the ciphertext, where
    // open_sealed cuts it off again.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kKeyTagBytes, buf + total) != 1)
        return std::nullopt;
    out.resize(static_cast<size_t>(total) + kKeyTagBytes);
    return out;
}

// The plain bytes, or nothing when the tag does not match or deciphering fails.
std::optional<std::string> open_sealed(const CipherKey& key, std::string_view nonce,
                                       std::string_view sealed) {
    if (sealed.size() < kKeyTagBytes) return std::nullopt;
    std::string_view body = sealed.substr(0, sealed.size() - kKeyTagBytes);
    std::string tag(sealed.substr(body.size()));
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1)
        return std::nullopt;
    std::string out(body.size() + 16, '\0');
    auto* buf = reinterpret_cast<unsigned char*>(out.data());
    int len = 0;
    if (EVP_DecryptUpdate(ctx.get(), buf, &len, reinterpret_cast<const unsigned char*>(body.data()),
                          static_cast<int>(body.size())) != 1)
        return std::nullopt;
    int total = len;
    // The expected tag must be set before DecryptFinal, which does the comparison. Until that call
    // succeeds the bytes in out are unauthenticated, so a failure returns nothing instead of them.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kKeyTagBytes, tag.data()) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), buf + total, &len) != 1) return std::nullopt;
    total += len;
    out.resize(static_cast<size_t>(total));
    return out;
}

}  // namespace

Result<CipherKey> derive_xai_key_cipher_key(shell::App& app) {
    auto app_data = TRY(resolve_app_data_dir(app));

    std::string material(kKeyLabel);
    material += sanitize_utf8(app_data);
    for (const char* name : kKeyVariables) {
        // An unset variable, or one that is not UTF-8, adds nothing: with USER=ann, HOME=/home/ann
        // and the other two unset, the label and folder are followed by ann/home/ann.
        const char* value = std::getenv(name);
        if (value && is_valid_utf8(value)) material += value;
    }

    CipherKey key{};
    SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), key.data());
    OPENSSL_cleanse(material.data(), material.size());
    return key;
}

Status save_xai_key(shell::App& app, Database& db, std::string_view key) {
    std::string_view trimmed = trim_view(key);
    if (trimmed.empty()) return write_config(db, kXaiKeyKey, "");

    auto cipher_key = derive_xai_key_cipher_key(app);
    if (!cipher_key) return fail(cipher_key.error());

    uint8_t nonce[kKeyNonceBytes];
    // GCM must not use one nonce twice under the same key, and the cipher key stays the same
    // between saves, so each save draws a new nonce.
    if (auto random = os_random(nonce, sizeof nonce); !random) return fail("Failed to encrypt xAI key: " + random.error());
    auto sealed = seal(*cipher_key, nonce, trimmed);
    OPENSSL_cleanse(cipher_key->data(), cipher_key->size());
    if (!sealed) return fail("Failed to encrypt xAI key");

    std::string stored(kProtectedKeyPrefix);
    stored += base64_encode(std::span<const uint8_t>(nonce, sizeof nonce));
    stored += ':';
    stored += base64_encode(*sealed);
    return write_config(db, kXaiKeyKey, stored);
}

Result<std::string> load_xai_key(shell::App& app, Database& db) {
    auto stored = TRY(read_config(db, kXaiKeyKey, ""));
    if (stored.empty()) return std::string();
    if (!std::string_view(stored).starts_with(kProtectedKeyPrefix)) return stored;

    std::string_view rest = std::string_view(stored).substr(kProtectedKeyPrefix.size());
    // Base64 text holds no colon, so the first one after the prefix is the separator.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return fail("Invalid encrypted xAI key");

    auto nonce = TRY(base64_decode(rest.substr(0, colon)));
    auto sealed = TRY(base64_decode(rest.substr(colon + 1)));

    auto cipher_key = derive_xai_key_cipher_key(app);
    if (!cipher_key) return fail(cipher_key.error());
    // open_sealed takes whatever nonce length it is given, so the 12 bytes are checked here.
    if (nonce.size() != kKeyNonceBytes) return fail("Invalid encrypted xAI key");

    auto plain = open_sealed(*cipher_key, nonce, sealed);
    OPENSSL_cleanse(cipher_key->data(), cipher_key->size());
    if (!plain) return fail("Failed to decrypt xAI key");
    if (!is_valid_utf8(*plain)) return fail("Invalid decrypted xAI key");
    return std::move(*plain);
}

}  // namespace zelvora::storage
