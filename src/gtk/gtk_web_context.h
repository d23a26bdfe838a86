// The web context that all windows' web views share.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zelvora::shell {

// A new web context whose website data and caches live under `data_dir`, with the memory limits
// and cache model of the shell's pages; the caller owns the reference.
WebKitWebContext* new_web_context(const std::string& data_dir);

}  // namespace zelvora::shell
