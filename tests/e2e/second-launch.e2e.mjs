// A second launch with a repository link while the first window is
// minimised: it exits 0, the first window comes back with the focus, and the
// link lands in the inbox.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { binary, poll, pollOrLast, readJson, sandbox, waitExit, which } from './support.mjs';

describe('Second launch with a link', function () {
  let box;
  let app;
  let windowId;

  const mapState = () => {
    const info = spawnSync('xwininfo', ['-id', windowId], { encoding: 'utf8', env: box.env }).stdout || '';
    return /Map State:\s*(\S+)/.exec(info)?.[1] ?? null;
  };
  const waitMapState = (state, ms) => poll(async () => mapState(), (seen) => seen === state, ms);

  before(async function () {
    if (!which('xdotool') || !which('xwininfo')) this.skip();
    box = await sandbox('second-launch');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  it('the first window is minimised', async function () {
    const windows = (box.xdotool('search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Quenlow$') || '')
      .split('\n')
      .filter(Boolean);
    assert.equal(windows.length, 1, JSON.stringify(windows));
    windowId = windows[0];
    // Without a window manager nothing answers a minimise request; GTK takes
    // an unmap by someone else as being minimised.
    box.xdotool('windowminimize', windowId);
    if ((await pollOrLast(async () => mapState(), (seen) => seen === 'IsUnMapped', 2000)) !== 'IsUnMapped') box.xdotool('windowunmap', windowId);
    assert.equal(await waitMapState('IsUnMapped', 30000), 'IsUnMapped');
  });

  it('a second launch hands over and exits 0; the first window comes back with the focus', async function () {
    const elsewhere = join(box.root, 'elsewhere');
    mkdirSync(elsewhere);
    const second = spawn(binary, ['--flag', 'vcc://vpm/addRepo?url=https://example.test/v.json'], {
      cwd: elsewhere,
      env: box.env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const code = await waitExit(second, 30000);
    if (code === null) second.kill('SIGKILL');
    assert.equal(code, 0);
    assert.equal(await waitMapState('IsViewable', 30000), 'IsViewable');
    assert.equal(await poll(async () => box.xdotool('getwindowfocus'), (focus) => focus === windowId, 30000), windowId);
    assert.equal(await app.run('return 6 * 7;'), 42, 'the first instance keeps running');
  });

  it('the link lands in the inbox and opens its dialog', async function () {
    const probe = await app.invoke('incoming_dismiss', { id: '00000000-0000-4000-8000-000000000000' });
    if (!probe.ok && probe.value === 'Command incoming_dismiss not found') this.skip();
    const badge = await app.waitText('inbox-badge', (text) => text === '1');
    const label = await app.run(`return document.querySelector('[data-testid="inbox-badge"]')?.getAttribute('aria-label') ?? null;`);
    assert.deepEqual({ badge, label }, { badge: '1', label: 'Review source links, 1 pending' });
    assert.equal(await app.waitText('inbox-item-label', (text) => !!text), 'example.test');
    const incoming = readJson(join(box.data, 'library.json'))?.incoming ?? [];
    assert.equal(incoming.length, 1, JSON.stringify(incoming));
    assert.equal(incoming[0].kind, 'source');
    assert.equal(incoming[0].data?.url, 'https://example.test/v.json');
  });
});
