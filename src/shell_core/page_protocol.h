// Serving the embedded page files under the page origin, with the completed content security
// policy on every HTML answer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app_context.h"

namespace zelvora::shell_core {

// Sources in the policy template that the shell replaces with its own origins when it serves a
// page. A placeholder whose origin is empty is dropped.
inline constexpr std::string_view kIpcOriginSource = "{ipc-origin}";
inline constexpr std::string_view kAssetOriginSource = "{asset-origin}";

struct PolicyOrigins {
    std::string ipc;    // the HTTP origin of the command endpoint; empty when the bridge has none
    std::string asset;  // the asset server's origin, "http://127.0.0.1:PORT"
};

// A response a URI scheme handler can hand to the web view as it stands.
struct PageResponse {
    int status = 200;
    std::string mime;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
    std::string body;

    // The value of a header (first match, names compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

// Percent-decoding. Lenient: a "%" not followed by two hex digits stays as it is. Strict: such a
// "%" makes the whole text invalid (nothing).
std::string percent_decode(std::string_view text);
std::optional<std::string> percent_decode_strict(std::string_view text);

// Replaces the origin placeholders, adds the script and style hash sources and writes the policy
// out again: directives joined by "; ", sources by single blanks. When there are script hashes,
// "script-src" is made to hold "'self'" (added, with the directive itself, when missing) and the
// hashes follow its sources; the same for "style-src" with style hashes.
std::string complete_policy(std::string_view policy, const PolicyOrigins& origins,
                            const std::vector<std::string>& script_hashes,
                            const std::vector<std::string>& style_hashes = {});

// The MIME type of a page file: from the content where it tells it (web fonts are
// "application/font-woff"), else from the extension; SVG always by its extension.
std::string page_mime_type(std::string_view path, std::string_view content);

// Decompresses one Brotli stream; nothing when the data is not a complete valid stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

class PageServer {
public:
    PageServer(std::span<const shell::EmbeddedAsset> assets, shell::PageScriptHashes hashes,
               std::string policy_template, PolicyOrigins origins);
    PageServer(const shell::AppContext& context, PolicyOrigins origins);

    // The table path that a request path is served from ("/index.html"), or nothing.
    std::optional<std::string> resolve(std::string_view request_path) const;

    // Serves one request path (as the request carries it: still percent-encoded, without the
    // query). 404 when no lookup form hits; 500 when the stored row cannot be decompressed.
    PageResponse serve(std::string_view request_path) const;

    // The completed policy sent with an HTML file of the table.
    std::string policy_for(const std::string& table_path) const;

private:
    const shell::EmbeddedAsset* find(std::string_view table_path) const;

    std::vector<shell::EmbeddedAsset> assets_;
    shell::PageScriptHashes hashes_;
    std::string policy_template_;
    PolicyOrigins origins_;
};

}  // namespace zelvora::shell_core
