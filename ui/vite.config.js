import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// The host embeds every file of dist/ under its path and the page refers to
// its script, stylesheet and images by these exact names, so they are fixed
// here rather than derived from the content at each build.
const SCRIPT_FILE = 'assets/index-Bly6Jb2n.js';
const STYLE_FILE = 'assets/index-CKoGCLIR.css';
// The test host's bundle alone has a worker: the one that makes its calls.
const TEST_HOST_WORKER_FILE = 'assets/test-host-requests.js';

// Two bundles: the shipped page (dist/) and the test host's (dist-test-host/,
// "vite build --mode test-host"), which alone carries the loopback transport
// of the test host. The bridge's fallback module is chosen here.
const fallback = (mode) =>
  fileURLToPath(
    new URL(mode === 'test-host' ? './test_support/fallback_test_host.js' : './src/bridge/fallback_none.js', import.meta.url),
  );

// The page's default download site (its update sources) is the build's
// global download origin, which the back end compiles in too; the build
// (cmake/page.cmake) gives it as DZ_DOWNLOAD_ORIGIN. A bundle is never made
// without it; the unit tests run with a stand-in of their own.
function download_origin(command) {
  const origin = process.env.DZ_DOWNLOAD_ORIGIN;
  if (origin) return origin;
  if (command === 'build') {
    throw new Error('DZ_DOWNLOAD_ORIGIN is not set: the page is built with the build\'s global download origin (cmake/page.cmake)');
  }
  return 'https://downloads.unit-test.invalid';
}

export default defineConfig(({ command, mode }) => ({
  define: { __DZ_DOWNLOAD_ORIGIN__: JSON.stringify(download_origin(command)) },
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  resolve: {
    alias: { 'dz-host-fallback': fallback(mode) },
  },
  worker: {
    format: 'es',
    rolldownOptions: { output: { entryFileNames: TEST_HOST_WORKER_FILE } },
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
