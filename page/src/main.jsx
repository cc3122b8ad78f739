// Page entry: builds the bridge over the shell's transport and creates the
// root component once, in the element `root`.

import { render } from 'preact';
import { App } from './App.jsx';
import { createBridge, installDispatch, webkitTransport } from './bridge.js';
import { createRunController } from './runController.js';

const bridge = createBridge({ transport: webkitTransport(window) });
installDispatch(bridge, window);
const runController = createRunController({ bridge, timers: window, storage: window.localStorage });

render(
  <App bridge={bridge} runController={runController} storage={window.localStorage} />,
  document.getElementById('root'),
);
