import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/preact';
import { App } from './App.jsx';
import { createRunController } from './runController.js';
import { click, settle } from '../tests/ui.js';
import { createFakeHost, deferred, fail, fakeConsole, memoryStorage } from '../tests/fakeHost.js';

const READY_HOST = {
  check_accessibility_access: true,
  request_accessibility_access: true,
  complete_onboarding: null,
  hide_main_window: null,
  export_diagnostic_report: '/home/u/Downloads/Mirvo-fejlrapport.txt',
  'plugin:app|version': '0.1.17',
  'plugin:autostart|is_enabled': false,
  'plugin:autostart|enable': null,
  'plugin:autostart|disable': null,
};

let devConsole;
beforeEach(() => {
  devConsole = fakeConsole();
});

async function renderPage(script = {}, { storage = memoryStorage(), runController = null, startUpdateCheck } = {}) {
  const host = createFakeHost({ ...READY_HOST, ...script }, { console: devConsole });
  const view = render(
    <App
      bridge={host.bridge}
      runController={runController?.(host)}
      storage={storage}
      console={devConsole}
      startUpdateCheck={startUpdateCheck?.(host)}
    />,
  );
  await settle();
  return { host, storage, ...view };
}

const card = () => document.querySelector('main.onboarding > .onboarding-card');
const button = (name) => screen.getByRole('button', { name });
const accessChecks = (host) => host.callsTo('check_accessibility_access').length;

async function navigate(host, payload) {
  await act(async () => host.emit('navigate', payload));
  await settle();
}

describe('page shell', () => {
  it('renders the frame, the card, the logo, the version line, the welcome and the disc in order', async () => {
    await renderPage();
    const main = document.querySelector('#root, body').querySelector('main');
    expect(main.className).toBe('onboarding');
    expect(main.children).toHaveLength(1);
    const children = [...card().children];
    expect(children[0].tagName).toBe('IMG');
    expect(children[0].className).toBe('onboarding-logo');
    expect(children[0].getAttribute('alt')).toBe('Mirvo');
    expect(children[1].textContent).toBe('Mirvo version 0.1.17');
    expect(children[2].className).toBe('eyebrow');
    expect(children.at(-1).className).toBe('red-accent');
    expect(children.at(-1).childNodes).toHaveLength(0);
  });

  it('starts the page work in order, each first call at once', async () => {
    const { host } = await renderPage(
      {},
      {
        runController: (h) => createRunController({ bridge: h.bridge, storage: memoryStorage(), console: devConsole }),
        startUpdateCheck: (h) => () => {
          h.bridge.checkForUpdate().catch(() => {});
        },
      },
    );
    expect(host.calls.slice(0, 6).map(({ name, args }) => [name, args])).toEqual([
      ['plugin:event|listen', { event: 'mirvo-cancel-correction' }],
      ['plugin:updater|check', {}],
      ['plugin:app|version', {}],
      ['plugin:autostart|is_enabled', {}],
      ['check_accessibility_access', {}],
      ['plugin:event|listen', { event: 'navigate' }],
    ]);
    expect(host.names()).toContain('plugin:global-shortcut|register');
    expect(host.statuses()).toEqual(['ready']);
  });

  it('puts the update dialog first in the frame only while an update is offered', async () => {
    let offer;
    await renderPage({}, { startUpdateCheck: () => (setOffer) => (offer = setOffer) });
    expect(document.querySelector('main').children).toHaveLength(1);
    await act(async () => offer({ version: '0.2.0' }));
    const main = document.querySelector('main');
    expect(main.children).toHaveLength(2);
    expect(main.firstElementChild.textContent).toContain('0.2.0');
    expect(main.children[1].className).toBe('onboarding-card');
    await act(async () => offer(null));
    expect(main.children).toHaveLength(1);
  });

  it('hides the version line while the version is unknown or cannot be read', async () => {
    const version = deferred();
    await renderPage({ 'plugin:app|version': () => version.promise });
    expect(card().textContent).not.toContain('Mirvo version');
    await act(async () => version.reject('no app'));
    await settle();
    expect(card().textContent).not.toContain('Mirvo version');
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke hente Mirvo-version:', 'no app'] }]);
  });
});

describe('welcome', () => {
  it('step 1 introduces the program and goes on to step 2 without a call', async () => {
    const { host } = await renderPage();
    expect(card().querySelector('.eyebrow').textContent).toBe('KOM GODT I GANG');
    expect(card().querySelector('h1').textContent).toBe('Velkommen til Mirvo');
    expect(card().querySelector('h1 span').textContent).toBe('Mirvo');
    expect([...card().querySelectorAll('.step-number')].map((e) => e.textContent)).toEqual(['01', '02', '03']);
    expect([...card().querySelectorAll('.step strong')].map((e) => e.textContent)).toEqual([
      'Markér teksten',
      'Brug genvejen',
      'Mirvo retter teksten',
    ]);
    expect([...card().querySelectorAll('.shortcuts')].map((e) => e.textContent)).toEqual([
      'Mac⌘+Shift+R',
      'WindowsCtrl+Shift+R',
    ]);
    expect([...card().querySelectorAll('.shortcuts kbd')].map((e) => e.textContent)).toEqual([
      '⌘',
      'Shift',
      'R',
      'Ctrl',
      'Shift',
      'R',
    ]);
    expect(card().querySelector('.tray-note').textContent).toBe(
      'Mirvo kører i baggrunden og kan findes via papegøjeikonet i menulinjen.',
    );
    const next = button('Fortsæt');
    expect(next.className).toBe('primary-button');
    expect(next.querySelector('[aria-hidden="true"]').textContent).toBe('→');

    const before = host.calls.length;
    await click(next);
    expect(host.calls.length).toBe(before);
    expect(card().querySelector('.permission-screen .eyebrow').textContent).toBe('ÉN TING MERE');
    expect(card().querySelector('h1').textContent).toBe('Giv Mirvo adgang');
  });

  it('step 2 shows only the checking box while the check runs', async () => {
    const check = deferred();
    await renderPage({ check_accessibility_access: () => check.promise });
    await click(button('Fortsæt'));
    const box = card().querySelector('.permission-box');
    expect(box.className).toBe('permission-box');
    expect(box.innerHTML).toBe('<strong>Kontrollerer tilladelse...</strong>');
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    await act(async () => check.resolve(true));
    await settle();
    expect(card().querySelector('.permission-box').className).toBe('permission-box access-granted');
  });

  it('step 2 with access offers "Kom i gang", which completes the welcome', async () => {
    const { host } = await renderPage();
    await click(button('Fortsæt'));
    const box = card().querySelector('.permission-box.access-granted');
    expect(box.querySelector('.permission-icon').textContent).toBe('✓');
    expect(box.querySelector('strong').textContent).toBe('Mirvo har adgang');
    await click(button('Kom i gang'));
    expect(host.callsTo('complete_onboarding')).toHaveLength(1);
    expect(card().querySelector('.eyebrow').textContent).toBe('DU ER KLAR');
    expect(card().querySelector('h1').textContent).toBe('Mirvo er klar');
    expect(card().querySelector('.tray-note').textContent).toBe(
      'Markér tekst og brug ⌘ + Shift + R på Mac eller Ctrl + Shift + R på Windows.',
    );
    const close = button('Luk vinduet');
    expect(close.querySelector('[aria-hidden]')).toBeNull();
    await click(close);
    expect(host.callsTo('hide_main_window')).toHaveLength(1);
    expect(card().querySelector('.eyebrow').textContent).toBe('DU ER KLAR');
    expect(devConsole.lines).toEqual([]);
  });

  it('a failing check shows the not-granted box with the request button', async () => {
    const { host } = await renderPage({ check_accessibility_access: fail('ax fejl') });
    await click(button('Fortsæt'));
    const box = card().querySelector('.permission-box');
    expect(box.className).toBe('permission-box');
    expect(box.querySelector('strong').textContent).toBe('Hvorfor skal Mirvo have adgang?');
    expect(card().querySelector('.privacy-note').textContent).toBe(
      'Mirvo bruger kun denne funktion, når du beder den om at rette tekst.',
    );
    expect(button('Giv Mirvo adgang').className).toBe('primary-button');
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke kontrollere Accessibility:', 'ax fejl'] }]);
    expect(host.logLines()).toEqual([]);
  });

  it('a refused request is followed by exactly one check 1000 ms later', async () => {
    const { host } = await renderPage({
      check_accessibility_access: false,
      request_accessibility_access: [false, true],
    });
    await click(button('Fortsæt'));
    expect(accessChecks(host)).toBe(1);
    await click(button('Giv Mirvo adgang'));
    expect(host.callsTo('request_accessibility_access')).toHaveLength(1);
    await settle(999);
    expect(accessChecks(host)).toBe(1);
    await settle(1);
    expect(accessChecks(host)).toBe(2);
    await settle(10000);
    expect(accessChecks(host)).toBe(2);
    expect(button('Giv Mirvo adgang')).toBeTruthy();

    // Granted now: the request answers true and no check follows.
    await click(button('Giv Mirvo adgang'));
    await settle(5000);
    expect(accessChecks(host)).toBe(2);
    expect(button('Kom i gang')).toBeTruthy();
  });

  it('a failing request changes nothing and starts no check', async () => {
    const { host } = await renderPage({
      check_accessibility_access: false,
      request_accessibility_access: fail('prompt fejl'),
    });
    await click(button('Fortsæt'));
    await click(button('Giv Mirvo adgang'));
    await settle(5000);
    expect(accessChecks(host)).toBe(1);
    expect(button('Giv Mirvo adgang')).toBeTruthy();
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke bede om Accessibility:', 'prompt fejl'] }]);
  });

  it('a failing completion keeps step 2', async () => {
    const { host } = await renderPage({ complete_onboarding: fail('skrivefejl') });
    await click(button('Fortsæt'));
    await click(button('Kom i gang'));
    expect(card().querySelector('.eyebrow').textContent).toBe('ÉN TING MERE');
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke afslutte onboarding:', 'skrivefejl'] }]);
    expect(host.logLines()).toEqual([]);
  });

  it('a failing close keeps step 3', async () => {
    await renderPage({ hide_main_window: fail('vindue væk') });
    await click(button('Fortsæt'));
    await click(button('Kom i gang'));
    await click(button('Luk vinduet'));
    expect(card().querySelector('.eyebrow').textContent).toBe('DU ER KLAR');
    expect(devConsole.lines).toEqual([
      { level: 'error', args: ['Kunne ikke lukke onboarding-vinduet:', 'vindue væk'] },
    ]);
  });
});

describe('welcome to the keyboard', () => {
  const focused = () => document.activeElement;

  it('moves the focus to the new step\'s heading after "Fortsæt" and "Kom i gang"', async () => {
    await renderPage();
    expect(focused()).toBe(document.body);
    await click(button('Fortsæt'));
    expect(focused().tagName).toBe('H1');
    expect(focused().textContent).toBe('Giv Mirvo adgang');
    await click(button('Kom i gang'));
    expect(focused().textContent).toBe('Mirvo er klar');
  });

  it("gives the checking step's heading the focus too: it has no control yet", async () => {
    await renderPage({ check_accessibility_access: () => new Promise(() => {}) });
    await click(button('Fortsæt'));
    expect(focused().textContent).toBe('Giv Mirvo adgang');
  });

  it('"Vis velkomst" from step 3 puts the focus on step 1\'s heading', async () => {
    const { host } = await renderPage();
    await click(button('Fortsæt'));
    await click(button('Kom i gang'));
    await navigate(host, 'welcome');
    expect(focused().textContent).toBe('Velkommen til Mirvo');
  });
});

describe('navigate events', () => {
  it('"settings" shows the settings and checks access again', async () => {
    const { host } = await renderPage();
    await navigate(host, 'settings');
    expect(accessChecks(host)).toBe(2);
    const children = [...card().children].map((e) => e.className);
    expect(children).toEqual(['onboarding-logo', 'settings-screen', '', 'red-accent']);
    expect(card().children[2].textContent).toBe('Mirvo version 0.1.17');
  });

  it('"welcome" returns to step 1 from step 3 or the settings and checks again', async () => {
    const { host } = await renderPage();
    await click(button('Fortsæt'));
    await click(button('Kom i gang'));
    await navigate(host, 'welcome');
    expect(card().querySelector('.eyebrow').textContent).toBe('KOM GODT I GANG');
    await navigate(host, 'settings');
    await navigate(host, 'welcome');
    expect(card().querySelector('.eyebrow').textContent).toBe('KOM GODT I GANG');
    expect(accessChecks(host)).toBe(4);
  });

  it('any other payload changes nothing and starts no check', async () => {
    const { host } = await renderPage();
    await click(button('Fortsæt'));
    const before = card().innerHTML;
    for (const payload of ['Settings', null, 3, { view: 'settings' }]) await navigate(host, payload);
    expect(card().innerHTML).toBe(before);
    expect(accessChecks(host)).toBe(1);
  });

  it('a subscription that fails goes to the console and leaves the welcome', async () => {
    const { host } = await renderPage({ 'plugin:event|listen': fail('ingen events') });
    await navigate(host, 'settings');
    expect(card().querySelector('.eyebrow').textContent).toBe('KOM GODT I GANG');
    expect(accessChecks(host)).toBe(1);
    expect(devConsole.lines).toEqual([
      { level: 'error', args: ['Kunne ikke lytte efter navigation:', 'ingen events'] },
    ]);
  });
});

describe('teardown', () => {
  const controller = (h) => createRunController({ bridge: h.bridge, storage: memoryStorage(), console: devConsole });
  const unlistened = (host) => host.callsTo('plugin:event|unlisten').map((c) => c.args.event);

  it('stops the run controller, then ends the navigate subscription', async () => {
    const { host, unmount } = await renderPage({}, { runController: controller });
    const before = host.calls.length;
    unmount();
    await settle();
    expect(host.calls.slice(before).map((c) => c.name)).toEqual([
      'plugin:global-shortcut|unregister_all',
      'plugin:event|unlisten',
      'plugin:event|unlisten',
    ]);
    expect(unlistened(host)).toEqual(['navigate', 'mirvo-cancel-correction']);
    await navigate(host, 'settings');
    expect(accessChecks(host)).toBe(1);
    expect(devConsole.lines).toEqual([]);
  });

  it('ends a navigate subscription that is made only after the page went', async () => {
    const listening = deferred();
    const { host, unmount } = await renderPage({ 'plugin:event|listen': () => listening.promise });
    unmount();
    await settle();
    expect(unlistened(host)).toEqual([]);
    await act(async () => listening.resolve(null));
    await settle();
    expect(unlistened(host)).toEqual(['navigate']);
    expect(devConsole.lines).toEqual([]);
  });
});

describe('settings', () => {
  async function openSettings(script, options) {
    const page = await renderPage(script, options);
    await navigate(page.host, 'settings');
    return page;
  }
  const section = (title) =>
    [...document.querySelectorAll('.settings-section')].find(
      (s) => s.querySelector('.settings-heading strong').textContent === title,
    );
  const selectedLanguages = () =>
    [...section('Sprog').querySelectorAll('.language-option.selected strong')].map((e) => e.textContent);

  it('shows the five sections with their headings', async () => {
    await openSettings();
    expect(card().querySelector('.eyebrow').textContent).toBe('INDSTILLINGER');
    expect(card().querySelector('h1').textContent).toBe('Tilpas Mirvo');
    expect(card().querySelector('.intro').textContent).toBe('Vælg hvordan Mirvo skal hjælpe dig.');
    expect(
      [...document.querySelectorAll('.settings-heading')].map((h) => [
        h.querySelector('strong').textContent,
        h.querySelector('p').textContent,
      ]),
    ).toEqual([
      ['Sprog', 'Vælg hvilket sprog Mirvo skal rette.'],
      ['Genvej', 'Brug genvejen, når du har markeret tekst.'],
      ['Start automatisk', 'Start Mirvo automatisk, når du logger ind på din computer.'],
      ['Tilgængelighed', 'Tilladelse til at hente og indsætte markeret tekst.'],
      ['Fejlrapport', 'Eksporter tekniske oplysninger og Mirvo-loggen, hvis du oplever problemer.'],
    ]);
    expect([...section('Genvej').querySelectorAll('.shortcut-setting')].map((r) => r.textContent)).toEqual([
      'Mac⌘+Shift+R',
      'WindowsCtrl+Shift+R',
    ]);
  });

  it.each([
    [{}, ['Dansk']],
    [{ 'mirvo-language': 'en' }, ['English']],
    [{ 'mirvo-language': 'fr' }, []],
    [{ 'mirvo-language': '' }, ['Dansk']],
  ])('stored language %j marks %j', async (stored, marked) => {
    await openSettings({}, { storage: memoryStorage(stored) });
    expect(selectedLanguages()).toEqual(marked);
    expect(section('Sprog').querySelectorAll('.language-check')).toHaveLength(marked.length);
  });

  const refusingStorage = {
    getItem: () => null,
    setItem: () => {
      throw new Error('QuotaExceededError');
    },
  };
  it.each([
    ['that refuses it', refusingStorage, 'QuotaExceededError'],
    ['that the web view denies', null, 'setItem'],
  ])('a language choice with a storage %s is shown; the failure goes to the console', async (_, storage, error) => {
    await openSettings({}, { storage });
    await click(screen.getByText('English').closest('button'));
    expect(selectedLanguages()).toEqual(['English']);
    expect(devConsole.lines).toHaveLength(1);
    expect(devConsole.lines[0].args[0]).toBe('Kunne ikke gemme sprog:');
    expect(String(devConsole.lines[0].args[1])).toContain(error);
  });

  it('tells assistive technology which language is chosen and whether start at login is on', async () => {
    await openSettings({ 'plugin:autostart|is_enabled': true });
    const pressed = () =>
      [...section('Sprog').querySelectorAll('button')].map((b) => [
        b.querySelector('strong').textContent,
        b.getAttribute('aria-pressed'),
      ]);
    expect(pressed()).toEqual([
      ['Dansk', 'true'],
      ['English', 'false'],
    ]);
    await click(screen.getByText('English').closest('button'));
    expect(pressed()).toEqual([
      ['Dansk', 'false'],
      ['English', 'true'],
    ]);

    const toggle = screen.getByRole('switch');
    expect(toggle).toBe(autostartButton());
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    await click(toggle);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    // The check mark only repeats the state.
    expect(section('Sprog').querySelector('.language-check').getAttribute('aria-hidden')).toBe('true');
  });

  it('choosing a language stores it at once and makes no call', async () => {
    const { host, storage } = await openSettings();
    const before = host.calls.length;
    await click(screen.getByText('English').closest('button'));
    expect(storage.getItem('mirvo-language')).toBe('en');
    expect(selectedLanguages()).toEqual(['English']);
    await click(screen.getByText('Dansk').closest('button'));
    expect(storage.getItem('mirvo-language')).toBe('da');
    expect(host.calls.length).toBe(before);
  });

  const autostartButton = () => section('Start automatisk').querySelector('button');

  it('the start-at-login switch is disabled while its first reading runs', async () => {
    const reading = deferred();
    await openSettings({ 'plugin:autostart|is_enabled': () => reading.promise });
    expect(autostartButton().disabled).toBe(true);
    expect(autostartButton().textContent).toBe('Kontrollerer...Slået fra');
    await act(async () => reading.resolve(true));
    await settle();
    expect(autostartButton().disabled).toBe(false);
    expect(autostartButton().className).toBe('language-option selected');
    expect(autostartButton().textContent).toBe('Start Mirvo ved login' + 'Slået til' + '✓');
  });

  it('switches start at login off and on', async () => {
    const { host } = await openSettings({ 'plugin:autostart|is_enabled': true });
    await click(autostartButton());
    expect(host.names().at(-1)).toBe('plugin:autostart|disable');
    expect(autostartButton().className).toBe('language-option');
    expect(autostartButton().textContent).toBe('Start Mirvo ved loginSlået fra');
    await click(autostartButton());
    expect(host.names().at(-1)).toBe('plugin:autostart|enable');
    expect(autostartButton().textContent).toBe('Start Mirvo ved loginSlået til✓');
  });

  it.each([
    [false, 'plugin:autostart|enable', 'Slået fra'],
    [true, 'plugin:autostart|disable', 'Slået til'],
  ])('a failed switch from %s leaves it unchanged', async (on, call, shown) => {
    const { host } = await openSettings({ 'plugin:autostart|is_enabled': on, [call]: fail('launch agent fejl') });
    await click(autostartButton());
    expect(autostartButton().textContent).toContain(shown);
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke ændre autostart:', 'launch agent fejl'] }]);
    expect(host.logLines()).toEqual([]);
  });

  it('a failed reading shows the switch off and usable', async () => {
    await openSettings({ 'plugin:autostart|is_enabled': fail('læsefejl') });
    expect(autostartButton().disabled).toBe(false);
    expect(autostartButton().textContent).toBe('Start Mirvo ved loginSlået fra');
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke kontrollere autostart:', 'læsefejl'] }]);
  });

  it.each([
    ['checking', () => new Promise(() => {}), 'status-dot', 'Kontrollerer adgang...', false],
    ['granted', true, 'status-dot active', 'Mirvo har adgang', false],
    ['missing', false, 'status-dot', 'Mirvo mangler adgang', true],
  ])('the access section while %s', async (what, answer, dot, text, offersRequest) => {
    const { host } = await renderPage({ check_accessibility_access: [true, answer] });
    await navigate(host, 'settings');
    const status = section('Tilgængelighed').querySelector('.access-status');
    expect(status.querySelector('span').className).toBe(dot);
    expect(status.querySelector('strong').textContent).toBe(text);
    const request = section('Tilgængelighed').querySelector('button');
    expect(Boolean(request)).toBe(offersRequest);
    if (offersRequest) {
      expect(request.className).toBe('primary-button settings-access-button');
      await click(request);
      expect(host.callsTo('request_accessibility_access')).toHaveLength(1);
      expect(section('Tilgængelighed').querySelector('.status-dot').className).toBe('status-dot active');
    }
  });

  const reportLine = () => section('Fejlrapport').querySelector(':scope > p');

  it('an export shows its message for 5000 ms', async () => {
    const { host } = await openSettings();
    const exportButton = section('Fejlrapport').querySelector('button');
    expect(exportButton.className).toBe('language-option');
    expect(exportButton.textContent).toBe('Eksporter fejlrapportGemmes i mappen Downloads→');
    expect(reportLine()).toBeNull();
    await click(exportButton);
    expect(host.callsTo('export_diagnostic_report')).toHaveLength(1);
    expect(reportLine().textContent).toBe('✓ Fejlrapport gemt i Downloads');
    expect(reportLine().style.fontSize).toBe('13px');
    await settle(4999);
    expect(reportLine()).not.toBeNull();
    await settle(1);
    expect(reportLine()).toBeNull();
  });

  it('two exports within 5000 ms: the first timer clears the line', async () => {
    await openSettings();
    const exportButton = section('Fejlrapport').querySelector('button');
    await click(exportButton);
    await settle(3000);
    await click(exportButton);
    await settle(2000);
    expect(reportLine()).toBeNull();
  });

  it('a failed export shows its message until the next click', async () => {
    const { host } = await openSettings({ export_diagnostic_report: [fail('ingen Downloads'), new Promise(() => {})] });
    const exportButton = section('Fejlrapport').querySelector('button');
    await click(exportButton);
    await settle(20000);
    expect(reportLine().textContent).toBe('Fejlrapporten kunne ikke eksporteres.');
    expect(devConsole.lines).toEqual([
      { level: 'error', args: ['Kunne ikke eksportere fejlrapport:', 'ingen Downloads'] },
    ]);
    expect(host.logLines()).toEqual([]);
    await click(exportButton);
    expect(reportLine()).toBeNull();
  });

  it('a failure shown after a success goes when that success timer fires', async () => {
    await openSettings({ export_diagnostic_report: ['/d/r.txt', fail('nej')] });
    const exportButton = section('Fejlrapport').querySelector('button');
    await click(exportButton);
    await settle(1000);
    await click(exportButton);
    expect(reportLine().textContent).toBe('Fejlrapporten kunne ikke eksporteres.');
    await settle(4000);
    expect(reportLine()).toBeNull();
  });

  it('keeps its states across view switches', async () => {
    const { host, storage } = await openSettings({ 'plugin:autostart|is_enabled': false });
    await click(autostartButton());
    await click(screen.getByText('English').closest('button'));
    await navigate(host, 'welcome');
    await navigate(host, 'settings');
    expect(autostartButton().textContent).toContain('Slået til');
    expect(selectedLanguages()).toEqual(['English']);
    expect(storage.getItem('mirvo-language')).toBe('en');
    expect(host.callsTo('plugin:autostart|is_enabled')).toHaveLength(1);
    expect(host.callsTo('plugin:app|version')).toHaveLength(1);
  });
});
