/*
 * Checks the updater from its pure helpers up to the steps of a real update. Version order, date
 * form, release parsing and error texts are tested on plain strings; the UpdateServer tests then
 * run check, download, verify and install against a loopback HTTPS server. These steps are
 * separate calls: the bytes from download are handed to verify along with the Update that carries
 * the signature, and install takes bytes alone. Server, key pair and folder are shared by the
 * whole suite, so a published file stays visible to later tests.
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

#include "update/updater.h"
#include "server_fixture.h"

namespace fs = std::filesystem;
using namespace zelvora;
using namespace zelvora::update;

using test::UpdateServer;
using test::read_text;
using test::write_text;
using test::sh;

// Number parts compare as numbers (0.2.10 is above 0.2.9), a leading v and build metadata do not
// count, and a pre-release ranks below its release. Within pre-releases a numeric part ranks below
// a textual one, and a longer list wins when the shared parts are equal.
TEST(UpdateVersions, SemanticPrecedence) {
    struct Case { const char* a; const char* b; int order; } cases[] = {
        {"0.3.0", "0.2.2", 1},      {"0.2.2", "0.2.2", 0},          {"0.2.10", "0.2.9", 1},
        {"v1.0.0", "1.0.0", 0},     {"1.0.0-alpha", "1.0.0", -1},   {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-2", "1.0.0-10", -1}, {"1.0.0+build.5", "1.0.0", 0}, {"1.0.0-rc.1", "1.0.0-rc.1.1", -1},
    };
    for (auto& c : cases) {
        auto r = compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " vs " << c.b;
        // Reduced to its sign, so the comparison may return any negative or positive value.
        EXPECT_EQ(*r < 0 ? -1 : (*r > 0 ? 1 : 0), c.order) << c.a << " vs " << c.b;
    }
    // Refused in turn for a missing third number, a leading zero, an empty pre-release, letters as
    // numbers, and no text.
    for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "x.y.z", ""})
        EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

// The time stays in its own offset and is not converted to UTC. The hour loses its leading zero,
// and trailing zeros of the fraction go, though one digit stays: .500 becomes .5 and no fraction
// becomes .0.
TEST(UpdateVersions, ReleaseDateDisplayForm) {
    struct Case { const char* in; const char* out; } cases[] = {
        {"2024-05-01T09:05:07Z", "2024-05-01 9:05:07.0 +00:00:00"},
        {"2024-05-01T19:05:07.500+02:00", "2024-05-01 19:05:07.5 +02:00:00"},
        {"2024-12-31T00:00:00.123456789-05:30", "2024-12-31 0:00:00.123456789 -05:30:00"},
    };
    for (auto& c : cases) EXPECT_EQ(format_release_date(c.in).value_or("<none>"), c.out) << c.in;
    // A day that does not exist, a date without a time and a time without an offset are refused,
    // not repaired.
    for (const char* bad : {"2024-02-30T00:00:00Z", "2024-05-01", "2024-05-01T09:05:07", "yesterday"})
        EXPECT_FALSE(format_release_date(bad)) << bad;
}

TEST(UpdateRelease, ReadsPlatformsOrTopLevel) {
    auto a = parse_release(R"({"version":"0.3.0","notes":"n","pub_date":"2024-05-01T09:05:07Z",
        "platforms":{"linux-x86_64":{"url":"https://x/p","signature":"s"}}})", "linux-x86_64", "0.2.2");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->version, "0.3.0");
    EXPECT_EQ(a->body, "n");
    EXPECT_EQ(a->date, "2024-05-01 9:05:07.0 +00:00:00");
    EXPECT_EQ(a->download_url, "https://x/p");

    // Without a platforms object the top-level url and signature serve the target; absent notes
    // and date stay unset instead of becoming empty text.
    auto b = parse_release(R"({"version":"0.3.0","url":"https://x/q","signature":"t"})", "linux-x86_64", "0.2.2");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->download_url, "https://x/q");
    EXPECT_FALSE(b->body);
    EXPECT_FALSE(b->date);

    // The description is valid but has no entry for this target, so the error is of another kind
    // and names the target.
    auto missing = parse_release(R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                                 "linux-x86_64", "0.2.2");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::Other);
    EXPECT_NE(missing.error().text.find("linux-x86_64"), std::string::npos);

    for (const char* bad : {"", "[]", R"({"version":3})", R"({"version":"0.3.0"})", "{not json"})
        EXPECT_EQ(parse_release(bad, "linux-x86_64", "0.2.2").error().kind, ErrorKind::ReleaseNotFound) << bad;

    // A description nested beyond the JSON depth limit is none, wherever the depth lies.
    std::string deep = R"({"version":"0.3.0","url":"https://x/q","signature":"t","x":)" + std::string(300, '[') +
                       std::string(300, ']') + "}";
    EXPECT_EQ(parse_release(deep, "linux-x86_64", "0.2.2").error().kind, ErrorKind::ReleaseNotFound);
}

// Fixed kinds ignore the error's own text, and the two unsupported kinds share one message. Only
// Other passes its text through.
TEST(UpdateErrors, DescribedForThePage) {
    struct Case { ErrorKind kind; const char* text; } cases[] = {
        {ErrorKind::EmptyEndpoints, "未配置更新服务"},
        {ErrorKind::ReleaseNotFound, "未找到有效的更新信息"},
        {ErrorKind::UnsupportedArch, "当前平台不支持应用更新"},
        {ErrorKind::UnsupportedOs, "当前平台不支持应用更新"},
        {ErrorKind::InsecureTransport, "更新服务必须使用 HTTPS endpoint"},
        {ErrorKind::Other, "own text"},
    };
    for (auto& c : cases) EXPECT_EQ(describe_update_error({c.kind, "own text"}), c.text);
}

TEST(UpdateBuild, RefusesMissingOrPlainEndpoints) {
    shell::UpdaterSettings settings;
    EXPECT_EQ(Updater::build(settings, {}).error().kind, ErrorKind::EmptyEndpoints);
    // One plain HTTP endpoint spoils the list even behind a good HTTPS one. Names under .invalid
    // do not resolve, so no server is involved.
    settings.endpoints = {"https://ok.invalid/latest.json", "http://plain.invalid/latest.json"};
    EXPECT_EQ(Updater::build(settings, {}).error().kind, ErrorKind::InsecureTransport);
}

TEST_F(UpdateServer, NotNewerReleaseIsNoUpdate) {
    publish("same.json", release("0.2.2", "", base_ + "/pkg", "x"));
    // The result has two layers: the outer one holds success or an error, the inner one an update
    // if there is a newer release.
    auto r = make_updater("same.json").check("0.2.2");
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_FALSE(*r);
}

TEST_F(UpdateServer, NewerReleaseWithoutNotesOrDate) {
    // The package is not published and the signature is a dummy, so check must succeed without
    // downloading or verifying anything.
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
    // This name must stay unpublished in the whole suite, since the www folder is shared.
    auto r = make_updater("nothing-here.json").check("0.2.2");
    ASSERT_FALSE(r);
    EXPECT_EQ(describe_update_error(r.error()), "未找到有效的更新信息");
}

TEST_F(UpdateServer, UntrustedAuthorityIsRefused) {
    publish("newer.json", release("0.3.0", "", base_ + "/pkg", "x"));
    shell::UpdaterSettings settings;
    settings.endpoints = {base_ + "/newer.json"};
    settings.pubkey = pubkey_file();
    // Same server and description as in the passing test, but no extra_ca_file, so trust in the
    // certificate is what fails.
    Options options;
    options.target = "linux-x86_64";
    auto u = Updater::build(settings, options);
    ASSERT_TRUE(u);
    EXPECT_FALSE(u->check("0.2.2"));  // the test authority is not in the system store
}

TEST_F(UpdateServer, DownloadStatusIsReported) {
    Update update;
    update.download_url = base_ + "/missing.bin";
    // The endpoint is not contacted here; download works from the Update's own URL.
    auto r = make_updater("x").download(update);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "`Download request failed with status: 404 Not Found`");
}

TEST_F(UpdateServer, DownloadOverPlainHttpIsRefused) {
    Update update;
    // The updater is built with an HTTPS endpoint, so the refusal must come from download itself.
    // Looking for "protocol" in the text tells it apart from a failed connection to that port.
    update.download_url = "http://127.0.0.1:9/pkg.bin";
    auto r = make_updater("x").download(update);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("protocol"), std::string::npos) << r.error().text;
}

TEST_F(UpdateServer, SignatureChecksGuardTheInstall) {
    fs::path pkg = dir_ / "www" / "pkg.bin";
    write_text(pkg, "#!/bin/sh\necho new\n");
    Update update;
    update.download_url = base_ + "/pkg.bin";
    auto u = make_updater("x");
    // Downloaded once: the package does not change below, so each later check varies only the
    // signature or the bytes given to verify.
    auto bytes = u.download(update);
    ASSERT_TRUE(bytes) << bytes.error().text;

    for (bool legacy : {false, true}) {
        update.signature = sign(pkg, legacy);
        EXPECT_TRUE(u.verify(update, *bytes)) << "legacy=" << legacy;
        EXPECT_FALSE(u.verify(update, *bytes + "tampered")) << "legacy=" << legacy;
    }
    // The signature may also travel as the base64 text of the signature file.
    std::string sig = sign(pkg);
    // -w0 keeps the base64 on one line. The command reads the .minisig file that the sign call
    // above has just written.
    FILE* p = popen(("base64 -w0 " + pkg.string() + ".minisig").c_str(), "r");
    char buf[2048];
    size_t n = fread(buf, 1, sizeof buf, p);
    pclose(p);
    // The length is passed because fread adds no terminating zero.
    update.signature.assign(buf, n);
    EXPECT_TRUE(u.verify(update, *bytes));

    // A changed trusted comment breaks the global signature.
    std::string changed = sig;
    // The leading newline keeps the search from matching inside "untrusted comment: " on the first
    // line. The pattern is 18 characters long, so the x lands at the start of the comment's text.
    changed.insert(changed.find("\ntrusted comment: ") + 18, "x");
    update.signature = changed;
    EXPECT_FALSE(u.verify(update, *bytes));

    // A signature by another key is refused.
    std::string other = (dir_ / "other").string();
    ASSERT_EQ(sh("minisign -G -W -p " + other + ".pub -s " + other + ".key"), 0);
    ASSERT_EQ(sh("minisign -S -s " + other + ".key -m " + pkg.string() + " -x " + other + ".sig"), 0);
    // File and bytes are the same as before; only the signing key differs from the one the updater
    // was built with.
    update.signature = read_text(other + ".sig");
    EXPECT_FALSE(u.verify(update, *bytes));
}

TEST_F(UpdateServer, InstallReplacesTheProgramAtomically) {
    fs::path exe = dir_ / "app" / "zelvora";
    // Written without an execute bit, so the permission check below shows that install sets it.
    write_text(exe, "old program");
    shell::UpdaterSettings settings;
    settings.endpoints = {base_ + "/x"};
    settings.pubkey = pubkey_file();
    Options options;
    options.target = "linux-x86_64";
    options.executable_path = exe.string();
    auto u = Updater::build(settings, options);
    ASSERT_TRUE(u);
    // Install accepts bytes that were not signed, so verify has to come before it in a real
    // update.
    ASSERT_TRUE(u->install("new program"));
    EXPECT_EQ(read_text(exe), "new program");
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    size_t files = 0;
    for (auto& e : fs::directory_iterator(exe.parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1u);  // no temporary file left behind

    // With no parent folder there is nowhere to put the program, and install must return a
    // failure.
    options.executable_path = (dir_ / "no-such-dir" / "zelvora").string();
    auto broken = Updater::build(settings, options);
    EXPECT_FALSE(broken->install("x"));
}
