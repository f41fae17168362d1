// A package update on a project's detail view: the new version from a
// loopback source goes into the basket, is reviewed and applied through
// Dispatch, and the panel shows the new version.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { poll, projectRecord, readJson, sandbox, zipStored } from './support.mjs';

const PACKAGE = 'com.e2e.lamp';
const manifest = (version) => ({ name: PACKAGE, version, displayName: 'Lamp Tools', vpmDependencies: {} });

describe('Package apply', function () {
  let box;
  let app;
  let server;

  const installed = () =>
    app.run(
      `const row = document.querySelector('[data-package-id="' + arguments[0] + '"]');
       return row ? row.querySelector('.package-installed').textContent : null;`,
      PACKAGE,
    );
  const clickRowButton = (label) =>
    app.run(
      `const row = document.querySelector('[data-package-id="' + arguments[0] + '"]');
       const button = row && [...row.querySelectorAll('button')].find((entry) => entry.textContent === arguments[1]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      PACKAGE,
      label,
    );
  const clickButton = (label) =>
    app.run(
      `const button = [...document.querySelectorAll('button')].find((entry) => entry.textContent === arguments[0]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      label,
    );

  before(async function () {
    const archive = zipStored({ 'package.json': JSON.stringify(manifest('1.1.0')), 'Runtime/Lamp.cs': 'class Lamp {}\n' });
    server = createServer((request, response) => {
      const port = server.address().port;
      if (request.url === '/index.json') {
        const listing = {
          id: 'test.e2e.lamps',
          name: 'Lamp Source',
          packages: {
            [PACKAGE]: {
              versions: {
                '1.0.0': { ...manifest('1.0.0'), url: `http://127.0.0.1:${port}/old.zip` },
                '1.1.0': {
                  ...manifest('1.1.0'),
                  url: `http://127.0.0.1:${port}/lamp-1.1.0.zip`,
                  zipSHA256: createHash('sha256').update(archive).digest('hex'),
                },
              },
            },
          },
        };
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(JSON.stringify(listing));
      } else if (request.url === '/lamp-1.1.0.zip') {
        response.writeHead(200, { 'content-type': 'application/zip', 'content-length': archive.length });
        response.end(archive);
      } else {
        response.writeHead(404);
        response.end();
      }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const listingUrl = `http://127.0.0.1:${server.address().port}/index.json`;

    box = await sandbox('package-apply');
    const workspace = join(box.root, 'unity', 'Lumen');
    mkdirSync(join(workspace, 'Assets'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    mkdirSync(join(workspace, 'Packages', PACKAGE), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(workspace, 'Packages', PACKAGE, 'package.json'), JSON.stringify(manifest('1.0.0')));
    writeFileSync(join(workspace, 'Packages', 'manifest.json'), JSON.stringify({ dependencies: {} }));
    writeFileSync(
      join(workspace, 'Packages', 'vpm-manifest.json'),
      JSON.stringify({ dependencies: { [PACKAGE]: { version: '^1.0.0' } }, locked: { [PACKAGE]: { version: '1.0.0', dependencies: {} } } }),
    );
    const project = projectRecord('d3b07384-d9a0-4c9b-8f6e-1a2b3c4d5e6f', workspace, 'Lumen');
    const repository = { id: 'e2e-lamps', name: 'Lamp Source', url: listingUrl, enabled: true, headers: {}, lastFetchedAt: null };
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [project], repositories: [repository] }),
    );
    app = await box.launch();
    await app.waitText('project-library', (text) => text?.includes('Lumen'), 60000);
  });
  after(async () => {
    await box?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
  });

  it('updates a package from a loopback source through review and Dispatch', async function () {
    await app.clickTestId('project-manage');
    await app.waitText('project-packages', (text) => text?.includes('Packages'));
    await app.click('[aria-label="Refresh package sources"]');
    await poll(() => clickRowButton('Update'), (clicked) => clicked === true, 60000);
    await app.waitText('pending-changes', (text) => text?.includes('1 pending change'));
    await poll(() => clickButton('Review changes'), (clicked) => clicked === true);
    await app.waitText('package-review', (text) => text?.includes('1.0.0 → 1.1.0'), 60000);
    await app.clickTestId('apply-changes');
    await poll(installed, (text) => text === '1.1.0', 60000);
    const library = readJson(join(box.data, 'library.json'));
    assert.equal(library.activity[0].message, 'Applied 1 package changes to Lumen.');
  });
});
