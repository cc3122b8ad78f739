// Drives one correction at a time, from the shortcut press to the paste.
//
// A plain factory: the bridge, the timers, the page storage and the console
// are passed in, so a test builds a fresh controller around fakes.

import { errorText } from './bridge.js';

export const SHORTCUT = 'CommandOrControl+Shift+R';
export const CANCEL_EVENT = 'mirvo-cancel-correction';
export const LANGUAGE_KEY = 'mirvo-language';
export const CANCEL_MESSAGE = 'MIRVO_CANCELLED';
export const MAX_SELECTION_LENGTH = 3000;

export const WAIT_BEFORE_COPY_MS = 250;
export const WAIT_BEFORE_READ_MS = 150;
export const WAIT_BEFORE_PASTE_MS = 100;
export const CANCEL_POLL_MS = 50;

// Raised by the page itself when the user stops a run. Commands reject with
// plain strings, so a command text that reads "MIRVO_CANCELLED" is not this.
class CancelledError extends Error {
  constructor() {
    super(CANCEL_MESSAGE);
    this.name = 'CancelledError';
  }
}

export function isCancellation(error) {
  return error instanceof CancelledError && error.message === CANCEL_MESSAGE;
}

// Length as the page counts it: UTF-16 code units.
export function selectionLength(text) {
  return text.length;
}

// Empty, or only these white space characters. U+0085 and U+200B are text.
const BLANK = /^[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]*$/;

export function isBlank(text) {
  return BLANK.test(text);
}

// The labels of a copied list, in order: the text of each {\listtext …} group of
// the RTF ("1.", "•"), its control words, TAB and surrounding spaces left out.
// \uN gives its character and the one fallback character after it is skipped;
// \'hh is read as Windows-1252.
export function listLabels(rtf) {
  if (typeof rtf !== 'string') return [];
  const labels = [];
  const marker = '{\\listtext';
  for (let at = rtf.indexOf(marker); at !== -1; at = rtf.indexOf(marker, at + 1)) {
    labels.push(groupText(rtf, at + marker.length).trim());
  }
  return labels;
}

const CP1252 = new TextDecoder('windows-1252');

// The plain text of a group from `start` (just after its opening control word)
// to its closing brace.
function groupText(rtf, start) {
  let text = '';
  let depth = 1;
  let skip = 0; // fallback characters still to drop after a \uN
  const put = (chars) => {
    if (skip > 0) skip -= 1;
    else text += chars;
  };
  for (let i = start; i < rtf.length && depth > 0;) {
    const c = rtf[i];
    if (c === '{') {
      depth += 1;
      i += 1;
    } else if (c === '}') {
      depth -= 1;
      i += 1;
    } else if (c === '\\') {
      const hex = /^\\'([0-9a-fA-F]{2})/.exec(rtf.slice(i, i + 4));
      if (hex) {
        put(CP1252.decode(Uint8Array.of(parseInt(hex[1], 16))));
        i += 4;
        continue;
      }
      const word = /^\\([a-zA-Z]+)(-?\d+)? ?/.exec(rtf.slice(i, i + 40));
      if (!word) {
        put(rtf[i + 1] ?? ''); // an escaped symbol such as \{ or \\
        i += 2;
        continue;
      }
      i += word[0].length;
      if (word[1] === 'u' && word[2] !== undefined) {
        const code = Number(word[2]);
        text += String.fromCharCode(code < 0 ? code + 65536 : code);
        skip = 1;
      }
    } else {
      if (c !== '\r' && c !== '\n') put(c);
      i += 1;
    }
  }
  return text;
}

// Each line of a Word list loses everything up to and including its first TAB.
// A word processor that copies a list item as indent, label and one space
// (LibreOffice Writer: four spaces per level, "1. hunn") has its label taken
// off instead, when the label is the next one of `labels` (the list labels of
// the copied RTF, in order). An item marked from inside its text has an empty
// label: its indent and the one space come off. A line of a paragraph outside
// the list keeps its text, even when it begins like a label.
export function removeListPrefixes(text, labels = []) {
  let next = 0;
  const pieces = text.split(/(\r\n|\r|\n)/);
  return pieces
    .map((piece, index) => {
      if (index % 2 === 1) return piece; // a line break
      const indent = /^(?: {4})+/.exec(piece);
      const label = labels[next];
      if (indent && label !== undefined && piece.startsWith(`${label} `, indent[0].length)) {
        next += 1;
        return piece.slice(indent[0].length + label.length + 1);
      }
      return piece.replace(/^[^\t\r\n]*\t/gm, '');
    })
    .join('');
}

// "en" only when stored exactly so; anything else, or no storage, is Danish.
export function readLanguage(storage) {
  try {
    return storage?.getItem(LANGUAGE_KEY) === 'en' ? 'en' : 'da';
  } catch {
    return 'da';
  }
}

// Tray status value for a failed run, from the error text and the step that failed.
export function classifyError(text, stage) {
  const s = String(text).toLowerCase();
  if (s.includes('tilgængelighed') || s.includes('accessibility')) return 'error-accessibility';
  if (s.includes('kunne ikke kontakte backend') || s.includes('network') || s.includes('connection')) {
    return 'error-connection';
  }
  if (stage === 'copy' || stage === 'clipboard') return 'error-copy';
  if (stage === 'word') return 'error-word';
  if (stage === 'paste') return 'error-paste';
  return 'error-generic';
}

export function createRunController({
  bridge,
  timers = globalThis,
  storage = globalThis.localStorage,
  console: devConsole = globalThis.console,
}) {
  let cancelRequested = false;
  let running = false;
  let listening = false;
  let unlistenCancel = null;
  let currentRun = null;

  const sleep = (ms) => new Promise((resolve) => timers.setTimeout(resolve, ms));

  function check() {
    if (cancelRequested) throw new CancelledError();
  }

  async function setStatusQuietly(value) {
    try {
      await bridge.setTrayStatus(value);
    } catch (error) {
      devConsole.error('Kunne ikke opdatere tray-status:', error);
    }
  }

  // Awaits the correction request while polling the cancel flag. The request
  // itself runs on in the host; its late answer is dropped.
  function cancellable(request) {
    return new Promise((resolve, reject) => {
      const poll = timers.setInterval(() => {
        if (cancelRequested) {
          timers.clearInterval(poll);
          reject(new CancelledError());
        }
      }, CANCEL_POLL_MS);
      Promise.resolve(request).then(
        (result) => {
          timers.clearInterval(poll);
          if (cancelRequested) reject(new CancelledError());
          else resolve(result);
        },
        (error) => {
          timers.clearInterval(poll);
          reject(error);
        },
      );
    });
  }

  // Puts the corrected text where the paste will pick it up, or, for a Word
  // list, straight into Word. Returns true when a paste must follow.
  async function writeBack(run, step) {
    const { selection, corrected, isWordList, endsWithParagraph, isBullet, bulletRtf } = run;
    if (isBullet && typeof bulletRtf === 'string' && bulletRtf.length > 0) {
      try {
        const rtf = await step({
          work: () => bridge.replacePowerpointRtfText(bulletRtf, selection, corrected),
        });
        await bridge.writeClipboardRtf(rtf, corrected);
      } catch (error) {
        if (isCancellation(error)) throw error;
        await step({ log: `PowerPoint RTF fallback: ${errorText(error)}` });
        await bridge.writeClipboardText(corrected);
      }
      return true;
    }
    if (isWordList) {
      await step({ log: 'Word list: replacing selection directly in Word', stage: 'word' });
      try {
        await bridge.replaceWordSelection(corrected);
      } catch (error) {
        // The user's Stop ends a replacement under way with a failure: the run
        // was cancelled, not failed.
        check();
        throw error;
      }
      return false;
    }
    if (endsWithParagraph) {
      check();
      await bridge.writeCorrectedRtf(corrected, true);
      return true;
    }
    check();
    await bridge.writeClipboardText(corrected);
    return true;
  }

  async function runCorrection() {
    cancelRequested = false;
    await bridge.log('Shortcut triggered');
    let stage = 'other';

    // One step of the run, in this order: its log lines, the stage it enters,
    // its work awaited, then the cancel check. Gives what the work gave.
    async function step({ log = [], stage: enters, work }) {
      for (const line of [log].flat()) await bridge.log(line);
      if (enters) stage = enters;
      const result = await work?.();
      check();
      return result;
    }

    try {
      await bridge.setTrayStatus('working');
      await step({ work: () => sleep(WAIT_BEFORE_COPY_MS) });
      await step({ log: 'Copy started', stage: 'copy', work: () => bridge.copySelectedText() });
      await bridge.log('Copy completed');
      await step({ work: () => sleep(WAIT_BEFORE_READ_MS) });
      // A copy with nothing marked (most editors), or in a terminal, leaves the
      // clipboard as it was: its older text was never marked, so it is neither
      // corrected nor pasted.
      const copied = await step({ stage: 'clipboard', work: () => bridge.selectionWasCopied() });
      if (copied !== true) {
        await bridge.log('Nothing was copied');
        await bridge.setTrayStatus('error-no-selection');
        return;
      }
      const selection = await step({ work: () => bridge.readClipboardText() });

      const length = selectionLength(selection);
      if (length > MAX_SELECTION_LENGTH) {
        await bridge.log(`Selection too long: ${length} characters`);
        await bridge.setTrayStatus('error-too-long');
        return;
      }
      if (isBlank(selection)) {
        await bridge.setTrayStatus('error-no-selection');
        return;
      }

      // A probe says yes only with true. A word list skips the other two probes.
      const isWordList = await step({
        work: async () => (await bridge.selectionIsWordList()) === true,
      });
      // A list's labels stand in its RTF; they tell which line starts are labels.
      // Without them each line loses what stands before its first TAB, as ever.
      const listRtf = await step({
        work: () => (isWordList ? bridge.readClipboardRtf().catch(() => null) : null),
      });
      const textToSend = isWordList ? removeListPrefixes(selection, listLabels(listRtf)) : selection;
      const endsWithParagraph = await step({
        work: async () => !isWordList && (await bridge.selectionEndsWithParagraphBreak()) === true,
      });
      const isBullet = await step({
        work: async () => !isWordList && (await bridge.selectionIsBullet()) === true,
      });
      const bulletRtf = await step({ work: () => (isBullet ? bridge.readClipboardRtf() : null) });

      const language = await step({
        log: [
          `Selection is PowerPoint bullet: ${isBullet}`,
          `Selection is Word list: ${isWordList}`,
          `Selection ends with paragraph: ${endsWithParagraph}`,
        ],
        work: () => readLanguage(storage),
      });
      const corrected = await step({
        log: 'Correction request started',
        stage: 'correct',
        work: () => cancellable(bridge.correctText(textToSend, language)),
      });
      await step({ log: 'Correction request completed' });

      const pasteFollows = await writeBack(
        { selection, corrected, isWordList, endsWithParagraph, isBullet, bulletRtf },
        step,
      );
      if (pasteFollows) {
        await step({ work: () => sleep(WAIT_BEFORE_PASTE_MS) });
        // No check from here to the end of the paste: a paste under way goes ahead.
        await bridge.log('Paste started');
        stage = 'paste';
        await bridge.pasteText();
        await bridge.log('Paste completed');
      }

      check();
      await bridge.setTrayStatus('ready');
    } catch (error) {
      if (isCancellation(error)) {
        await bridge.log('Correction cancelled by user');
        await setStatusQuietly('cancelled');
        return;
      }
      devConsole.error(error);
      const text = errorText(error);
      await bridge.log(`Shortcut error: ${text}`);
      const status = classifyError(text, stage);
      await bridge.log(`Tray error status: ${status}`);
      await setStatusQuietly(status);
    }
  }

  // Only a press starts a run, and only when none is under way: two runs
  // would share the cancel flag and both write the clipboard and paste.
  function onShortcut(event) {
    if (!event || event.state !== 'Pressed') return;
    if (running) {
      devConsole.warn('Mirvo retter allerede tekst; genvejen ignoreres.');
      return;
    }
    running = true;
    currentRun = runCorrection().finally(() => {
      running = false;
      currentRun = null;
    });
  }

  function onCancel() {
    cancelRequested = true;
  }

  async function start() {
    try {
      unlistenCancel = await bridge.listen(CANCEL_EVENT, onCancel);
      await bridge.registerShortcuts([SHORTCUT], onShortcut);
      listening = true;
      await bridge.setTrayStatus('ready');
    } catch (error) {
      devConsole.error('Kunne ikke starte Mirvo shortcut:', error);
      await bridge.log(`Shortcut setup error: ${errorText(error)}`);
      await setStatusQuietly('error-shortcut');
    }
  }

  async function stop() {
    listening = false;
    try {
      await bridge.unregisterAllShortcuts();
    } catch (error) {
      devConsole.error(error);
    }
    if (unlistenCancel) {
      const unlisten = unlistenCancel;
      unlistenCancel = null;
      try {
        await unlisten();
      } catch (error) {
        devConsole.error(error);
      }
    }
  }

  return {
    start,
    stop,
    // For tests and diagnostics.
    get running() {
      return running;
    },
    get listening() {
      return listening;
    },
    get currentRun() {
      return currentRun;
    },
  };
}
