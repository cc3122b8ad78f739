import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SHORTCUT_EVENT } from './bridge.js';
import {
  CANCEL_EVENT,
  classifyError,
  createRunController,
  isBlank,
  listLabels,
  readLanguage,
  removeListPrefixes,
} from './runController.js';
import { createFakeHost, deferred, fail, fakeConsole, memoryStorage } from '../tests/fakeHost.js';

const PRESS = { shortcut: 'shift+super+KeyR', id: 1, state: 'Pressed' };
const RELEASE = { shortcut: 'shift+super+KeyR', id: 1, state: 'Released' };
const NO_PLAIN_TEXT = 'The clipboard contents were not available in the requested format or the clipboard is empty.';
const WRITE_REFUSED = 'Unknown error while interacting with the clipboard: NSPasteboard#writeObjects: returned false';
const NO_ACCESS = 'Mirvo mangler tilladelse under Tilgængelighed i macOS.';

// One line per call, readable in a failing diff.
function describeCall({ name, args }) {
  switch (name) {
    case 'write_diagnostic_log':
      return `log ${args.message}`;
    case 'set_tray_status':
      return `status ${args.value}`;
    case 'plugin:clipboard-manager|read_text':
      return 'clipboard read';
    case 'plugin:clipboard-manager|write_text':
      return `clipboard write ${args.text}`;
    default:
      return Object.keys(args).length ? `${name} ${JSON.stringify(args)}` : name;
  }
}

const HEAD = [
  'log Shortcut triggered',
  'status working',
  'log Copy started',
  'copy_selected_text',
  'log Copy completed',
  'selection_was_copied',
  'clipboard read',
];
// The run up to the question whether the copy gave the clipboard a new owner.
const UNTIL_COPIED = HEAD.slice(0, HEAD.indexOf('clipboard read'));
const probeLines = (bullet, wordList, paragraph) => [
  `log Selection is PowerPoint bullet: ${bullet}`,
  `log Selection is Word list: ${wordList}`,
  `log Selection ends with paragraph: ${paragraph}`,
];
const PROBES = ['selection_is_word_list', 'selection_ends_with_paragraph_break', 'selection_is_bullet'];
const request = (text, language = 'da') => [
  'log Correction request started',
  `correct_text ${JSON.stringify({ text, language })}`,
  'log Correction request completed',
];
const PASTE = ['log Paste started', 'paste_text', 'log Paste completed'];
const ERROR = (text, status) => [`log Shortcut error: ${text}`, `log Tray error status: ${status}`, `status ${status}`];
const CANCELLED = ['log Correction cancelled by user', 'status cancelled'];

// A tray that refuses one status value during the run and takes the others,
// start-up's own `ready` included.
const TRAY_GONE = 'Tray fejlede';
const failingStatus = (refused) => {
  let startUp = true;
  return ({ value }) => {
    if (startUp && value === 'ready') {
      startUp = false;
      return null;
    }
    return value === refused ? fail(TRAY_GONE) : null;
  };
};

// A plain selection that goes all the way through.
const PLAIN = {
  'plugin:clipboard-manager|read_text': 'Hej verdn',
  selection_is_word_list: false,
  selection_ends_with_paragraph_break: false,
  selection_is_bullet: false,
  correct_text: 'Hej verden',
  'plugin:clipboard-manager|write_text': null,
  write_corrected_rtf: null,
  paste_text: null,
  copy_selected_text: null,
  selection_was_copied: true,
};
const PLAIN_TRACE = [
  ...HEAD,
  ...PROBES,
  ...probeLines(false, false, false),
  ...request('Hej verdn'),
  'clipboard write Hej verden',
  ...PASTE,
  'status ready',
];

const BULLET = {
  ...PLAIN,
  selection_is_bullet: true,
  read_clipboard_rtf: '{\\rtf1 old}',
  replace_powerpoint_rtf_text: '{\\rtf1 new}',
  write_clipboard_rtf: null,
};
const REWRITE =
  'replace_powerpoint_rtf_text {"originalRtf":"{\\\\rtf1 old}","originalText":"Hej verdn","correctedText":"Hej verden"}';
const RTF_WRITE = 'write_clipboard_rtf {"rtf":"{\\\\rtf1 new}","plainText":"Hej verden"}';
// A bullet run up to its rewrite.
const bulletHead = (paragraph = false) => [
  ...HEAD,
  ...PROBES,
  'read_clipboard_rtf',
  ...probeLines(true, false, paragraph),
  ...request('Hej verdn'),
];
const BULLET_TRACE = [...bulletHead(), REWRITE, RTF_WRITE, ...PASTE, 'status ready'];

const REWRITE_REFUSED = 'Antallet af punkter passer ikke';
const BULLET_FALLBACK = { ...BULLET, replace_powerpoint_rtf_text: fail(REWRITE_REFUSED) };
const FALLBACK_TRACE = [
  ...bulletHead(),
  REWRITE,
  `log PowerPoint RTF fallback: ${REWRITE_REFUSED}`,
  'clipboard write Hej verden',
  ...PASTE,
  'status ready',
];

const RTF_PARAGRAPH_WRITE = 'write_corrected_rtf {"text":"Hej verden","paragraphBreak":true}';
const PARAGRAPH = { ...PLAIN, selection_ends_with_paragraph_break: true };
const PARAGRAPH_TRACE = [
  ...HEAD,
  ...PROBES,
  ...probeLines(false, false, true),
  ...request('Hej verdn'),
  RTF_PARAGRAPH_WRITE,
  ...PASTE,
  'status ready',
];

const WORD_LIST = {
  ...PLAIN,
  'plugin:clipboard-manager|read_text': '1.\tHej\n2.\tverdn',
  selection_is_word_list: true,
  correct_text: 'Hej\nverden',
  replace_word_selection: null,
};
const WORD_LIST_LINE = 'log Word list: replacing selection directly in Word';
const WORD_REPLACE = 'replace_word_selection {"text":"Hej\\nverden"}';
const WORD_LIST_TRACE = [
  ...HEAD,
  'selection_is_word_list',
  'read_clipboard_rtf',
  ...probeLines(false, true, false),
  ...request('Hej\nverdn'),
  WORD_LIST_LINE,
  WORD_REPLACE,
  'status ready',
];

let devConsole;
beforeEach(() => {
  devConsole = fakeConsole();
});

async function startController(host, { storage = memoryStorage() } = {}) {
  const controller = createRunController({
    bridge: host.bridge,
    storage,
    console: devConsole,
  });
  await controller.start();
  return controller;
}

// Presses the shortcut once on a started controller, lets the fake clock run
// and answers the calls made by the run, with their times since the press.
async function pressAndRun(host, controller, { cancelAt = [], pressAt = [], advance = 3000 } = {}) {
  const first = host.calls.length;
  const t0 = Date.now();
  for (const at of cancelAt) setTimeout(() => host.emit(CANCEL_EVENT, null), at);
  for (const at of pressAt) setTimeout(() => host.emit(SHORTCUT_EVENT, PRESS), at);
  host.emit(SHORTCUT_EVENT, PRESS);
  expect(controller.running).toBe(true);
  await vi.advanceTimersByTimeAsync(advance);
  expect(controller.running).toBe(false);
  const calls = host.calls.slice(first);
  return {
    trace: calls.map(describeCall),
    at: (line) => {
      const call = calls.find((c) => describeCall(c) === line);
      return call ? call.at - t0 : undefined;
    },
    end: calls.at(-1).at - t0,
  };
}

// A fresh host and controller, one press, and the run's result. With
// `stopDuring`, the user's Stop (the host's cancel event) arrives while the
// run's first call that reads so (see describeCall) is being served.
async function runOnce(script, { storage, stopDuring, ...options } = {}) {
  let armed = false;
  const onCall = (call, host) => {
    if (armed && describeCall(call) === stopDuring) {
      armed = false;
      host.emit(CANCEL_EVENT, null);
    }
  };
  const host = createFakeHost(script, { console: devConsole, onCall });
  const controller = await startController(host, { storage });
  armed = stopDuring !== undefined;
  const result = await pressAndRun(host, controller, options);
  return { host, controller, result };
}

describe('one correction run', () => {
  const longText = 'a'.repeat(3000);
  const astral3000 = '😀'.repeat(1500);
  const wordList = '1.\tHej\n2.\tverdn\r\nx\ty\tz\nno tab';
  const wordListSent = 'Hej\nverdn\r\ny\tz\nno tab';
  const WORD_LIST_RTF = '{\\rtf1{\\listtext 1.\\tab}\\ls1 Hej\\par{\\listtext 2.\\tab}\\ls1 verdn\\par}';

  const cases = [
    {
      name: 'plain text is written to the clipboard and pasted',
      script: PLAIN,
      trace: PLAIN_TRACE,
      end: 500,
    },
    {
      name: 'a closing paragraph break goes through the corrected RTF',
      script: PARAGRAPH,
      trace: PARAGRAPH_TRACE,
      end: 500,
    },
    {
      name: 'a bullet, also ending with a paragraph break, is rewritten as RTF',
      script: { ...BULLET, selection_ends_with_paragraph_break: true },
      trace: [...bulletHead(true), REWRITE, RTF_WRITE, ...PASTE, 'status ready'],
      end: 500,
    },
    {
      name: 'a bullet without RTF takes the plain route',
      script: { ...PLAIN, selection_is_bullet: true, read_clipboard_rtf: '' },
      trace: [
        ...HEAD,
        ...PROBES,
        'read_clipboard_rtf',
        ...probeLines(true, false, false),
        ...request('Hej verdn'),
        'clipboard write Hej verden',
        ...PASTE,
        'status ready',
      ],
    },
    {
      name: 'a failed bullet rewrite falls back to plain text',
      script: BULLET_FALLBACK,
      trace: FALLBACK_TRACE,
    },
    {
      name: 'a failed bullet RTF write falls back to plain text',
      script: { ...BULLET, write_clipboard_rtf: fail('Kunne ikke skrive RTF') },
      trace: [
        ...bulletHead(),
        REWRITE,
        RTF_WRITE,
        'log PowerPoint RTF fallback: Kunne ikke skrive RTF',
        'clipboard write Hej verden',
        ...PASTE,
        'status ready',
      ],
    },
    {
      name: 'a refused RTF write before a paragraph break ends the run and pastes nothing',
      script: { ...PARAGRAPH, write_corrected_rtf: fail(WRITE_REFUSED) },
      traceEnd: [RTF_PARAGRAPH_WRITE, ...ERROR(WRITE_REFUSED, 'error-generic')],
    },
    {
      name: 'a failing fallback write ends the run as a failure of the request stage',
      script: { ...BULLET_FALLBACK, 'plugin:clipboard-manager|write_text': fail(WRITE_REFUSED) },
      traceEnd: [
        `log PowerPoint RTF fallback: ${REWRITE_REFUSED}`,
        'clipboard write Hej verden',
        ...ERROR(WRITE_REFUSED, 'error-generic'),
      ],
    },
    {
      name: 'a Word list is sent without its prefixes and replaced in Word',
      script: {
        ...PLAIN,
        'plugin:clipboard-manager|read_text': wordList,
        selection_is_word_list: true,
        read_clipboard_rtf: WORD_LIST_RTF,
        correct_text: 'Hej\nverden',
        replace_word_selection: null,
      },
      trace: [
        ...HEAD,
        'selection_is_word_list',
        'read_clipboard_rtf',
        ...probeLines(false, true, false),
        ...request(wordListSent),
        'log Word list: replacing selection directly in Word',
        'replace_word_selection {"text":"Hej\\nverden"}',
        'status ready',
      ],
      end: 400,
    },
    {
      name: 'exactly 3000 code units are corrected',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': longText, correct_text: longText },
      traceEnd: ['clipboard write ' + longText, ...PASTE, 'status ready'],
    },
    {
      name: '1500 astral characters are 3000 code units and pass',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': astral3000 },
      traceEnd: [...PASTE, 'status ready'],
    },
    {
      name: '3001 code units are too long; no probe is asked',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': longText + 'b' },
      trace: [...HEAD, 'log Selection too long: 3001 characters', 'status error-too-long'],
    },
    {
      name: '1600 astral characters count 3200',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': '😀'.repeat(1600) },
      trace: [...HEAD, 'log Selection too long: 3200 characters', 'status error-too-long'],
    },
    {
      name: 'CR and LF count one each',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': 'a'.repeat(2999) + '\r\n' },
      trace: [...HEAD, 'log Selection too long: 3001 characters', 'status error-too-long'],
    },
    {
      name: 'blank text ends the run without a log line of its own',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': ' \t\r\n\u00a0\u2003\u3000\ufeff' },
      trace: [...HEAD, 'status error-no-selection'],
    },
    {
      // An editor with nothing marked, or a terminal: the clipboard's older text is
      // neither read nor corrected.
      name: 'a copy that gave the clipboard no new owner ends as a blank selection, with a line of its own',
      script: { ...PLAIN, selection_was_copied: false },
      trace: [...UNTIL_COPIED, 'log Nothing was copied', 'status error-no-selection'],
    },
    {
      name: 'only a true answer counts as copied',
      script: { ...PLAIN, selection_was_copied: null },
      trace: [...UNTIL_COPIED, 'log Nothing was copied', 'status error-no-selection'],
    },
    {
      name: 'a failing copy question is a copy error',
      script: { ...PLAIN, selection_was_copied: fail('kaput') },
      trace: [...UNTIL_COPIED, ...ERROR('kaput', 'error-copy')],
    },
    {
      name: 'an empty clipboard text is blank',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': '' },
      trace: [...HEAD, 'status error-no-selection'],
    },
    {
      name: 'blank text longer than 3000 is too long first',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': ' '.repeat(3001) },
      trace: [...HEAD, 'log Selection too long: 3001 characters', 'status error-too-long'],
    },
    {
      name: 'U+200B counts as text',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': '\u200b', correct_text: '\u200b' },
      traceEnd: [...PASTE, 'status ready'],
    },
    {
      name: 'a clipboard without plain text is a copy error',
      script: { ...PLAIN, 'plugin:clipboard-manager|read_text': fail(NO_PLAIN_TEXT) },
      trace: [...HEAD, ...ERROR(NO_PLAIN_TEXT, 'error-copy')],
    },
    {
      name: 'without Accessibility the clipboard is not read',
      script: { ...PLAIN, copy_selected_text: fail(NO_ACCESS) },
      trace: [...HEAD.slice(0, 4), ...ERROR(NO_ACCESS, 'error-accessibility')],
    },
    {
      name: 'an unreachable service is a connection error',
      script: {
        ...PLAIN,
        correct_text: fail(
          'Kunne ikke kontakte backend: error sending request for url (https://example.invalid/correct)',
        ),
      },
      traceEnd: [
        'log Correction request started',
        'correct_text {"text":"Hej verdn","language":"da"}',
        ...ERROR(
          'Kunne ikke kontakte backend: error sending request for url (https://example.invalid/correct)',
          'error-connection',
        ),
      ],
    },
    {
      name: 'status 500 is a generic error',
      script: { ...PLAIN, correct_text: fail('Backend returnerede fejl: 500 Internal Server Error') },
      traceEnd: ERROR('Backend returnerede fejl: 500 Internal Server Error', 'error-generic'),
    },
    {
      name: 'status 511 is a connection error',
      script: { ...PLAIN, correct_text: fail('Backend returnerede fejl: 511 Network Authentication Required') },
      traceEnd: ERROR('Backend returnerede fejl: 511 Network Authentication Required', 'error-connection'),
    },
    {
      name: 'a command text reading MIRVO_CANCELLED is a failure, not a cancel',
      script: { ...PLAIN, correct_text: fail('MIRVO_CANCELLED') },
      traceEnd: ERROR('MIRVO_CANCELLED', 'error-generic'),
    },
    {
      name: 'a failing working status carries the stage "other"',
      script: { ...PLAIN, set_tray_status: failingStatus('working') },
      trace: ['log Shortcut triggered', 'status working', ...ERROR(TRAY_GONE, 'error-generic')],
    },
    {
      name: 'a failing probe is a copy error',
      script: { ...PLAIN, selection_is_bullet: fail('RTF fejl') },
      traceEnd: ['selection_is_bullet', ...ERROR('RTF fejl', 'error-copy')],
    },
    {
      name: 'a bullet whose RTF cannot be read is a copy error',
      script: { ...BULLET, read_clipboard_rtf: fail('Clipboard indeholder ikke RTF') },
      traceEnd: ['selection_is_bullet', 'read_clipboard_rtf', ...ERROR('Clipboard indeholder ikke RTF', 'error-copy')],
    },
    {
      name: 'a failing too-long status is a copy error',
      script: {
        ...PLAIN,
        'plugin:clipboard-manager|read_text': longText + 'b',
        set_tray_status: failingStatus('error-too-long'),
      },
      trace: [
        ...HEAD,
        'log Selection too long: 3001 characters',
        'status error-too-long',
        ...ERROR(TRAY_GONE, 'error-copy'),
      ],
    },
    {
      name: 'a failing no-selection status is a copy error',
      script: {
        ...PLAIN,
        'plugin:clipboard-manager|read_text': ' ',
        set_tray_status: failingStatus('error-no-selection'),
      },
      trace: [...HEAD, 'status error-no-selection', ...ERROR(TRAY_GONE, 'error-copy')],
    },
    {
      name: 'a failing closing ready after a paste is a paste error',
      script: { ...PLAIN, set_tray_status: failingStatus('ready') },
      trace: [...PLAIN_TRACE, ...ERROR(TRAY_GONE, 'error-paste')],
    },
    {
      name: 'a failing closing ready after a bullet is a paste error',
      script: { ...BULLET, set_tray_status: failingStatus('ready') },
      trace: [...BULLET_TRACE, ...ERROR(TRAY_GONE, 'error-paste')],
    },
    {
      name: 'a failing closing ready after a Word list is a Word error',
      script: { ...WORD_LIST, set_tray_status: failingStatus('ready') },
      trace: [...WORD_LIST_TRACE, ...ERROR(TRAY_GONE, 'error-word')],
    },
    {
      name: 'a failing paste is a paste error',
      script: { ...PLAIN, paste_text: fail('Kunne ikke sende tastetryk') },
      traceEnd: ['log Paste started', 'paste_text', ...ERROR('Kunne ikke sende tastetryk', 'error-paste')],
    },
    {
      name: 'a failing replacement in Word is a Word error',
      script: { ...PLAIN, selection_is_word_list: true, replace_word_selection: fail('Word svarede ikke') },
      traceEnd: [
        'log Word list: replacing selection directly in Word',
        'replace_word_selection {"text":"Hej verden"}',
        ...ERROR('Word svarede ikke', 'error-word'),
      ],
    },
  ];

  it.each(cases)('$name', async ({ script, trace, traceEnd, end }) => {
    const { result } = await runOnce(script);
    if (trace) expect(result.trace).toEqual(trace);
    if (traceEnd) expect(result.trace.slice(-traceEnd.length)).toEqual(traceEnd);
    if (end !== undefined) expect(result.end).toBe(end);
  });

  it('waits 250 ms before the copy, 150 ms before the read and 100 ms before the paste', async () => {
    const { result } = await runOnce(PLAIN);
    expect(result.at('status working')).toBe(0);
    expect(result.at('copy_selected_text')).toBe(250);
    expect(result.at('clipboard read')).toBe(400);
    expect(result.at('clipboard write Hej verden')).toBe(400);
    expect(result.at('paste_text')).toBe(500);
  });

  it('puts a failure on the console before its log line', async () => {
    await runOnce({ ...PLAIN, paste_text: fail('nej') });
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['nej'] }]);
  });
});

describe('language of a run', () => {
  it.each([
    [{ 'mirvo-language': 'en' }, 'en'],
    [{ 'mirvo-language': 'da' }, 'da'],
    [{ 'mirvo-language': 'EN' }, 'da'],
    [{ 'mirvo-language': '' }, 'da'],
    [{}, 'da'],
  ])('stored %j sends %s', async (stored, language) => {
    const host = createFakeHost(PLAIN, { console: devConsole });
    const controller = await startController(host, { storage: memoryStorage(stored) });
    await pressAndRun(host, controller);
    expect(host.callsTo('correct_text')[0].args).toEqual({ text: 'Hej verdn', language });
  });

  it('is read again at every run', async () => {
    const storage = memoryStorage();
    const host = createFakeHost(PLAIN, { console: devConsole });
    const controller = await startController(host, { storage });
    await pressAndRun(host, controller);
    storage.setItem('mirvo-language', 'en');
    await pressAndRun(host, controller);
    expect(host.callsTo('correct_text').map((c) => c.args.language)).toEqual(['da', 'en']);
  });

  it('falls back to Danish when storage cannot be read', () => {
    const broken = {
      getItem: () => {
        throw new Error('SecurityError');
      },
    };
    expect(readLanguage(broken)).toBe('da');
    expect(readLanguage(undefined)).toBe('da');
  });
});

describe('cancelling a run', () => {
  const ROUTES = {
    plain: [PLAIN, PLAIN_TRACE],
    paragraph: [PARAGRAPH, PARAGRAPH_TRACE],
    bullet: [BULLET, BULLET_TRACE],
    'bullet fallback': [BULLET_FALLBACK, FALLBACK_TRACE],
    'word list': [WORD_LIST, WORD_LIST_TRACE],
    // The host ends a replacement under way at the Stop, with a failure.
    'word list stopped in the host': [
      { ...WORD_LIST, replace_word_selection: fail('Rettelsen blev stoppet.') },
      WORD_LIST_TRACE,
    ],
  };
  const WRITES = /^(clipboard write|write_clipboard_rtf|write_corrected_rtf|replace_word_selection|paste_text)\b/;

  // Every step of a run, on the route that has it. The Stop arrives while the
  // call `during` is served, or at `cancelAt` ms in the wait that follows the
  // call `during`. `after` is all that the run does after that call: only a
  // call already under way ends; nothing more is written or pasted, except
  // that a paste whose "Paste started" line is written goes ahead.
  const stops = [
    { route: 'plain', during: 'log Shortcut triggered', after: ['status working', ...CANCELLED], at: 250 },
    { route: 'plain', during: 'status working', after: CANCELLED, at: 250 },
    { route: 'plain', during: 'status working', cancelAt: 100, after: CANCELLED, at: 250 },
    { route: 'plain', during: 'log Copy started', after: ['copy_selected_text', ...CANCELLED] },
    { route: 'plain', during: 'copy_selected_text', after: CANCELLED },
    { route: 'plain', during: 'log Copy completed', after: CANCELLED, at: 400 },
    { route: 'plain', during: 'log Copy completed', cancelAt: 300, after: CANCELLED, at: 400 },
    { route: 'plain', during: 'selection_was_copied', after: CANCELLED },
    { route: 'plain', during: 'clipboard read', after: CANCELLED },
    { route: 'plain', during: 'selection_is_word_list', after: CANCELLED },
    { route: 'plain', during: 'selection_ends_with_paragraph_break', after: CANCELLED },
    { route: 'plain', during: 'selection_is_bullet', after: CANCELLED },
    { route: 'bullet', during: 'selection_is_bullet', after: CANCELLED },
    { route: 'bullet', during: 'read_clipboard_rtf', after: CANCELLED },
    // The three probe lines are one step: the check comes after the last.
    ...probeLines(false, false, false).map((during, i, lines) => ({
      route: 'plain',
      during,
      after: [...lines.slice(i + 1), ...CANCELLED],
    })),
    {
      route: 'plain',
      during: 'log Correction request started',
      after: ['correct_text {"text":"Hej verdn","language":"da"}', ...CANCELLED],
    },
    { route: 'plain', during: 'correct_text {"text":"Hej verdn","language":"da"}', after: CANCELLED },
    ...Object.keys(ROUTES).map((route) => ({
      route,
      during: 'log Correction request completed',
      after: CANCELLED,
    })),
    { route: 'bullet', during: REWRITE, after: CANCELLED },
    { route: 'bullet', during: RTF_WRITE, after: CANCELLED, at: 500 },
    { route: 'bullet fallback', during: `log PowerPoint RTF fallback: ${REWRITE_REFUSED}`, after: CANCELLED },
    { route: 'bullet fallback', during: 'clipboard write Hej verden', after: CANCELLED, at: 500 },
    { route: 'paragraph', during: RTF_PARAGRAPH_WRITE, after: CANCELLED, at: 500 },
    { route: 'plain', during: 'clipboard write Hej verden', after: CANCELLED, at: 500 },
    { route: 'plain', during: 'clipboard write Hej verden', cancelAt: 450, after: CANCELLED, at: 500 },
    { route: 'plain', during: 'log Paste started', after: ['paste_text', 'log Paste completed', ...CANCELLED] },
    { route: 'plain', during: 'paste_text', after: ['log Paste completed', ...CANCELLED] },
    { route: 'plain', during: 'log Paste completed', after: CANCELLED },
    { route: 'word list', during: 'selection_is_word_list', after: CANCELLED },
    { route: 'word list', during: 'read_clipboard_rtf', after: CANCELLED },
    { route: 'word list', during: WORD_LIST_LINE, after: CANCELLED },
    { route: 'word list', during: WORD_REPLACE, after: CANCELLED },
    { route: 'word list stopped in the host', during: WORD_REPLACE, after: CANCELLED },
  ];
  const title = ({ route, during, cancelAt }) =>
    `${route}: a Stop ${cancelAt === undefined ? 'during' : `${cancelAt} ms into the wait after`} "${during}"`;

  it.each(stops.map((row) => [title(row), row]))('%s ends the run as cancelled', async (_, row) => {
    const { route, during, cancelAt, after, at } = row;
    const [script, completed] = ROUTES[route];
    const stopped = completed.indexOf(during);
    expect(stopped).toBeGreaterThanOrEqual(0);
    const { result } = await runOnce(
      script,
      cancelAt === undefined ? { stopDuring: during } : { cancelAt: [cancelAt] },
    );

    expect(result.trace).toEqual([...completed.slice(0, stopped + 1), ...after]);
    const done = result.trace.slice(stopped + 1);
    expect(done.filter((line) => WRITES.test(line))).toEqual(during === 'log Paste started' ? ['paste_text'] : []);
    if (at !== undefined) expect(result.at('status cancelled')).toBe(at);
  });

  it('does not turn a request failure that comes before the next poll into a cancel', async () => {
    const script = {
      ...PLAIN,
      correct_text: (args, host) =>
        new Promise((resolve, reject) =>
          setTimeout(() => {
            host.emit(CANCEL_EVENT, null);
            reject('Kunne ikke kontakte backend: error sending request');
          }, 20),
        ),
    };
    const { result } = await runOnce(script);
    expect(result.trace.slice(-3)).toEqual(
      ERROR('Kunne ikke kontakte backend: error sending request', 'error-connection'),
    );
  });

  it('during the request ends the run within one poll and drops the late answer', async () => {
    const answer = deferred();
    const { host, result } = await runOnce({ ...PLAIN, correct_text: () => answer.promise }, { cancelAt: [620] });
    expect(result.trace).toEqual([
      ...HEAD,
      ...PROBES,
      ...probeLines(false, false, false),
      'log Correction request started',
      'correct_text {"text":"Hej verdn","language":"da"}',
      ...CANCELLED,
    ]);
    const cancelledAt = result.at('status cancelled');
    expect(cancelledAt).toBeGreaterThanOrEqual(620);
    expect(cancelledAt).toBeLessThanOrEqual(670);

    const before = host.calls.length;
    answer.resolve('Hej verden');
    await vi.advanceTimersByTimeAsync(1000);
    expect(host.calls.length).toBe(before);
  });

  it('while no run is under way has no effect on the next run', async () => {
    const host = createFakeHost(PLAIN, { console: devConsole });
    const controller = await startController(host);
    host.emit(CANCEL_EVENT, null);
    const result = await pressAndRun(host, controller);
    expect(result.trace).toEqual(PLAIN_TRACE);
  });

  it('reports a failing cancelled status on the console only', async () => {
    const host = createFakeHost(
      { ...PLAIN, set_tray_status: (args) => (args.value === 'cancelled' ? fail('tray væk') : null) },
      { console: devConsole },
    );
    const controller = await startController(host);
    await pressAndRun(host, controller, { cancelAt: [100] });
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke opdatere tray-status:', 'tray væk'] }]);
  });

  it('reports a failing error status on the console only', async () => {
    const host = createFakeHost(
      {
        ...PLAIN,
        paste_text: fail('nej'),
        set_tray_status: (args) => (args.value === 'error-paste' ? fail('tray væk') : null),
      },
      { console: devConsole },
    );
    const controller = await startController(host);
    await pressAndRun(host, controller);
    expect(devConsole.lines.at(-1)).toEqual({
      level: 'error',
      args: ['Kunne ikke opdatere tray-status:', 'tray væk'],
    });
  });
});

describe('shortcut events', () => {
  it('ignores "Released"', async () => {
    const host = createFakeHost(PLAIN, { console: devConsole });
    const controller = await startController(host);
    const before = host.calls.length;
    host.emit(SHORTCUT_EVENT, RELEASE);
    host.emit(SHORTCUT_EVENT, null);
    await vi.advanceTimersByTimeAsync(2000);
    expect(controller.running).toBe(false);
    expect(host.calls.length).toBe(before);
  });

  it('ignores a press while a run is under way', async () => {
    const { result } = await runOnce(PLAIN, { pressAt: [100, 450] });
    expect(result.trace).toEqual(PLAIN_TRACE);
    expect(devConsole.lines.map((l) => l.level)).toEqual(['warn', 'warn']);
  });

  it('does not let a second press clear a pending cancel', async () => {
    const { result } = await runOnce(PLAIN, { cancelAt: [50], pressAt: [100] });
    expect(result.trace).toEqual(['log Shortcut triggered', 'status working', ...CANCELLED]);
  });

  it('starts a new run after the last one ended', async () => {
    const { host, controller } = await runOnce(PLAIN);
    const result = await pressAndRun(host, controller);
    expect(result.trace).toEqual(PLAIN_TRACE);
  });
});

describe('log lines', () => {
  it('that cannot be written change nothing in the run', async () => {
    const { result } = await runOnce({ ...PLAIN, write_diagnostic_log: fail('disk fuld') });
    expect(result.trace).toEqual(PLAIN_TRACE);
    expect(devConsole.lines).toHaveLength(PLAIN_TRACE.filter((l) => l.startsWith('log ')).length);
    expect(devConsole.lines[0]).toEqual({
      level: 'error',
      args: ['Kunne ikke skrive diagnostic log:', 'disk fuld'],
    });
  });
});

describe('start-up', () => {
  it('subscribes to the cancel event, registers the shortcut, then sets ready', async () => {
    const host = createFakeHost({}, { console: devConsole });
    const controller = await startController(host);
    expect(host.calls.map(({ name, args }) => [name, args])).toEqual([
      ['plugin:event|listen', { event: 'mirvo-cancel-correction' }],
      ['plugin:global-shortcut|register', { shortcuts: ['CommandOrControl+Shift+R'] }],
      ['set_tray_status', { value: 'ready' }],
    ]);
    expect(controller.listening).toBe(true);
  });

  const refusal = 'Unable to register hotkey: RegisterEventHotKey failed for KeyR';
  it.each([
    ['the subscription', { 'plugin:event|listen': fail('nope') }, 'nope', 1],
    ['the registration', { 'plugin:global-shortcut|register': fail(refusal) }, refusal, 2],
    ['the ready status', { set_tray_status: [fail('tray væk'), null] }, 'tray væk', 3],
  ])('a failure of %s skips the rest and shows error-shortcut', async (what, script, text, failedStep) => {
    const host = createFakeHost({ ...PLAIN, ...script }, { console: devConsole });
    const controller = await startController(host);
    const names = host.names();
    expect(names).toEqual(
      ['plugin:event|listen', 'plugin:global-shortcut|register', 'set_tray_status']
        .slice(0, failedStep)
        .concat(['write_diagnostic_log', 'set_tray_status']),
    );
    expect(host.logLines()).toEqual([`Shortcut setup error: ${text}`]);
    expect(host.statuses().at(-1)).toBe('error-shortcut');
    expect(devConsole.lines[0]).toEqual({ level: 'error', args: ['Kunne ikke starte Mirvo shortcut:', text] });

    // Presses reach a run only when the shortcut was registered.
    const before = host.calls.length;
    host.emit(SHORTCUT_EVENT, PRESS);
    await vi.advanceTimersByTimeAsync(2000);
    expect(host.calls.length > before).toBe(failedStep === 3);
    expect(controller.listening).toBe(failedStep === 3);
  });

  it('reports a failing error-shortcut status on the console', async () => {
    const host = createFakeHost(
      { 'plugin:global-shortcut|register': fail('nej'), set_tray_status: fail('tray væk') },
      { console: devConsole },
    );
    await startController(host);
    expect(devConsole.lines.map((l) => l.args)).toEqual([
      ['Kunne ikke starte Mirvo shortcut:', 'nej'],
      ['Kunne ikke opdatere tray-status:', 'tray væk'],
    ]);
  });

  it('tears down by unregistering the shortcuts and the subscription', async () => {
    const host = createFakeHost({ 'plugin:global-shortcut|unregister_all': fail('busy') }, { console: devConsole });
    const controller = await startController(host);
    await controller.stop();
    expect(host.names().slice(-2)).toEqual(['plugin:global-shortcut|unregister_all', 'plugin:event|unlisten']);
    expect(host.callsTo('plugin:event|unlisten')[0].args).toEqual({ event: 'mirvo-cancel-correction' });
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['busy'] }]);
    host.emit(CANCEL_EVENT, null);
    host.emit(SHORTCUT_EVENT, PRESS);
    expect(controller.running).toBe(false);
  });
});

describe('text rules', () => {
  it.each([
    ['', true],
    [' \t\n\v\f\r', true],
    ['\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeff', true],
    ['\u0085', false],
    ['\u200b', false],
    [' a ', false],
  ])('isBlank(%j) is %s', (text, blank) => {
    expect(isBlank(text)).toBe(blank);
  });

  it.each([
    ['1.\tHej\n2.\tverden', 'Hej\nverden'],
    ['a\tb\tc', 'b\tc'],
    ['no tab\n•\tpunkt', 'no tab\npunkt'],
    ['1.\ta\r\n2.\tb\r3.\tc', 'a\r\nb\rc'],
    ['1.\ta\u20282.\tb\u20293.\tc', 'a\u2028b\u2029c'],
    ['\tleading', 'leading'],
    ['', ''],
  ])('removeListPrefixes(%j) is %j', (text, expected) => {
    expect(removeListPrefixes(text)).toBe(expected);
  });
});

// What LibreOffice Writer 7.4 puts on the clipboard for marked list items:
// "<four spaces per level><label> <text>" as plain text, each label in a
// {\listtext …} group of the RTF.
const WRITER_COPIES = import.meta.glob('../../tests/fixtures/writer/*.{txt,rtf}', {
  query: '?raw',
  import: 'default',
  eager: true,
});
const writerCopy = (name) => {
  const read = (ext) => WRITER_COPIES[`../../tests/fixtures/writer/${name}.${ext}`];
  return { text: read('txt'), rtf: read('rtf') };
};

describe('list labels of a word processor that copies them without a TAB', () => {
  it.each([
    ['numbered', ['1.', '2.'], 'hunn\ngåt'],
    ['bulleted', ['•', '•'], 'hunn\ngåt'],
    ['numbered-to-next-paragraph', ['1.', '2.'], 'hunn\ngåt\n'],
    ['paragraph-then-numbered', ['1.', '2.'], 'Før listen\nhunn\ngåt'],
    // Shift+Down twice from the start of item 2 of 4: item 4's label comes along.
    ['numbered-through-the-last-items-mark', ['2.', '3.', '4.'], 'Det er gåt\nJeg skrivr\n'],
    // From inside an item into the next: the first item's label is empty.
    ['numbered-from-inside-the-first-item', ['', '2.'], 'hunn\nDet er gåt'],
    ['numbered-from-inside-the-second-item', ['', '3.'], 'gåt\nJeg skrivr'],
  ])("Writer's copy of %s items has the labels %j and is sent as %j", (name, labels, sent) => {
    const { text, rtf } = writerCopy(name);
    expect(listLabels(rtf)).toEqual(labels);
    expect(removeListPrefixes(text, listLabels(rtf))).toBe(sent);
  });

  it.each([
    ['no RTF', null, []],
    ['no list', '{\\rtf1 1. hunn\\par}', []],
    ["Word's symbol bullet", "{\\rtf1{\\listtext\\pard\\plain \\f3\\'b7\\tab}\\ls1 x}", ['·']],
    ['a label with a group and an escaped brace', '{\\listtext {\\b a\\}}\\tab}', ['a}']],
    ['a letter beyond ASCII, negative \\u', "{\\listtext \\u-3\\'3f)\\tab}", ['\ufffd)']],
    ['an unclosed group', '{\\listtext 7.', ['7.']],
  ])('listLabels of %s', (_, rtf, labels) => {
    expect(listLabels(rtf)).toEqual(labels);
  });

  it.each([
    ['a paragraph beginning like a label stays', '1. januar\n    1. hunn', ['1.'], '1. januar\nhunn'],
    ['nested items', '    1. hunn\n        1. gåt\n    2. kat', ['1.', '1.', '2.'], 'hunn\ngåt\nkat'],
    ['a TAB inside an item stays', '    1. a\tb', ['1.'], 'a\tb'],
    ['a label out of turn stays', '    3. x', ['1.'], '    3. x'],
    ['three spaces are no indent', '   1. x', ['1.'], '   1. x'],
    ["Word's form with labels", '1.\thunn\r\n2.\tgåt', ['1.', '2.'], 'hunn\r\ngåt'],
    ['a soft line break inside an item', '    1. hunn\nmere\n    2. gåt', ['1.', '2.'], 'hunn\nmere\ngåt'],
    ['more lines than labels', '    •  to\n    • tre', ['•'], ' to\n    • tre'],
    ['an item marked from inside its text', '     hunn\n    2. gåt', ['', '2.'], 'hunn\ngåt'],
    ['a nested item marked from inside its text', '         hunn', [''], 'hunn'],
    ['marked text that begins with a space', '      x', [''], ' x'],
    ['an empty label needs its space', '    hunn', [''], '    hunn'],
  ])('%s', (_, text, labels, sent) => {
    expect(removeListPrefixes(text, labels)).toBe(sent);
  });

  it('a run sends the items of a Writer list without their labels', async () => {
    const { text, rtf } = writerCopy('bulleted');
    const script = {
      ...PLAIN,
      'plugin:clipboard-manager|read_text': text,
      selection_is_word_list: true,
      read_clipboard_rtf: rtf,
      correct_text: 'hund\ngås',
      replace_word_selection: null,
    };
    const { result } = await runOnce(script);
    expect(result.trace).toContain(`correct_text ${JSON.stringify({ text: 'hunn\ngåt', language: 'da' })}`);
    expect(result.trace).toContain('replace_word_selection {"text":"hund\\ngås"}');
    expect(result.trace.at(-1)).toBe('status ready');
  });
});

describe('error classifier', () => {
  it.each([
    ['Mirvo mangler tilladelse under TILGÆNGELIGHED', 'paste', 'error-accessibility'],
    ['Accessibility not granted', 'other', 'error-accessibility'],
    ['KUNNE IKKE KONTAKTE BACKEND: x', 'correct', 'error-connection'],
    ['Network down', 'paste', 'error-connection'],
    ['no Connection', 'word', 'error-connection'],
    ['boom', 'copy', 'error-copy'],
    ['boom', 'clipboard', 'error-copy'],
    ['boom', 'word', 'error-word'],
    ['boom', 'paste', 'error-paste'],
    ['boom', 'correct', 'error-generic'],
    ['boom', 'other', 'error-generic'],
    ['accessibility and network', 'word', 'error-accessibility'],
  ])('%j at stage %s gives %s', (text, stage, status) => {
    expect(classifyError(text, stage)).toBe(status);
  });
});
