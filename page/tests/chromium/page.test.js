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
  const FAILURE = '(fail)';
  const calls = [];
  window.__fakeShell = { calls, answers };
  window.webkit = {
    messageHandlers: {
      mirvo: {
        postMessage(json) {
          const { name, args } = JSON.parse(json);
          calls.push({ name, args });
          // Answers come in the shell's envelope.
          if (!(name in answers)) return Promise.resolve({ ok: false, error: `unknown command ${name}` });
          if (answers[name] === PENDING) return new Promise(() => {});
          if (answers[name]?.[FAILURE] !== undefined) return Promise.resolve({ ok: false, error: answers[name][FAILURE] });
          return Promise.resolve({ ok: true, value: answers[name] });
        },
      },
    },
  };
}

// An answer that never comes, and one that fails with the given text.
const PENDING = '(pending)';
const fail = (text) => ({ '(fail)': text });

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
  'plugin:updater|check': null,
  show_main_window: null,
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
      'plugin:updater|check',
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

  describe('update dialog', () => {
    const OFFER = {
      version: '0.2.0',
      currentVersion: '0.1.17',
      date: '2026-12-01T10:00:00Z',
      notes: 'Rettelser',
      rawJson: { version: '0.2.0' },
    };
    const calls = (page) => page.evaluate(() => window.__fakeShell.calls);
    const styles = (page, selector, properties) =>
      page.$eval(selector, (e, list) => list.map((p) => getComputedStyle(e).getPropertyValue(p)), properties);
    const LAYER = 'main.onboarding > div:first-child';
    const BOX = `${LAYER} > div`;

    async function openOffered(answers = {}) {
      const page = await openPage({ 'plugin:updater|check': OFFER, ...answers });
      await page.getByText('OPDATERING').waitFor();
      // The window is shown 800 ms after the offer, then logged.
      await page.waitForFunction(() =>
        window.__fakeShell.calls.some((c) => c.args?.message === 'Updater window shown'),
      );
      return page;
    }

    it('lies over the whole window, the welcome included', async () => {
      const page = await openOffered();
      const shell = (await calls(page)).filter((c) => /updater|main_window|diagnostic/.test(c.name));
      expect(shell.map((c) => [c.name, c.args])).toEqual([
        ['plugin:updater|check', {}],
        ['write_diagnostic_log', { message: 'Updater found version: 0.2.0' }],
        ['show_main_window', {}],
        ['write_diagnostic_log', { message: 'Updater window shown' }],
      ]);
      const shot = await shoot(page, 'update-dialog');

      expect(
        await styles(page, LAYER, [
          'position', 'top', 'right', 'bottom', 'left', 'z-index', 'background-color',
          'display', 'align-items', 'justify-content', 'padding',
        ]),
      ).toEqual(['fixed', '0px', '0px', '0px', '0px', '99999', 'rgba(0, 0, 0, 0.38)', 'flex', 'center', 'center', '24px']);
      const viewport = await page.evaluate(() => [document.documentElement.clientWidth, window.innerHeight]);
      const layer = await rect(page, LAYER);
      expect([layer.left, layer.top, layer.width, layer.height]).toEqual([0, 0, ...viewport]);

      expect(
        await styles(page, BOX, ['max-width', 'background-color', 'border-radius', 'padding', 'box-shadow', 'text-align']),
      ).toEqual(['430px', 'rgb(255, 255, 255)', '22px', '34px', 'rgba(0, 0, 0, 0.22) 0px 24px 70px 0px', 'center']);
      // 430 px wide, centred both ways.
      const box = await rect(page, BOX);
      expect(box.width).toBe(430);
      expect(Math.abs(box.left - (layer.width - box.right))).toBeLessThanOrEqual(1);
      expect(Math.abs(box.top - (layer.height - box.bottom))).toBeLessThanOrEqual(1);

      const logo = await rect(page, `${BOX} > img`);
      expect([logo.width, logo.height]).toEqual([70, 70]);
      expect(await styles(page, `${BOX} > h2`, ['font-size', 'line-height'])).toEqual(['27px', '32.4px']);
      expect(await styles(page, `${BOX} > p:first-of-type`, ['font-size', 'font-weight', 'text-transform', 'opacity'])).toEqual([
        '12px', '700', 'uppercase', '0.55',
      ]);
      const install = await rect(page, `${BOX} > .primary-button`);
      expect(install.width).toBe(430 - 2 * 34);
      expect(await styles(page, `${BOX} > button:last-child`, ['border-top-style', 'background-color', 'cursor', 'opacity'])).toEqual([
        'none', 'rgba(0, 0, 0, 0)', 'pointer', '0.6',
      ]);

      // The page under the layer is dimmed, and clicks land on the layer.
      const [r, g, b] = shot.at(4, 4);
      expect(r).toBeLessThan(170);
      expect(Math.abs(r - g) + Math.abs(g - b)).toBeLessThanOrEqual(4);
      const card = await rect(page, '.onboarding-card');
      const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y) === document.querySelector('main').firstElementChild, [
        card.left + 10,
        card.top + 10,
      ]);
      expect(hit).toBe(true);
      expect(pageErrors).toEqual([]);
      await page.close();
    });

    it('draws the installing look, then the error, and goes with "Ikke nu"', async () => {
      const page = await openOffered({ 'plugin:updater|download_and_install': PENDING });
      await press(page, 'Opdater Mirvo');
      await page.getByText('Opdaterer Mirvo...').waitFor();
      await shoot(page, 'update-dialog-installing');
      expect(await styles(page, `${BOX} > .primary-button`, ['opacity', 'cursor'])).toEqual(['0.7', 'default']);
      expect(await page.$eval(`${BOX} > .primary-button`, (e) => e.disabled)).toBe(true);
      await page.close();

      const failing = await openOffered({ 'plugin:updater|download_and_install': fail('Download request failed with status: 404 Not Found') });
      await press(failing, 'Opdater Mirvo');
      await failing.getByText('Opdateringen kunne ikke installeres. Prøv igen senere.').waitFor();
      await shoot(failing, 'update-dialog-error');
      expect(await styles(failing, `${BOX} > p:nth-of-type(3)`, ['color', 'font-size'])).toEqual(['rgb(180, 35, 24)', '14px']);
      const log = (await calls(failing)).filter((c) => c.name === 'write_diagnostic_log').map((c) => c.args.message);
      expect(log.at(-1)).toBe('Updater install error: Download request failed with status: 404 Not Found');

      await press(failing, 'Ikke nu');
      await failing.getByText('OPDATERING').waitFor({ state: 'detached' });
      expect((await calls(failing)).at(-1).name).toBe('hide_main_window');
      expect(await failing.$$eval('main.onboarding > *', (e) => e.map((x) => x.className))).toEqual(['onboarding-card']);
      expect(pageErrors).toEqual([]);
      await failing.close();
    });
  });
});
