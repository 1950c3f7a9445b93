// The built front end served from dist/ and opened in headless chromium, for the benchmarks that measure the page.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { chromium, type Page } from 'playwright-core';
import { chromiumPath, freePort } from '../e2e/browser/harness';

export interface BuiltPage {
  page: Page;
  close(): Promise<void>;
}

/** Serves the build under `root` on a free port and opens it in a 1440 × 900 page once the server answers. */
export async function openBuiltPage(root: string): Promise<BuiltPage> {
  if (!existsSync(resolve(root, 'dist/zelkor-agent-studio/browser/index.html')))
    throw new Error('No front-end build: run `npx ng build` first.');
  const port = await freePort();
  const server = spawn(process.execPath, [resolve(root, 'scripts/serve-browser.mjs'), String(port)], { stdio: 'ignore' });
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: ['--disable-gpu'] });
  const close = async () => {
    await browser.close();
    server.kill();
  };
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    for (let i = 0; i < 50; i += 1) {
      try {
        await page.goto(`http://127.0.0.1:${port}/`);
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    return { page, close };
  } catch (error) {
    await close();
    throw error;
  }
}
