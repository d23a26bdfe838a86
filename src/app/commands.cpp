/*
 * Ties each command name to its argument keys and to a small handler that hands the values on to
 * the settings, library, window, editor or update code. The rows are built once, on the first call
 * of command_table, and kept for the life of the program, so the pointers and spans given out stay
 * valid. The row helper picks how a handler runs, and keys pair with the handler's parameters by
 * position. Handlers take the application and the calling window from the context of each call, so
 * the table itself holds no call state.
 */
#include "app/commands.h"

#include <memory>
#include <vector>

#include "app/settings_commands.h"
#include "app/updates.h"
#include "editor/edit_archive.h"
#include "editor/editor_sessions.h"
#include "editor/generated_content.h"
#include "editor/xai_edit.h"
#include "library/duplicates.h"
#include "library/listings.h"
#include "library/repair.h"
#include "library/scanner.h"
#include "library/source_paths.h"
#include "storage/autostart.h"
#include "storage/settings.h"
#include "window/fullscreen.h"
#include "window/manager.h"
#include "window/pickers.h"

namespace zelvora::app {

namespace {

// Appends the rows group by group. Nothing here checks that names differ: find_command returns the
// first match, so a second row under a used name would never be reached through it. The handlers
// outlive this function, so whatever one captures by reference must outlive it too.
std::vector<CommandRow> build_table() {
    std::vector<CommandRow> rows;

    // ---- thumbnails ------------------------------------------------------------------------------
    rows.push_back(sync_row("start_thumbnail_generation", Keys{},
                            [](const CommandContext&) -> Status { return fail("缩略图生成已禁用"); }));

    // ---- settings and preferences -----------------------------------------------------------------
    rows.push_back(sync_row("get_settings", Keys{},
                            [](const CommandContext& c) { return get_settings(c.app); }));
    rows.push_back(sync_row("get_zelvora_preferences", Keys{},
                            [](const CommandContext& c) { return get_zelvora_preferences(c.app); }));
    // Keys match parameters by place: the first key fills mode, the third fills theme. Both are
    // strings, so swapping those two keys would still compile and pass each value as the other.
    rows.push_back(sync_row("save_zelvora_preferences", Keys{"mode", "hasGap", "theme", "minColumnWidth"},
                            [](const CommandContext& c, std::string mode, bool has_gap, std::string theme,
                               uint32_t width) {
                                return save_zelvora_preferences(c.app, mode, has_gap, theme, width);
                            }));
    // Two booleans side by side: their order in Keys alone tells one from the other.
    rows.push_back(sync_row("save_windows_startup_settings", Keys{"startupEnabled", "startupDesktopBackground"},
                            [](const CommandContext& c, bool enabled, bool desktop) {
                                return storage::save_windows_startup_settings(c.app, enabled, desktop);
                            }));
    rows.push_back(sync_row("save_windows_close_behavior", Keys{"closeBehavior"},
                            [](const CommandContext& c, std::string behavior) {
                                return storage::save_windows_close_behavior(c.app, behavior);
                            }));

    // ---- library: folders, listing, scan and maintenance ------------------------------------------
    rows.push_back(refusing_nul_paths(sync_row("save_source_paths", Keys{"paths"},
                                               [](const CommandContext& c, std::vector<std::string> paths) {
                                                   return library::save_source_paths(c.app, paths);
                                               }),
                                      {{"paths"}}));
    // A call without a cursor reaches the handler as nullopt. The limit is signed and handed on
    // unchanged, so zero and negative values are for list_images to settle.
    rows.push_back(sync_row("list_images", Keys{"cursor", "limit"},
                            [](const CommandContext& c, std::optional<ImageCursor> cursor, int64_t limit) {
                                return library::list_images(c.app, cursor, limit);
                            }));
    rows.push_back(sync_row("list_random_images", Keys{"limit"},
                            [](const CommandContext& c, int64_t limit) {
                                return library::list_random_images(c.app, limit);
                            }));
    rows.push_back(sync_row("get_thumbnail_progress", Keys{},
                            [](const CommandContext& c) { return library::get_thumbnail_progress(c.app); }));
    // Just the folder is listed for the NUL check: thumbnailEnabled is a boolean and holds no
    // text.
    rows.push_back(refusing_nul_paths(sync_row("save_thumbnail_settings", Keys{"thumbnailEnabled", "thumbnailDir"},
                                               [](const CommandContext& c, bool enabled, std::string dir) {
                                                   return library::save_thumbnail_settings(c.app, enabled, dir);
                                               }),
                                      {{"thumbnailDir"}}));
    // A blocking row, like the two after it: work over whole folders can take long and would
    // otherwise hold a runtime worker.
    rows.push_back(refusing_nul_paths(blocking_row("scan_library", "Failed to run scan: ", Keys{"paths"},
                                                   [](const CommandContext& c, std::vector<std::string> paths) {
                                                       return library::run_library_scan(c.app, paths);
                                                   }),
                                      {{"paths"}}));
    // Both arguments are listed for the NUL check. The destination brings its own error text,
    // while paths names none and leaves the wording to the wrapper.
    rows.push_back(refusing_nul_paths(
        blocking_row("deduplicate_resources", "Failed to run duplicate detection: ", Keys{"paths", "destinationPath"},
                     [](const CommandContext& c, std::vector<std::string> paths, std::string destination) {
                         return library::run_duplicate_detection(c.app, paths, destination);
                     }),
        {{"paths"}, {"destinationPath", "Invalid duplicate destination"}}));
    rows.push_back(refusing_nul_paths(
        blocking_row("repair_image_extensions", "Failed to run extension repair: ", Keys{"paths"},
                     [](const CommandContext& c, std::vector<std::string> paths) {
                         return library::run_extension_repair(c.app, paths);
                     }),
        {{"paths"}}));

    // ---- windows and pickers -------------------------------------------------------------------------
    rows.push_back(window_row("open_app_window", "open window", Keys{"label"},
                              [](const CommandContext& c, const std::string& label) {
                                  // The label is the caller's choice here; the two rows below fix
                                  // it to a constant instead.
                                  return window::open_or_focus_window(c.app, label);
                              }));
    rows.push_back(window_row("open_zelvora_from_settings", "open zelvora from settings", Keys{},
                              [](const CommandContext& c) {
                                  return window::open_window_from_settings(c.app, std::string(window::kZelvoraLabel));
                              }));
    rows.push_back(window_row("open_carousel_from_settings", "open carousel from settings", Keys{},
                              [](const CommandContext& c) {
                                  return window::open_window_from_settings(c.app, std::string(window::kCarouselLabel));
                              }));
    rows.push_back(sync_row("set_current_window_fullscreen", Keys{"fullscreen"},
                            [](const CommandContext& c, bool fullscreen) -> Status {
                                // The context may carry no calling window, and the call below
                                // dereferences it, so this test has to come first.
                                if (!c.window) return fail("Failed to set fullscreen: no calling window");
                                // Registered at start-up (register_shared_state).
                                auto restore = c.app.state().get<window::FullscreenRestoreState>();
                                auto keep_awake = c.app.state().get<window::KeepAwake>();
                                // Both states are looked up and tested before the window is
                                // touched, so a missing one ends in an error with nothing changed.
                                if (!restore || !keep_awake)
                                    return fail("Failed to set fullscreen: the window state is not registered");
                                return window::set_current_window_fullscreen(c.app, *c.window, fullscreen,
                                                                             *restore, *keep_awake);
                            }));
    rows.push_back(blocking_row("pick_source_folders", "Failed to open folder picker: ", Keys{},
                                [](const CommandContext& c) -> Result<std::vector<std::string>> {
                                    auto entries = window::show_source_folder_picker(c.app, c.window);
                                    // A picker that gives back nothing is answered with an empty
                                    // list, which counts as success; the caller sees no error.
                                    if (!entries) return std::vector<std::string>{};
                                    return window::collect_picked_folders(*entries);
                                }));
    // What differs between the pickers that return one folder: the command name, the dialog to
    // show and the start of the error text. A new picker of this kind needs just one more entry
    // below, as long as its function has the signature of show.
    struct OneFolder {
        std::string_view name;
        std::optional<std::string> (*show)(shell::App&, shell::WindowPtr);
        const char* resolve_error;
    };
    // Must stay static: the handlers made in the loop below keep references to these elements and
    // are called long after build_table has returned. In an ordinary local array those references
    // would dangle.
    static const OneFolder one_folder_pickers[] = {
        {"pick_duplicate_folder", window::show_duplicate_folder_picker, "Failed to resolve duplicate folder: "},
        {"pick_thumbnail_folder", window::show_thumbnail_folder_picker, "Failed to resolve thumbnail folder: "},
        {"pick_generated_content_folder", window::show_generated_content_folder_picker,
         "Failed to resolve generated content folder: "},
    };
    // Iterating by reference matters as well: with a copy per round, the capture below would refer
    // to a loop variable that is gone after that round.
    for (const OneFolder& picker : one_folder_pickers) {
        rows.push_back(blocking_row(picker.name, "Failed to open folder picker: ", Keys{},
                                    [&picker](const CommandContext& c) -> Result<std::optional<std::string>> {
                                        // The reply has three outcomes: an error, an empty
                                        // optional or a folder. For pick_duplicate_folder, show is
                                        // show_duplicate_folder_picker, and its result goes on
                                        // together with "Failed to resolve duplicate folder: ".
                                        return window::one_folder_reply(picker.show(c.app, c.window),
                                                                        picker.resolve_error);
                                    }));
    }
    rows.push_back(blocking_row("pick_xai_reference_images", "Failed to open image picker: ", Keys{},
                                [](const CommandContext& c) -> Result<std::vector<ReferenceImage>> {
                                    auto entries = window::show_reference_image_picker(c.app, c.window);
                                    // As with the source folders, no selection gives an empty list
                                    // and not an error.
                                    if (!entries) return std::vector<ReferenceImage>{};
                                    return window::collect_reference_images(*entries);
                                }));

    // ---- image editing ----------------------------------------------------------------------------------
    rows.push_back(sync_row("get_xai_key_status", Keys{},
                            [](const CommandContext& c) { return editor::get_xai_key_status(c.app); }));
    // The key is plain text and not a path, so generatedContentDir alone is listed for the NUL
    // check.
    rows.push_back(refusing_nul_paths(sync_row("save_xai_settings", Keys{"xaiKey", "generatedContentDir"},
                                               [](const CommandContext& c, std::string key, std::string dir) {
                                                   return editor::save_xai_settings(c.app, key, dir);
                                               }),
                                      {{"generatedContentDir"}}));
    rows.push_back(refusing_nul_paths(sync_row("read_image_data_uri", Keys{"path"},
                                               [](const CommandContext&, std::string path) {
                                                   // The context parameter is unnamed because this read
                                                   // needs nothing from the application, just the path.
                                                   return editor::read_image_data_uri(path);
                                               }),
                                      {{"path", "Invalid image path"}}));
    // dataUri carries the image itself, so sourcePath is the one argument listed as a path.
    rows.push_back(refusing_nul_paths(sync_row("save_generated_image", Keys{"dataUri", "sourcePath"},
                                               [](const CommandContext& c, std::string uri, std::string source) {
                                                   return editor::save_generated_image(c.app, uri, source);
                                               }),
                                      {{"sourcePath"}}));
    rows.push_back(sync_row("archive_xai_edit", Keys{"entry"},
                            [](const CommandContext& c, XaiEditArchiveEntry entry) {
                                // The handler owns its entry, so it can be moved on; this avoids
                                // copying the service's whole JSON response held inside.
                                return editor::archive_xai_edit(c.app, std::move(entry));
                            }));
    rows.push_back(sync_row("load_editor_session", Keys{},
                            [](const CommandContext& c) { return editor::load_editor_session(c.app); }));
    rows.push_back(sync_row("save_editor_session", Keys{"sessionId", "messages"},
                            [](const CommandContext& c, std::string id, std::vector<EditorSessionMessage> messages) {
                                // The messages are moved for the same reason: a long conversation
                                // would be costly to copy.
                                return editor::save_editor_session(c.app, id, std::move(messages));
                            }));
    // An edit waits minutes on the network: it runs as a blocking job, so that it holds no
    // worker of the runtime while the service works.
    rows.push_back(refusing_nul_paths(
        blocking_row(
            "edit_image_with_xai", "Failed to run image edit: ",
            Keys{"sourcePaths", "sourceDataUris", "prompt", "aspectRatio", "resolution", "imageCount"},
            [](const CommandContext& c, std::vector<std::string> paths, std::vector<std::string> uris,
               std::string prompt, std::optional<std::string> ratio, std::optional<std::string> resolution,
               std::optional<uint8_t> count) {
                // An absent ratio, resolution or count arrives as nullopt and is passed on as
                // such, so no defaults are chosen here. The endpoint is asked for on each call,
                // not when the table is built.
                return editor::request_xai_image_edit(c.app, paths, uris, prompt, ratio, resolution, count,
                                                      editor::xai_endpoint());
            }),
        {{"sourcePaths"}}));

    // ---- updates ------------------------------------------------------------------------------------------
    // The network exchanges run inside the command task.
    rows.push_back(task_row("check_app_update", Keys{}, [](const CommandContext& c) -> Result<UpdateInfo> {
        // Looked up at call time, because the table may be built before the state is registered.
        auto state = c.app.state().get<UpdaterInitState>();
        // Without a registered state the check still runs, with a default-constructed one, unlike
        // the fullscreen command, which refuses. The conditional yields a copy, so the callee
        // works on its own value.
        return check_app_update(c.app, state ? *state : UpdaterInitState{});
    }));
    rows.push_back(task_row("install_app_update", Keys{}, [](const CommandContext& c) -> Status {
        auto state = c.app.state().get<UpdaterInitState>();
        // Same fallback as in the check, so both commands start from the same state when none is
        // registered.
        return install_app_update(c.app, state ? *state : UpdaterInitState{});
    }));

    return rows;
}

}  // namespace

// The function-local static is initialised on the first call, and the language makes concurrent
// first callers wait for it. The vector is const from then on, so it never reallocates and the
// returned span can be kept.
std::span<const CommandRow> command_table() {
    static const std::vector<CommandRow> table = build_table();
    return table;
}

// Looks a name up by a linear, case-sensitive comparison: "scan_library" finds its row,
// "Scan_Library" finds none. The result points into the static table, so the caller must not free
// it and may hold on to it.
const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& row : command_table()) {
        if (row.name == name) return &row;
    }
    // An unknown or empty name ends here, so callers have to test for null before using the row.
    return nullptr;
}

}  // namespace zelvora::app
