import js from '@eslint/js';
import react from 'eslint-plugin-react';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';

// Preact with the automatic JSX runtime: the React plugin only lends its JSX
// rules (which names a tag uses, keys in lists); Preact's own attribute names
// such as `class` are not React's, so none of its DOM property rules apply.
export default [
  { ignores: ['dist/', 'node_modules/', 'test-results/', 'tests/chromium/screenshots/'] },
  js.configs.recommended,
  {
    files: ['**/*.{js,jsx,mjs}'],
    languageOptions: {
      ecmaVersion: 'latest',
      sourceType: 'module',
      parserOptions: { ecmaFeatures: { jsx: true } },
      globals: { ...globals.browser },
    },
    plugins: { react, 'react-hooks': reactHooks },
    settings: { react: { version: '18.0' } },
    rules: {
      'react/jsx-uses-vars': 'error',
      'react/jsx-key': 'error',
      'react/jsx-no-undef': 'error',
      'react/jsx-no-duplicate-props': 'error',
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      eqeqeq: ['error', 'always', { null: 'ignore' }],
      'no-var': 'error',
      'prefer-const': 'error',
    },
  },
  {
    // Build configuration, the Chromium tests and the tools run in Node.
    files: ['*.config.js', 'tests/chromium/**', 'tests/**/*.mjs'],
    languageOptions: { globals: { ...globals.node } },
  },
];
