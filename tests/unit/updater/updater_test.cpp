/*
 * Covers the updater and its minisign parser in one place, with its own fixture that starts the
 * test server by hand. The fixture makes keys and certificates with command-line tools, forks a
 * Python HTTPS server and learns its port over a pipe; base_ then carries the address into each
 * network test. The plain tests need none of this and work on strings. The network tests follow an
 * update's path: publish a description, check it, download the package, verify the signature, and
 * install. Suite state is static and set up once, so these tests share folder, keys and server.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/minisign.h"
#include "shell/updater.h"

namespace fs = std::filesystem;
using namespace zelvora;
using namespace zelvora::updater;

namespace {

// An unreadable file yields an empty string, which is then compared or parsed like any other text.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_text(const fs::path& p, const std::string& text) {
    // Creating the parents first lets tests write into folders such as app/ that setup did not
    // make.
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// The value is the shell's wait status: 0 only when the command ran and succeeded, so comparing
// with 0 catches both a missing tool and a failed one.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

// A temporary folder with a minisign key pair, a test certificate authority, a server
// certificate for 127.0.0.1 and a loopback HTTPS server over www/.
class UpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test programs running at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("zelvora-updater-" + std::to_string(getpid()));
        fs::create_directories(dir_ / "www");
        std::string d = dir_.string();
        // The key has no password, because stdin is empty and a prompt could not be answered.
        ASSERT_EQ(sh("minisign -G -W -p " + d + "/pub.key -s " + d + "/sec.key"), 0);
        ASSERT_EQ(sh("cd " + d +
                     " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2"
                     " -subj /CN=zelvora-test-ca"
                     " && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=127.0.0.1"
                     " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
                     " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                     " -out srv.pem -days 2 -extfile ext.cnf"),
                  0);
        // One pipe becomes the server's stdin, the other its stdout; index 0 is the reading end
        // and 1 the writing end.
        int to_child[2], from_child[2];
        ASSERT_EQ(pipe(to_child), 0);
        ASSERT_EQ(pipe(from_child), 0);
        server_ = fork();
        if (server_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            // The child must drop its copy of the writing end of its own stdin, or it could not
            // see end of file there when the parent closes its copy.
            close(to_child[1]);
            close(from_child[0]);
            std::string script = std::string(ZELVORA_SOURCE_DIR) + "/tests/unit/updater/https_server.py";
            // Returns only on failure, for example when python3 is not on the path.
            execlp("python3", "python3", script.c_str(), (d + "/www").c_str(), (d + "/srv.pem").c_str(),
                   (d + "/srv.key").c_str(), nullptr);
            // Ends the child at once, without running exit handlers or flushing buffers copied
            // from the test program.
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept the writing end of from_child, the read
        // loop below would block for good after a server that died without printing its port.
        close(to_child[0]);
        close(from_child[1]);
        // Held open for the life of the suite. The server's stdin reaches end of file when this
        // closes, which also happens if the test program crashes.
        keep_alive_ = to_child[1];
        std::string line;
        // Read byte by byte up to the newline, since the server keeps its stdout open and waiting
        // for end of file would hang. A server that fails early gives end of file and an empty or
        // partial line.
        char c;
        while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
        // Nobody reads the server's stdout from here on, so the port line is all it can usefully
        // print.
        close(from_child[0]);
        ASSERT_FALSE(line.empty()) << "the test server did not start";
        base_ = "https://127.0.0.1:" + line;
    }

    // The checks on the descriptor and the process id cover a setup that stopped halfway. Passing
    // -1 to kill would signal every process the user may reach, so the test for a positive id must
    // stay.
    static void TearDownTestSuite() {
        if (keep_alive_ >= 0) close(keep_alive_);
        if (server_ > 0) {
            kill(server_, SIGTERM);
            // Waits until the server is gone, so no zombie is left and the folder is not in use
            // when it is removed.
            waitpid(server_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    static std::string pubkey_file() { return read_text(dir_ / "pub.key"); }

    // Signs a file with the test key (prehashed unless legacy) and gives the signature file text.
    static std::string sign(const fs::path& file, bool legacy = false) {
        std::string sig = file.string() + ".minisig";
        EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / "sec.key").string() +
                     " -m " + file.string() + " -x " + sig),
                  0);
        return read_text(sig);
    }

    static void publish(const std::string& name, const std::string& text) { write_text(dir_ / "www" / name, text); }

    // Trusts the test authority and fixes the target to the key used by release(). Tests that need
    // other options build their Updater themselves.
    Updater make_updater(const std::string& endpoint) {
        shell::UpdaterSettings settings;
        settings.endpoints = {base_ + "/" + endpoint};
        settings.pubkey = pubkey_file();
        Options options;
        options.extra_ca_file = (dir_ / "ca.pem").string();
        options.target = "linux-x86_64";
        options.timeout_seconds = 20;
        auto u = Updater::build(settings, options);
        EXPECT_TRUE(u.has_value());
        return *u;
    }

    static std::string release(const std::string& version, const std::string& extra, const std::string& url,
                               const std::string& signature) {
        // Takes bare members without braces; malformed text makes parse throw. The fixed members
        // are written last and override equal names from the extra text.
        nlohmann::json j = nlohmann::json::parse("{" + extra + "}");
        j["version"] = version;
        j["platforms"]["linux-x86_64"] = {{"url", url}, {"signature", signature}};
        return j.dump();
    }

    static inline fs::path dir_;
    // -1 means not started; teardown relies on it.
    static inline pid_t server_ = -1;
    static inline int keep_alive_ = -1;
    static inline std::string base_;
};

}  // namespace

// Each row gives the expected sign of a against b. For example 1.0.0-2 is below 1.0.0-10 because
// the parts compare as numbers; as text the order would be reversed.
TEST(UpdateVersions, SemanticPrecedence) {
    struct Case { const char* a; const char* b; int order; } cases[] = {
        {"0.3.0", "0.2.2", 1},      {"0.2.2", "0.2.2", 0},          {"0.2.10", "0.2.9", 1},
        {"v1.0.0", "1.0.0", 0},     {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0+build.5", "1.0.0", 0}, {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
    };
    for (auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " vs " << c.b;
        EXPECT_EQ(*r < 0 ? -1 : (*r > 0 ? 1 : 0), c.order) << c.a << " vs " << c.b;
    }
    // Malformed versions give no result at all, so a caller cannot mistake them for older or equal
    // ones.
    for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "x.y.z", ""})
        EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

// Offsets are kept and gain seconds: -05:30 becomes -05:30:00. Nanoseconds survive in full, and
// midnight is shown as 0.
TEST(UpdateVersions, ReleaseDateDisplayForm) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"2024-05-01T09:05:07Z", "2024-05-01 9:05:07.0 +00:00:00"},
        {"2024-05-01T19:05:07.500+02:00", "2024-05-01 19:05:07.5 +02:00:00"},
        {"2024-12-31T00:00:00.123456789-05:30", "2024-12-31 0:00:00.123456789 -05:30:00"},
    };
    for (auto& c : cases) EXPECT_EQ(format_release_date(c.in).value_or("<none>"), c.out) << c.in;
    for (const char* bad : {"2024-02-30T00:00:00Z", "2024-05-01", "2024-05-01T09:05:07", "yesterday"})
        EXPECT_FALSE(format_release_date(bad)) << bad;
}

TEST(UpdateRelease, ReadsPlatformsOrTopLevel) {
    // The address sits in the entry for the asked target, while notes and date come from the top
    // level and become body and date.
    auto a = parse_release(R"({"version":"0.3.0","notes":"n","pub_date":"2024-05-01T09:05:07Z",
        "platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})", "linux-x86_64", "0.2.2");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->version, "0.3.0");
    EXPECT_EQ(a->body, "n");
    EXPECT_EQ(a->date, "2024-05-01 9:05:07.0 +00:00:00");
    EXPECT_EQ(a->download_url, "https://x/p");

    auto b = parse_release(R"({"version":"0.3.0","url":"https://x/q","signature":"t"})", "linux-x86_64", "0.2.2");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->download_url, "https://x/q");
    EXPECT_FALSE(b->body);
    EXPECT_FALSE(b->date);

    // An entry for Windows alone does not help a Linux target, and the code must not fall back to
    // it.
    auto missing = parse_release(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                                 "linux-x86_64", "0.2.2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Other);
    EXPECT_NE(missing.error().text.find("linux-x86_64"), std::string::npos);

    // Empty text, a non-object, a version that is not a string, a missing address and broken JSON
    // all count as no release found.
    for (const char* bad : {"", "[]", R"({"version":3})", R"({"version":"0.3.0"})", "{not json"})
        EXPECT_EQ(parse_release(bad, "linux-x86_64", "0.2.2").error().kind, ErrorKind::ReleaseNotFound) << bad;
}

TEST(UpdateErrors, DescribedForThePage) {
    struct Case { ErrorKind kind; const char* text; } cases[] = {
        {ErrorKind::EmptyEndpoints, "未配置更新服务"},
        {ErrorKind::ReleaseNotFound, "未找到有效的更新信息"},
        {ErrorKind::UnsupportedArch, "当前平台不支持应用更新"},
        {ErrorKind::UnsupportedOs, "当前平台不支持应用更新"},
        {ErrorKind::InsecureTransport, "更新服务必须使用 HTTPS endpoint"},
        {ErrorKind::Other, "own text"},
    };
    // The same own text goes in for each kind, which shows that only Other lets it out.
    for (auto& c : cases) EXPECT_EQ(describe_update_error({c.kind, "own text"}), c.text);
}

TEST(UpdateBuild, RefusesMissingOrPlainEndpoints) {
    shell::UpdaterSettings settings;
    EXPECT_EQ(Updater::build(settings, {}).error().kind, ErrorKind::EmptyEndpoints);
    settings.endpoints = {"https://ok.invalid/latest.json", "http://plain.invalid/latest.json"};
    // The first endpoint is fine, so this fails unless build looks at the whole list.
    EXPECT_EQ(Updater::build(settings, {}).error().kind, ErrorKind::InsecureTransport);
}

TEST_F(UpdateServer, NotNewerReleaseIsNoUpdate) {
    publish("same.json", release("0.2.2", "", base_ + "/pkg", "x"));
    auto r = make_updater("same.json").check("0.2.2");
    ASSERT_TRUE(r) << r.error().text;
    // Equal versions are a success without an update, not an error.
    EXPECT_FALSE(*r);
}

TEST_F(UpdateServer, NewerReleaseWithoutNotesOrDate) {
    // An empty extra argument leaves out notes and date, and both must then be unset in the
    // result.
    publish("newer.json", release("0.3.0", "", base_ + "/pkg", "x"));
    auto r = make_updater("newer.json").check("0.2.2");
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_TRUE(*r);
    EXPECT_EQ((*r)->version, "0.3.0");
    EXPECT_EQ((*r)->current_version, "0.2.2");
    EXPECT_FALSE((*r)->date);
    EXPECT_FALSE((*r)->body);
}

TEST_F(UpdateServer, MissingDescriptionIsNotFound) {
    auto r = make_updater("nothing-here.json").check("0.2.2");
    ASSERT_FALSE(r);
    // A missing file on the server reads to the user like a description without a usable release.
    EXPECT_EQ(describe_update_error(r.error()), "未找到有效的更新信息");
}

TEST_F(UpdateServer, UntrustedAuthorityIsRefused) {
    publish("newer.json", release("0.3.0", "", base_ + "/pkg", "x"));
    shell::UpdaterSettings settings;
    settings.endpoints = {base_ + "/newer.json"};
    settings.pubkey = pubkey_file();
    // The test authority is left out on purpose; the description itself is valid and newer, so
    // only the certificate can stop the check.
    Options options;
    options.target = "linux-x86_64";
    auto u = Updater::build(settings, options);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->check("0.2.2"));  // the test authority is not in the system store
}

TEST_F(UpdateServer, DownloadStatusIsReported) {
    Update update;
    // The status line is carried into the error text, backticks included, so its exact form is
    // fixed here.
    update.download_url = base_ + "/missing.bin";
    auto r = make_updater("x").download(update);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "`Download request failed with status: 404 Not Found`");
}

TEST_F(UpdateServer, SignatureChecksGuardTheInstall) {
    fs::path pkg = dir_ / "www" / "pkg.bin";
    write_text(pkg, "#!/bin/sh\necho new\n");
    Update update;
    update.download_url = base_ + "/pkg.bin";
    auto u = make_updater("x");
    auto bytes = u.download(update);
    ASSERT_TRUE(bytes) << bytes.error().text;

    // Prehashed and legacy signatures must both verify, and with either one appended bytes must
    // break it.
    for (bool legacy : {false, true}) {
        update.signature = sign(pkg, legacy);
        EXPECT_TRUE(u.verify(update, *bytes)) << "legacy=" << legacy;
        EXPECT_FALSE(u.verify(update, *bytes + "tampered")) << "legacy=" << legacy;
    }
    // The signature may also travel as the base64 text of the signature file.
    std::string sig = sign(pkg);
    FILE* p = popen(("base64 -w0 " + pkg.string() + ".minisig").c_str(), "r");
    char buf[2048];
    size_t n = fread(buf, 1, sizeof buf, p);
    pclose(p);
    // Takes exactly the bytes read. No newline follows the base64, as -w0 adds none.
    update.signature.assign(buf, n);
    EXPECT_TRUE(u.verify(update, *bytes));

    // A changed trusted comment breaks the global signature.
    std::string changed = sig;
    // Searching with the newline skips "untrusted comment: " above it; 18 is the length of the
    // pattern, so the text right after it changes. The file's own signature stays intact, which
    // leaves the global one to fail.
    changed.insert(changed.find("\ntrusted comment: ") + 18, "x");
    update.signature = changed;
    EXPECT_FALSE(u.verify(update, *bytes));

    // A signature by another key is refused.
    std::string other = (dir_ / "other").string();
    // The second pair lives beside www/, so the server does not serve it, and pub.key stays the
    // updater's key.
    ASSERT_EQ(sh("minisign -G -W -p " + other + ".pub -s " + other + ".key"), 0);
    ASSERT_EQ(sh("minisign -S -s " + other + ".key -m " + pkg.string() + " -x " + other + ".sig"), 0);
    update.signature = read_text(other + ".sig");
    EXPECT_FALSE(u.verify(update, *bytes));
}

TEST_F(UpdateServer, InstallReplacesTheProgramAtomically) {
    fs::path exe = dir_ / "app" / "zelvora";
    // The old file is not executable, so the bit found later comes from install.
    write_text(exe, "old program");
    shell::UpdaterSettings settings;
    settings.endpoints = {base_ + "/x"};
    settings.pubkey = pubkey_file();
    Options options;
    options.target = "linux-x86_64";
    options.executable_path = exe.string();
    auto u = Updater::build(settings, options);
    ASSERT_TRUE(u);
    ASSERT_TRUE(u->install("new program"));
    EXPECT_EQ(read_text(exe), "new program");
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    size_t files = 0;
    // Counts the entries in the program's folder; the cast only silences the unused variable.
    for (auto& e : fs::directory_iterator(exe.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1u);  // no temporary file left behind

    options.executable_path = (dir_ / "no-such-dir" / "zelvora").string();
    auto broken = Updater::build(settings, options);
    // The missing folder must give an error result instead of an exception or a success.
    EXPECT_FALSE(broken->install("x"));
}

TEST(Minisign, RejectsMalformedInput) {
    EXPECT_FALSE(minisign::parse_public_key("not a key"));
    // The lines are in the right order, but the base64 fields are too short for a key id and a
    // signature.
    EXPECT_FALSE(minisign::parse_signature("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"));
    EXPECT_FALSE(minisign::parse_signature(""));
}
