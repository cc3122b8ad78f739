// Page entry: builds the bridge over the shell's transport and creates the
// root component once, in the element `root`.

import { render } from 'preact';
import { App } from './App.jsx';
import { createBridge, installDispatch, webkitTransport } from './bridge.js';
import { createRunController } from './runController.js';
import { createUpdateCheck } from './update.js';

// Reading localStorage throws where the web view denies storage; the page then
// runs with Danish and keeps no language choice.
function pageStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const storage = pageStorage();
const bridge = createBridge({ transport: webkitTransport(window) });
installDispatch(bridge, window);
const runController = createRunController({ bridge, timers: window, storage });
const startUpdateCheck = createUpdateCheck({ bridge, timers: window });

render(
  <App bridge={bridge} runController={runController} storage={storage} startUpdateCheck={startUpdateCheck} />,
  document.getElementById('root'),
);
