// A broken library.json beside a good snapshot: the boot failure screen
// offers the restore, and "Open my space" then brings up the library.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { BUILT_IN_SOURCES, poll, projectId, projectRecord, readJson, sandbox } from './support.mjs';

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
    // The result takes the place of the failure it mended (on a busy machine a frame later).
    await poll(
      () => app.run(`return [document.querySelector('.boot-error h1'), document.querySelector('[data-testid="boot-error-text"]')].map(Boolean);`),
      (shown) => !shown[0] && !shown[1],
      30000,
      50,
      'the boot failure heading and text to give way to the result',
    );
    assert.equal(readFileSync(join(box.data, 'library.json'), 'utf8'), snapshot);
    const folder = join(box.data, 'library-recovery');
    const kept = existsSync(folder) ? readdirSync(folder) : [];
    assert.equal(kept.length, 1, JSON.stringify(kept));
    assert.equal(readFileSync(join(folder, kept[0], 'original-library.json'), 'utf8'), '{broken');
    assert.equal(readFileSync(join(folder, kept[0], 'restored-snapshot.json'), 'utf8'), snapshot);
  });

  it('"Open my space" brings up the library with the built-in sources', async function () {
    await app.clickTestId('open-my-space');
    assert.equal(await app.waitText('projects-empty'), 'Your projects go here');
    const library = readJson(join(box.data, 'library.json'));
    assert.equal(library?.revision, 4);
    assert.deepEqual(
      library.repositories.map((repository) => repository.name),
      BUILT_IN_SOURCES,
    );
  });
});

// A library that breaks on disk while the window shows it, with an older
// snapshot beside it: restoring from Settings → Advanced and "Open my space"
// end on the Projects page showing the restored library.
function libraryOf(revision, projectName) {
  return JSON.stringify({
    schemaVersion: 1,
    revision,
    defaultSourcesInitialized: true,
    projects: [
      projectRecord(projectId(revision), `/nowhere/${projectName}`, projectName),
    ],
  });
}

describe('Library recovery from Settings', function () {
  let box;
  let app;

  const shownNames = () =>
    app.run(`return [...document.querySelectorAll('[data-testid="project-card"], [data-testid="project-row"]')].map((row) => row.textContent);`);

  before(async function () {
    box = await sandbox('recovery-settings');
    writeFileSync(join(box.data, 'library.json'), libraryOf(7, 'Current avatar'));
    writeFileSync(join(box.data, 'library.previous.json'), libraryOf(3, 'Restored avatar'));
    app = await box.launch();
    await app.waitText('project-search', (text) => text !== null, 60000).catch(() => null);
  });
  after(() => box?.close());

  it('restores the snapshot from Settings → Advanced', async function () {
    await poll(shownNames, (names) => names.some((name) => name.includes('Current avatar')), 60000);
    writeFileSync(join(box.data, 'library.json'), '{broken');
    await app.clickTestId('tab-settings');
    await poll(() => app.run(`return !!document.querySelector('[data-testid="settings-section-advanced"]');`), Boolean);
    await app.clickTestId('settings-section-advanced');
    if (await app.run(`return !!document.querySelector('[data-testid="settings-recovery"] summary');`))
      await app.click('[data-testid="settings-recovery"] summary');
    const ready = await poll(
      () => app.run(`return document.querySelector('[data-testid="recovery-confirm"]') ? true : document.querySelector('[data-testid="library-recovery"]')?.textContent ?? null;`),
      (found) => found === true,
    );
    assert.equal(ready, true);
    // The designs may draw the box in its label's place; the label takes the click.
    await app.click('label:has([data-testid="recovery-confirm"])');
    await app.clickTestId('restore-button');
    const restored = await app.waitText('library-recovery-result', (text) => !!text);
    assert.ok(restored?.includes('back at revision 3.'), JSON.stringify(restored));
  });

  it('"Open my space" ends on the Projects page showing the restored library', async function () {
    await app.clickTestId('open-my-space');
    const names = await poll(shownNames, (list) => list.some((name) => name.includes('Restored avatar')));
    assert.ok(names.some((name) => name.includes('Restored avatar')) && !names.some((name) => name.includes('Current avatar')), JSON.stringify(names));
    assert.equal(await app.run(`return document.querySelector('[aria-current="page"]')?.getAttribute('data-testid');`), 'tab-projects');
    assert.equal(await app.text('library-recovery-result'), null);
  });
});
