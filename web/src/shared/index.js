// Page functions shared by every view. Import from here, or from the modules directly:
//
//   shared/bridge.js       invokeCommand(name, args), toAssetUrl(path)
//   shared/theme.js        readStoredTheme(), storeTheme(theme), paintBackground(color),
//                          themeColor(theme), THEME_STORAGE_KEY, THEME_COLORS
//   shared/preferences.js  useGridPreferences() -> { storedTheme, preferences } (theme hand-over:
//                          paints the stored theme, loads get_zelvora_preferences, stores and
//                          paints its theme; preferences stay null until they answer)
//   shared/errors.js       errorText, isCancellation, friendlyError(error, fallback), logError(error, context)
//   shared/grid.js         gridMetrics(preferences) -> { gap, minColumnWidth }, columnCount,
//                          columnWidth, tileHeight(record, width), GAP_PX, DEFAULT_MIN_COLUMN_WIDTH
//   shared/hooks.js        useScrollViewport() -> { viewport, isResizing },
//                          useWindowSize() -> { size, isResizing }, RESIZE_SETTLE_MS
//   shared/format.js       fileNameOf(path), formatCount(value), joinClasses(...parts)
//   shared/icons.jsx       IconSet (Folder, PaintBrush, ArrowUp, Plus, XMark, ArrowPath,
//                          ClipboardDocument, Download, ArrowTopRight, CheckBadge, PuzzlePiece,
//                          VideoCamera)
//   shared/media.jsx       TileMedia({ record }), MediaPlaceholder({ path }), PreviewImage({ src, path })
//
// Global style rules live in styles/global.css and the shared media rules (tile media,
// placeholder, badge, preview overlay) in styles/media.css; main.jsx imports both.

export { invokeCommand, toAssetUrl } from './bridge.js';
export { readStoredTheme, storeTheme, paintBackground, themeColor, THEME_STORAGE_KEY, THEME_COLORS } from './theme.js';
export { useGridPreferences } from './preferences.js';
export { errorText, isCancellation, friendlyError, logError } from './errors.js';
export { gridMetrics, columnCount, columnWidth, tileHeight, GAP_PX, DEFAULT_MIN_COLUMN_WIDTH } from './grid.js';
export { useScrollViewport, useWindowSize, RESIZE_SETTLE_MS } from './hooks.js';
export { fileNameOf, formatCount, joinClasses } from './format.js';
export { IconSet } from './icons.jsx';
export { TileMedia, MediaPlaceholder, PreviewImage } from './media.jsx';
