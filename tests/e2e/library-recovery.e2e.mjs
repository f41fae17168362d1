// A broken library.json beside a good snapshot: the boot failure screen
// offers the restore, and "Open my space" then brings up the library.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BUILT_IN_SOURCES, readJson, sandbox } from './support.mjs';

describe('Library recovery at start-up', function () {
  const snapshot = '{"schemaVersion":1,"revision":3}';
  let box;
  let app;

  before(async function () {
    box = await sandbox('recovery');
    writeFileSync(join(box.data, 'library.previous.json'), snapshot);
    writeFileSync(join(box.data, 'library.json'), '{broken');
    app = await box.launch();
  });
  after(() => box?.close());

  it('shows the boot failure screen, "Quenlow couldn’t open"', async function () {
    const failure = await app.waitText('boot-error-text', (text) => !!text, 60000);
    assert.ok(failure, 'the boot error text is shown');
    const heading = await app.run(`return document.querySelector('.boot-error h1')?.textContent ?? null;`);
    assert.equal(heading, 'Quenlow couldn’t open');
  });

  it('offers the readable snapshot with its revision', async function () {
    assert.equal(
      await app.waitText('library-recovery-reason'),
      'A readable previous snapshot is available. Your latest reference or preference changes may need to be added again after restoring it.',
    );
    const facts = await app.text('library-snapshot-facts');
    assert.ok(facts?.includes('Saved revision3'), JSON.stringify(facts));
  });

  it('restores after the confirmation and keeps both files', async function () {
    assert.equal(await app.run(`return document.querySelector('[data-testid="restore-button"]').disabled;`), true);
    await app.clickTestId('recovery-confirm');
    await app.clickTestId('restore-button');
    const restored = await app.waitText('library-recovery-result', (text) => !!text);
    assert.ok(restored?.includes('Library restored') && restored.includes('back at revision 3.'), JSON.stringify(restored));
    assert.equal(readFileSync(join(box.data, 'library.json'), 'utf8'), snapshot);
    const folder = join(box.data, 'library-recovery');
    const kept = existsSync(folder) ? readdirSync(folder) : [];
    assert.equal(kept.length, 1, JSON.stringify(kept));
    assert.equal(readFileSync(join(folder, kept[0], 'original-library.json'), 'utf8'), '{broken');
    assert.equal(readFileSync(join(folder, kept[0], 'restored-snapshot.json'), 'utf8'), snapshot);
  });

  it('"Open my space" brings up the library with the built-in sources', async function () {
    await app.clickTestId('open-my-space');
    assert.equal(await app.waitText('projects-empty'), 'No workspaces in your library yet.');
    const library = readJson(join(box.data, 'library.json'));
    assert.equal(library?.revision, 4);
    assert.deepEqual(
      library.repositories.map((repository) => repository.name),
      BUILT_IN_SOURCES,
    );
  });
});
