// A backup made from a project's detail view, followed in Activity, restored
// into a new folder from the Backups page, and the restored project listed.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { poll, projectId, projectRecord, readJson, sandbox } from './support.mjs';

// Kind and status of every operation card in the Activity dialog.
const OPERATIONS = `
  return [...document.querySelectorAll('[data-testid="operation-card"]')]
    .map((card) => card.getAttribute('data-status') + ' ' + card.textContent);`;

const artifacts = process.env.QUENLOW_E2E_ARTIFACTS || join(tmpdir(), 'quenlow-e2e-artifacts');

describe('Backups', function () {
  let box;
  let app;
  let workspace;

  before(async function () {
    box = await sandbox('backups');
    workspace = join(box.root, 'unity', 'Luna');
    mkdirSync(join(workspace, 'Assets', 'Scenes'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(workspace, 'Assets', 'Scenes', 'Main.unity'), 'a scene worth keeping\n'.repeat(1000));
    const project = projectRecord(projectId(1), workspace, 'Luna');
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [project], preferences: { backupDirectory: join(box.root, 'Vault') } }),
    );
    app = await box.launch();
    await app.waitText('project-library', (text) => text?.includes('Luna'), 60000);
  });
  after(() => box?.close());

  const library = () => readJson(join(box.data, 'library.json'));

  it('saves a backup from the project detail view and follows it in Activity', async function () {
    await app.clickTestId('project-manage');
    await app.clickTestId('detail-backups');
    await app.waitText('vault-page', (text) => text?.includes('No backups yet'));
    await app.clickTestId('checkpoint-save-open');
    await app.typeInto('checkpoint-note', 'Before the lighting experiment');
    await app.clickTestId('checkpoint-save');
    const cards = await poll(() => app.run(OPERATIONS), (seen) => seen?.some((card) => card.startsWith('completed') && card.includes('checkpoint')), 60000);
    assert.ok(cards.some((card) => card.startsWith('completed')), cards.join('\n'));
    const [checkpoint] = library().checkpoints;
    assert.equal(checkpoint.label, 'Before the lighting experiment');
    assert.equal(checkpoint.projectName, 'Luna');
    assert.ok(existsSync(checkpoint.path));
  });

  it('restores the backup into a new folder and lists the new project', async function () {
    await app.click('dialog[open] [data-testid="sheet-close"]');
    await app.clickTestId('detail-backups');
    await app.waitText('checkpoint-card', (text) => text?.includes('Before the lighting experiment'));
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'backups.png'), await app.screenshot());
    await app.clickTestId('checkpoint-explore');
    await app.waitText('archive-facts', (text) => text?.includes('Contains per-file checksums'));
    writeFileSync(join(artifacts, 'backups-restore.png'), await app.screenshot());
    const destination = join(box.root, 'Restored', 'Luna again');
    await app.typeInto('restore-destination', destination);
    await app.clickTestId('restore-start');
    await poll(() => app.run(OPERATIONS), (seen) => seen?.some((card) => card.startsWith('completed') && card.includes('Restore')), 60000);
    assert.equal(
      readFileSync(join(destination, 'Assets', 'Scenes', 'Main.unity'), 'utf8'),
      readFileSync(join(workspace, 'Assets', 'Scenes', 'Main.unity'), 'utf8'),
    );
    await app.click('dialog[open] [data-testid="sheet-close"]');
    await app.clickTestId('project-back');
    const names = await poll(
      () => app.run(`return [...document.querySelectorAll('[data-testid="project-card"], [data-testid="project-row"]')].map((row) => row.textContent);`),
      (rows) => rows?.some((row) => row.includes('Luna again')),
    );
    assert.ok(names.some((row) => row.includes('Luna again')), names.join('\n'));
    assert.ok(library().projects.some((entry) => entry.path === destination));
  });
});
