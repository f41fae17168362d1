// The Activity page: a long test operation shows its progress and is
// cancelled; then the recovery dialog reviews a workspace change that was
// cut off after its commit and restores the saved files.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { dirname, join } from 'node:path';
import { poll, projectId, projectRecord, sandbox } from './support.mjs';

function write(path, body) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, body);
}

describe('Activity page and recovery', function () {
  let box;
  let app;
  let ws;
  const id = randomUUID();

  before(async function () {
    box = await sandbox('activity');
    ws = join(box.root, 'Luna');
    // A change that replaced Assets/a.txt and added Assets/new.txt, stopped
    // after its journal said "committed".
    write(join(ws, 'Assets', 'a.txt'), 'new text');
    write(join(ws, 'Assets', 'new.txt'), 'added');
    write(join(ws, 'Assets', 'keep.txt'), 'kept');
    write(join(ws, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    const transaction = join(ws, '.quenlow', 'transactions', id);
    write(join(transaction, 'before', 'Assets', 'a.txt'), 'old text');
    mkdirSync(join(transaction, 'staged'), { recursive: true });
    write(
      join(transaction, 'journal.json'),
      JSON.stringify({
        id,
        project: ws,
        state: 'committed',
        entries: [
          { relative: 'Assets/a.txt', existed: true, install: true },
          { relative: 'Assets/new.txt', existed: false, install: true },
        ],
      }),
    );
    write(
      join(box.data, 'library.json'),
      JSON.stringify({
        schemaVersion: 1,
        revision: 1,
        projects: [
          projectRecord(projectId(1), ws, 'Luna'),
        ],
      }),
    );
    app = await box.launch();
  });
  after(() => box?.close());

  it('shows a long operation’s progress and cancels it', async function () {
    await app.waitText('open-activity', (text) => text !== null, 60000);
    const started = await app.invoke('e2e_operation_start');
    assert.equal(started.ok, true, JSON.stringify(started));
    await app.clickTestId('open-activity');
    const card = await app.waitText('operation-card', (text) => !!text && text.includes('Working on a long test operation'));
    assert.ok(card?.includes('A long test operation') && card.includes('RUNNING'), JSON.stringify(card));
    const progress = await poll(
      () => app.run(`return Number(document.querySelector('[data-testid="operation-card"] progress')?.value ?? 0);`),
      (value) => value > 0,
    );
    assert.ok(progress > 0, 'the progress bar moves');
    await app.clickTestId('operation-cancel');
    const cancelled = await app.waitText('operation-card', (text) => !!text && text.includes('CANCELLED'));
    assert.ok(cancelled?.includes('The operation was cancelled.'), JSON.stringify(cancelled));
  });

  it('reviews the interrupted change in “A way back.” and restores it', async function () {
    await app.clickTestId('open-recovery');
    const journals = await app.waitText('recovery-item', (text) => !!text && text.includes('committed'));
    assert.ok(journals?.includes('Luna') && journals.includes(id), JSON.stringify(journals));
    await app.clickTestId('recovery-review-journal');
    const review = await app.waitText('recovery-review', (text) => !!text && text.includes('Journal state: committed'));
    assert.ok(review?.includes('Restore saved version') && review.includes('Retain & remove new path'), JSON.stringify(review));
    assert.equal(await app.run(`return document.querySelector('[data-testid="recovery-apply"]').disabled;`), true);
    await app.clickTestId('recovery-review-confirm');
    await app.clickTestId('recovery-apply');
    const result = await app.waitText('recovery-result', (text) => !!text && text.includes('A little more settled.'), 60000);
    assert.ok(result?.includes(join(ws, '.quenlow', 'recoveries', id)), JSON.stringify(result));

    assert.equal(readFileSync(join(ws, 'Assets', 'a.txt'), 'utf8'), 'old text');
    assert.equal(existsSync(join(ws, 'Assets', 'new.txt')), false);
    assert.equal(readFileSync(join(ws, 'Assets', 'keep.txt'), 'utf8'), 'kept');
    const rescued = join(ws, '.quenlow', 'recoveries', id, 'rescued-current');
    const retained = readdirSync(rescued).flatMap((one) => readdirSync(join(rescued, one, 'Assets')).map((name) => readFileSync(join(rescued, one, 'Assets', name), 'utf8')));
    assert.deepEqual(retained.sort(), ['added', 'new text']);
    assert.equal(existsSync(join(ws, '.quenlow', 'transactions', id)), false);
  });
});
