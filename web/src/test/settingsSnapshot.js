// A settings snapshot as a fresh installation answers it, for the tests that stand in for the
// shell; `overrides` replaces single fields.
export function settingsSnapshot(overrides = {}) {
  return {
    platform: 'windows',
    paths: [],
    imageCount: 0,
    dbPath: '/home/user/.local/share/com.nolt.zelvora2/zelvora.sqlite3',
    generatedContentDir: '/home/user/.local/share/com.nolt.zelvora2/generated-content',
    appVersion: '0.2.2',
    thumbnailEnabled: true,
    thumbnailDir: '/home/user/.local/share/com.nolt.zelvora2/thumbnails',
    xaiKey: '',
    zelvoraMode: 'none',
    zelvoraHasGap: false,
    zelvoraTheme: 'white',
    minColumnWidth: 280,
    windowsCloseBehavior: 'ask',
    windowsStartupEnabled: false,
    windowsStartupDesktopBackground: false,
    ...overrides,
  };
}
