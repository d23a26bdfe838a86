import { defineConfig } from 'vite';

// One script, one style sheet: no code splitting, no preload helper, assets never inlined.
export default defineConfig({
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: false,
    rollupOptions: {
      // lucide-react marks its modules "use client", which means nothing in this page.
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    reporters: ['default', './no-tests-reporter.js'],
  },
});
