import { defineConfig } from 'vitest/config';

// Runs pure front-end modules without the Angular build (quick, isolated runs while developing:
// `npx vitest run --config vitest.pure.config.ts ui/app/models`). CI runs everything through `ng test`.
export default defineConfig({
  test: {
    include: ['ui/**/*.test.ts'],
    // Services need the Angular test environment: they run through `ng test` only.
    exclude: ['ui/**/*.service.test.ts', '**/node_modules/**'],
    environment: 'jsdom',
    globals: true,
  },
});
