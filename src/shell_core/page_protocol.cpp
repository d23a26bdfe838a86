/*
 * Answers requests for embedded page files from an in-memory table of Brotli-compressed rows. A
 * request path is decoded and turned into a table path, the row is decompressed, and its MIME type
 * is taken from the bytes or the extension. HTML rows also get a security policy, built per page
 * from one template, the shell's origins and the script hashes. The table, hashes, template and
 * origins are set at construction and only read afterwards, so a request leaves nothing behind for
 * the next one.
 */
#include "shell_core/page_protocol.h"

#include <brotli/decode.h>

#include <algorithm>

#include "shared/content_sniff.h"
#include "shared/text.h"

namespace zelvora::shell_core {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in one pass and never looks at its own output again: "%2541" gives "%41", not "A". A "%"
// in the last two positions, as in "%4", counts as malformed. Without `strict` the result always
// holds a value, which `percent_decode` relies on when it dereferences it.
std::optional<std::string> decode(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
            int lo = hi >= 0 ? hex_value(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
            if (strict) return std::nullopt;
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                                   text[i] == '\r' || text[i] == '\f'))
            ++i;
        // Runs of blanks yield no empty words, so a blank-only piece of a policy gives an empty
        // vector and `complete_policy` can skip it.
        size_t start = i;
        while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                                    text[i] == '\r' || text[i] == '\f'))
            ++i;
        if (i > start) out.emplace_back(text.substr(start, i - start));
    }
    return out;
}

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// `name` must be given in lower case, because only the directive's own name is lowered for the
// comparison. When a directive occurs twice, the first one receives the hashes.
void add_hashes(std::vector<Directive>& policy, std::string_view name,
                const std::vector<std::string>& hashes) {
    // Without hashes the policy must stay as written; going on would add a directive that the
    // template never had.
    if (hashes.empty()) return;
    auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) {
        return ascii_lower(d.name) == name;
    });
    if (it == policy.end()) {
        policy.push_back({std::string(name), {}});
        // `push_back` may move the vector's elements, so the iterator is taken anew.
        it = policy.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end())
        it->sources.insert(it->sources.begin(), "'self'");
    it->sources.insert(it->sources.end(), hashes.begin(), hashes.end());
}

}  // namespace

std::optional<std::string> PageResponse::header(std::string_view name) const {
    std::string want = ascii_lower(std::string(name));
    for (const auto& [k, v] : headers)
        if (ascii_lower(k) == want) return v;
    return std::nullopt;
}

std::string percent_decode(std::string_view text) { return *decode(text, false); }

std::optional<std::string> percent_decode_strict(std::string_view text) {
    return decode(text, true);
}

// With an empty asset origin and one script hash H, "img-src data: {asset-origin};" becomes
// "img-src data:; script-src 'self' H": the placeholder is dropped, the empty piece after the last
// ";" is skipped, and the absent directive is appended at the end.
std::string complete_policy(std::string_view policy, const PolicyOrigins& origins,
                            const std::vector<std::string>& script_hashes,
                            const std::vector<std::string>& style_hashes) {
    std::vector<Directive> directives;
    size_t pos = 0;
    // `pos` may equal the size, after a trailing ";" or for an empty policy; that last piece is
    // empty, and the step past it ends the loop.
    while (pos <= policy.size()) {
        size_t end = policy.find(';', pos);
        if (end == std::string_view::npos) end = policy.size();
        auto words = split_blanks(policy.substr(pos, end - pos));
        if (!words.empty()) {
            Directive d{words.front(), {}};
            for (size_t i = 1; i < words.size(); ++i) {
                const std::string& w = words[i];
                if (w == kIpcOriginSource) {
                    if (!origins.ipc.empty()) d.sources.push_back(origins.ipc);
                } else if (w == kAssetOriginSource) {
                    if (!origins.asset.empty()) d.sources.push_back(origins.asset);
                } else {
                    d.sources.push_back(w);
                }
            }
            directives.push_back(std::move(d));
        }
        pos = end + 1;
    }
    add_hashes(directives, "script-src", script_hashes);
    add_hashes(directives, "style-src", style_hashes);
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

std::string page_mime_type(std::string_view path, std::string_view content) {
    if (ends_with_ascii_nocase(path, ".svg")) return "image/svg+xml";
    // The page is fonts, pictures and text: only those kinds are taken from the content.
    using C = SniffedContent;
    // Recognised content wins over the extension, so PNG bytes stored under a ".txt" name are sent
    // as a PNG. Any other sniffed kind is ignored and the extension decides.
    if (auto sniffed = sniff_content(content)) {
        if (*sniffed == C::Woff || *sniffed == C::Png || *sniffed == C::Jpeg || *sniffed == C::Gif ||
            *sniffed == C::WebP)
            return std::string(*sniffed_mime_type(*sniffed));
    }
    static const std::pair<std::string_view, std::string_view> by_extension[] = {
        {".html", "text/html"},  {".htm", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},     {".json", "application/json"},
        {".png", "image/png"},   {".ico", "image/x-icon"},     {".txt", "text/plain"},
        {".woff", "application/font-woff"}, {".woff2", "application/font-woff"},
    };
    for (const auto& [ext, mime] : by_extension)
        if (ends_with_ascii_nocase(path, ext)) return std::string(mime);
    return "application/octet-stream";
}

// Output is collected in rounds of up to 65536 bytes, so a page of 150000 bytes needs at least
// three. A truncated stream ends the loop by asking for more input, which is not success and
// yields nothing.
std::optional<std::string> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    size_t avail_in = compressed.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
    BrotliDecoderResult rc;
    uint8_t buffer[64 * 1024];
    do {
        size_t avail_out = sizeof buffer;
        uint8_t* next_out = buffer;
        rc = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out,
                                           nullptr);
        out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    } while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // Freed before the result is judged, so that both returns below release the decoder.
    BrotliDecoderDestroyInstance(state);
    // Input left over after a finished stream is also refused: the row must be exactly one stream.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

PageServer::PageServer(std::span<const shell::EmbeddedAsset> assets, shell::PageScriptHashes hashes,
                       std::string policy_template, PolicyOrigins origins)
    : assets_(assets.begin(), assets.end()),
      hashes_(std::move(hashes)),
      policy_template_(std::move(policy_template)),
      origins_(std::move(origins)) {}

PageServer::PageServer(const shell::AppContext& context, PolicyOrigins origins)
    : PageServer(context.assets, context.script_hashes, context.csp, std::move(origins)) {}

// Compares exactly, letter case included. The pointer points into `assets_` and is valid only as
// long as this server.
const shell::EmbeddedAsset* PageServer::find(std::string_view table_path) const {
    for (const auto& asset : assets_)
        if (asset.path == table_path) return &asset;
    return nullptr;
}

// Tries the exact file, then ".html", then a folder's index, then the main page. "/settings/" is
// looked up as "/settings", "/settings.html", "/settings/index.html" and "/index.html". Because of
// the last form, an unknown path gets the main page, and nothing is returned only when the table
// lacks "/index.html".
std::optional<std::string> PageServer::resolve(std::string_view request_path) const {
    std::string_view raw = request_path;
    // Cut before decoding, so only a slash written as such is dropped, not one that was encoded as
    // "%2F".
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);
    for (std::string candidate : {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                  std::string("/index.html")}) {
        if (find(candidate)) return candidate;
    }
    return std::nullopt;
}

std::string PageServer::policy_for(const std::string& table_path) const {
    // Works on a copy, so one page's own hashes do not end up in another page's policy. No style
    // hashes are passed, which leaves "style-src" as the template has it.
    std::vector<std::string> scripts = hashes_.all_pages;
    if (auto it = hashes_.per_page.find(table_path); it != hashes_.per_page.end())
        scripts.insert(scripts.end(), it->second.begin(), it->second.end());
    return complete_policy(policy_template_, origins_, scripts);
}

PageResponse PageServer::serve(std::string_view request_path) const {
    PageResponse response;
    auto served = resolve(request_path);
    if (!served) {
        response.status = 404;
        response.mime = "text/plain";
        response.body = "Not Found";
        return response;
    }
    // `find` cannot return null here: `resolve` returns only paths that it has just found in the
    // same table.
    auto content = brotli_decompress(find(*served)->brotli);
    if (!content) {
        response.status = 500;
        response.mime = "text/plain";
        response.body = "Failed to decompress " + *served;
        return response;
    }
    response.mime = page_mime_type(*served, *content);
    // Tests the table path rather than the requested one, so a request for "/settings" answered
    // from "/settings.html" still carries the policy.
    if (ends_with_ascii_nocase(*served, ".html"))
        response.headers.emplace_back("Content-Security-Policy", policy_for(*served));
    // Moved last, since the MIME type is read from the same content.
    response.body = std::move(*content);
    return response;
}

}  // namespace zelvora::shell_core
