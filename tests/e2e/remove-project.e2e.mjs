// Removing a project: from its detail view, review the folder, confirm, and
// send it to the trash; the project leaves the list and its folder, with its
// trash record, is in the sandbox's home trash.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { poll, projectId, projectRecord, readJson, sandbox } from './support.mjs';

// The ids of the listed projects, each once.
const PROJECT_IDS = `
  return [...new Set([...document.querySelectorAll('[data-testid="project-card"], [data-testid="project-row"]')]
    .map((e) => e.getAttribute('data-project-id')))].sort();`;

describe('Remove project', function () {
  let box;
  let app;
  let workspace;

  before(async function () {
    box = await sandbox('remove-project');
    workspace = join(box.root, 'unity', 'Old Avatar');
    mkdirSync(join(workspace, 'Assets'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(workspace, 'Assets', 'Avatar.prefab'), 'prefab\n'.repeat(300));
    const keeper = join(box.root, 'unity', 'Keeper');
    mkdirSync(join(keeper, 'Assets'), { recursive: true });
    mkdirSync(join(keeper, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(keeper, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    // Two more that leave the library while a dialog is open for them.
    const spares = ['Spare A', 'Spare B'].map((name) => {
      const folder = join(box.root, 'unity', name);
      mkdirSync(join(folder, 'Assets'), { recursive: true });
      return folder;
    });
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({
        schemaVersion: 1,
        defaultSourcesInitialized: true,
        projects: [
          projectRecord(projectId(1), workspace, 'Old Avatar'),
          projectRecord(projectId(2), keeper, 'Keeper'),
          projectRecord(projectId(3), spares[0], 'Spare A'),
          projectRecord(projectId(4), spares[1], 'Spare B'),
        ],
      }),
    );
    app = await box.launch();
    await app.waitText('project-library', (text) => text?.includes('Old Avatar'), 60000);
  });
  after(() => box?.close());

  // What has the keyboard focus: a test id, or the element's tag.
  const focused = () => app.run('const at = document.activeElement; return at?.getAttribute("data-testid") ?? at?.tagName.toLowerCase() ?? null;');
  const openDialogs = () => app.run('return document.querySelectorAll("dialog[open]").length;');
  // Two frames: what a change started has been drawn.
  const drawn = () => app.runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');

  // Each test starts at the list with no dialog open, whatever the last one left.
  beforeEach(async function () {
    await app.run('for (const close of [...document.querySelectorAll(\'dialog[open] [data-testid="sheet-close"]\')].reverse()) close.click();');
    await poll(openDialogs, (open) => open === 0, 10000, 50, 'no dialog open');
    await app.run('document.querySelector(\'[data-testid="project-back"]\')?.click();');
    await app.waitText('project-library');
  });

  for (const [opener, dialog, name, id] of [
    ['detail-settings', 'project-settings-dialog', 'Spare A', projectId(3)],
    ['detail-remove', 'remove-project-dialog', 'Spare B', projectId(4)],
  ])
    it(`drops ${dialog} when ${name} leaves the library, so the next Manage opens only the detail view`, async function () {
      await app.click(`button[aria-label="Manage ${name}"]`);
      await app.waitText('project-detail', (text) => text?.includes(name));
      await app.clickTestId(opener);
      await app.waitText(dialog);
      // Forgotten behind the window's back; the next reload (here, the one any
      // finished operation brings: a restore of nothing) no longer lists it.
      const forgotten = await app.invoke('workspace_forget', { id });
      assert.ok(forgotten.ok, JSON.stringify(forgotten.value));
      const nudged = await app.invoke('archive_restore', { path: join(box.root, 'no-such-backup.zip'), destination: join(box.root, 'nowhere') });
      assert.ok(nudged.ok, JSON.stringify(nudged.value));
      // The reload that no longer lists it takes the dialog and the detail view away.
      await poll(() => app.run(`return document.querySelector('[aria-label="Manage ${name}"]') === null && document.querySelectorAll('dialog[open]').length === 0 && document.querySelector('[data-testid="project-detail"]') === null;`), (gone) => gone, 30000, 100, `${name} and its dialog to go`);
      await app.click('button[aria-label="Manage Keeper"]');
      await app.waitText('project-detail', (text) => text?.includes('Keeper'));
      await drawn();
      assert.equal(await openDialogs(), 0, 'no dialog opened for Keeper');
      await app.clickTestId('project-back');
      await app.waitText('project-library', (text) => text?.includes('Old Avatar'));
    });

  it('reviews the folder and sends it to the trash', async function () {
    await app.click('button[aria-label="Manage Old Avatar"]');
    await app.waitText('project-detail', (text) => text?.includes('Old Avatar'));
    await app.clickTestId('detail-remove');
    await app.waitText('remove-project-dialog', (text) => text?.includes('Remove project?'));
    await app.clickTestId('remove-review');
    const inventory = await app.waitText('recycle-inventory', (text) => text?.includes('files ·'));
    assert.match(inventory, /^2 files · 2\.1 KB/);
    // The pressed button went with the choices: the focus is on the next step, not the page.
    assert.equal(await poll(focused, (at) => at === 'recycle-confirm', 10000, 50, 'the focus on the confirmation'), 'recycle-confirm');
    await app.clickTestId('recycle-confirm');
    await app.clickTestId('recycle-send');
    await app.waitText('toast', (text) => text?.includes('Workspace sent to the trash.'));
    // The detail view went with the dialog: the focus is in the list.
    assert.equal(await poll(focused, (at) => at === 'project-search', 10000, 50, 'the focus on the project search'), 'project-search');

    const ids = await poll(() => app.run(PROJECT_IDS), (seen) => seen?.length === 1);
    assert.deepEqual(ids, [projectId(2)]);
    assert.equal(existsSync(workspace), false);
    const trash = join(box.root, 'share', 'Trash');
    assert.equal(readFileSync(join(trash, 'files', 'Old Avatar', 'Assets', 'Avatar.prefab'), 'utf8'), 'prefab\n'.repeat(300));
    const info = readFileSync(join(trash, 'info', 'Old Avatar.trashinfo'), 'utf8');
    assert.ok(info.includes(`Path=${workspace.replaceAll(' ', '%20')}\n`), info);
    assert.deepEqual(readJson(join(box.data, 'library.json')).projects.map((p) => p.name), ['Keeper']);

    // Its Activity card still names it, though the library no longer does;
    // after a reload too, when the page has forgotten what it was sent as.
    const trashCard = async () => {
      await app.clickTestId('open-activity');
      return poll(
        () =>
          app.run(`const card = [...document.querySelectorAll('[data-testid="operation-card"]')].find((each) => each.querySelector('h2')?.textContent === 'Send workspace to the trash');
            return card ? card.querySelector('[data-testid="operation-subject"]')?.textContent ?? '' : null;`),
        (text) => text !== null,
        30000,
        100,
        'the trash card',
      );
    };
    assert.equal(await trashCard(), 'Old Avatar');
    await app.run('window.__removeStale = true; location.reload();');
    await poll(
      () => app.run('return window.__removeStale ? null : document.querySelector(\'[data-testid="projects-page"]\') !== null;').catch(() => null),
      (ready) => ready === true,
      60000,
      100,
      'the reloaded Projects page',
    );
    assert.equal(await trashCard(), 'Old Avatar');
  });
});
