// Every native command the page calls, one function each, named after the command and taking
// the command's argument keys. No page file names a command itself: a test compares these names
// with the core's command table, and finds any call by name outside this file.
import { invokeCommand } from './bridge.js';

// The commands over `invoke(name, args)`: the bridge's, or a test's recorder.
export function commandsOver(invoke) {
  return {
    // settings
    getSettings: () => invoke('get_settings'),
    getZelvoraPreferences: () => invoke('get_zelvora_preferences'),
    saveZelvoraPreferences: ({ mode, hasGap, theme, minColumnWidth }) =>
      invoke('save_zelvora_preferences', { mode, hasGap, theme, minColumnWidth }),
    saveXaiSettings: ({ xaiKey, generatedContentDir }) => invoke('save_xai_settings', { xaiKey, generatedContentDir }),
    saveWindowsCloseBehavior: ({ closeBehavior }) => invoke('save_windows_close_behavior', { closeBehavior }),
    saveWindowsStartupSettings: ({ startupEnabled, startupDesktopBackground }) =>
      invoke('save_windows_startup_settings', { startupEnabled, startupDesktopBackground }),
    saveSourcePaths: ({ paths }) => invoke('save_source_paths', { paths }),
    // pickers
    pickSourceFolders: () => invoke('pick_source_folders'),
    pickGeneratedContentFolder: () => invoke('pick_generated_content_folder'),
    pickDuplicateFolder: () => invoke('pick_duplicate_folder'),
    pickXaiReferenceImages: () => invoke('pick_xai_reference_images'),
    // maintenance jobs
    scanLibrary: ({ paths }) => invoke('scan_library', { paths }),
    repairImageExtensions: ({ paths }) => invoke('repair_image_extensions', { paths }),
    deduplicateResources: ({ paths, destinationPath }) => invoke('deduplicate_resources', { paths, destinationPath }),
    // updates
    checkAppUpdate: () => invoke('check_app_update'),
    installAppUpdate: () => invoke('install_app_update'),
    // windows
    openZelvoraFromSettings: () => invoke('open_zelvora_from_settings'),
    openCarouselFromSettings: () => invoke('open_carousel_from_settings'),
    setCurrentWindowFullscreen: ({ fullscreen }) => invoke('set_current_window_fullscreen', { fullscreen }),
    // listings
    listImages: ({ cursor, limit }) => invoke('list_images', { cursor, limit }),
    listRandomImages: ({ limit }) => invoke('list_random_images', { limit }),
    // editor
    readImageDataUri: ({ path }) => invoke('read_image_data_uri', { path }),
    getXaiKeyStatus: () => invoke('get_xai_key_status'),
    editImageWithXai: (request) => invoke('edit_image_with_xai', request),
    loadEditorSession: () => invoke('load_editor_session'),
    saveEditorSession: ({ sessionId, messages }) => invoke('save_editor_session', { sessionId, messages }),
  };
}

// The commands over the shell's bridge.
export const commands = commandsOver(invokeCommand);
