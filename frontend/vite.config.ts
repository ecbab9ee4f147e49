import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { noEvalPlugin } from './scripts/noEvalPlugin';

// The page is served by korvane itself (embedded asset pack), both to the
// desktop web views and, in browser mode, to an ordinary browser. The
// Content-Security-Policy it is served with forbids inline scripts and eval,
// so the build must emit external scripts only.
export default defineConfig({
  plugins: [svelte(), noEvalPlugin()],
  // The PDF worker is bundled as a script of our own origin; it takes the same rewriting.
  worker: { plugins: () => [noEvalPlugin()] },
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    // No modulepreload polyfill: it is only needed by browsers older than
    // the web views we run in.
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  // Component tests mount into jsdom and need Svelte's client runtime.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['src/**/*.test.ts', 'scripts/**/*.test.ts'],
    environment: 'node',
    pool: 'forks',
    poolOptions: { forks: { maxForks: 2, minForks: 1 } },
    testTimeout: 10_000,
  },
});
