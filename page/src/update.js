// The update offer: the check once per page load, and the installation or the
// refusal from the dialog.
//
// The check is a plain factory around the bridge, the timers and the console,
// so tests run it on a fake clock against a fake shell. The dialog's state
// lives in the root component through `useUpdatePrompt`, beside the root's
// other hooks (hooks.js).

import { useRef, useState } from 'preact/hooks';
import { errorText } from './bridge.js';
import { attempt } from './hooks.js';

// Pause between finding an update and showing the window with the dialog.
export const SHOW_WINDOW_DELAY_MS = 800;

export const INSTALL_ERROR = 'Opdateringen kunne ikke installeres. Prøv igen senere.';

// The announced version as the dialog and the log show it. The updater already
// drops a leading "v" from the manifest's version; a "v" that still arrives is
// dropped here too.
export function offeredVersion(offer) {
  const version = offer?.version;
  return typeof version === 'string' ? version.replace(/^v+/, '') : '';
}

function wait(timers, ms) {
  return new Promise((resolve) => timers.setTimeout(resolve, ms));
}

// Returns the start-up step for the root component: asks the updater once and,
// with an offer, hands it to `setOfferedUpdate`, logs it, and shows the window
// a moment later. A failing step ends the check; an offer already handed over
// stays. Never rejects.
export function createUpdateCheck({ bridge, timers = globalThis, console: devConsole = globalThis.console }) {
  return async function startUpdateCheck(setOfferedUpdate) {
    try {
      const offer = await bridge.checkForUpdate();
      if (!offer) return;
      setOfferedUpdate(offer);
      await bridge.writeDiagnosticLog(`Updater found version: ${offeredVersion(offer)}`);
      await wait(timers, SHOW_WINDOW_DELAY_MS);
      await bridge.showMainWindow();
      await bridge.writeDiagnosticLog('Updater window shown');
    } catch (error) {
      devConsole.error('Kunne ikke kontrollere Mirvo-opdateringer:', error);
    }
  };
}

// State of the dialog and its two actions, held by the root component.
export function useUpdatePrompt({ bridge, console: devConsole = globalThis.console }) {
  const [offeredUpdate, setOfferedUpdate] = useState(null);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState(null);
  // Guards against a second press before the disabled button is rendered.
  const installingNow = useRef(false);

  // Downloads, verifies and installs the offer, then restarts into the new
  // version. A failure at either step leaves the offer, so the next press
  // starts over with a new download.
  async function install() {
    if (!offeredUpdate || installingNow.current) return;
    installingNow.current = true;
    setInstalling(true);
    setInstallError(null);
    try {
      await bridge.downloadAndInstallUpdate(offeredUpdate);
      await bridge.restart();
    } catch (error) {
      devConsole.error('Kunne ikke installere Mirvo-opdateringen:', error);
      await attempt(devConsole, 'Kunne ikke skrive updater-fejl til log:', () =>
        bridge.writeDiagnosticLog(`Updater install error: ${errorText(error)}`),
      );
      installingNow.current = false;
      setInstalling(false);
      setInstallError(INSTALL_ERROR);
    }
  }

  // "Ikke nu": the dialog goes at once; the offer is not made again before
  // the next start.
  async function decline() {
    if (installingNow.current) return;
    setOfferedUpdate(null);
    setInstallError(null);
    await attempt(devConsole, 'Kunne ikke skjule Mirvo-vinduet:', () => bridge.hideMainWindow());
  }

  return { offeredUpdate, setOfferedUpdate, installing, installError, install, decline };
}
