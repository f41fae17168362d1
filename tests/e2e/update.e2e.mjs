// The signed self-update in the real window: a loopback HTTPS release server
// (certificate from the build's test CA) serves a release signed with the
// build's test key; the Updates panel checks, shows the signed release,
// downloads and verifies its installer through Dispatch.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { dirname, join } from 'node:path';
import { binary, poll, sandbox, which } from './support.mjs';

const testDir = join(dirname(binary ?? '.'), 'update-test');

function sign(box, name, bytes, comment) {
  const file = join(box.root, name);
  writeFileSync(file, bytes);
  const result = spawnSync('minisign', ['-S', '-s', join(testDir, 'release.key'), '-m', file, '-t', comment], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return readFileSync(`${file}.minisig`);
}

describe('Quenlow updates', function () {
  let box;
  let app;
  let server;
  let installer;

  before(async function () {
    if (!which('minisign') || !existsSync(join(testDir, 'release.key'))) this.skip();
    box = await sandbox('update');
    installer = Buffer.alloc(200000, 7);
    installer.write('\x7fELF', 0, 'latin1');
    const requests = [];
    server = createServer({ key: readFileSync(join(testDir, 'server.key')), cert: readFileSync(join(testDir, 'server.pem')) }, (request, response) => {
      requests.push(request.url);
      if (request.url === '/feed') {
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(server.feed);
      } else if (request.url === '/installer') {
        response.writeHead(200, { 'content-length': installer.length });
        response.end(installer);
      } else {
        response.writeHead(404);
        response.end();
      }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const base = `https://127.0.0.1:${server.address().port}`;
    const { createHash } = await import('node:crypto');
    const version = '0.2.1';
    const release = {
      formatVersion: 1,
      application: 'app.quenlow.companion',
      channel: 'stable',
      version,
      target: 'linux-x86_64',
      publishedAt: '2026-05-01T12:00:00Z',
      notes: 'Faster checkpoints.\nA calmer Activity page.',
      asset: {
        url: `${base}/installer`,
        bytes: installer.length,
        sha256: createHash('sha256').update(installer).digest('hex'),
        signature: sign(box, 'installer', installer, `timestamp:1\tversion:${version}`).toString('base64'),
      },
    };
    const payload = Buffer.from(JSON.stringify(release));
    server.feed = JSON.stringify({ payload: payload.toString('base64'), signature: sign(box, 'payload', payload, 'timestamp:1').toString('base64') });
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [], preferences: { updates: { channel: 'stable', stableFeed: `${base}/feed`, betaFeed: '', checkOnLaunch: false } } }),
    );
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(async () => {
    await box?.close();
    server?.close();
  });

  it('checks, shows the signed release, downloads and verifies it', async function () {
    await app.clickTestId('tab-settings');
    await app.waitText('settings-page');
    await app.clickTestId('settings-section-advanced');
    await app.run(`document.querySelector('[data-testid="settings-updates"]').open = true;`);
    await app.waitText('update-current-version', (text) => text === 'Quenlow 0.2.0');
    await app.clickTestId('update-check');
    const card = await app.waitText('update-release', (text) => text?.includes('SIGNED RELEASE'), 60000);
    assert.match(card, /Quenlow 0\.2\.1/);
    assert.match(card, /Faster checkpoints\./);
    assert.match(card, /0\.2 MB · 127\.0\.0\.1/);
    await app.clickTestId('update-download');
    const message = await app.waitText('update-message', (text) => text === 'The installer and release details are verified.', 60000);
    assert.equal(message, 'The installer and release details are verified.');
    assert.match(await app.text('update-install'), /Open signed setup|Install & reopen Quenlow/);

    const staged = join(box.data, 'updates', 'staged');
    const [review] = readdirSync(staged);
    const files = await poll(() => readdirSync(join(staged, review)), (list) => list.length === 1, 30000);
    assert.deepEqual(files, ['Quenlow_0.2.1_x86_64-setup']);
    assert.ok(readFileSync(join(staged, review, files[0])).equals(installer));
  });
});
