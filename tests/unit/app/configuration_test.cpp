/*
 * Checks the application context that build_app_context assembles: fixed identity, scopes, updater
 * settings and icon, next to the assets and script hashes handed in by the caller. One test
 * compares its fields with literals and macros, another feeds its csp to complete_policy, and the
 * last builds it through build_app_context_on_thread, whose result can fail and must be unwrapped.
 */
#include <gtest/gtest.h>

#include "app/configuration.h"
#include "build_settings.h"
#include "shell_core/page_protocol.h"

using namespace zelvora;

namespace {

const shell::EmbeddedAsset kRows[] = {{"/index.html", "x"}, {"/assets/a.js", "y"}};

shell::PageScriptHashes sample_hashes() {
    shell::PageScriptHashes h;
    h.all_pages = {"'sha256-bundle'"};
    h.per_page["/index.html"] = {"'sha256-theme'"};
    return h;
}

}  // namespace

TEST(AppContext, CompiledInConfiguration) {
    auto ctx = app::build_app_context(kRows, sample_hashes());
    EXPECT_EQ(ctx.product_name, "Zelvora");
    EXPECT_EQ(ctx.version, ZELVORA_VERSION);
    EXPECT_EQ(ctx.identifier, "com.nolt.zelvora2");
    EXPECT_EQ(ctx.package_name, "zelvora2");
    EXPECT_EQ(ctx.asset_scope.allowed, (std::vector<std::string>{"$APPDATA/**", "$APPLOCALDATA/**"}));
    EXPECT_EQ(ctx.asset_scope.denied,
              (std::vector<std::string>{"$HOME/.ssh/**", "$HOME/.gnupg/**", "$HOME/.aws/**",
                                        "$HOME/Library/Keychains/**"}));
    EXPECT_EQ(ctx.updater.endpoints, (std::vector<std::string>{ZELVORA_UPDATE_ENDPOINT}));
    EXPECT_EQ(ctx.updater.pubkey, ZELVORA_UPDATE_PUBKEY);
    EXPECT_EQ(ctx.updater.install_mode, "passive");
    EXPECT_EQ(ctx.default_window_icon.width, 32u);
    EXPECT_EQ(ctx.default_window_icon.height, 32u);
    // The pixel buffer has to agree with the size above: 32 x 32 pixels at 4 bytes each is 4096.
    EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
    EXPECT_EQ(ctx.access.allowed.size(), 92u);
    // Asserted, not expected, because index 1 is read next.
    ASSERT_EQ(ctx.assets.size(), 2u);
    EXPECT_EQ(ctx.assets[1].path, "/assets/a.js");
    EXPECT_EQ(ctx.script_hashes.all_pages, sample_hashes().all_pages);
}

TEST(AppContext, PolicyCompletesWithTheShellsOrigins) {
    auto ctx = app::build_app_context({}, {});
    // An empty first origin adds nothing to connect-src, which ends at ipc:, while the second
    // origin is appended to both img-src and media-src.
    EXPECT_EQ(shell_core::complete_policy(ctx.csp, {"", "http://127.0.0.1:4321"},
                                     {"'sha256-b'", "'sha256-t'"}),
              "default-src 'self'; connect-src 'self' ipc:; "
              "img-src 'self' data: blob: asset: http://127.0.0.1:4321; "
              "media-src 'self' asset: http://127.0.0.1:4321; font-src 'self'; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-b' 'sha256-t'");
    // The surrounding semicolons pin the whole directive, so nothing may follow the added origin
    // inside connect-src.
    EXPECT_NE(shell_core::complete_policy(ctx.csp, {"http://ipc.localhost", "http://127.0.0.1:1"}, {})
                  .find("; connect-src 'self' ipc: http://ipc.localhost; "),
              std::string::npos);
}

TEST(AppContext, BuiltOnItsOwnThread) {
    auto ctx = app::build_app_context_on_thread(kRows, sample_hashes());
    ASSERT_TRUE(ctx) << ctx.error();
    EXPECT_EQ(ctx->version, ZELVORA_VERSION);
    EXPECT_EQ(ctx->assets.size(), 2u);
    EXPECT_EQ(ctx->script_hashes.per_page.at("/index.html"),
              (std::vector<std::string>{"'sha256-theme'"}));
}
