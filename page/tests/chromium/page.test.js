// Renders the built page in Debian's Chromium with a fake shell behind the
// transport: screenshots of each view and checks of the key style rules.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';
import { decodePng } from './png.js';

const PAGE_DIR = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const RESULTS = join(PAGE_DIR, 'test-results');
const ORIGIN = 'http://mirvo.page';
const CHROMIUM = process.env.MIRVO_CHROMIUM ?? '/usr/bin/chromium';
const WIDTH = 660;
const HEIGHT = 900;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// Installed before the page script runs: a shell that answers from a table
// and records every call.
function fakeShell(answers) {
  const PENDING = '(pending)';
  const calls = [];
  window.__fakeShell = { calls, answers };
  window.webkit = {
    messageHandlers: {
      mirvo: {
        postMessage(json) {
          const { name, args } = JSON.parse(json);
          calls.push({ name, args });
          if (!(name in answers)) return Promise.reject(`unknown command ${name}`);
          if (answers[name] === PENDING) return new Promise(() => {});
          return Promise.resolve(answers[name]);
        },
      },
    },
  };
}

// An answer that never comes.
const PENDING = '(pending)';

const ANSWERS = {
  'plugin:event|listen': null,
  'plugin:global-shortcut|register': null,
  set_tray_status: null,
  write_diagnostic_log: null,
  check_accessibility_access: true,
  request_accessibility_access: false,
  complete_onboarding: null,
  hide_main_window: null,
  export_diagnostic_report: '/tmp/Mirvo-fejlrapport.txt',
  'plugin:app|version': '0.1.17',
  'plugin:autostart|is_enabled': false,
};

let outDir;
let userDataDir;
let context;
const foreignRequests = [];
const pageErrors = [];

beforeAll(async () => {
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM}`);
  outDir = await mkdtemp(join(tmpdir(), 'mirvo-page-dist-'));
  userDataDir = await mkdtemp(join(tmpdir(), 'mirvo-page-chromium-'));
  await mkdir(RESULTS, { recursive: true });
  await build({
    root: PAGE_DIR,
    configFile: join(PAGE_DIR, 'vite.config.js'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true },
  });

  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport: { width: WIDTH, height: HEIGHT },
    deviceScaleFactor: 1,
  });
  // Serve the build from a made-up origin; nothing else may be fetched.
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      foreignRequests.push(url.href);
      return route.abort();
    }
    const path = url.pathname === '/' ? '/index.html' : url.pathname;
    try {
      const body = await readFile(join(outDir, path));
      return route.fulfill({ status: 200, body, contentType: TYPES[extname(path)] ?? 'application/octet-stream' });
    } catch {
      return route.fulfill({ status: 404, body: 'not found' });
    }
  });
}, 120000);

afterAll(async () => {
  await context?.close();
  if (outDir) await rm(outDir, { recursive: true, force: true });
  if (userDataDir) await rm(userDataDir, { recursive: true, force: true });
});

async function openPage(answers = {}) {
  const page = await context.newPage();
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await page.addInitScript(fakeShell, { ...ANSWERS, ...answers });
  await page.goto(`${ORIGIN}/`);
  await page.getByText('Mirvo version 0.1.17').waitFor();
  return page;
}

// Clicks through the DOM. A pointer click would first scroll the target into
// view, and the card (overflow hidden, with the disc reaching past its edge)
// is itself a scroll container that such a scroll would move.
async function press(page, name) {
  const button = page.getByRole('button', { name });
  await button.waitFor();
  await button.dispatchEvent('click');
}

async function shoot(page, name) {
  await page.mouse.move(0, 0);
  await page.waitForTimeout(250);
  expect(await page.$eval('.onboarding-card', (e) => [e.scrollLeft, e.scrollTop])).toEqual([0, 0]);
  const buffer = await page.screenshot({ fullPage: true, animations: 'disabled' });
  await writeFile(join(RESULTS, `${name}.png`), buffer);
  return decodePng(buffer);
}

const rect = (page, selector) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
const style = (page, selector, property) =>
  page.$eval(selector, (e, p) => getComputedStyle(e).getPropertyValue(p), property);

const isRed = ([r, g, b]) => r > 200 && g < 90 && b < 90;

describe('page in Chromium', () => {
  it('loads everything from its own files and calls the shell at start-up', async () => {
    const page = await openPage();
    const names = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.name));
    expect(names).toEqual(expect.arrayContaining([
      'plugin:event|listen',
      'plugin:global-shortcut|register',
      'set_tray_status',
      'plugin:app|version',
      'plugin:autostart|is_enabled',
      'check_accessibility_access',
    ]));
    expect(await page.title()).toBe('Mirvo');
    expect(foreignRequests).toEqual([]);
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  it('draws the welcome steps', async () => {
    const page = await openPage();
    await shoot(page, 'welcome-1');

    // Card width: the window less the frame's 36 px on each side.
    const viewportWidth = await page.evaluate(() => document.documentElement.clientWidth);
    const card = await rect(page, '.onboarding-card');
    expect(card.width).toBe(viewportWidth - 72);
    expect(card.left).toBe(36);
    expect(await style(page, '.onboarding-logo', 'width')).toBe('110px');

    // Heading: the span is red, the rest has the text colour.
    expect(await style(page, 'h1', 'color')).toBe('rgb(47, 52, 56)');
    expect(await style(page, 'h1 span', 'color')).toBe('rgb(217, 56, 60)');
    expect(await style(page, 'h1', 'font-weight')).toBe('850');

    // Primary button at rest and hovered.
    const next = await rect(page, '.primary-button');
    expect(await style(page, '.primary-button', 'background-color')).toBe('rgb(217, 56, 60)');
    expect(await style(page, '.primary-button', 'z-index')).toBe('2');
    expect(await style(page, '.primary-button', 'transition-duration')).toBe('0.18s, 0.18s');
    await page.mouse.move(next.left + next.width / 2, next.top + next.height / 2);
    await page.waitForTimeout(400);
    expect(await style(page, '.primary-button', 'background-color')).toBe('rgb(185, 43, 47)');
    expect(await style(page, '.primary-button', 'transform')).toBe('matrix(1, 0, 0, 1, 0, -1)');
    await page.mouse.move(0, 0);

    await press(page, 'Fortsæt');
    await page.getByText('ÉN TING MERE').waitFor();
    await shoot(page, 'welcome-2-granted');
    await press(page, 'Kom i gang');
    await page.getByText('DU ER KLAR').waitFor();
    await shoot(page, 'welcome-3');

    // A short card stands centred in the window, without a scroll bar.
    const short = await rect(page, '.onboarding-card');
    expect(await page.evaluate(() => document.documentElement.clientWidth)).toBe(WIDTH);
    expect(short.width).toBe(WIDTH - 72);
    expect(Math.abs(short.top - (HEIGHT - short.bottom))).toBeLessThanOrEqual(1);
    await page.close();
  });

  it('draws step 2 and the settings without access', async () => {
    const page = await openPage({ check_accessibility_access: false });
    await press(page, 'Fortsæt');
    await page.getByRole('button', { name: 'Giv Mirvo adgang' }).waitFor();
    await shoot(page, 'welcome-2');
    await page.evaluate(() => window.__mirvo_dispatch('navigate', 'settings'));
    await page.getByText('Mirvo mangler adgang').waitFor();
    await shoot(page, 'settings-no-access');
    await page.close();
  });

  it('draws step 2 while the check runs', async () => {
    const page = await openPage({ check_accessibility_access: PENDING });
    await press(page, 'Fortsæt');
    await page.getByText('Kontrollerer tilladelse...').waitFor();
    await shoot(page, 'welcome-2-checking');
    expect(await page.$$eval('button', (b) => b.length)).toBe(0);
    await page.close();
  });

  it('clips the disc to the card and lets clicks through it', async () => {
    const page = await openPage();
    await press(page, 'Fortsæt');
    await press(page, 'Kom i gang');
    await page.getByText('DU ER KLAR').waitFor();
    const shot = await shoot(page, 'disc');
    const card = await rect(page, '.onboarding-card');
    const disc = await rect(page, '.red-accent');
    expect(disc.right - card.right).toBe(80 - 1); // the card's 1 px border
    expect(disc.bottom - card.bottom).toBe(90 - 1);
    expect(await style(page, '.red-accent', 'pointer-events')).toBe('none');

    // Inside the card's corner the disc shows; beside and below the card it does not.
    const x = Math.round(card.right - 20);
    const y = Math.round(card.bottom - 20);
    expect(isRed(shot.at(x, y))).toBe(true);
    expect(isRed(shot.at(Math.round(card.right + 10), Math.round(card.bottom - 40)))).toBe(false);
    expect(isRed(shot.at(Math.round(card.right - 40), Math.round(card.bottom + 10)))).toBe(false);
    // The very corner is cut by the card's rounding.
    expect(isRed(shot.at(Math.round(card.right - 3), Math.round(card.bottom - 3)))).toBe(false);

    // A click there reaches the card, not the disc.
    const hit = await page.evaluate(([px, py]) => document.elementFromPoint(px, py).className, [x, y]);
    expect(hit).toBe('onboarding-card');
    await page.close();
  });

  it('draws the settings view', async () => {
    const page = await openPage({ 'plugin:autostart|is_enabled': true });
    await page.evaluate(() => window.__mirvo_dispatch('navigate', 'settings'));
    await page.getByText('INDSTILLINGER').waitFor();
    await page.getByText('Mirvo har adgang').waitFor();
    await shoot(page, 'settings');
    const card = await rect(page, '.onboarding-card');
    expect(card.height).toBeGreaterThan(HEIGHT);
    expect(await style(page, '.language-option.selected', 'border-top-color')).toBe('rgb(217, 56, 60)');
    expect(await style(page, '.status-dot.active', 'background-color')).toBe('rgb(46, 155, 95)');
    expect(await style(page, '.settings-screen', 'z-index')).toBe('2');

    await press(page, /Eksporter fejlrapport/);
    await page.getByText('✓ Fejlrapport gemt i Downloads').waitFor();
    const calls = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.name));
    expect(calls).toContain('export_diagnostic_report');
    expect(pageErrors).toEqual([]);
    await page.close();
  });
});
