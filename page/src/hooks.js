// The root component's state, one small hook for each thing it holds, and the
// one way their failures are handled.
//
// Each hook takes the page's bridge, timers, storage and console as arguments,
// so tests render the root component around fakes.

import { useState } from 'preact/hooks';
import { LANGUAGE_KEY } from './runController.js';

export const NAVIGATE_EVENT = 'navigate';
export const ACCESS_RECHECK_MS = 1000;
export const REPORT_MESSAGE_MS = 5000;
export const REPORT_SAVED = '✓ Fejlrapport gemt i Downloads';
export const REPORT_FAILED = 'Fejlrapporten kunne ikke eksporteres.';

// What `attempt` gives for a failed step.
export const FAILED = Symbol('failed');

// Runs one step whose failure concerns only a developer and gives its result.
// When it fails, `text` (a fixed Danish text ending in a colon) and the error
// go to the developer console, and it gives FAILED. Never rejects.
export async function attempt(devConsole, text, work) {
  try {
    return await work();
  } catch (error) {
    devConsole.error(text, error);
    return FAILED;
  }
}

// Whether the program may post its keystrokes, checked at start-up and each
// time the window shows a view; a refused request is checked once more a
// moment later.
export function useAccessibility({ bridge, timers, console: devConsole }) {
  const [checking, setChecking] = useState(true);
  const [granted, setGranted] = useState(false);

  async function check() {
    setChecking(true);
    const answer = await attempt(devConsole, 'Kunne ikke kontrollere Accessibility:', () =>
      bridge.checkAccessibilityAccess(),
    );
    setGranted(answer === true);
    setChecking(false);
  }

  async function request() {
    const answer = await attempt(devConsole, 'Kunne ikke bede om Accessibility:', () =>
      bridge.requestAccessibilityAccess(),
    );
    if (answer === FAILED) return;
    setGranted(answer === true);
    if (answer !== true) timers.setTimeout(check, ACCESS_RECHECK_MS);
  }

  return { checking, granted, check, request };
}

// Start at login: read once at start-up; the switch is held while it is read.
export function useAutostart({ bridge, console: devConsole }) {
  const [on, setOn] = useState(false);
  const [checking, setChecking] = useState(true);

  async function read() {
    const answer = await attempt(devConsole, 'Kunne ikke kontrollere autostart:', () => bridge.autostartIsEnabled());
    if (answer !== FAILED) setOn(answer === true);
    setChecking(false);
  }

  async function toggle() {
    const next = !on;
    const done = await attempt(devConsole, 'Kunne ikke ændre autostart:', () =>
      on ? bridge.autostartDisable() : bridge.autostartEnable(),
    );
    if (done !== FAILED) setOn(next);
  }

  return { on, checking, read, toggle };
}

// The error report's export and the line that tells how it went; a success
// line goes after a while, a failure line at the next export.
export function useReport({ bridge, timers, console: devConsole }) {
  const [message, setMessage] = useState(null);

  async function exportReport() {
    setMessage(null);
    const done = await attempt(devConsole, 'Kunne ikke eksportere fejlrapport:', () => bridge.exportDiagnosticReport());
    if (done === FAILED) {
      setMessage(REPORT_FAILED);
      return;
    }
    setMessage(REPORT_SAVED);
    timers.setTimeout(() => setMessage(null), REPORT_MESSAGE_MS);
  }

  return { message, exportReport };
}

// The stored value as the settings show it: any stored text is shown as it
// is; none, or no storage, shows Danish.
function storedLanguage(storage) {
  try {
    const value = storage?.getItem(LANGUAGE_KEY);
    return typeof value === 'string' && value !== '' ? value : 'da';
  } catch {
    return 'da';
  }
}

// The correction language the settings show; a choice is stored at once,
// where the run controller reads it at its next run.
export function useLanguage({ storage, console: devConsole }) {
  const [language, setLanguage] = useState(() => storedLanguage(storage));

  function choose(value) {
    setLanguage(value);
    attempt(devConsole, 'Kunne ikke gemme sprog:', () => storage.setItem(LANGUAGE_KEY, value));
  }

  return { chosen: language, choose };
}

// The program's version for the version line; empty until it is read.
export function useVersion({ bridge, console: devConsole }) {
  const [version, setVersion] = useState('');

  async function read() {
    const answer = await attempt(devConsole, 'Kunne ikke hente Mirvo-version:', () => bridge.appVersion());
    if (answer !== FAILED) setVersion(answer);
  }

  return { text: version, read };
}

// Which view the window shows and the welcome's step. The tray asks for a
// view through the `navigate` event; `onShow` runs each time it does.
export function useNavigation({ bridge, console: devConsole, onShow }) {
  const [view, setView] = useState('onboarding');
  const [step, setStep] = useState(1);

  function onNavigate(payload) {
    if (payload === 'welcome') {
      setView('onboarding');
      setStep(1);
      onShow();
    } else if (payload === 'settings') {
      setView('settings');
      onShow();
    }
  }

  // Subscribes to `navigate` and gives the teardown, which also ends a
  // subscription that is still being made.
  function listen() {
    let unlisten = null;
    let removed = false;
    bridge.listen(NAVIGATE_EVENT, onNavigate).then(
      (made) => {
        if (removed) made().catch(() => {});
        else unlisten = made;
      },
      (error) => devConsole.error('Kunne ikke lytte efter navigation:', error),
    );
    return () => {
      removed = true;
      unlisten?.().catch((error) => devConsole.error(error));
    };
  }

  function next() {
    setStep(2);
  }

  async function completeWelcome() {
    const done = await attempt(devConsole, 'Kunne ikke afslutte onboarding:', () => bridge.completeOnboarding());
    if (done !== FAILED) setStep(3);
  }

  function closeWindow() {
    return attempt(devConsole, 'Kunne ikke lukke onboarding-vinduet:', () => bridge.hideMainWindow());
  }

  return { view, step, listen, next, completeWelcome, closeWindow };
}
