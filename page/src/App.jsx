// The root component: created once at page load and never removed. It holds
// the state of the welcome, the settings and the update dialog, and starts the
// page's work on its first render.

import { useLayoutEffect, useState } from 'preact/hooks';
import logoUrl from './assets/logo.png';
import { LANGUAGE_KEY } from './runController.js';
import { Welcome } from './views/Welcome.jsx';
import { Settings, VersionLine } from './views/Settings.jsx';
import { UpdatePrompt } from './views/UpdatePrompt.jsx';
import { useUpdatePrompt } from './update.js';

export const NAVIGATE_EVENT = 'navigate';
export const ACCESS_RECHECK_MS = 1000;
export const REPORT_MESSAGE_MS = 5000;
export const REPORT_SAVED = '✓ Fejlrapport gemt i Downloads';
export const REPORT_FAILED = 'Fejlrapporten kunne ikke eksporteres.';

function storedLanguage(storage) {
  try {
    const value = storage?.getItem(LANGUAGE_KEY);
    return typeof value === 'string' && value !== '' ? value : 'da';
  } catch {
    return 'da';
  }
}

export function App({
  bridge,
  runController,
  storage = globalThis.localStorage,
  timers = globalThis,
  console: devConsole = globalThis.console,
  // Starts the update check with a setter for the offered update (see
  // createUpdateCheck); the page entry passes the real one.
  startUpdateCheck = null,
}) {
  const [view, setView] = useState('onboarding');
  const [step, setStep] = useState(1);
  const [accessChecking, setAccessChecking] = useState(true);
  const [accessGranted, setAccessGranted] = useState(false);

  const [language, setLanguage] = useState(() => storedLanguage(storage));
  const [autostartOn, setAutostartOn] = useState(false);
  const [autostartChecking, setAutostartChecking] = useState(true);
  const [reportMessage, setReportMessage] = useState(null);
  const [version, setVersion] = useState('');

  const update = useUpdatePrompt({ bridge, console: devConsole });

  async function checkAccess() {
    setAccessChecking(true);
    try {
      setAccessGranted((await bridge.checkAccessibilityAccess()) === true);
    } catch (error) {
      devConsole.error('Kunne ikke kontrollere Accessibility:', error);
      setAccessGranted(false);
    }
    setAccessChecking(false);
  }

  async function requestAccess() {
    let granted;
    try {
      granted = (await bridge.requestAccessibilityAccess()) === true;
    } catch (error) {
      devConsole.error('Kunne ikke bede om Accessibility:', error);
      return;
    }
    setAccessGranted(granted);
    if (!granted) timers.setTimeout(checkAccess, ACCESS_RECHECK_MS);
  }

  async function completeOnboarding() {
    try {
      await bridge.completeOnboarding();
      setStep(3);
    } catch (error) {
      devConsole.error('Kunne ikke afslutte onboarding:', error);
    }
  }

  async function closeWindow() {
    try {
      await bridge.hideMainWindow();
    } catch (error) {
      devConsole.error('Kunne ikke lukke onboarding-vinduet:', error);
    }
  }

  function onNavigate(payload) {
    if (payload === 'welcome') {
      setView('onboarding');
      setStep(1);
      checkAccess();
    } else if (payload === 'settings') {
      setView('settings');
      checkAccess();
    }
  }

  function chooseLanguage(value) {
    setLanguage(value);
    try {
      storage.setItem(LANGUAGE_KEY, value);
    } catch (error) {
      devConsole.error('Kunne ikke gemme sprog:', error);
    }
  }

  async function readVersion() {
    try {
      setVersion(await bridge.appVersion());
    } catch (error) {
      devConsole.error('Kunne ikke hente Mirvo-version:', error);
    }
  }

  async function readAutostart() {
    try {
      setAutostartOn((await bridge.autostartIsEnabled()) === true);
    } catch (error) {
      devConsole.error('Kunne ikke kontrollere autostart:', error);
    }
    setAutostartChecking(false);
  }

  async function toggleAutostart() {
    try {
      if (autostartOn) {
        await bridge.autostartDisable();
        setAutostartOn(false);
      } else {
        await bridge.autostartEnable();
        setAutostartOn(true);
      }
    } catch (error) {
      devConsole.error('Kunne ikke ændre autostart:', error);
    }
  }

  async function exportReport() {
    setReportMessage(null);
    try {
      await bridge.exportDiagnosticReport();
    } catch (error) {
      devConsole.error('Kunne ikke eksportere fejlrapport:', error);
      setReportMessage(REPORT_FAILED);
      return;
    }
    setReportMessage(REPORT_SAVED);
    timers.setTimeout(() => setReportMessage(null), REPORT_MESSAGE_MS);
  }

  // First render: every piece of start-up work issues its first call now, in
  // this order, and then they run side by side. A layout effect runs right
  // after the first commit, also while the window is hidden and no frame is
  // painted.
  useLayoutEffect(() => {
    runController?.start();
    startUpdateCheck?.(update.setOfferedUpdate);
    readVersion();
    readAutostart();
    checkAccess();
    let unlistenNavigate = null;
    let removed = false;
    bridge.listen(NAVIGATE_EVENT, onNavigate).then(
      (unlisten) => {
        if (removed) unlisten().catch(() => {});
        else unlistenNavigate = unlisten;
      },
      (error) => devConsole.error('Kunne ikke lytte efter navigation:', error),
    );
    return () => {
      removed = true;
      runController?.stop();
      unlistenNavigate?.().catch((error) => devConsole.error(error));
    };
  }, []);

  return (
    <main class="onboarding">
      <UpdatePrompt
        offer={update.offeredUpdate}
        installing={update.installing}
        installError={update.installError}
        onInstall={update.install}
        onDecline={update.decline}
      />
      {/* Behind the modal update dialog the card can be neither reached nor used. */}
      <div class="onboarding-card" inert={update.offeredUpdate ? true : undefined}>
        <img class="onboarding-logo" src={logoUrl} alt="Mirvo" />
        {view === 'settings' && (
          <Settings
            language={language}
            onChooseLanguage={chooseLanguage}
            autostartOn={autostartOn}
            autostartChecking={autostartChecking}
            onToggleAutostart={toggleAutostart}
            accessChecking={accessChecking}
            accessGranted={accessGranted}
            onRequestAccess={requestAccess}
            reportMessage={reportMessage}
            onExportReport={exportReport}
          />
        )}
        <VersionLine version={version} />
        {view === 'onboarding' && (
          <Welcome
            step={step}
            accessChecking={accessChecking}
            accessGranted={accessGranted}
            onNext={() => setStep(2)}
            onRequestAccess={requestAccess}
            onComplete={completeOnboarding}
            onClose={closeWindow}
          />
        )}
        <div class="red-accent" />
      </div>
    </main>
  );
}
