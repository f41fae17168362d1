// A repository link handed to a second launch becomes a source: previewed and
// added from the inbox, listed on the Sources page with its package count,
// switched off and removed; added again from the Sources page. In the short
// window (900 × 620) the step that comes next is in view without scrolling:
// the inbox's own choices, and "Add this source" once the preview is in.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { waitInView } from './in-view.mjs';
import { binary, poll, readJson, sandbox, waitExit } from './support.mjs';

const LISTING = JSON.stringify({
  id: 'test.e2e.feed',
  name: 'End-to-end Feed',
  packages: Object.fromEntries(
    ['com.e2e.one', 'com.e2e.two', 'com.e2e.three'].map((name) => [
      name,
      { versions: { '1.0.0': { name, version: '1.0.0', url: `https://x.test/${name}.zip` } } },
    ]),
  ),
});

describe('Sources page', function () {
  let box;
  let app;
  let server;
  let listingUrl;

  // The text of the source row whose name is `name`, or null.
  const rowText = (name) =>
    app.run(
      `const row = [...document.querySelectorAll('[data-testid="source-row"]')]
         .find((entry) => entry.querySelector('strong')?.textContent === arguments[0]);
       return row ? row.textContent : null;`,
      name,
    );
  const stored = () => (readJson(join(box.data, 'library.json'))?.repositories ?? []).find((entry) => entry.name === 'End-to-end Feed');

  before(async function () {
    server = createServer((request, response) => {
      response.writeHead(request.url === '/index.json' ? 200 : 404, { 'content-type': 'application/json' });
      response.end(request.url === '/index.json' ? LISTING : '');
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    listingUrl = `http://127.0.0.1:${server.address().port}/index.json`;
    box = await sandbox('sources');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
    await app.browser.setWindowSize(900, 620);
    await poll(() => app.run('return [innerWidth, innerHeight];'), ([width, height]) => width <= 900 && width > 860 && height <= 620, 10000, 50, 'a window of 900 × 620');
  });
  after(async () => {
    await box?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
  });

  it('a vcc link from a second launch opens the add form in the inbox', async function () {
    const second = spawn(binary, [`vcc://vpm/addRepo?url=${encodeURIComponent(listingUrl)}`], {
      cwd: box.root,
      env: box.env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const code = await waitExit(second, 30000);
    if (code === null) second.kill('SIGKILL');
    assert.equal(code, 0);
    const address = await poll(
      () => app.run(`return document.querySelector('[data-testid="source-address"]')?.value ?? null;`),
      (value) => value === listingUrl,
      30000,
    );
    assert.equal(address, listingUrl);
    // Once the dialog has opened, both choices show without scrolling.
    for (const choice of ['inbox-dismiss', 'inbox-later']) await waitInView(app, `[data-testid="${choice}"]`, choice);
  });

  it('previews the listing and adds it', async function () {
    await app.clickTestId('source-preview');
    const preview = await app.waitText('repository-preview', (text) => text?.includes('3 packages · 3 versions'));
    assert.match(preview, /End-to-end Feed/);
    assert.match(preview, /This listing uses an unencrypted HTTP connection\./);
    await waitInView(app, '[data-testid="source-add-confirm"]', '"Add this source"');
    await app.clickTestId('source-add-confirm');
    assert.equal(await app.waitText('inbox-dialog', (text) => text === null), null);
    assert.equal(stored()?.feedId, 'test.e2e.feed');
  });

  it('lists the source with its package count', async function () {
    await app.clickTestId('tab-sources');
    const text = await poll(() => rowText('End-to-end Feed'), (seen) => seen?.includes('3 packages'));
    assert.match(text ?? '', /3 packages/);
    assert.match(text ?? '', new RegExp(listingUrl.replace(/[.?]/g, '\\$&')));
  });

  it('switches the source off', async function () {
    await app.run(
      `[...document.querySelectorAll('[data-testid="source-row"]')]
         .find((entry) => entry.querySelector('strong')?.textContent === 'End-to-end Feed')
         .querySelector('[data-testid="source-toggle"]').click();`,
    );
    const text = await poll(() => rowText('End-to-end Feed'), (seen) => seen?.includes('hidden from catalog'));
    assert.match(text ?? '', /hidden from catalog/);
    assert.doesNotMatch(text ?? '', /3 packages/);
    assert.equal(stored()?.enabled, false);
  });

  it('removes the source after confirmation', async function () {
    const id = stored()?.id;
    await app.click('[aria-label="Remove source End-to-end Feed"]');
    await app.clickTestId('source-remove-confirm');
    assert.equal(await poll(() => rowText('End-to-end Feed'), (seen) => seen === null), null);
    assert.equal(stored(), undefined);
    assert.equal(readJson(join(box.data, 'repository-cache', `${id}.json`)), null);
  });

  it('offers "Add this source" in view after a preview from the Sources page', async function () {
    await app.clickTestId('source-add-open');
    await app.waitText('source-add-dialog', (text) => text?.includes('Repository listing URL'));
    await app.typeInto('source-address', listingUrl);
    await app.clickTestId('source-preview');
    await app.waitText('repository-preview', (text) => text?.includes('3 packages · 3 versions'));
    await waitInView(app, '[data-testid="source-add-confirm"]', '"Add this source"');
    await app.clickTestId('source-add-confirm');
    await poll(() => app.run('return document.querySelectorAll("dialog[open]").length;'), (open) => open === 0, 30000, 100, 'the dialog to close');
    assert.equal(stored()?.feedId, 'test.e2e.feed');
  });
});
