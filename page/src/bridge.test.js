import { describe, expect, it, vi } from 'vitest';
import { DISPATCH_GLOBAL, PLUGIN, SHORTCUT_EVENT, createBridge, installDispatch, webkitTransport } from './bridge.js';
import { createFakeHost, fail, fakeConsole } from '../tests/fakeHost.js';

describe('command call', () => {
  it('sends the name and arguments and resolves with the result', async () => {
    const transport = vi.fn(async () => 'Hej verden');
    const bridge = createBridge({ transport });
    await expect(bridge.correctText('Hej verdn', 'da')).resolves.toBe('Hej verden');
    expect(transport).toHaveBeenCalledWith({
      cmd: 'invoke',
      name: 'correct_text',
      args: { text: 'Hej verdn', language: 'da' },
    });
  });

  it('sends an empty object for a command without arguments and gives null for nothing', async () => {
    const transport = vi.fn(async () => undefined);
    const bridge = createBridge({ transport });
    await expect(bridge.pasteText()).resolves.toBeNull();
    expect(transport).toHaveBeenCalledWith({ cmd: 'invoke', name: 'paste_text', args: {} });
  });

  it('asks whether the copy took the clipboard, and gives the boolean', async () => {
    const transport = vi.fn(async () => false);
    const bridge = createBridge({ transport });
    await expect(bridge.selectionWasCopied()).resolves.toBe(false);
    expect(transport).toHaveBeenCalledWith({ cmd: 'invoke', name: 'selection_was_copied', args: {} });
  });

  it.each([
    ['a plain string', 'Kunne ikke kontakte backend: x', 'Kunne ikke kontakte backend: x'],
    [
      'an exception object',
      Object.assign(new Error('UnknownError'), { message: 'Kunne ikke finde Mirvo-hovedvinduet' }),
      'Kunne ikke finde Mirvo-hovedvinduet',
    ],
    ['something else', 42, '42'],
  ])('rejects with the error text when the transport rejects with %s', async (what, reason, text) => {
    const bridge = createBridge({ transport: () => Promise.reject(reason) });
    await expect(bridge.showMainWindow()).rejects.toBe(text);
  });

  it('rejects, and does not throw, when the transport throws', async () => {
    const bridge = createBridge({
      transport: () => {
        throw new Error('gone');
      },
    });
    const call = bridge.hideMainWindow();
    await expect(call).rejects.toBe('gone');
  });

  it('reaches the transport synchronously', () => {
    const transport = vi.fn(() => new Promise(() => {}));
    createBridge({ transport }).appVersion();
    expect(transport).toHaveBeenCalledWith({ cmd: 'invoke', name: PLUGIN.appVersion, args: {} });
  });

  it('uses the plugin names for the clipboard and the app', async () => {
    const host = createFakeHost({
      [PLUGIN.clipboardReadText]: 'tekst',
      [PLUGIN.clipboardWriteText]: null,
    });
    await expect(host.bridge.readClipboardText()).resolves.toBe('tekst');
    await host.bridge.writeClipboardText('ny');
    expect(host.calls.map(({ name, args }) => [name, args])).toEqual([
      ['plugin:clipboard-manager|read_text', {}],
      ['plugin:clipboard-manager|write_text', { text: 'ny' }],
    ]);
  });
});

describe('WebKit transport', () => {
  function fakeWindow(postMessage) {
    return { webkit: { messageHandlers: { mirvo: { postMessage } } } };
  }

  it('posts the call as JSON text and resolves with the value of the reply', async () => {
    const postMessage = vi.fn(async () => ({ ok: true, value: true }));
    const bridge = createBridge({ transport: webkitTransport(fakeWindow(postMessage)) });
    await expect(bridge.checkAccessibilityAccess()).resolves.toBe(true);
    expect(JSON.parse(postMessage.mock.calls[0][0])).toEqual({
      cmd: 'invoke',
      name: 'check_accessibility_access',
      args: {},
    });
  });

  it.each([
    ['a failed reply', async () => ({ ok: false, error: 'Backend returnerede fejl: 500 Internal Server Error' })],
    ['a rejected post', () => Promise.reject(new Error('Backend returnerede fejl: 500 Internal Server Error'))],
  ])('turns %s into its error text', async (what, postMessage) => {
    const bridge = createBridge({ transport: webkitTransport(fakeWindow(postMessage)) });
    await expect(bridge.correctText('a', 'da')).rejects.toBe('Backend returnerede fejl: 500 Internal Server Error');
  });

  it.each([
    ['a null value', { ok: true, value: null }, null],
    ['an object value', { ok: true, value: { ok: 1, version: '0.2.0' } }, { ok: 1, version: '0.2.0' }],
  ])('keeps %s of a successful reply as it is', async (what, reply, value) => {
    const bridge = createBridge({ transport: webkitTransport(fakeWindow(async () => reply)) });
    await expect(bridge.checkForUpdate()).resolves.toEqual(value);
  });

  it('refuses a reply that is not an envelope', async () => {
    const bridge = createBridge({ transport: webkitTransport(fakeWindow(async () => ({ version: '9.9.9' }))) });
    await expect(bridge.checkForUpdate()).rejects.toMatch(/^Uventet svar fra Mirvo-værten: /);
  });

  it('rejects every call when the message handler is missing', async () => {
    const bridge = createBridge({ transport: webkitTransport({}) });
    await expect(bridge.pasteText()).rejects.toBeTypeOf('string');
  });
});

describe('host events', () => {
  it('subscribes with the shell and delivers payloads to the listener', async () => {
    const host = createFakeHost();
    const seen = [];
    await host.bridge.listen('navigate', (payload) => seen.push(payload));
    expect(host.calls[0]).toMatchObject({ name: 'plugin:event|listen', args: { event: 'navigate' } });
    host.emit('navigate', 'settings');
    host.emit('other', 'x');
    expect(seen).toEqual(['settings']);
  });

  it('keeps no listener when the shell refuses the subscription', async () => {
    const host = createFakeHost({ 'plugin:event|listen': fail('not allowed') });
    const handler = vi.fn();
    await expect(host.bridge.listen('navigate', handler)).rejects.toBe('not allowed');
    host.emit('navigate', 'settings');
    expect(handler).not.toHaveBeenCalled();
  });

  it('unsubscribes with the shell when the last listener of an event goes, once', async () => {
    const host = createFakeHost();
    const first = vi.fn();
    const second = vi.fn();
    const unlistenFirst = await host.bridge.listen('navigate', first);
    const unlistenSecond = await host.bridge.listen('navigate', second);
    await unlistenFirst();
    expect(host.callsTo('plugin:event|unlisten')).toHaveLength(0);
    host.emit('navigate', 'welcome');
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith('welcome');
    await unlistenSecond();
    await unlistenSecond();
    expect(host.callsTo('plugin:event|unlisten').map((c) => c.args)).toEqual([{ event: 'navigate' }]);
  });

  it('keeps delivering to other listeners when one throws', async () => {
    const devConsole = fakeConsole();
    const host = createFakeHost({}, { console: devConsole });
    const after = vi.fn();
    await host.bridge.listen('navigate', () => {
      throw new Error('boom');
    });
    await host.bridge.listen('navigate', after);
    host.emit('navigate', 'welcome');
    expect(after).toHaveBeenCalledWith('welcome');
    expect(devConsole.lines).toHaveLength(1);
  });

  it('is reached by the shell through the dispatch global', async () => {
    const host = createFakeHost();
    const win = {};
    installDispatch(host.bridge, win);
    const handler = vi.fn();
    await host.bridge.listen('mirvo-cancel-correction', handler);
    win[DISPATCH_GLOBAL]('mirvo-cancel-correction', null);
    expect(handler).toHaveBeenCalledWith(null);
  });
});

describe('global shortcut', () => {
  it('registers the accelerators and hands every event to the handler', async () => {
    const host = createFakeHost();
    const handler = vi.fn();
    await host.bridge.registerShortcuts(['CommandOrControl+Shift+R'], handler);
    expect(host.calls.map(({ name, args }) => [name, args])).toEqual([
      ['plugin:global-shortcut|register', { shortcuts: ['CommandOrControl+Shift+R'] }],
    ]);
    const event = { shortcut: 'shift+super+KeyR', id: 7, state: 'Pressed' };
    host.emit(SHORTCUT_EVENT, event);
    expect(handler).toHaveBeenCalledWith(event);
  });

  it('drops the handler when the registration is refused or all are unregistered', async () => {
    const host = createFakeHost({ 'plugin:global-shortcut|register': [fail('refused'), null] });
    const refused = vi.fn();
    await expect(host.bridge.registerShortcuts(['X'], refused)).rejects.toBe('refused');
    const registered = vi.fn();
    await host.bridge.registerShortcuts(['X'], registered);
    await host.bridge.unregisterAllShortcuts();
    host.emit(SHORTCUT_EVENT, { state: 'Pressed' });
    expect(refused).not.toHaveBeenCalled();
    expect(registered).not.toHaveBeenCalled();
    expect(host.names().at(-1)).toBe('plugin:global-shortcut|unregister_all');
  });
});

describe('log helper', () => {
  it('writes the message and never fails', async () => {
    const devConsole = fakeConsole();
    const host = createFakeHost({ write_diagnostic_log: [null, fail('disk fuld')] }, { console: devConsole });
    await expect(host.bridge.log('Shortcut triggered')).resolves.toBeUndefined();
    await expect(host.bridge.log('Copy started')).resolves.toBeUndefined();
    expect(host.logLines()).toEqual(['Shortcut triggered', 'Copy started']);
    expect(devConsole.lines).toEqual([{ level: 'error', args: ['Kunne ikke skrive diagnostic log:', 'disk fuld'] }]);
  });
});
