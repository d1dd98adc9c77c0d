import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The host embeds every file of dist/ under its path and the page refers to
// its script, stylesheet and images by these exact names, so they are fixed
// here rather than derived from the content at each build.
const SCRIPT_FILE = 'assets/index-Bly6Jb2n.js';
const STYLE_FILE = 'assets/index-CKoGCLIR.css';

// Two bundles: the shipped page (dist/) and the test host's (dist-test-host/,
// "vite build --mode test-host"), which alone carries the loopback transport
// of the test host. The bridge's fallback module is chosen here.
const fallback = (mode) =>
  fileURLToPath(
    new URL(mode === 'test-host' ? './test_support/fallback_test_host.js' : './src/bridge/fallback_none.js', import.meta.url),
  );

export default defineConfig(({ mode }) => ({
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  resolve: {
    alias: { 'dz-host-fallback': fallback(mode) },
  },
  build: {
    outDir: mode === 'test-host' ? 'dist-test-host' : 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    cssCodeSplit: false,
    // The preload helper would be the only code outside the page's own module.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        entryFileNames: SCRIPT_FILE,
        // One module: nothing may be split into a second script file.
        codeSplitting: false,
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? '';
          if (name.endsWith('.css')) return STYLE_FILE;
          throw new Error(`unexpected emitted asset ${name}: page images belong in public/assets`);
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}', 'test_support/**/*.test.{js,jsx}'],
    setupFiles: ['test_support/paint_timers.js'],
  },
}));
