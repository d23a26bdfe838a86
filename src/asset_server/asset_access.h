// Which file a request may have: the checks of a request against the server's Host, token and
// scope, and the opening of the file it names, checked against the scope once more.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "asset_server/answer.h"
#include "http_request/http_request.h"
#include "platform/file_info.h"
#include "asset_server/image_scale.h"
#include "shell/app.h"

namespace zelvora::asset_server {

// What a request asks for once it has passed the checks.
struct AssetTarget {
    std::string path;  // decoded and inside the scope
    ScaleWidth scale;  // from the query
};

// The file a GET or HEAD request names, when its Host is `host`, its path begins with `token`
// and the path after it lies in the scope, and its query is well formed. Else the answer that
// refuses it: 405, 403, or 400 for a bad width.
std::expected<AssetTarget, Answer> check_request(const http_request::RequestHead& req, std::string_view host,
                                                 std::string_view token,
                                                 const shell::AssetScopeHandle& scope);

// A regular file open for reading.
struct OpenedFile {
    std::shared_ptr<FileHandle> file;
    platform::FileInfo info;
    std::string head;  // its first bytes, for its content type
};

// Opens the file at `path` when the file actually opened (links resolved) lies in the scope too
// and is a regular file. Else the answer that refuses it: 404 for a missing file, 403, or 500.
std::expected<OpenedFile, Answer> open_in_scope(const std::string& path, const shell::AssetScopeHandle& scope);

}  // namespace zelvora::asset_server
