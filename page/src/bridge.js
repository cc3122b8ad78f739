// The page's only way to the native side.
//
// Every native operation is a named call with a JSON object of arguments. The
// transport is the one thing here that knows how a call reaches the shell; the
// rest of the page talks to a bridge built by `createBridge`, and tests build
// one around a fake transport.

// Calls that go to the shell's plugins rather than to the program's command
// table. Kept in one place so the shell's names can change without a hunt.
export const PLUGIN = Object.freeze({
  eventListen: 'plugin:event|listen',
  eventUnlisten: 'plugin:event|unlisten',
  shortcutRegister: 'plugin:global-shortcut|register',
  shortcutUnregisterAll: 'plugin:global-shortcut|unregister_all',
  clipboardReadText: 'plugin:clipboard-manager|read_text',
  clipboardWriteText: 'plugin:clipboard-manager|write_text',
  appVersion: 'plugin:app|version',
  autostartIsEnabled: 'plugin:autostart|is_enabled',
  autostartEnable: 'plugin:autostart|enable',
  autostartDisable: 'plugin:autostart|disable',
  updaterCheck: 'plugin:updater|check',
  updaterDownloadAndInstall: 'plugin:updater|download_and_install',
  processRestart: 'plugin:process|restart',
});

// Host event that carries the global shortcut's presses and releases.
export const SHORTCUT_EVENT = 'mirvo://global-shortcut';

// Name of the function the shell calls to hand a host event to the page.
export const DISPATCH_GLOBAL = '__mirvo_dispatch';

// The failure text of a call, as a plain string. Commands reject with their
// error text; WebKit may wrap it in an exception object, whose message it is.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// Transport over WebKit's script message handler `mirvo`, registered by the
// shell with reply. The shell answers every call with an envelope:
// {ok: true, value} for a result, {ok: false, error} for a failure, whose
// error text the promise then rejects with.
export function webkitTransport(win = globalThis.window) {
  return (message) => {
    const handler = win?.webkit?.messageHandlers?.mirvo;
    if (!handler) {
      return Promise.reject('Mirvo-værten er ikke tilgængelig');
    }
    try {
      return Promise.resolve(handler.postMessage(JSON.stringify(message))).then(openEnvelope);
    } catch (error) {
      return Promise.reject(error);
    }
  };
}

function openEnvelope(reply) {
  if (reply && typeof reply === 'object' && typeof reply.ok === 'boolean') {
    return reply.ok ? reply.value : Promise.reject(reply.error);
  }
  return Promise.reject(`Uventet svar fra Mirvo-værten: ${JSON.stringify(reply)}`);
}

export function createBridge({ transport, console: log = globalThis.console } = {}) {
  const listeners = new Map(); // event name -> Set of handlers

  // Resolves with the result, or rejects with the error text unchanged. The
  // transport is reached synchronously, so a caller's first call leaves at once.
  function invoke(name, args = {}) {
    let sent;
    try {
      sent = transport({ cmd: 'invoke', name, args });
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return Promise.resolve(sent).then(
      (result) => (result === undefined ? null : result),
      (error) => Promise.reject(errorText(error)),
    );
  }

  function addLocal(event, handler) {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(handler);
  }

  // Returns true when no handler for the event remains.
  function removeLocal(event, handler) {
    const set = listeners.get(event);
    if (!set) return true;
    set.delete(handler);
    if (set.size === 0) listeners.delete(event);
    return !listeners.has(event);
  }

  // Called by the shell (through the global installed by `installDispatch`).
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (error) {
        log.error('Fejl i håndtering af værtshændelse:', error);
      }
    }
  }

  // Adds a local handler for the time of a call to the shell, and keeps it
  // only when the call succeeds.
  async function addWhile(event, handler, name, args) {
    addLocal(event, handler);
    try {
      await invoke(name, args);
    } catch (error) {
      removeLocal(event, handler);
      throw error;
    }
  }

  // Subscribes to a host event. Resolves with an unlisten function once the
  // shell has accepted the subscription; on refusal nothing stays registered.
  async function listen(event, handler) {
    await addWhile(event, handler, PLUGIN.eventListen, { event });
    let active = true;
    return async () => {
      if (!active) return;
      active = false;
      if (removeLocal(event, handler)) {
        await invoke(PLUGIN.eventUnlisten, { event });
      }
    };
  }

  // Registers accelerators with one handler for all their events
  // ({shortcut, id, state}). The shell sends them as SHORTCUT_EVENT.
  function registerShortcuts(shortcuts, handler) {
    return addWhile(SHORTCUT_EVENT, handler, PLUGIN.shortcutRegister, { shortcuts });
  }

  async function unregisterAllShortcuts() {
    listeners.delete(SHORTCUT_EVENT);
    await invoke(PLUGIN.shortcutUnregisterAll, {});
  }

  const bridge = {
    invoke,
    dispatch,
    listen,
    registerShortcuts,
    unregisterAllShortcuts,

    // Commands of one correction run.
    setTrayStatus: (value) => invoke('set_tray_status', { value }),
    copySelectedText: () => invoke('copy_selected_text'),
    selectionWasCopied: () => invoke('selection_was_copied'),
    selectionIsWordList: () => invoke('selection_is_word_list'),
    selectionEndsWithParagraphBreak: () => invoke('selection_ends_with_paragraph_break'),
    selectionIsBullet: () => invoke('selection_is_bullet'),
    readClipboardRtf: () => invoke('read_clipboard_rtf'),
    correctText: (text, language) => invoke('correct_text', { text, language }),
    replacePowerpointRtfText: (originalRtf, originalText, correctedText) =>
      invoke('replace_powerpoint_rtf_text', { originalRtf, originalText, correctedText }),
    writeClipboardRtf: (rtf, plainText) => invoke('write_clipboard_rtf', { rtf, plainText }),
    writeCorrectedRtf: (text, paragraphBreak) => invoke('write_corrected_rtf', { text, paragraphBreak }),
    replaceWordSelection: (text) => invoke('replace_word_selection', { text }),
    pasteText: () => invoke('paste_text'),
    writeDiagnosticLog: (message) => invoke('write_diagnostic_log', { message }),

    // Clipboard plugin, plain text only.
    readClipboardText: () => invoke(PLUGIN.clipboardReadText),
    writeClipboardText: (text) => invoke(PLUGIN.clipboardWriteText, { text }),

    // One line in the diagnostic log. Never fails.
    async log(message) {
      try {
        await invoke('write_diagnostic_log', { message });
      } catch (error) {
        log.error('Kunne ikke skrive diagnostic log:', error);
      }
    },

    // Window, welcome and settings.
    checkAccessibilityAccess: () => invoke('check_accessibility_access'),
    requestAccessibilityAccess: () => invoke('request_accessibility_access'),
    completeOnboarding: () => invoke('complete_onboarding'),
    showMainWindow: () => invoke('show_main_window'),
    hideMainWindow: () => invoke('hide_main_window'),
    exportDiagnosticReport: () => invoke('export_diagnostic_report'),
    appVersion: () => invoke(PLUGIN.appVersion),
    autostartIsEnabled: () => invoke(PLUGIN.autostartIsEnabled),
    autostartEnable: () => invoke(PLUGIN.autostartEnable),
    autostartDisable: () => invoke(PLUGIN.autostartDisable),

    // Updater and process control. The check answers null or an offer; the
    // offer is handed back as it came for the installation.
    checkForUpdate: () => invoke(PLUGIN.updaterCheck),
    downloadAndInstallUpdate: (offer) => invoke(PLUGIN.updaterDownloadAndInstall, { offer }),
    restart: () => invoke(PLUGIN.processRestart),
  };
  return bridge;
}

// Makes the bridge reachable for the shell's host events.
export function installDispatch(bridge, win = globalThis.window) {
  win[DISPATCH_GLOBAL] = (event, payload) => bridge.dispatch(event, payload);
}
