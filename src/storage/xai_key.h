// The image service's API key, kept in the settings store enciphered (AES-256-GCM).
//
// Stored form under `xai_key`: the empty text (no key), "enc:v1:" + base64(nonce) + ":" +
// base64(ciphertext with its 16-byte tag), or any other text, taken as a plain key. The cipher key
// is the SHA-256 digest of the build's fixed label, the application-data folder and the variables
// USER, USERNAME, HOME and USERPROFILE; it is derived for every use and never kept. Another local
// user can know all of these: what keeps the key from them is that the application-data folder
// and the database are private to this user (resolve_app_data_dir, make_app_data_private).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/result.h"
#include "storage/db.h"

namespace zelvora::shell {
class App;
}

namespace zelvora::storage {

inline constexpr std::string_view kProtectedKeyPrefix = "enc:v1:";
inline constexpr size_t kKeyNonceBytes = 12;
inline constexpr size_t kKeyTagBytes = 16;

using CipherKey = std::array<uint8_t, 32>;

// The 32-byte cipher key. Error: the text of resolve_app_data_dir.
Result<CipherKey> derive_xai_key_cipher_key(shell::App& app);

// The stored API key as plain text (the empty text when none is stored).
// Errors, in the order checked: the text of read_config; "Invalid encrypted xAI key" (no ":" after
// the prefix); "Invalid base64 data"; the text of resolve_app_data_dir; "Invalid encrypted xAI key"
// (nonce not 12 bytes); "Failed to decrypt xAI key"; "Invalid decrypted xAI key" (not UTF-8).
Result<std::string> load_xai_key(shell::App& app, Database& db);

// Trims the key; stores the empty text for an empty key, else the protected form with a fresh
// nonce. Errors: the text of resolve_app_data_dir, "Failed to encrypt xAI key: " and the cause
// when the system's random source fails, "Failed to encrypt xAI key" when enciphering fails, the
// text of write_config. Nothing is stored on failure.
Status save_xai_key(shell::App& app, Database& db, std::string_view key);

}  // namespace zelvora::storage
