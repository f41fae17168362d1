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
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [projectRecord(projectId(1), workspace, 'Old Avatar'), projectRecord(projectId(2), keeper, 'Keeper')] }),
    );
    app = await box.launch();
    await app.waitText('project-library', (text) => text?.includes('Old Avatar'), 60000);
  });
  after(() => box?.close());

  it('reviews the folder and sends it to the trash', async function () {
    await app.click('button[aria-label="Manage Old Avatar"]');
    await app.waitText('project-detail', (text) => text?.includes('Old Avatar'));
    await app.clickTestId('detail-remove');
    await app.waitText('remove-project-dialog', (text) => text?.includes('Remove project?'));
    await app.clickTestId('remove-review');
    const inventory = await app.waitText('recycle-inventory', (text) => text?.includes('files ·'));
    assert.match(inventory, /^2 files · 2\.1 KB/);
    await app.clickTestId('recycle-confirm');
    await app.clickTestId('recycle-send');
    await app.waitText('toast', (text) => text?.includes('Workspace sent to the trash.'));

    const ids = await poll(() => app.run(PROJECT_IDS), (seen) => seen?.length === 1);
    assert.deepEqual(ids, [projectId(2)]);
    assert.equal(existsSync(workspace), false);
    const trash = join(box.root, 'share', 'Trash');
    assert.equal(readFileSync(join(trash, 'files', 'Old Avatar', 'Assets', 'Avatar.prefab'), 'utf8'), 'prefab\n'.repeat(300));
    const info = readFileSync(join(trash, 'info', 'Old Avatar.trashinfo'), 'utf8');
    assert.ok(info.includes(`Path=${workspace.replaceAll(' ', '%20')}\n`), info);
    assert.deepEqual(readJson(join(box.data, 'library.json')).projects.map((p) => p.name), ['Keeper']);
  });
});
