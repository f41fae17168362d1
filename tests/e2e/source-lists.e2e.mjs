// A source list handed to a second launch is reviewed in the inbox: both
// sources are checked against their listings and added. On the Sources page
// one is renamed and moved ahead of the other, and a scanned local package
// folder is listed and removed.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { binary, poll, readJson, sandbox, waitExit } from './support.mjs';

const listing = (id, name, pkg) =>
  JSON.stringify({
    id,
    name,
    packages: { [pkg]: { versions: { '1.0.0': { name: pkg, version: '1.0.0', url: `https://x.test/${pkg}.zip` } } } },
  });

describe('Source lists', function () {
  let box;
  let app;
  let server;
  let base;

  const library = () => readJson(join(box.data, 'library.json')) ?? {};
  // The sources this scenario adds, in library order (the built-in ones stand before them).
  const names = () =>
    (library().repositories ?? []).filter((entry) => entry.url.startsWith(base)).map((entry) => entry.name);

  before(async function () {
    server = createServer((request, response) => {
      const bodies = {
        '/one.json': listing('test.e2e.one', 'Feed One', 'com.e2e.one'),
        '/two.json': listing('test.e2e.two', 'Feed Two', 'com.e2e.two'),
      };
      const body = bodies[request.url];
      response.writeHead(body ? 200 : 404, { 'content-type': 'application/json' });
      response.end(body ?? '');
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    base = `http://127.0.0.1:${server.address().port}`;
    box = await sandbox('source-lists');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(async () => {
    await box?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
  });

  it('a source list from a second launch opens its review in the inbox', async function () {
    const file = join(box.root, 'team.quenlowsources');
    writeFileSync(
      file,
      JSON.stringify({
        format: 'quenlow.sources',
        repositories: [
          { enabled: true, headers: {}, name: 'Team One', url: `${base}/one.json` },
          { enabled: true, headers: {}, name: 'Team Two', url: `${base}/two.json` },
        ],
        requestHeadersIncluded: false,
        schemaVersion: 1,
      }),
    );
    const second = spawn(binary, [file], { cwd: box.root, env: box.env, stdio: ['ignore', 'ignore', 'inherit'] });
    const code = await waitExit(second, 30000);
    if (code === null) second.kill('SIGKILL');
    assert.equal(code, 0);
    assert.equal(await app.waitText('source-list-summary', (text) => text === '2 sources · 0 added'), '2 sources · 0 added');
    const rows = await app.run(`return [...document.querySelectorAll('[data-testid="source-list-row"]')].map((row) => row.textContent);`);
    assert.match(rows[0], /Team One/);
    assert.ok(rows[1].includes(`${base}/two.json`), rows[1]);
  });

  it('checks both sources and adds them', async function () {
    await app.clickTestId('source-list-check');
    assert.equal(await app.waitText('source-list-add', (text) => text === 'Add 2 checked sources'), 'Add 2 checked sources');
    const checked = await app.run(`return [...document.querySelectorAll('[data-testid="source-list-row-preview"]')].map((row) => row.textContent);`);
    assert.deepEqual(checked, ['1 package · 1 version', '1 package · 1 version']);
    await app.clickTestId('source-list-add');
    assert.equal(await app.waitText('source-list-summary', (text) => text === '2 sources · 2 added'), '2 sources · 2 added');
    assert.deepEqual(names(), ['Team One', 'Team Two']);
    await app.clickTestId('source-list-finish');
    assert.equal(await app.waitText('inbox-dialog', (text) => text === null), null);
    assert.deepEqual(library().incoming ?? [], []);
  });

  it('renames a source on the Sources page', async function () {
    await app.clickTestId('tab-sources');
    await poll(() => app.run(`return document.querySelector('[aria-label="Edit source Team One"]') !== null;`), Boolean);
    await app.click('[aria-label="Edit source Team One"]');
    await app.typeInto('source-edit-label', '  Our Feed  ');
    await app.clickTestId('source-edit-save');
    assert.equal(await app.waitText('source-edit-form', (text) => text === null), null);
    assert.deepEqual(await poll(names, (seen) => seen[0] === 'Our Feed'), ['Our Feed', 'Team Two']);
  });

  it('moves a source ahead of another', async function () {
    await app.click('[aria-label="Move Team Two earlier"]');
    assert.deepEqual(await poll(names, (seen) => seen[0] === 'Team Two'), ['Team Two', 'Our Feed']);
    const rows = await poll(
      () => app.run(`return [...document.querySelectorAll('[data-testid="source-row"] strong')].map((entry) => entry.textContent);`),
      (seen) => seen?.indexOf('Team Two') === seen?.indexOf('Our Feed') - 1,
    );
    assert.equal(rows.indexOf('Team Two'), rows.indexOf('Our Feed') - 1, JSON.stringify(rows));
    // Everything else kept its place: the full order went back as it was sent.
    assert.equal(library().repositories.length, rows.length);
  });

  it('lists a scanned local package folder and removes it from the page', async function () {
    const folder = join(box.root, 'packages');
    const tool = join(folder, 'local-tool');
    mkdirSync(tool, { recursive: true });
    writeFileSync(join(tool, 'package.json'), JSON.stringify({ name: 'com.e2e.local', version: '1.0.0', displayName: 'Local Tool' }));
    // The folder picker is GTK's own window; the scan it hands its answer to runs here directly.
    const scanned = await app.invoke('local_package_folder', { path: folder });
    assert.deepEqual(scanned, { ok: true, value: { imported: [tool], existing: [], failed: [] } });
    // Any page action reloads the library view.
    await app.click('[aria-label="Refresh Team Two"]');
    const row = await poll(
      () => app.run(`return document.querySelector('[data-testid="local-row"]')?.textContent ?? null;`),
      (text) => text?.includes('local-tool'),
    );
    assert.match(row ?? '', /Local package folder/);
    await app.click(`[aria-label="Remove local package ${tool}"]`);
    assert.deepEqual(await poll(() => library().localPackages ?? [], (seen) => seen.length === 0), []);
    // A boolean, not the element: a row removed while it is handed back would be a stale reference.
    assert.equal(await poll(() => app.run(`return document.querySelector('[data-testid="local-row"]') !== null;`), (seen) => seen === false), false);
  });
});
