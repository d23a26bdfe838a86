// The web view's half of the command bridge: the origin rules and the injected page script.
#include <gtest/gtest.h>

#include <string>

#include "gtk/gtk_bridge.h"

using namespace zelvora::gtk;

TEST(BridgeOrigin, OnlyThePageOriginCounts) {
    struct Case {
        const char* uri;
        bool page;
        bool navigable;
    } cases[] = {
        {"app://localhost/index.html?view=zelvora", true, true},
        {"app://localhost/", true, true},
        {"app://localhost", true, true},
        {"app://localhost?x=1", true, true},
        {"APP://LOCALHOST/index.html", true, true},
        {"app://localhost.evil.example/", false, false},
        {"app://localhost:8080/", false, false},
        {"app://other/", false, false},
        {"http://127.0.0.1:4000/", false, false},
        {"https://localhost/", false, false},
        {"file:///etc/passwd", false, false},
        {"about:blank", false, true},
        {"about:srcdoc", false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_page_origin(c.uri), c.page) << c.uri;
        EXPECT_EQ(is_navigation_allowed(c.uri), c.navigable) << c.uri;
    }
}

TEST(BridgeScript, DefinesTheBridgeWithTheAssetBase) {
    std::string script = bridge_script("http://127.0.0.1:4321/tok\"en");
    EXPECT_NE(script.find("__ZELVORA__"), std::string::npos);
    EXPECT_NE(script.find("convertFileSrc"), std::string::npos);
    EXPECT_NE(script.find("encodeURIComponent"), std::string::npos);
    // The page's word that its first screen is drawn goes to its own handler, without an answer.
    EXPECT_NE(script.find("firstScreenDrawn"), std::string::npos);
    EXPECT_NE(script.find(std::string("\"firstScreenHandler\":\"") + kFirstScreenHandlerName + "\""),
              std::string::npos);
    EXPECT_NE(script.find(std::string("\"handler\":\"") + kBridgeHandlerName + "\""), std::string::npos);
    // The base goes in as a JSON string literal, quotes escaped.
    EXPECT_NE(script.find(R"("http://127.0.0.1:4321/tok\"en")"), std::string::npos);
}
