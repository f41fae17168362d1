// A listing server that never answers does not hold the window: the add
// form's Cancel ends the check at once and the window stays usable.
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { sandbox, sleep } from './support.mjs';

// Polls `probe` until `accept` takes its answer; fails naming `what` once
// `ms` have passed.
async function until(probe, accept, ms, what) {
  const started = Date.now();
  for (;;) {
    const value = await probe();
    if (accept(value)) return value;
    if (Date.now() - started >= ms) throw new Error(`Timed out after ${ms} ms waiting for ${what}; last seen: ${JSON.stringify(value)}`);
    await sleep(20);
  }
}

describe('Source preview cancel', function () {
  let box;
  let app;
  let server;
  let address;
  // Connections that sent a request, and when the client closed each.
  const asked = new Set();
  const closed = new Map();

  before(async function () {
    server = createServer((socket) => {
      socket.on('data', () => asked.add(socket));
      socket.on('close', () => closed.set(socket, Date.now()));
      socket.on('error', () => {});
      // Never answers.
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    address = `http://127.0.0.1:${server.address().port}/index.json`;
    box = await sandbox('source-preview-cancel');
    app = await box.launch();
    await until(() => app.text('projects-empty'), (text) => text !== null, 60000, 'the projects page');
  });
  after(async () => {
    await box?.close();
    for (const socket of asked) socket.destroy();
    await new Promise((done) => (server ? server.close(done) : done()));
  });

  it('ends a check of a silent server within a second', async function () {
    await app.clickTestId('tab-sources');
    await until(() => app.text('source-add-open'), (text) => text !== null, 30000, 'the Add source button');
    await app.clickTestId('source-add-open');
    await app.typeInto('source-address', address);
    await app.clickTestId('source-preview');
    await until(() => app.text('source-preview-cancel'), (text) => text === 'Cancel', 10000, 'the Cancel button');
    await until(() => asked.size, (count) => count > 0, 30000, 'the check to reach the listing server');

    // Timed where it happens, in the page and at the server, so a driver
    // slowed by a busy machine adds nothing to the figure.
    await app.run(
      `const times = (window.__cancelTimes = {});
       document.querySelector('[data-testid="source-preview-cancel"]')
         .addEventListener('click', () => { times.clicked = Date.now(); }, { capture: true, once: true });
       new MutationObserver((changes, observer) => {
         if (document.querySelector('[data-testid="source-preview"]')?.textContent !== 'Preview source') return;
         times.back = Date.now();
         observer.disconnect();
       }).observe(document.body, { subtree: true, childList: true, characterData: true });`,
    );
    await app.clickTestId('source-preview-cancel');
    await until(() => app.text('source-preview'), (text) => text === 'Preview source', 30000, 'the form to leave "Checking source…"');
    await until(() => [...asked].every((socket) => closed.has(socket)), (done) => done, 30000, 'the request to the silent server to end');
    const { clicked, back } = await app.run('return window.__cancelTimes;');
    const ended = Math.max(...[...asked].map((socket) => closed.get(socket)));
    assert.ok(back - clicked < 1000, `the form came back ${back - clicked} ms after the click`);
    assert.ok(ended - clicked < 1000, `the request ended ${ended - clicked} ms after the click`);
    assert.equal(await app.text('source-add-error'), null);
    assert.equal(await app.text('source-preview-cancel'), null);
  });

  it('leaves the window usable', async function () {
    // The form takes a new address, and the dialog closes again.
    await app.typeInto('source-address', 'https://packages.example.test/index.json');
    assert.equal(await app.byTestId('source-address').getValue(), 'https://packages.example.test/index.json');
    await app.click('dialog[open] [data-testid="sheet-close"]');
    await until(() => app.text('source-add-form'), (text) => text === null, 10000, 'the add dialog to close');
    await app.clickTestId('tab-projects');
    await until(() => app.text('projects-empty'), (text) => text !== null, 10000, 'the projects page');
  });
});
