// Desktop registration: --register-integration writes our entries into the
// sandbox's XDG folders, the desktop's own tools then hand a quenlow:// link to
// the running window through a second launch, and --unregister-integration
// takes away only what is ours.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { binary, poll, readJson, sandbox, waitExit, which } from './support.mjs';

describe('Desktop links and files', function () {
  let box;
  let app;
  let env;
  const applications = () => join(box.root, 'share', 'applications');

  const run = (args) => spawnSync(binary, args, { env, encoding: 'utf8', timeout: 60000 });

  before(async function () {
    if (!which('xdg-open') || !which('xdg-mime')) this.skip();
    box = await sandbox('integration');
    // No desktop of the machine's own: only the sandbox's folders count.
    mkdirSync(join(box.root, 'system'), { recursive: true });
    env = { ...box.env, XDG_DATA_DIRS: join(box.root, 'system') };
    delete env.XDG_CURRENT_DESKTOP;
    delete env.DESKTOP_SESSION;
    delete env.BROWSER;
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  it('registers silently and becomes the default for its own links', function () {
    const result = run(['--register-integration']);
    assert.deepEqual({ status: result.status, out: result.stdout, err: result.stderr }, { status: 0, out: '', err: '' });
    const query = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/quenlow'], { env, encoding: 'utf8' });
    assert.equal(query.stdout.trim(), 'Quenlow.Companion.Link.desktop');
    if (which('desktop-file-validate')) {
      for (const name of readdirSync(applications()).filter((entry) => entry.endsWith('.desktop'))) {
        const check = spawnSync('desktop-file-validate', [join(applications(), name)], { encoding: 'utf8' });
        assert.equal(check.status, 0, `${name}: ${check.stdout}${check.stderr}`);
      }
    }
  });

  it('the status lists the six names with their flags', async function () {
    const status = await app.invoke('integration_status', {});
    assert.ok(status.ok, JSON.stringify(status));
    assert.deepEqual(
      status.value.associations.map((entry) => [entry.name, entry.offered]),
      [
        ['quenlow', true],
        ['.quenlowrecipe', true],
        ['.quenlowsources', true],
        ['vcc', true],
        ['.alcomtemplate', false],
        ['.alcomrepositories', false],
      ],
    );
  });

  it('xdg-open hands a quenlow:// link to the running window', async function () {
    const opener = spawn('xdg-open', ['quenlow://vpm/addRepo?url=https://example.test/desktop.json'], {
      cwd: box.root,
      env,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    const code = await waitExit(opener, 60000);
    if (code === null) opener.kill('SIGKILL');
    assert.equal(code, 0);
    assert.equal(await app.waitText('inbox-badge', (text) => text === '1'), '1');
    const incoming = await poll(
      async () => readJson(join(box.data, 'library.json'))?.incoming ?? [],
      (list) => list.length === 1,
      30000,
    );
    assert.equal(incoming[0].data?.url, 'https://example.test/desktop.json');
  });

  it('unregisters only what is ours, twice', function () {
    writeFileSync(join(applications(), 'other.desktop'), '[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\n');
    for (let round = 0; round < 2; round += 1) {
      const result = run(['--unregister-integration']);
      assert.equal(result.status, 0, result.stderr);
      assert.equal(result.stderr, '');
      assert.ok(existsSync(join(applications(), 'other.desktop')));
      assert.deepEqual(
        readdirSync(applications()).filter((entry) => entry.endsWith('.desktop')),
        ['other.desktop'],
      );
    }
  });
});
