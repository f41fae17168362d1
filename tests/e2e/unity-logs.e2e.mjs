// Opening a workspace in the stand-in Unity editor: its session becomes
// running once its window shows, and the Logs view reads its launch log.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { binary, poll, sandbox } from './support.mjs';

// The stand-in editor the C++ tests build beside the application.
const standin = binary ? join(dirname(binary), 'tests', 'support', 'tools', 'unity_standin') : null;
const PROJECT_ID = '6f1c3a52-8a8e-4c36-9a55-2f1f3f0f6b11';
const SAID = 'Shader compile failed: error CS0103 in Moon.cs';

describe('Unity launch and the Logs view', function () {
  let box;
  let app;
  let session;
  let closeUnity;

  before(async function () {
    if (!standin || !existsSync(standin)) this.skip();
    box = await sandbox('unity-logs');
    closeUnity = join(box.root, 'close-unity');
    const workspace = join(box.root, 'Moon Avatar');
    mkdirSync(join(workspace, 'Assets'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    // A Hub install in the sandbox's home: the start-up discovery registers it.
    const editor = join(box.home, 'Unity', 'Hub', 'Editor', '2022.3.22f1', 'Editor');
    mkdirSync(editor, { recursive: true });
    copyFileSync(standin, join(editor, 'Unity'));
    chmodSync(join(editor, 'Unity'), 0o755);
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({
        schemaVersion: 1,
        revision: 1,
        defaultSourcesInitialized: true,
        projects: [
          {
            id: PROJECT_ID,
            path: workspace,
            name: 'Moon Avatar',
            favorite: false,
            collectionId: null,
            tags: [],
            note: '',
            addedAt: '2026-01-01T00:00:00+00:00',
            lastOpenedAt: null,
            editorId: null,
            // The stand-in shows a window, writes one line to its log and
            // stays open until the scenario ends.
            editorArguments: ['-standin-window', 'plain', '-standin-say', SAID, '-standin-until', closeUnity],
          },
        ],
      }),
    );
    app = await box.launch();
    await app.waitText('project-open', (text) => text !== null, 60000);
  });

  after(async () => {
    // Unity runs in a session of its own and outlives the app: let it go.
    if (closeUnity) writeFileSync(closeUnity, '');
    await box?.close();
  });

  it('opens the workspace in Unity and sees its session become running', async function () {
    // Once the start-up discovery has registered the editor, the open goes straight to the launch.
    await poll(
      () => app.invoke('workspace_bootstrap').then((answer) => answer.value?.library?.editors?.length ?? 0),
      (count) => count === 1,
      60000,
    );
    await app.clickTestId('project-open');
    const sessions = await poll(
      () => app.invoke('editor_sessions').then((answer) => (answer.ok ? answer.value : [])),
      (list) => list.length === 1 && list[0].status !== 'opening',
      60000,
    );
    session = sessions[0];
    assert.equal(session?.status, 'running', JSON.stringify(sessions));
    assert.equal(session.projectId, PROJECT_ID);
    assert.equal(session.exitCode, null);
    assert.match(basename(session.logPath), new RegExp(`^${PROJECT_ID}-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.log$`));
    assert.equal(basename(dirname(session.logPath)), 'editor-logs');
    const activity = await app.invoke('workspace_bootstrap').then((answer) => answer.value.library.activity);
    assert.equal(activity[0]?.message, 'Started Unity 2022.3.22f1 for Moon Avatar.', JSON.stringify(activity));
  });

  it('opens the Logs view on the launch log and finds a line by searching', async function () {
    await app.clickTestId('open-logs');
    const output = await app.waitText('log-output', (text) => text?.includes(SAID) ?? false, 60000);
    assert.ok(output?.includes(SAID), output);
    const chosen = await app.run(`return document.querySelector('[data-testid="log-choice"]').value;`);
    assert.equal(basename(chosen), basename(session.logPath));
    // Listed by the workspace that wrote it, not by its file name.
    const entry = await app.run(`const select = document.querySelector('[data-testid="log-choice"]'); return select.selectedOptions[0].textContent;`);
    assert.match(entry, /^Moon Avatar · .+ · \d+\.\d KB$/);

    await app.typeInto('log-search', 'cs0103');
    assert.match(await app.waitText('log-tools', (text) => text?.includes('1 matching line') ?? false), /Recent output · 1 matching line\b/);
    const rows = await app.run(
      `return [...document.querySelectorAll('[data-testid="log-output"] li')].map((row) => [row.textContent, row.className]);`,
    );
    // The stand-in's first line names the project; the line said comes second and reads as an error.
    assert.deepEqual(rows, [[`2${SAID}`, 'log-error']]);
  });
});
