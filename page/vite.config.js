import { defineConfig } from 'vite';

// The native build compiles page/dist into the program, so the output must be
// reproducible and self-contained: hashed names, nothing fetched at run time,
// relative URLs so the document works from whatever origin serves it.
export default defineConfig({
  base: './',
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    sourcemap: false,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
});
