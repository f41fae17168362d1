// A data directory that cannot be used: the boot failure screen shows
// workspace_bootstrap's error, and commands without the library still answer.
import assert from 'node:assert/strict';
import { existsSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { sandbox } from './support.mjs';

describe('Unusable data directory', function () {
  let box;
  let app;
  let failure;

  before(async function () {
    box = await sandbox('relative-home', { QUENLOW_HOME: 'relative-home' });
    app = await box.launch();
  });
  after(() => box?.close());

  it('a relative QUENLOW_HOME shows the invalid_data_root message', async function () {
    failure = await app.waitText('boot-error-text', (text) => !!text, 60000);
    assert.equal(failure, "Quenlow's data directory must be an absolute path.");
    const direct = await app.invoke('workspace_bootstrap');
    assert.equal(direct.ok, false);
    assert.equal(direct.value?.code, 'invalid_data_root');
  });

  it('the recovery screen explains the data directory', async function () {
    assert.equal(await app.waitText('library-recovery-error', (text) => !!text), 'Use an absolute Quenlow data directory.');
  });

  it('dispatch_list still answers', async function () {
    const list = await app.invoke('dispatch_list', {});
    assert.ok(list.ok && Array.isArray(list.value), JSON.stringify(list));
  });

  it('Retry keeps the boot failure screen and creates nothing at the relative path', async function () {
    await app.clickTestId('boot-retry');
    assert.equal(await app.waitText('boot-error-text', (text) => !!text), failure);
    let cwd = box.root;
    try {
      if (app.pid) cwd = readlinkSync(`/proc/${app.pid}/cwd`);
    } catch {}
    assert.equal(existsSync(join(cwd, 'relative-home')), false, cwd);
  });
});
