/*
 * Decides in two stages whether a request gets a file. The first judges the request's text alone
 * and yields a decoded path; the second opens that path and judges the file actually reached. The
 * scope is consulted in both, since a name inside it may lead elsewhere. Either stage fails with a
 * finished answer that the caller can send as it is.
 */
#include "asset_server/asset_access.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_info.h"
#include "platform/open_file.h"
#include "platform/system.h"
#include "shell_core/page_protocol.h"

namespace zelvora::asset_server {

namespace {

constexpr size_t kSniffBytes = 8192;

// Differences are gathered over the full length with no early exit, so the time taken does not
// tell where the first mismatch lies. Equal sizes are established first, which keeps the indexing
// of b in bounds.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A decoded asset path the server is willing to open: absolute, no NUL, no "." or ".."
// component.
bool is_safe_path(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\0') != std::string_view::npos) return false;
    size_t i = 0;
    // Compares whole components: "/a/../b" is refused at "..", while a name such as "..a" passes,
    // as do empty components from doubled slashes.
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        std::string_view part = path.substr(i, end - i);
        if (part == "." || part == "..") return false;
        i = end + 1;
    }
    return true;
}

std::unexpected<Answer> refuse(int status) { return std::unexpected(empty_answer(status)); }

}  // namespace

std::expected<AssetTarget, Answer> check_request(const http_request::RequestHead& req, std::string_view host,
                                                 std::string_view token,
                                                 const shell::AssetScopeHandle& scope) {
    const bool is_head = req.method == "HEAD";
    if (req.method != "GET" && !is_head) return std::unexpected(empty_answer(405, {{"Allow", "GET, HEAD"}}));
    auto host_field = req.headers.find("host");
    if (host_field == req.headers.end() || host_field->second != host) return refuse(403);
    std::string_view target = req.target;
    ScaleWidth scale;
    // The query is cut off before decoding, so an encoded "%3F" stays part of the file name.
    if (size_t q = target.find('?'); q != std::string_view::npos) {
        scale = parse_scale_width(target.substr(q + 1));
        target = target.substr(0, q);
    }
    if (!target.starts_with('/')) return refuse(403);
    target.remove_prefix(1);
    // With token T, "/T/%2Fhome%2Fa.png" splits into "T" and "%2Fhome%2Fa.png", which decodes to
    // "/home/a.png". The separating slash is dropped, so the rest must supply its own leading one.
    size_t slash = target.find('/');
    if (slash == std::string_view::npos || !equal_constant_time(target.substr(0, slash), token))
        return refuse(403);
    auto path = shell_core::percent_decode_strict(target.substr(slash + 1));
    // These tests need the decoded path, or "%2e%2e" would not be seen as "..".
    if (!path || !is_safe_path(*path) || !scope.is_allowed(*path)) return refuse(403);
    // Tested last, so a bad width is reported only to a request that has passed the token and
    // scope checks.
    if (scale.kind == ScaleWidth::Kind::Invalid) return refuse(400);
    return AssetTarget{std::move(*path), scale};
}

std::expected<OpenedFile, Answer> open_in_scope(const std::string& path, const shell::AssetScopeHandle& scope) {
    OpenedFile opened;
    auto fd = platform::open_for_reading(path, opened.info);
    if (!fd) return refuse((fd.error().code == ENOENT || fd.error().code == ENOTDIR) ? 404 : 500);
    opened.file = std::make_shared<FileHandle>(std::move(*fd));
    // The scope is checked again on the file actually opened, so that no link leads outside it.
    auto canonical = platform::open_file_path(opened.file->get());
    // Falls back to resolving the name when the descriptor's own path cannot be had; if neither
    // works, the file is refused.
    if (!canonical) canonical = platform::canonical_path(path);
    if (!canonical || canonical->empty() || !scope.is_allowed(*canonical)) return refuse(403);
    if (opened.info.kind != platform::FileKind::Regular) return refuse(403);
    // Reading may block from here on; the descriptor was opened non-blocking only so that a
    // FIFO could not hang the open.
    (void)platform::make_blocking(opened.file->get());
    const uint64_t length = static_cast<uint64_t>(opened.info.size);
    std::string& sniff = opened.head;
    // A 100-byte file gets a 100-byte buffer and an empty file an empty one.
    sniff.assign(std::min<uint64_t>(kSniffBytes, length), '\0');
    auto got = platform::read_at(opened.file->get(), sniff.data(), sniff.size(), 0);
    if (!got) return refuse(500);
    // A short read trims the buffer, so no filler zeros reach the content type detection.
    sniff.resize(*got);
    return opened;
}

}  // namespace zelvora::asset_server
