// A scripted stand-in for the shell behind the bridge's transport. It records
// every call and answers from a script: per call name, a value, a list of
// values (one per call), or a function of the arguments that returns a value
// or a promise. `fail(text)` makes a call reject with that error text.
// `onCall(call, host)`, when given, sees every call as it arrives, before it is
// answered: the place to deliver a host event in the middle of a call.

import { createBridge } from '../src/bridge.js';

const FAILURE = Symbol('failure');

export function fail(text) {
  return { [FAILURE]: text };
}

export const DEFAULT_ANSWERS = {
  'plugin:event|listen': null,
  'plugin:event|unlisten': null,
  'plugin:global-shortcut|register': null,
  'plugin:global-shortcut|unregister_all': null,
  set_tray_status: null,
  write_diagnostic_log: null,
};

export function createFakeHost(script = {}, { console: devConsole, onCall } = {}) {
  const answers = { ...DEFAULT_ANSWERS, ...script };
  const calls = [];
  const counts = new Map();

  function answerFor(name, args) {
    if (!(name in answers)) return fail(`unknown command ${name}`);
    let answer = answers[name];
    const n = counts.get(name) ?? 0;
    counts.set(name, n + 1);
    if (Array.isArray(answer)) answer = answer[Math.min(n, answer.length - 1)];
    if (typeof answer === 'function') answer = answer(args, host);
    return answer;
  }

  function settle(answer) {
    if (answer && typeof answer === 'object' && FAILURE in answer) {
      return Promise.reject(answer[FAILURE]);
    }
    return Promise.resolve(answer).then((value) =>
      value && typeof value === 'object' && FAILURE in value ? Promise.reject(value[FAILURE]) : value,
    );
  }

  function transport(message) {
    const call = { name: message.name, args: message.args, at: Date.now() };
    calls.push(call);
    onCall?.(call, host);
    return settle(answerFor(message.name, message.args));
  }

  const bridge = createBridge({ transport, console: devConsole });
  const host = {
    bridge,
    calls,
    names: () => calls.map((c) => c.name),
    logLines: () => calls.filter((c) => c.name === 'write_diagnostic_log').map((c) => c.args.message),
    statuses: () => calls.filter((c) => c.name === 'set_tray_status').map((c) => c.args.value),
    callsTo: (name) => calls.filter((c) => c.name === name),
    emit: (event, payload) => bridge.dispatch(event, payload),
    set: (name, answer) => {
      answers[name] = answer;
      counts.delete(name);
    },
  };
  return host;
}

// A promise whose end the test decides.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function fakeConsole() {
  const lines = [];
  const record =
    (level) =>
    (...args) =>
      lines.push({ level, args });
  return { error: record('error'), warn: record('warn'), info: record('info'), log: record('log'), lines };
}

export function memoryStorage(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    removeItem: (key) => map.delete(key),
    map,
  };
}
