// The web context that all windows' web views share.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zelvora::gtk {

// A new web context whose website data and caches live under `data_dir`, with the memory limits
// and cache model of the shell's pages; the caller owns the reference.
WebKitWebContext* new_web_context(const std::string& data_dir);

// Sets how the page of the window `label` is drawn, before the view loads its first page: the
// views that drift all day (the carousel and the desktop background) without the engine's
// accelerated compositing.
void set_page_drawing(WebKitWebView* view, std::string_view label);

}  // namespace zelvora::gtk
