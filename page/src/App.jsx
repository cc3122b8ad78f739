// The root component: created once at page load and never removed. It puts
// together the state of the welcome, the settings and the update dialog, each
// held by a small hook, and starts the page's work on its first render.

import { useLayoutEffect } from 'preact/hooks';
import logoUrl from './assets/logo.png';
import { Welcome } from './views/Welcome.jsx';
import { Settings, VersionLine } from './views/Settings.jsx';
import { UpdatePrompt } from './views/UpdatePrompt.jsx';
import { useUpdatePrompt } from './update.js';
import { useAccessibility, useAutostart, useLanguage, useNavigation, useReport, useVersion } from './hooks.js';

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
  const page = { bridge, storage, timers, console: devConsole };
  const access = useAccessibility(page);
  const navigation = useNavigation({ ...page, onShow: access.check });
  const language = useLanguage(page);
  const autostart = useAutostart(page);
  const report = useReport(page);
  const version = useVersion(page);
  const update = useUpdatePrompt(page);

  // First render: every piece of start-up work issues its first call now, in
  // this order, and then they run side by side. A layout effect runs right
  // after the first commit, also while the window is hidden and no frame is
  // painted.
  useLayoutEffect(() => {
    runController?.start();
    startUpdateCheck?.(update.setOfferedUpdate);
    version.read();
    autostart.read();
    access.check();
    const stopNavigation = navigation.listen();
    return () => {
      runController?.stop();
      stopNavigation();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- start-up work, once per page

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
        {navigation.view === 'settings' && (
          <Settings
            language={language.chosen}
            onChooseLanguage={language.choose}
            autostartOn={autostart.on}
            autostartChecking={autostart.checking}
            onToggleAutostart={autostart.toggle}
            accessChecking={access.checking}
            accessGranted={access.granted}
            onRequestAccess={access.request}
            reportMessage={report.message}
            onExportReport={report.exportReport}
          />
        )}
        <VersionLine version={version.text} />
        {navigation.view === 'onboarding' && (
          <Welcome
            step={navigation.step}
            accessChecking={access.checking}
            accessGranted={access.granted}
            onNext={navigation.next}
            onRequestAccess={access.request}
            onComplete={navigation.completeWelcome}
            onClose={navigation.closeWindow}
          />
        )}
        <div class="red-accent" />
      </div>
    </main>
  );
}
