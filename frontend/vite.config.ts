import { defineConfig } from 'vitest/config';

// The desktop shell embeds the build under these exact names and the files
// refer to one another by them, so no content hash may creep in.
const ENTRY_FILE = 'assets/index-BuSdL0AN.js';
const STYLE_FILE = 'assets/index-yXecEFn4.css';
const CHUNK_FILES: Record<string, string> = {
  api: 'assets/api-m8cL3LcM.js',
  Settings: 'assets/Settings-Bw-99a8j.js',
  Vault: 'assets/Vault-D5Podo7F.js',
  Dispatch: 'assets/Dispatch--_CqAb9N.js',
};

export default defineConfig({
  base: '/',
  publicDir: false,
  esbuild: { jsx: 'automatic', charset: 'ascii' },
  server: { port: 3131, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    sourcemap: false,
    // The entry imports the api chunk itself; a preload link for it (or for a
    // lazy page's imports) is never "used" by WebKit and only warns at start.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: ENTRY_FILE,
        chunkFileNames: (chunk) => {
          const file = CHUNK_FILES[chunk.name];
          if (!file) throw new Error(`Unexpected chunk "${chunk.name}": the embedded table has no slot for it.`);
          return file;
        },
        assetFileNames: (asset) => {
          if (asset.names.every((name) => name.endsWith('.css'))) return STYLE_FILE;
          throw new Error(`Unexpected asset ${asset.names.join(', ')}: the embedded table has no slot for it.`);
        },
        manualChunks: (id) => (id.replace(/\\/g, '/').endsWith('/src/api.ts') ? 'api' : undefined),
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    testTimeout: 30000,
    restoreMocks: true,
  },
});
