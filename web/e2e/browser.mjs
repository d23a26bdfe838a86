// Shared pieces of the page's end-to-end harnesses: the built page on the 127.0.0.1 static server,
// headless Chromium through playwright-core with a fresh profile, tabs opened with the page tests'
// stand-in for the shell's bridge injected before any page script runs, screenshots, and polling.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { answer, installBridge } from '../src/test/standInBridge.js';
import { startServer } from './server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const webDir = resolve(here, '..');
export const distDir = process.env.ZELVORA_PAGE_DIST ?? join(webDir, 'dist');
const chromiumPath = process.env.ZELVORA_CHROMIUM ?? '/usr/bin/chromium';

const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The shapes the stand-in libraries use.
export const SIZES = [
  [640, 480], [480, 640], [1920, 1080], [1080, 1920], [800, 800], [1200, 600], [600, 1200], [1600, 1000],
];

// The folder screenshots go to: ZELVORA_ARTIFACTS, else artifacts/<name> at the top of the tree.
export function artifactsFolder(name) {
  return process.env.ZELVORA_ARTIFACTS ?? resolve(webDir, '..', 'artifacts', name);
}

// A function giving the path of a screenshot in `dir`, which it makes when missing.
export function screenshotPaths(dir) {
  return (name) => {
    mkdirSync(dir, { recursive: true });
    return join(dir, name);
  };
}

// Browser, server (startServer's options besides distDir) and a fresh profile in a temporary
// folder named with `prefix`. `prepare(work)` runs first with that folder and gives more server
// options.
export async function startBrowser({ prefix, viewport, server: serverOptions = {}, prepare }) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const more = prepare ? await prepare(work) : {};
  const server = await startServer({ distDir, ...serverOptions, ...more });
  const context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: chromiumPath,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport,
  });
  return {
    origin: server.origin,
    server,
    context,
    async close() {
      await context.close();
      await server.close();
      rmSync(work, { recursive: true, force: true });
    },
  };
}

// Runs in the page before its scripts, from its source text: makes `storage` the whole of
// localStorage, records policy violations and installs the stand-in bridge with `answers`.
// `fixture(config)`, when given, runs first and may give more answers (functions that work an
// answer out in the page), a `note` for the call records and fields for window.__standIn.
function setUpPage(install, fixture, { answers, storage, config }) {
  window.localStorage.clear();
  for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
  const violations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    violations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const extra = fixture ? fixture(config) : {};
  const bridge = install(
    { ...extra.answers, ...answers },
    { assetBase: `${window.location.origin}/asset`, note: extra.note },
  );
  window.__standIn = { ...bridge, violations, ...extra.expose };
}

// Opens `index.html` + query in a new tab with the stand-in bridge. `answers`: how commands
// answer (answer(), failure() and held() of the stand-in; set_current_window_fullscreen answers
// null unless told otherwise); `storage`: localStorage at the start of the load; `fixture` and
// `config`: see setUpPage. Gives the page, the page errors seen so far, and the test's side of the
// stand-in: the calls (of one command, or all), release, emit and the policy violations.
export async function openTab(
  session,
  { query, viewport, blockScripts = false, storage = {}, answers = {}, fixture = null, config = {} },
) {
  const page = await session.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  if (blockScripts) await page.route('**/assets/*.js', (route) => route.abort());
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  const setup = { answers: { set_current_window_fullscreen: answer(null), ...answers }, storage, config };
  await page.addInitScript({ content: `(${setUpPage})(${installBridge}, ${fixture}, ${JSON.stringify(setup)});` });
  await page.goto(`${session.origin}/index.html${query}`);
  return {
    page,
    errors,
    calls: (name) => page.evaluate((n) => window.__standIn.calls.filter((c) => !n || c.name === n), name ?? null),
    release: (name, outcome, n) =>
      page.evaluate(([a, b, c]) => window.__standIn.release(a, b, c), [name, outcome, n ?? null]),
    emit: (name) => page.evaluate((n) => window.__standIn.emit(n), name),
    violations: () => page.evaluate(() => window.__standIn.violations),
  };
}

// Polls fn in Node until it returns a truthy value.
export async function until(fn, { timeout = 10000, interval = 25, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}
