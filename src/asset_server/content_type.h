// The content type an asset is answered with.
#pragma once

#include <string>
#include <string_view>

namespace zelvora::asset_server {

// The MIME type of a local file from its first bytes, else from its extension.
std::string asset_mime_type(std::string_view path, std::string_view head);

}  // namespace zelvora::asset_server
