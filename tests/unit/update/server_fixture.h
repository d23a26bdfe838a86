// A loopback HTTPS server with a test certificate authority and a minisign key pair made for the
// test run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "support/script_server.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace zelvora::test {

namespace fs = std::filesystem;
using namespace zelvora::update;

// A file that cannot be opened gives an empty string, not an error, so a missing signature or key
// shows up only in the checks that follow.
inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// server or a tool is asked to read it.
inline void write_text(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The parentheses make the redirections cover a whole && chain, not just its last command. Empty
// stdin keeps a tool from waiting for a prompt.
inline int sh(const std::string& command) { return std::system(("(" + command + ") >/dev/null 2>&1 </dev/null").c_str()); }

// A temporary folder with a minisign key pair, a test certificate authority, a server
// certificate for 127.0.0.1 and a loopback HTTPS server over www/.
class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmp_.emplace("zelvora-updater");
        dir_ = *tmp_;
        fs::create_directories(dir_ / "www");
        std::string d = dir_.string();
        // -W leaves the secret key without a password, so signing later needs no input.
        ASSERT_EQ(sh("minisign -G -W -p " + d + "/pub.key -s " + d + "/sec.key"), 0);
        ASSERT_EQ(sh("cd " + d +
                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                     " -subj /CN=zelvora-test-ca"
                     " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1"
                     " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                     " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                     " -out srv.pem -days 2 -extfile ext.cnf"),
                  0);
        server_ = start_script_server(std::string(ZELVORA_SOURCE_DIR) + "/tests/unit/update/https_server.py",
                                      {d + "/www", d + "/srv.pem", d + "/srv.key"});
        ASSERT_FALSE(server_.port.empty()) << "the test server did not start";
        base_ = "https://127.0.0.1:" + server_.port;
    }

    static void TearDownTestSuite() {
        // The server goes first, since it serves files out of the folder released next.
        stop_script_server(server_);
        tmp_.reset();
    }

    static std::string pubkey_file() { return read_text(dir_ / "pub.key"); }

    // Signs a file with the test key (prehashed unless legacy) and gives the signature file text.
    static std::string sign(const fs::path& file, bool legacy = false) {
        // The signature lands beside the signed file and replaces an earlier one, so a second call
        // with another format leaves only the newer signature on disk.
        std::string sig = file.string() + ".minisig";
        EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "sec.key").string() +
                     " -m " + file.string() + " -x " + sig),
                  0);
        return read_text(sig);
    }

    static void publish(const std::string& name, const std::string& text) { write_text(dir_ / "www" / name, text); }

    Updater make_updater(const std::string& endpoint) {
        shell::UpdaterSettings settings;
        settings.endpoints = {base_ + "/" + endpoint};
        settings.pubkey = pubkey_file();
        Options options;
        // Without this authority the TLS handshake with the test server fails.
        options.extra_ca_file = (dir_ / "ca.pem").string();
        // Fixed to the platform key that release() writes, so the tests do not depend on the host.
        options.target = "linux-x86_64";
        options.timeout_seconds = 20;
        auto u = Updater::build(settings, options);
        EXPECT_TRUE(u.has_value());
        return *u;
    }

    static std::string release(const std::string& version, const std::string& extra, const std::string& url,
                               const std::string& signature) {
        // The extra text is spliced between braces: it must be bare JSON members such as
        // "notes":"n", or empty for {}. Version and the platform entry are set afterwards and win
        // over members of the same name.
        nlohmann::json j = nlohmann::json::parse("{" + extra + "}");
        j["version"] = version;
        j["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signature}};
        return j.dump();
    }

    // Optional, so the folder is made in suite setup and not at program start, and can be released
    // in teardown.
    static inline std::optional<::zelvora::testing::TempDir> tmp_;
    static inline fs::path dir_;
    static inline ScriptServer server_;
    static inline std::string base_;
};

}  // namespace zelvora::test
