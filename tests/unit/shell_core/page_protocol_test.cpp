/*
 * Checks how a page server turns request paths into stored pages, first over a small in-memory
 * table of brotli-compressed rows and then over the table built into the program. A request is
 * percent-decoded and matched to a row by resolve; serve decompresses that row, picks a MIME type
 * and, for HTML, attaches a content security policy completed with script hashes. The policy
 * completion, the percent decoders and the decompressor are also called directly, so their edge
 * cases do not depend on the table. The policy text and the fixture are shared, and several
 * expected headers rely on script-src being the last directive.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "shell/embedded.h"
#include "shell_core/page_protocol.h"

using namespace zelvora::shell;
using namespace zelvora::shell_core;

namespace {

std::string compress(const std::string& data) {
    // Holds the room available when passed to the encoder and the number of bytes written
    // afterwards, which is why the buffer is cut to it below.
    size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::string out(size, '\0');
    // An EXPECT and not an ASSERT: the fatal form returns without a value, so it does not compile
    // in a function that returns a string.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const uint8_t*>(data.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// One inline script and one loaded by address. The hash paired with this page in the fixture is a
// plain label, not a digest of the inline text, so the text can change without touching it.
const std::string kIndex =
    "<!doctype html><html><head><script>\n  document.body.className = 'x';\n</script>"
    "<script type=\"module\" src=\"/assets/app.js\"></script></head></html>";
// {asset-origin} is filled from the second field of PolicyOrigins. script-src stands last, so
// added hashes end up at the end of the header; the ends_with check on the built-in page needs
// that.
const std::string kPolicy =
    "default-src 'self'; img-src 'self' {asset-origin}; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'";

// A small page table, compressed as the build stores it.
struct Fixture {
    std::vector<std::pair<std::string, std::string>> rows;  // path, compressed
    std::vector<EmbeddedAsset> table;
    PageScriptHashes hashes;

    // Without the index row there is nothing for unknown paths to fall back to, which is the only
    // way the tests here get a 404.
    explicit Fixture(bool with_index = true) {
        if (with_index) add("/index.html", kIndex);
        add("/about.html", "<p>about</p>");
        add("/docs/index.html", "<p>docs</p>");
        add("/assets/app.js", "console.log(1)");
        // The length is given because the text holds zero bytes: 4 letters, 4 control bytes and 4
        // letters make 12. Built from the bare literal, the string would stop after "wOF2".
        add("/assets/face.bin", std::string("wOF2\0\1\0\0rest", 12));
        // PNG signature bytes under an .svg name, so the MIME test can tell whether the extension
        // or the contents decide.
        add("/logo.svg", "\x89PNG\r\n\x1a\n not really");
        add("/a b.css", "body{}");
        // A long run of one byte shrinks to a tiny row, so the decompressor has to produce far
        // more output than its input size suggests.
        add("/big.txt", std::string(300000, 'z'));
        // Goes around add() so that the stored bytes are not a brotli stream.
        rows.emplace_back("/broken.js", "not brotli at all");
        // Runs after the last row is in: if table entries refer to the strings in rows, a later
        // insertion could move those strings and leave the entries dangling.
        for (const auto& [p, b] : rows) table.push_back({p, b});
        hashes.all_pages = {"'sha256-bundle'"};
        // Keyed by the path of the row and not by the request, so "/" and an unknown path that
        // falls back to the index get this hash too.
        hashes.per_page["/index.html"] = {"'sha256-theme'"};
    }
    void add(const std::string& path, const std::string& content) {
        rows.emplace_back(path, compress(content));
    }
    PageServer server() const {
        return PageServer(table, hashes, kPolicy, PolicyOrigins{"", "http://127.0.0.1:5000"});
    }
};

}  // namespace

// A path is tried as it stands, with ".html" and with "/index.html", and falls back to
// "/index.html" when none of these names a row. "/docs" has no "/docs.html" row and so reaches
// "/docs/index.html". No case has both forms in the table, so their order is not fixed here.
TEST(PageProtocol, LookupForms) {
    Fixture f;
    auto server = f.server();
    struct Case {
        const char* request;
        const char* served;
    } cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/no/such", "/index.html"},
        {"/about", "/about.html"},
        {"/about/", "/about.html"},
        {"/about.html", "/about.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.js/", "/assets/app.js"},
        {"/a%20b.css", "/a b.css"},
        {"/a%2", "/index.html"},
        {"//assets/app.js", "/index.html"},  // only one leading "/" is dropped
    };
    // "/a%20b.css" finds the row with a space, while the cut-off escape in "/a%2" is kept as text,
    // names no row and gives the index.
    for (const auto& c : cases) {
        auto served = server.resolve(c.request);
        // Stops the test on an empty result, which the next line would otherwise dereference.
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(*served, c.served) << c.request;
    }
}

// The 404 answer carries no policy, and a missing index does not affect pages that have their own
// row.
TEST(PageProtocol, MissingIndexIsNotFound) {
    Fixture f(false);
    auto response = f.server().serve("/no/such");
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.header("content-security-policy"));
    EXPECT_EQ(f.server().serve("/about").status, 200);
}

TEST(PageProtocol, HtmlCarriesTheCompletedPolicy) {
    Fixture f;
    auto server = f.server();
    // Three requests that end at the same row must give the same body and the same policy, the
    // fallback included.
    for (const char* request : {"/", "/index.html", "/no/such"}) {
        auto r = server.serve(request);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.mime, "text/html");
        EXPECT_EQ(r.body, kIndex);
        // The name is written in capitals here and in lower case below, so the header lookup has
        // to ignore case. In the value the hashes for all pages come before those of the page
        // itself.
        EXPECT_EQ(r.header("Content-Security-Policy"),
                  "default-src 'self'; img-src 'self' http://127.0.0.1:5000; "
                  "style-src 'self' 'unsafe-inline'; "
                  "script-src 'self' 'sha256-bundle' 'sha256-theme'");
    }
    // Another page gets the all-pages hashes only.
    EXPECT_EQ(server.serve("/about").header("content-security-policy"),
              "default-src 'self'; img-src 'self' http://127.0.0.1:5000; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-bundle'");
    // Only HTML answers carry the policy; a script row is served without it.
    EXPECT_FALSE(server.serve("/assets/app.js").header("content-security-policy"));
}

// The extension decides where it is known: "/logo.svg" stays SVG despite its PNG bytes, and
// "/x.woff2" is a font whatever it holds. "/assets/face.bin" gets its font type from its first
// bytes, and with neither clue the type is application/octet-stream.
TEST(PageProtocol, MimeTypesAndBodies) {
    Fixture f;
    auto server = f.server();
    struct Case {
        const char* request;
        const char* mime;
    } cases[] = {
        {"/assets/app.js", "text/javascript"},
        {"/a%20b.css", "text/css"},
        {"/assets/face.bin", "application/font-woff"},
        {"/logo.svg", "image/svg+xml"},
        {"/docs/", "text/html"},
        {"/big.txt", "text/plain"},
    };
    for (const auto& c : cases) {
        auto r = server.serve(c.request);
        EXPECT_EQ(r.status, 200) << c.request;
        EXPECT_EQ(r.mime, c.mime) << c.request;
    }
    EXPECT_EQ(server.serve("/assets/app.js").body, "console.log(1)");
    EXPECT_EQ(server.serve("/big.txt").body, std::string(300000, 'z'));
    EXPECT_EQ(page_mime_type("/x.woff2", "not a font"), "application/font-woff");
    EXPECT_EQ(page_mime_type("/x.unknown", "plain"), "application/octet-stream");
}

// A row that exists but cannot be decompressed gives 500; it must not fall back to the index as an
// unknown path does.
TEST(PageProtocol, CorruptRowIsAServerError) {
    Fixture f;
    EXPECT_EQ(f.server().serve("/broken.js").status, 500);
    // Empty input is not a complete brotli stream, so it is an error and not an empty result.
    EXPECT_FALSE(brotli_decompress(""));
    auto truncated = compress(std::string(5000, 'q'));
    // Half a stream may still decode to some bytes; the result must be empty and not a partial
    // text.
    truncated.resize(truncated.size() / 2);
    EXPECT_FALSE(brotli_decompress(truncated));
    // Bytes after a complete stream make the whole input invalid, even though "abc" itself
    // decodes.
    EXPECT_FALSE(brotli_decompress(compress("abc") + "trailing"));
}

TEST(PagePolicy, Completion) {
    const PolicyOrigins origins{"http://ipc.local", "http://127.0.0.1:9"};
    struct Case {
        const char* policy;
        std::vector<std::string> scripts, styles;
        const char* expected;
    } cases[] = {
        {"default-src 'self'", {}, {}, "default-src 'self'"},
        {"default-src  'self' ;;  font-src 'self';", {}, {}, "default-src 'self'; font-src 'self'"},
        {"default-src 'self'", {"'sha256-a'"}, {}, "default-src 'self'; script-src 'self' 'sha256-a'"},
        {"script-src https://x", {"'sha256-a'", "'sha256-b'"}, {},
         "script-src 'self' https://x 'sha256-a' 'sha256-b'"},
        {"script-src 'self'", {}, {}, "script-src 'self'"},
        {"style-src 'unsafe-inline'", {}, {"'sha256-s'"}, "style-src 'self' 'unsafe-inline' 'sha256-s'"},
        {"connect-src 'self' {ipc-origin}; media-src {asset-origin}", {}, {},
         "connect-src 'self' http://ipc.local; media-src http://127.0.0.1:9"},
        {"upgrade-insecure-requests; script-src 'self'", {"'sha256-a'"}, {},
         "upgrade-insecure-requests; script-src 'self' 'sha256-a'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(complete_policy(c.policy, origins, c.scripts, c.styles), c.expected) << c.policy;
    // With empty origins the placeholder disappears together with the space before it, so no stray
    // gap is left in the directive.
    EXPECT_EQ(complete_policy("connect-src 'self' {ipc-origin}", {}, {}), "connect-src 'self'");
}

// The lenient form keeps a malformed escape as text, as "%zz%4" shows; the strict form refuses the
// whole input for one bad or cut-off escape. Hex digits may be in either case, and "+" is not a
// space in a path.
TEST(PercentDecoding, LenientAndStrict) {
    EXPECT_EQ(percent_decode("%2Fhome%2fa%20b"), "/home/a b");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode_strict("%E4%BD%A0"), "\xE4\xBD\xA0");
    EXPECT_FALSE(percent_decode_strict("%zz"));
    EXPECT_FALSE(percent_decode_strict("abc%4"));
    EXPECT_FALSE(percent_decode_strict("abc%"));
    // A decoded zero byte is kept. The expected value needs the count, since a plain "\0" literal
    // would compare as an empty string.
    EXPECT_EQ(percent_decode_strict("%00"), std::string(1, '\0'));
}

// The page compiled into this build (empty when the build skips the page).
TEST(EmbeddedPage, ServedWithItsOwnHashes) {
    auto assets = embedded_assets();
    if (assets.empty()) GTEST_SKIP() << "built without the page";
    auto hashes = embedded_script_hashes();
    PageServer server(assets, hashes, kPolicy, PolicyOrigins{"", "http://127.0.0.1:5000"});
    for (const auto& row : assets) {
        auto r = server.serve(row.path);
        EXPECT_EQ(r.status, 200) << row.path;
        // A listed path must resolve to itself, so decoding and the fallback may not redirect any
        // built-in row.
        EXPECT_EQ(server.resolve(row.path), std::string(row.path));
    }
    auto index = server.serve("/");
    ASSERT_EQ(index.status, 200);
    // The theme script is the one inline script; its hash is the page's own.
    size_t open = index.body.find("<script>");
    // Without this stop, the offsets below would be computed from npos.
    ASSERT_NE(open, std::string::npos);
    size_t close = index.body.find("</script>", open);
    // 8 is the length of "<script>". With the tag at 20 and the closing tag at 60, the text starts
    // at 28 and is 32 characters long. It must be taken byte for byte, since a browser hashes
    // exactly what lies between the tags.
    std::string theme = index.body.substr(open + 8, close - open - 8);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(theme.data()), theme.size(), digest);
    unsigned char b64[64];
    // A 32-byte digest encodes to 44 characters plus a terminating zero, which fits the 64-byte
    // buffer; n is 44 and leaves the zero out.
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    std::string theme_hash = "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
    // A missing entry would be created empty by the index operator and then fail this comparison.
    ASSERT_EQ(hashes.per_page["/index.html"], std::vector<std::string>{theme_hash});
    ASSERT_FALSE(hashes.all_pages.empty());
    std::string script_src = "script-src 'self'";
    // Rebuilds the directive in the order the server uses: 'self', the hashes for all pages, then
    // the page's own.
    for (const auto& h : hashes.all_pages) script_src += " " + h;
    script_src += " " + theme_hash;
    std::string policy = *index.header("content-security-policy");
    EXPECT_TRUE(policy.ends_with(script_src)) << policy;
    EXPECT_EQ(server.serve("/no/such").body, index.body);
}
