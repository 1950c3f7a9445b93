import { defineConfig } from 'vitest/config';

// End-to-end suites: the page in headless Chromium, and the real desktop app through WebKitWebDriver.
export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    pool: 'forks',
  },
});
