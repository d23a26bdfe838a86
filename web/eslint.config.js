import reactHooks from 'eslint-plugin-react-hooks';

// The page's lint: the rules of hooks and the dependency lists of effects, memos and callbacks,
// over the page code, its tests and the browser harnesses. scripts/test.sh runs it with no
// warning allowed.
export default [
  { ignores: ['dist/**', 'node_modules/**'] },
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'warn',
    },
  },
];
