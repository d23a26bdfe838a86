#include "gtk/gtk_web_context.h"

#include <webkit2/webkit2.h>

namespace zelvora::gtk {
namespace {

// Memory-pressure levels of the web processes. WebKit's default limit is the machine's memory,
// so on a large machine a page grows to gigabytes before it frees any cache; with these it starts
// freeing caches at a third of the limit and everything it can at half of it. The limit is no
// kill: a page above it goes on.
constexpr unsigned kWebProcessMemoryLimitMiB = 1024;
constexpr double kWebProcessConservativeThreshold = 0.33;
constexpr double kWebProcessStrictThreshold = 0.5;
constexpr double kWebProcessPollSeconds = 5.0;

}  // namespace

WebKitWebContext* new_web_context(const std::string& data_dir) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (data_dir + "/webview/data").c_str(),
        "base-cache-directory", (data_dir + "/webview/cache").c_str(), nullptr);
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMiB);
    webkit_memory_pressure_settings_set_conservative_threshold(pressure, kWebProcessConservativeThreshold);
    webkit_memory_pressure_settings_set_strict_threshold(pressure, kWebProcessStrictThreshold);
    webkit_memory_pressure_settings_set_poll_interval(pressure, kWebProcessPollSeconds);
    WebKitWebContext* web_context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // The pages show local files the shell serves itself: the browser's large caches of pages and
    // resources gain them nothing.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return web_context;
}

// Every page is drawn without the engine's accelerated compositing. With it, each tile is a layer
// of its own (the views' style rules ask for that) whose texture the page process keeps, and
// under a software GL (no GPU, or a virtual display) those textures pile up: a drifting page grew
// from about 600 MB to over 800 MB in two hours and went on growing, and the grid held 2 GB after
// scrolling through 5,000 photos. Drawn without it the drifting pages stay near 340 MB and the
// grid near 320 MB, the first tiles of the grid come sooner, and drawing takes less processor
// time. The style rules are unchanged.
void draw_without_compositing(WebKitWebView* view) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace zelvora::gtk
