// Renders the built page in Debian's Chromium with a fake shell behind the
// transport: each view and state is compared with its reference screenshot
// (see screenshots.js), and what pictures cannot show is checked directly:
// clipping, where clicks land, the keyboard, the fonts.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync } from 'node:fs';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { chromium } from 'playwright-core';
import {
  CHROMIUM_ARGS,
  FONT_FAMILIES,
  browserVersion,
  compareWithReference,
  fontEnvironment,
  pixels,
} from './screenshots.js';

const PAGE_DIR = resolve(fileURLToPath(new URL('../..', import.meta.url)));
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
          const failure = answers[name]?.[FAILURE];
          if (failure !== undefined) return Promise.resolve({ ok: false, error: failure });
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
let fontDir;
let browser;
let context;
const foreignRequests = [];
const pageErrors = [];

beforeAll(async () => {
  if (!existsSync(CHROMIUM)) throw new Error(`no browser at ${CHROMIUM}`);
  browser = browserVersion(CHROMIUM);
  outDir = await mkdtemp(join(tmpdir(), 'mirvo-page-dist-'));
  userDataDir = await mkdtemp(join(tmpdir(), 'mirvo-page-chromium-'));
  fontDir = await mkdtemp(join(tmpdir(), 'mirvo-page-fonts-'));
  await build({
    root: PAGE_DIR,
    configFile: join(PAGE_DIR, 'vite.config.js'),
    logLevel: 'error',
    build: { outDir, emptyOutDir: true },
  });

  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    env: fontEnvironment(fontDir),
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
  for (const dir of [outDir, userDataDir, fontDir]) if (dir) await rm(dir, { recursive: true, force: true });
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

const rect = (page, selector) =>
  page.$eval(selector, (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  });
const style = (page, selector, property) =>
  page.$eval(selector, (e, p) => getComputedStyle(e).getPropertyValue(p), property);

// The whole page as drawn, compared with its reference. With `hover`, the pointer
// rests on that element (given as a selector); else it is out of the way.
async function matches(page, name, { hover } = {}) {
  if (hover) {
    // The window scrolls to bring it into view (never the card, which clips).
    await page.$eval(hover, (e) => {
      const r = e.getBoundingClientRect();
      if (r.bottom > window.innerHeight) window.scrollBy(0, r.top - window.innerHeight / 2);
    });
    const r = await rect(page, hover);
    await page.mouse.move(r.left + r.width / 2, r.top + r.height / 2);
  } else {
    await page.mouse.move(0, 0);
  }
  await page.waitForTimeout(250);
  expect(await page.$eval('.onboarding-card', (e) => [e.scrollLeft, e.scrollTop])).toEqual([0, 0]);
  const buffer = await page.screenshot({ fullPage: true, animations: 'disabled' });
  expect(compareWithReference(name, buffer, browser)).toBeNull();
  return pixels(buffer);
}

const isRed = ([r, g, b]) => r > 200 && g < 90 && b < 90;

describe('page in Chromium', () => {
  it('loads everything from its own files, speaks Danish and calls the shell at start-up', async () => {
    const page = await openPage();
    const names = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.name));
    expect(names).toEqual(
      expect.arrayContaining([
        'plugin:event|listen',
        'plugin:updater|check',
        'plugin:global-shortcut|register',
        'set_tray_status',
        'plugin:app|version',
        'plugin:autostart|is_enabled',
        'check_accessibility_access',
      ]),
    );
    expect(await page.title()).toBe('Mirvo');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('da');
    expect(foreignRequests).toEqual([]);
    expect(pageErrors).toEqual([]);
    await page.close();
  });

  // The references are drawn with the page's typeface alone (DejaVu Sans being the
  // only fallback there is); a render with any other font would differ elsewhere.
  it('draws every text with Inter', async () => {
    const page = await openPage({ 'plugin:autostart|is_enabled': true });
    await page.evaluate(() => window.__mirvo_dispatch('navigate', 'settings'));
    await page.getByText('Mirvo har adgang').waitFor();
    const cdp = await context.newCDPSession(page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'body *' });
    const used = new Map();
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      for (const f of fonts) used.set(f.familyName, (used.get(f.familyName) ?? 0) + f.glyphCount);
    }
    const ours = (family) => FONT_FAMILIES.some((f) => family === f || family.startsWith(`${f} `));
    expect([...used.keys()].filter((family) => !ours(family))).toEqual([]);
    const interGlyphs = used.get('Inter') ?? 0;
    expect(interGlyphs, 'glyphs drawn with Inter (Debian fonts-inter, see scripts/setup)').toBeGreaterThan(500);
    await page.close();
  });

  it('draws the welcome steps with access', async () => {
    const page = await openPage();
    await matches(page, 'welcome-1');
    await press(page, 'Fortsæt');
    await page.getByText('ÉN TING MERE').waitFor();
    await matches(page, 'welcome-2-granted');
    await press(page, 'Kom i gang');
    await page.getByText('DU ER KLAR').waitFor();
    await matches(page, 'welcome-3');
    await page.close();
  });

  it('draws step 2 without access, the pointer on its button', async () => {
    const page = await openPage({ check_accessibility_access: false });
    await press(page, 'Fortsæt');
    await page.getByRole('button', { name: 'Giv Mirvo adgang' }).waitFor();
    await matches(page, 'welcome-2-no-access', { hover: '.primary-button' });
    await page.close();
  });

  it('draws step 2 while the check runs, its text in the text column', async () => {
    const page = await openPage({ check_accessibility_access: PENDING });
    await press(page, 'Fortsæt');
    await page.getByText('Kontrollerer tilladelse...').waitFor();
    await matches(page, 'welcome-2-checking');
    expect(await page.$$eval('button', (b) => b.length)).toBe(0);
    // The same column as the title of a box with its icon: 20 px padding, the
    // 42 px icon column, the 14 px gap.
    const box = await rect(page, '.permission-box');
    const text = await rect(page, '.permission-box > strong');
    expect(text.left - box.left).toBe(1 + 20 + 42 + 14);
    expect(text.right - box.left).toBe(box.width - 1 - 20);
    await page.close();
  });

  it('clips the disc to the card and lets clicks through it', async () => {
    const page = await openPage();
    await press(page, 'Fortsæt');
    await press(page, 'Kom i gang');
    await page.getByText('DU ER KLAR').waitFor();
    const shot = await matches(page, 'welcome-3');
    const card = await rect(page, '.onboarding-card');
    const disc = await rect(page, '.red-accent');
    expect(disc.right - card.right).toBe(80 - 1); // the card's 1 px border
    expect(disc.bottom - card.bottom).toBe(90 - 1);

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

  describe('settings', () => {
    async function openSettings(answers, visibleText) {
      const page = await openPage(answers);
      await page.evaluate(() => window.__mirvo_dispatch('navigate', 'settings'));
      await page.getByText('INDSTILLINGER').waitFor();
      await page.getByText(visibleText).waitFor();
      return page;
    }
    const SWITCH = '.settings-section:nth-of-type(3) .language-option';

    it('draws the settings while both readings run; the switch is disabled and takes no hover', async () => {
      const page = await openSettings(
        { check_accessibility_access: PENDING, 'plugin:autostart|is_enabled': PENDING },
        'Kontrollerer adgang...',
      );
      expect(await page.$eval(SWITCH, (e) => [e.disabled, e.getAttribute('role')])).toEqual([true, 'switch']);
      await matches(page, 'settings-checking', { hover: SWITCH });
      expect(await style(page, SWITCH, 'cursor')).toBe('not-allowed');
      await page.close();
    });

    it('draws the settings with access, start at login on, English chosen and a saved report', async () => {
      const page = await openSettings({ 'plugin:autostart|is_enabled': true }, 'Mirvo har adgang');
      await press(page, /English/);
      await press(page, /Eksporter fejlrapport/);
      await page.getByText('✓ Fejlrapport gemt i Downloads').waitFor();
      // Taller than the window: the page scrolls.
      expect((await rect(page, '.onboarding-card')).height).toBeGreaterThan(HEIGHT);
      await matches(page, 'settings-granted');
      const calls = await page.evaluate(() => window.__fakeShell.calls.map((c) => c.name));
      expect(calls).toContain('export_diagnostic_report');
      expect(pageErrors).toEqual([]);
      await page.close();
    });

    it('draws the settings without access and a failed report, the pointer on "English"', async () => {
      const page = await openSettings(
        { check_accessibility_access: false, export_diagnostic_report: fail('ingen Downloads') },
        'Mirvo mangler adgang',
      );
      await press(page, /Eksporter fejlrapport/);
      await page.getByText('Fejlrapporten kunne ikke eksporteres.').waitFor();
      await matches(page, 'settings-no-access', { hover: '.language-option:not(.selected)' });
      await page.close();
    });
  });

  describe('from the keyboard', () => {
    // Focus moves in an effect after the render: wait for it rather than read it at once.
    const focused = (page) =>
      page.evaluate(() => {
        const e = document.activeElement;
        return `${e.tagName} ${e.textContent}`;
      });

    it('goes through the welcome: each new step starts at its heading, Tab reaches its control', async () => {
      const page = await openPage();
      await page.keyboard.press('Tab');
      await expect.poll(() => focused(page)).toBe('BUTTON Fortsæt→');
      await page.keyboard.press('Enter');
      await expect.poll(() => focused(page)).toBe('H1 Giv Mirvo adgang');
      await page.keyboard.press('Tab');
      await expect.poll(() => focused(page)).toBe('BUTTON Kom i gang→');
      await page.keyboard.press(' ');
      await page.getByText('DU ER KLAR').waitFor();
      await expect.poll(() => focused(page)).toBe('H1 Mirvo er klar');
      await page.keyboard.press('Tab');
      await expect.poll(() => focused(page)).toBe('BUTTON Luk vinduet');
      await page.close();
    });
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
    const LAYER = 'main.onboarding > div:first-child';

    async function openOffered(answers = {}) {
      const page = await openPage({ 'plugin:updater|check': OFFER, ...answers });
      await page.getByText('OPDATERING').waitFor();
      // The window is shown 800 ms after the offer, then logged.
      await page.waitForFunction(() =>
        window.__fakeShell.calls.some((c) => c.args?.message === 'Updater window shown'),
      );
      return page;
    }

    it('lies over the whole window, the welcome included, and takes every click', async () => {
      const page = await openOffered();
      const shell = (await calls(page)).filter((c) => /updater|main_window|diagnostic/.test(c.name));
      expect(shell.map((c) => [c.name, c.args])).toEqual([
        ['plugin:updater|check', {}],
        ['write_diagnostic_log', { message: 'Updater found version: 0.2.0' }],
        ['show_main_window', {}],
        ['write_diagnostic_log', { message: 'Updater window shown' }],
      ]);
      await matches(page, 'update-dialog');
      const viewport = await page.evaluate(() => [document.documentElement.clientWidth, window.innerHeight]);
      const layer = await rect(page, LAYER);
      expect([layer.left, layer.top, layer.width, layer.height]).toEqual([0, 0, ...viewport]);
      const card = await rect(page, '.onboarding-card');
      const hit = await page.evaluate(
        ([x, y]) => document.elementFromPoint(x, y) === document.querySelector('main').firstElementChild,
        [card.left + 10, card.top + 10],
      );
      expect(hit).toBe(true);
      expect(pageErrors).toEqual([]);
      await page.close();
    });

    it('keeps Tab inside, and Escape closes it as "Ikke nu" does', async () => {
      const page = await openOffered();
      const focusedText = () => page.evaluate(() => document.activeElement.textContent);
      await expect.poll(focusedText).toBe('Opdater Mirvo→');
      for (const expected of ['Ikke nu', 'Opdater Mirvo→', 'Ikke nu']) {
        await page.keyboard.press('Tab');
        await expect.poll(focusedText).toBe(expected);
      }
      await page.keyboard.press('Shift+Tab');
      await expect.poll(focusedText).toBe('Opdater Mirvo→');
      await page.keyboard.press('Escape');
      await page.getByText('OPDATERING').waitFor({ state: 'detached' });
      expect((await calls(page)).at(-1).name).toBe('hide_main_window');
      await page.close();
    });

    it('draws the installing look, then the error, and goes with "Ikke nu"', async () => {
      const page = await openOffered({ 'plugin:updater|download_and_install': PENDING });
      await press(page, 'Opdater Mirvo');
      await page.getByText('Opdaterer Mirvo...').waitFor();
      // Disabled, it takes no hover.
      await matches(page, 'update-dialog-installing', { hover: `${LAYER} .primary-button` });
      await page.close();

      const failing = await openOffered({
        'plugin:updater|download_and_install': fail('Download request failed with status: 404 Not Found'),
      });
      await press(failing, 'Opdater Mirvo');
      await failing.getByText('Opdateringen kunne ikke installeres. Prøv igen senere.').waitFor();
      await matches(failing, 'update-dialog-error');
      const log = (await calls(failing)).filter((c) => c.name === 'write_diagnostic_log').map((c) => c.args.message);
      expect(log.at(-1)).toBe('Updater install error: Download request failed with status: 404 Not Found');

      await press(failing, 'Ikke nu');
      await failing.getByText('OPDATERING').waitFor({ state: 'detached' });
      expect((await calls(failing)).at(-1).name).toBe('hide_main_window');
      expect(await failing.$$eval('main.onboarding > *', (e) => e.map((x) => x.className))).toEqual([
        'onboarding-card',
      ]);
      expect(pageErrors).toEqual([]);
      await failing.close();
    });
  });
});
