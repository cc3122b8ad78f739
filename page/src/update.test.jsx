import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { App } from './App.jsx';
import { createUpdateCheck, INSTALL_ERROR, offeredVersion } from './update.js';
import { click, settle } from '../tests/ui.js';
import { createFakeHost, deferred, fail, fakeConsole, memoryStorage } from '../tests/fakeHost.js';

// An offer as the updater hands it over; the page reads only `version` and
// gives the whole object back for the installation.
const OFFER = {
  version: '0.2.0',
  currentVersion: '0.1.17',
  date: '2026-12-01T10:00:00Z',
  notes: 'Rettelser',
  rawJson: { version: 'v0.2.0', notes: 'Rettelser' },
};

const HOST = {
  check_accessibility_access: true,
  hide_main_window: null,
  show_main_window: null,
  'plugin:app|version': '0.1.17',
  'plugin:autostart|is_enabled': false,
  'plugin:updater|check': OFFER,
  'plugin:updater|download_and_install': null,
  'plugin:process|restart': null,
};

let devConsole;
beforeEach(() => {
  devConsole = fakeConsole();
});

// The page as the entry builds it: the real check wired into the root component.
async function openPage(script = {}) {
  const host = createFakeHost({ ...HOST, ...script }, { console: devConsole });
  render(
    <App
      bridge={host.bridge}
      storage={memoryStorage()}
      console={devConsole}
      startUpdateCheck={createUpdateCheck({ bridge: host.bridge, timers: globalThis, console: devConsole })}
    />,
  );
  await settle();
  return host;
}

// Opens the page with an offer and lets the window be shown.
async function openOffered(script = {}) {
  const host = await openPage(script);
  await settle(800);
  return host;
}

const dialog = () => {
  const first = document.querySelector('main.onboarding').firstElementChild;
  return first.className === 'onboarding-card' ? null : first;
};
const box = () => dialog().firstElementChild;
const installButton = () => box().querySelector('.primary-button');
const laterButton = () => screen.queryByRole('button', { name: 'Ikke nu' });
const errorLine = () => [...box().querySelectorAll('p')].find((p) => p.textContent === INSTALL_ERROR) ?? null;
const updaterCalls = (host) =>
  host.calls.map((c) => c.name).filter((n) => /updater|process|main_window|write_diagnostic_log/.test(n));

describe('update check at page load', () => {
  it.each([
    ['no newer version', null, []],
    [
      'no network',
      fail('error sending request'),
      [['Kunne ikke kontrollere Mirvo-opdateringer:', 'error sending request']],
    ],
  ])('%s: nothing shown, nothing logged, no second check', async (what, answer, consoleArgs) => {
    const host = await openPage({ 'plugin:updater|check': answer });
    await settle(60000);
    expect(dialog()).toBeNull();
    expect(host.callsTo('plugin:updater|check')).toHaveLength(1);
    expect(updaterCalls(host)).toEqual(['plugin:updater|check']);
    expect(devConsole.lines.map((l) => l.args)).toEqual(consoleArgs);
  });

  it('an offer puts the dialog in at once, logs it and shows the window 800 ms later', async () => {
    const host = await openPage();
    expect(dialog()).not.toBeNull();
    expect(host.logLines()).toEqual(['Updater found version: 0.2.0']);
    await settle(799);
    expect(host.callsTo('show_main_window')).toHaveLength(0);
    await settle(1);
    expect(host.callsTo('show_main_window')).toEqual([{ name: 'show_main_window', args: {}, at: 800 }]);
    expect(updaterCalls(host)).toEqual([
      'plugin:updater|check',
      'write_diagnostic_log',
      'show_main_window',
      'write_diagnostic_log',
    ]);
    expect(host.logLines()).toEqual(['Updater found version: 0.2.0', 'Updater window shown']);
    await settle(60000);
    expect(host.callsTo('plugin:updater|check')).toHaveLength(1);
    expect(host.callsTo('show_main_window')).toHaveLength(1);
    expect(devConsole.lines).toEqual([]);
  });

  it('waits for the first log line before it starts the 800 ms', async () => {
    const line = deferred();
    const host = await openPage({ write_diagnostic_log: [() => line.promise, null] });
    await settle(2000);
    expect(host.callsTo('show_main_window')).toHaveLength(0);
    await act(async () => line.resolve(null));
    await settle(799);
    expect(host.callsTo('show_main_window')).toHaveLength(0);
    await settle(1);
    expect(host.callsTo('show_main_window')).toHaveLength(1);
  });

  it.each([
    [
      'the first log line',
      { write_diagnostic_log: fail('log utilgængelig') },
      'log utilgængelig',
      ['Updater found version: 0.2.0'],
      0,
    ],
    ['showing the window', { show_main_window: fail('vindue væk') }, 'vindue væk', ['Updater found version: 0.2.0'], 1],
    [
      'the second log line',
      { write_diagnostic_log: [null, fail('disk fuld')] },
      'disk fuld',
      ['Updater found version: 0.2.0', 'Updater window shown'],
      1,
    ],
  ])('a failure at %s ends the check and keeps the dialog', async (step, script, error, lines, shows) => {
    const host = await openOffered(script);
    await settle(60000);
    expect(dialog()).not.toBeNull();
    expect(host.logLines()).toEqual(lines);
    expect(host.callsTo('show_main_window')).toHaveLength(shows);
    expect(host.callsTo('plugin:updater|check')).toHaveLength(1);
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke kontrollere Mirvo-opdateringer:', error] }]);
    // Still usable, e.g. from the tray's window.
    expect(installButton().disabled).toBe(false);
  });

  it.each([
    ['0.2.0', '0.2.0'],
    ['v0.2.0', '0.2.0'],
    ['vv1.0.0-rc.1+build.7', '1.0.0-rc.1+build.7'],
  ])('version %s is shown and logged as %s', async (announced, shown) => {
    const host = await openOffered({ 'plugin:updater|check': { ...OFFER, version: announced } });
    expect(box().children[3].textContent).toBe(
      `Version ${shown} er tilgængelig. Opdater Mirvo for at få den nyeste version.`,
    );
    expect(host.logLines()[0]).toBe(`Updater found version: ${shown}`);
  });

  it('reads a version that is missing or not text as empty', () => {
    expect(offeredVersion({})).toBe('');
    expect(offeredVersion({ version: 2 })).toBe('');
    expect(offeredVersion(null)).toBe('');
  });
});

describe('update dialog', () => {
  it('covers the page frame before the card, over the welcome', async () => {
    await openOffered();
    const main = document.querySelector('main.onboarding');
    expect(main.children).toHaveLength(2);
    expect(main.children[1].className).toBe('onboarding-card');
    expect(main.children[1].querySelector('.eyebrow').textContent).toBe('KOM GODT I GANG');
  });

  it('holds the logo, the label, the heading, the version and the two buttons in order', async () => {
    await openOffered();
    const [logo, label, heading, text, install, later, ...rest] = box().children;
    expect(rest).toEqual([]);
    expect(logo.tagName).toBe('IMG');
    expect(logo.getAttribute('alt')).toBe('Mirvo');
    expect(logo.getAttribute('src')).toBe(document.querySelector('.onboarding-logo').getAttribute('src'));
    expect([logo.style.width, logo.style.height, logo.style.objectFit]).toEqual(['70px', '70px', 'contain']);
    expect([label.tagName, label.textContent]).toEqual(['P', 'OPDATERING']);
    expect(heading.tagName).toBe('H2');
    expect(heading.innerHTML).toBe('En ny version af <span>Mirvo</span> er klar');
    expect(heading.querySelector('span').getAttribute('style')).toBeNull();
    expect(text.tagName).toBe('P');
    expect(install).toBe(installButton());
    expect(install.textContent).toBe('Opdater Mirvo→');
    expect(install.querySelector('[aria-hidden="true"]').textContent).toBe('→');
    expect(screen.getByRole('button', { name: 'Opdater Mirvo' })).toBe(install);
    expect([install.style.opacity, install.style.cursor, install.style.width]).toEqual(['1', 'pointer', '100%']);
    expect(later).toBe(laterButton());
    expect(later.className).toBe('');
  });
});

describe('installing the update', () => {
  it('installs the offer as it came and restarts; the button is disabled meanwhile', async () => {
    const download = deferred();
    const host = await openOffered({ 'plugin:updater|download_and_install': () => download.promise });
    await click(installButton());
    expect(host.callsTo('plugin:updater|download_and_install').map((c) => c.args)).toEqual([{ offer: OFFER }]);

    const busy = installButton();
    expect(busy.disabled).toBe(true);
    expect(busy.textContent).toBe('Opdaterer Mirvo...');
    expect(busy.querySelector('[aria-hidden]')).toBeNull();
    expect([busy.style.opacity, busy.style.cursor]).toEqual(['0.7', 'default']);
    expect(laterButton()).toBeNull();

    // A press that reaches the button anyway starts nothing.
    await click(busy);
    expect(host.callsTo('plugin:updater|download_and_install')).toHaveLength(1);
    expect(host.callsTo('plugin:process|restart')).toHaveLength(0);

    await act(async () => download.resolve(null));
    await settle();
    expect(host.callsTo('plugin:process|restart')).toHaveLength(1);
    expect(host.names().slice(-2)).toEqual(['plugin:updater|download_and_install', 'plugin:process|restart']);
    expect(errorLine()).toBeNull();
    expect(devConsole.lines).toEqual([]);
    expect(host.logLines()).toEqual(['Updater found version: 0.2.0', 'Updater window shown']);
  });

  it('two presses in one go start one installation', async () => {
    const host = await openOffered({ 'plugin:updater|download_and_install': () => new Promise(() => {}) });
    await act(async () => {
      fireEvent.click(installButton());
      fireEvent.click(installButton());
    });
    await settle();
    expect(host.callsTo('plugin:updater|download_and_install')).toHaveLength(1);
  });

  it.each([
    [
      'the download',
      { 'plugin:updater|download_and_install': [fail('Download request failed with status: 404 Not Found'), null] },
      'Download request failed with status: 404 Not Found',
      0,
    ],
    ['the restart', { 'plugin:process|restart': [fail('kunne ikke genstarte'), null] }, 'kunne ikke genstarte', 1],
  ])('a failure of %s shows the error, logs it and allows a new attempt', async (step, script, error, restarts) => {
    const host = await openOffered(script);
    await click(installButton());
    expect(host.callsTo('plugin:process|restart')).toHaveLength(restarts);
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke installere Mirvo-opdateringen:', error] }]);
    expect(host.logLines().at(-1)).toBe(`Updater install error: ${error}`);

    const [, , , , shownError, install, later] = box().children;
    expect(shownError).toBe(errorLine());
    expect(install).toBe(installButton());
    expect(install.disabled).toBe(false);
    expect(install.textContent).toBe('Opdater Mirvo→');
    expect(later).toBe(laterButton());

    // The offer stays: the next press downloads again, and the error goes
    // while it runs.
    const second = deferred();
    host.set('plugin:updater|download_and_install', () => second.promise);
    await click(installButton());
    expect(errorLine()).toBeNull();
    expect(host.callsTo('plugin:updater|download_and_install').map((c) => c.args)).toEqual([
      { offer: OFFER },
      { offer: OFFER },
    ]);
    await act(async () => second.resolve(null));
    await settle();
    expect(host.names().at(-1)).toBe('plugin:process|restart');
  });

  it('a failing error log line goes to the console only', async () => {
    await openOffered({
      write_diagnostic_log: [null, null, fail('log fejl')],
      'plugin:updater|download_and_install': fail('signature mismatch'),
    });
    await click(installButton());
    expect(devConsole.lines).toEqual([
      { level: 'error', args: ['Kunne ikke installere Mirvo-opdateringen:', 'signature mismatch'] },
      { level: 'error', args: ['Kunne ikke skrive updater-fejl til log:', 'log fejl'] },
    ]);
    expect(errorLine()).not.toBeNull();
    expect(installButton().disabled).toBe(false);
  });

  it('keeps the installing look until the error line is written', async () => {
    const line = deferred();
    await openOffered({
      write_diagnostic_log: [null, null, () => line.promise],
      'plugin:updater|download_and_install': fail('nede'),
    });
    await click(installButton());
    expect(installButton().disabled).toBe(true);
    expect(errorLine()).toBeNull();
    await act(async () => line.resolve(null));
    await settle();
    expect(installButton().disabled).toBe(false);
    expect(errorLine()).not.toBeNull();
  });
});

describe('"Ikke nu"', () => {
  it('removes the dialog at once and hides the window; the welcome stays', async () => {
    const hide = deferred();
    const host = await openOffered({ hide_main_window: () => hide.promise });
    const before = document.querySelector('.onboarding-card').innerHTML;
    await click(laterButton());
    expect(dialog()).toBeNull();
    expect(host.callsTo('hide_main_window')).toHaveLength(1);
    expect(document.querySelector('.onboarding-card').innerHTML).toBe(before);
    await act(async () => hide.resolve(null));
    await settle(60000);
    expect(dialog()).toBeNull();
    expect(host.callsTo('plugin:updater|check')).toHaveLength(1);
    expect(host.logLines()).toEqual(['Updater found version: 0.2.0', 'Updater window shown']);
    expect(devConsole.lines).toEqual([]);
  });

  it('after a failed installation, drops the offer and its error', async () => {
    const host = await openOffered({ 'plugin:updater|download_and_install': fail('nede') });
    await click(installButton());
    await click(laterButton());
    expect(dialog()).toBeNull();
    expect(host.callsTo('hide_main_window')).toHaveLength(1);
  });

  it('a failing hide goes to the console only', async () => {
    const host = await openOffered({ hide_main_window: fail('intet vindue') });
    await click(laterButton());
    expect(dialog()).toBeNull();
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke skjule Mirvo-vinduet:', 'intet vindue'] }]);
    expect(host.logLines()).toEqual(['Updater found version: 0.2.0', 'Updater window shown']);
  });
});

describe('update dialog to the keyboard and assistive technology', () => {
  const focused = () => document.activeElement;
  const key = async (name, options = {}) => {
    await act(async () => {
      fireEvent.keyDown(focused(), { key: name, ...options });
    });
    await settle();
  };

  it('is a modal dialog named by its heading, and the card behind it is inert', async () => {
    await openOffered();
    expect(box().getAttribute('role')).toBe('dialog');
    expect(box().getAttribute('aria-modal')).toBe('true');
    const title = document.getElementById(box().getAttribute('aria-labelledby'));
    expect(title.textContent).toBe('En ny version af Mirvo er klar');
    expect(screen.getByRole('dialog', { name: 'En ny version af Mirvo er klar' })).toBe(box());
    expect(document.querySelector('.onboarding-card').inert).toBe(true);
  });

  it('takes the focus, keeps Tab inside and gives the focus back when "Ikke nu" closes it', async () => {
    const check = deferred();
    const host = await openPage({ 'plugin:updater|check': () => check.promise });
    const next = screen.getByRole('button', { name: 'Fortsæt' });
    next.focus();
    await act(async () => check.resolve(OFFER));
    await settle(800);
    expect(focused()).toBe(installButton());
    await key('Tab');
    expect(focused()).toBe(laterButton());
    await key('Tab');
    expect(focused()).toBe(installButton());
    await key('Tab', { shiftKey: true });
    expect(focused()).toBe(laterButton());
    await click(laterButton());
    expect(dialog()).toBeNull();
    expect(host.callsTo('hide_main_window')).toHaveLength(1);
    expect(focused()).toBe(next);
    expect(document.querySelector('.onboarding-card').inert).toBe(false);
  });

  it('Escape does what "Ikke nu" does', async () => {
    const host = await openOffered();
    await key('Escape');
    expect(dialog()).toBeNull();
    expect(host.callsTo('hide_main_window')).toHaveLength(1);
  });

  it('while installing, the focus stays on the box and Escape does nothing; a failure hands it back to the button', async () => {
    const download = deferred();
    const host = await openOffered({ 'plugin:updater|download_and_install': () => download.promise });
    await click(installButton());
    expect(focused()).toBe(box());
    await key('Tab');
    expect(focused()).toBe(box());
    await key('Escape');
    expect(dialog()).not.toBeNull();
    expect(host.callsTo('hide_main_window')).toHaveLength(0);

    await act(async () => download.reject('nede'));
    await settle();
    expect(focused()).toBe(installButton());
    expect(errorLine().getAttribute('role')).toBe('alert');
  });
});
