// A Unity Hub install in the sandbox's home: the start-up discovery
// registers it, the footer counts it and no detection toast appears.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readJson, sandbox } from './support.mjs';

describe('Unity Hub editor at start-up', function () {
  let box;
  let app;

  before(async function () {
    box = await sandbox('hub-editor');
    const editor = join(box.home, 'Unity', 'Hub', 'Editor', '2022.3.22f1', 'Editor');
    mkdirSync(editor, { recursive: true });
    writeFileSync(join(editor, 'Unity'), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0]), { mode: 0o755 });
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  it('the footer counts the discovered Hub editor, with no detection toast', async function () {
    assert.equal(await app.waitText('footer-editors', (text) => text === '1 Unity installation'), '1 Unity installation');
    const toast = await app.text('toast').catch(() => null);
    assert.ok(!toast || !toast.startsWith('Unity detection'), JSON.stringify(toast));
  });

  it('the library holds the editor with its folder version', async function () {
    const editors = readJson(join(box.data, 'library.json'))?.editors ?? [];
    assert.equal(editors.length, 1, JSON.stringify(editors));
    assert.equal(editors[0].version, '2022.3.22f1');
    assert.equal(editors[0].source, 'discovered');
    assert.equal(editors[0].revision, null);
  });
});
