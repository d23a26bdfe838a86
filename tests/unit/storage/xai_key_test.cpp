/*
 * Tests how the xAI key is kept in the configuration table: saving trims it, encrypts it with
 * AES-256-GCM and stores a prefixed text holding nonce and ciphertext, and loading reverses this.
 * The cipher key is not stored but derived from a build label, the application-data folder and
 * four environment variables, so each test fixes those first. Further tests damage the stored
 * text, change the environment or the folder, or make the random source fail, and check the exact
 * error and what remains stored.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <regex>

#include "build_settings.h"
#include "shared/base64.h"
#include "storage/config_store.h"
#include "storage/db.h"
#include "storage/settings.h"
#include "storage/xai_key.h"
#include "support.h"
#include "support/child.h"

using namespace zelvora::storage;
using storage_test::ScopedEnv;
using storage_test::TempDir;
using storage_test::TestApp;

namespace {

// The four variables go into the cipher key, so they are pinned before anything is saved;
// otherwise results would depend on the account running the tests. Two are set and two are unset.
// Each ScopedEnv puts the old value back when the fixture is destroyed.
struct KeyFixture {
    TempDir dir;
    ScopedEnv user{"USER", "tester"};
    ScopedEnv username{"USERNAME", std::nullopt};
    ScopedEnv home{"HOME", "/home/tester"};
    ScopedEnv profile{"USERPROFILE", std::nullopt};
    TestApp app{dir / "data"};
    Database db = [this] {
        auto opened = open_database(app);
        EXPECT_TRUE(opened) << opened.error();
        return std::move(*opened);
    }();

    std::string stored() { return read_config(db, kXaiKeyKey, "<none>").value(); }
    void store(const std::string& value) { ASSERT_TRUE(write_config(db, kXaiKeyKey, value)); }
    // An unexpected success is returned as "loaded: ..." and so fails the comparison with a
    // readable message.
    std::string load_error() {
        auto loaded = load_xai_key(app, db);
        return loaded ? "loaded: " + *loaded : loaded.error();
    }
};

// Encrypts with a nonce chosen by the test, which save_xai_key does not allow. The result is the
// ciphertext followed by the 16-byte tag, the layout load_xai_key expects.
std::string seal_for_test(const CipherKey& key, const std::string& nonce, const std::string& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
    // The nonce length has to be set after the cipher is chosen and before the nonce is passed in,
    // hence the two separate init calls.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(),
                       reinterpret_cast<const unsigned char*>(nonce.data()));
    // GCM does not pad, so the ciphertext is as long as the plain text: 4 bytes in give 4 + 16 =
    // 20 out.
    std::string out(plain.size() + 16, '\0');
    int len = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    int fin = 0;
    // Adds no bytes in GCM mode, but it completes the tag, which can be fetched only afterwards.
    EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &fin);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Builds the stored form: the prefix, the nonce in base64, a colon, then ciphertext and tag in
// base64.
std::string protected_form(const std::string& nonce, const std::string& sealed) {
    return "enc:v1:" + zelvora::base64_encode(nonce) + ":" +
           zelvora::base64_encode(sealed);
}

}  // namespace

TEST(XaiKey, SavedKeyIsProtectedAndLoadsTrimmed) {
    KeyFixture f;
    ASSERT_TRUE(save_xai_key(f.app, f.db, "  sk-test  "));
    std::string first = f.stored();
    // Exactly 16 base64 characters without padding stand for a 12-byte nonce (16 / 4 * 3).
    EXPECT_TRUE(std::regex_match(first, std::regex("^enc:v1:[A-Za-z0-9+/]{16}:[A-Za-z0-9+/]+=*$"))) << first;
    EXPECT_EQ(first.find("sk-test"), std::string::npos);
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "sk-test");

    ASSERT_TRUE(save_xai_key(f.app, f.db, "sk-test"));
    std::string second = f.stored();
    EXPECT_NE(first, second) << "every save draws a new nonce";
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "sk-test");
    // The older text still loads after a second save, because each value carries its own nonce and
    // the cipher key has not changed.
    f.store(first);
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "sk-test");
}

// Makes every later getrandom call of this process fail with EIO. False when the system refuses
// the filter.
bool refuse_getrandom() {
    // The filter loads the system call number and compares it with getrandom. On a match it goes
    // on to the next instruction, which returns EIO; otherwise it jumps over that one to the
    // instruction that allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    // Without CAP_SYS_ADMIN a filter is accepted only once no_new_privs is set, so the order
    // matters. An installed filter cannot be removed, so this must run only in a child process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// A random source that fails keeps its cause in the error, and nothing is stored.
TEST(XaiKey, FailedRandomSourceKeepsItsCause) {
    KeyFixture f;
    f.store("old");
    // The child takes the filter with it when it ends, so later tests in this process can still
    // draw random bytes.
    const std::string outcome = zelvora::testing::run_in_child([&]() -> std::string {
        if (!refuse_getrandom()) return "no filter";
        auto saved = save_xai_key(f.app, f.db, "xai-new");
        return saved ? "saved" : saved.error();
    });
    if (outcome == "no filter") GTEST_SKIP() << "the system refuses a seccomp filter";
    EXPECT_EQ(outcome, "Failed to encrypt xAI key: Input/output error");
    // Encryption fails before anything is written, so the earlier value is untouched.
    EXPECT_EQ(f.stored(), "old");
}

TEST(XaiKey, BlankAndPlainValues) {
    KeyFixture f;
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "") << "nothing stored";
    // U+3000, the ideographic space, counts as white space like the tab, so this key is blank
    // after trimming and is stored without encryption.
    ASSERT_TRUE(save_xai_key(f.app, f.db, " \t\u3000 "));
    EXPECT_EQ(f.stored(), "");
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "");
    // A stored text without the prefix is returned exactly as it is, spaces included: trimming
    // belongs to saving, not to loading. The prefix is matched by case, so "ENC:v1:abc" also
    // counts as plain.
    f.store("  plain-key ");
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "  plain-key ");
    f.store("ENC:v1:abc");
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "ENC:v1:abc");
}

TEST(XaiKey, DamagedStoredValues) {
    KeyFixture f;
    ASSERT_TRUE(save_xai_key(f.app, f.db, "sk-test"));
    std::string good = f.stored();
    // The prefix "enc:v1:" has 7 characters and the nonce 16, so the sealed part begins after the
    // colon at index 23.
    std::string nonce_part = good.substr(7, 16);
    std::string sealed_part = good.substr(7 + 16 + 1);
    auto with_sealed = [&](std::string sealed) { return "enc:v1:" + nonce_part + ":" + sealed; };

    std::string flipped = sealed_part;
    // Always picks a different letter that is still valid base64, so decoding succeeds and the
    // damage is found only by the tag check.
    flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
    // The real key is needed for the last row: that value decrypts correctly, so only the UTF-8
    // check can turn it down.
    auto cipher_key = derive_xai_key_cipher_key(f.app).value();

    // The rows fail at different stages, each with its own message: splitting the text, decoding
    // base64, checking the nonce length, decrypting, and checking the plain text. The rows with 11
    // and 13 bytes carry 20 sealed bytes, longer than a tag, so the nonce length alone is at
    // fault. Fifteen sealed bytes cannot even hold the 16-byte tag.
    struct Case {
        const char* name;
        std::string value;
        const char* error;
    } cases[] = {
        {"changed ciphertext", with_sealed(flipped), "Failed to decrypt xAI key"},
        {"character outside the alphabet", with_sealed("-" + sealed_part.substr(1)), "Invalid base64 data"},
        {"bad nonce text", "enc:v1:%%%:" + sealed_part, "Invalid base64 data"},
        {"no colon", "enc:v1:" + nonce_part + sealed_part, "Invalid encrypted xAI key"},
        {"nothing after the prefix", "enc:v1:", "Invalid encrypted xAI key"},
        {"11-byte nonce", protected_form(std::string(11, 'n'), "0123456789abcdefghij"),
         "Invalid encrypted xAI key"},
        {"13-byte nonce", protected_form(std::string(13, 'n'), "0123456789abcdefghij"),
         "Invalid encrypted xAI key"},
        {"shorter than the tag", with_sealed(zelvora::base64_encode(std::string(15, 't'))),
         "Failed to decrypt xAI key"},
        {"empty ciphertext", with_sealed(""), "Failed to decrypt xAI key"},
        {"plain bytes not UTF-8",
         protected_form(std::string(12, 'n'), seal_for_test(cipher_key, std::string(12, 'n'), "sk-\xff")),
         "Invalid decrypted xAI key"},
    };
    for (const auto& c : cases) {
        f.store(c.value);
        EXPECT_EQ(f.load_error(), c.error) << c.name;
    }
    // White space inside the base64 parts is skipped.
    f.store("enc:v1:" + nonce_part.substr(0, 8) + "\n" + nonce_part.substr(8) + ": " + sealed_part);
    EXPECT_EQ(load_xai_key(f.app, f.db).value(), "sk-test");
}

TEST(XaiKey, ChangedEnvironmentOrFolderCannotDecrypt) {
    const char* variables[] = {"USER", "USERNAME", "HOME", "USERPROFILE"};
    // USER and HOME are replaced, whereas USERNAME and USERPROFILE were unset and now add text;
    // either way the derived key differs.
    for (const char* name : variables) {
        KeyFixture f;
        ASSERT_TRUE(save_xai_key(f.app, f.db, "sk-test"));
        {
            // The inner block ends the change, after which the same stored value must load again:
            // a failed load does not harm it.
            ScopedEnv changed(name, "someone-else");
            EXPECT_EQ(f.load_error(), "Failed to decrypt xAI key") << name;
        }
        EXPECT_EQ(load_xai_key(f.app, f.db).value(), "sk-test") << name;
    }
    KeyFixture f;
    ASSERT_TRUE(save_xai_key(f.app, f.db, "sk-test"));
    // Same database and environment, but another application-data path, which alone is enough to
    // change the key.
    TestApp moved(f.dir / "other-data");
    EXPECT_EQ(load_xai_key(moved, f.db).error(), "Failed to decrypt xAI key");
}

// Stored values must stay readable by every build with the same label: the cipher key is the
// SHA-256 digest of the label, the folder and the set variables, with nothing between them.
TEST(XaiKey, CipherKeyDerivation) {
    KeyFixture f;
    ScopedEnv username("USERNAME", "Tester Name");
    // The order is fixed: label, folder, USER, USERNAME, HOME. USERPROFILE would come last but is
    // unset and adds nothing. Changing the order or adding a separator would make existing stored
    // keys unreadable.
    std::string material = std::string(ZELVORA_KEY_LABEL) + f.app.app_data() + "tester" +
                           "Tester Name" + "/home/tester";
    CipherKey expected{};
    SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), expected.data());
    EXPECT_EQ(derive_xai_key_cipher_key(f.app).value(), expected);
    {
        ScopedEnv bad("USERPROFILE", "\xff\xfe");  // not valid text: adds nothing
        EXPECT_EQ(derive_xai_key_cipher_key(f.app).value(), expected);
    }
    // Without the folder no cipher key can be derived, and saving passes that error on unchanged.
    f.app.fail_app_data_dir("gone");
    EXPECT_EQ(derive_xai_key_cipher_key(f.app).error(), "Failed to resolve app data directory: gone");
    EXPECT_EQ(save_xai_key(f.app, f.db, "sk-x").error(), "Failed to resolve app data directory: gone");
    EXPECT_EQ(f.stored(), "<none>") << "a failed save stores nothing";
}
