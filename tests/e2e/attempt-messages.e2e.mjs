// A message tells of the attempt it came from: a new attempt at adding a
// source leaves no error of the last one under the field, and Unity that
// stops before the project opens ends the toast that announced the opening.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { binary, poll, projectRecord, sandbox } from './support.mjs';

// The stand-in editor the C++ tests build beside the application.
const standin = binary ? join(dirname(binary), 'tests', 'support', 'tools', 'unity_standin') : null;
const PROJECT_ID = '7a2d4b63-9b9f-4d47-8b66-3a2a4a1a7c22';

describe('Messages of an attempt', function () {
  let box;
  let app;

  before(async function () {
    box = await sandbox('attempt-messages');
    const workspace = join(box.root, 'Moon Avatar');
    mkdirSync(join(workspace, 'Assets'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    if (standin && existsSync(standin)) {
      // A Hub install in the sandbox's home: the start-up discovery registers it.
      const editor = join(box.home, 'Unity', 'Hub', 'Editor', '2022.3.22f1', 'Editor');
      mkdirSync(editor, { recursive: true });
      copyFileSync(standin, join(editor, 'Unity'));
      chmodSync(join(editor, 'Unity'), 0o755);
    }
    // The stand-in exits at once, before any window: Unity stopped early.
    const project = projectRecord(PROJECT_ID, workspace, 'Moon Avatar', { editorArguments: ['-standin-exit', '1'] });
    writeFileSync(join(box.data, 'library.json'), JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [project] }));
    app = await box.launch();
    await app.waitText('projects-page', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  it('clears the last preview\'s error when the address changes and another preview is asked for', async function () {
    await app.clickTestId('tab-sources');
    await app.waitText('source-add-open');
    await app.clickTestId('source-add-open');
    await app.waitText('source-add-form');
    await app.typeInto('source-address', 'http://no-such-host.invalid/index.json');
    await app.clickTestId('source-preview');
    await app.waitText('source-add-error', (text) => Boolean(text), 60000);
    await app.typeInto('source-address', 'not a url at all');
    await app.clickTestId('source-preview');
    // The field refuses the attempt itself (WebKit's own tip); the old error is gone.
    const state = await app.run(`return { invalid: document.querySelector('[data-testid="source-address"]').matches(':invalid'),
      message: document.querySelector('[data-testid="source-add-error"]')?.textContent ?? null };`);
    assert.deepEqual(state, { invalid: true, message: null });
  });

  it('ends the "Opening … in Unity…" toast when Unity stops before the project opens', async function () {
    if (!standin || !existsSync(standin)) this.skip();
    await app.run('document.querySelector(\'dialog[open] [data-testid="sheet-close"]\')?.click();');
    await poll(() => app.run('return document.querySelector("dialog[open]") === null;'), Boolean, 30000, 150, 'no dialog open');
    await app.clickTestId('tab-projects');
    await app.waitText('project-open');
    // Once the start-up discovery has registered the editor, the open goes straight to the launch.
    await poll(
      () => app.invoke('workspace_bootstrap').then((answer) => answer.value?.library?.editors?.length ?? 0),
      (count) => count === 1,
      60000,
      150,
      'the stand-in editor to be registered',
    );
    // Every text the toast shows, however briefly.
    await app.run(`window.__toasts = [];
      new MutationObserver(() => {
        const text = document.querySelector('[data-testid="toast"]:not(.leaving)')?.textContent ?? '';
        if (text && window.__toasts.at(-1) !== text) window.__toasts.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);
    await app.clickTestId('project-open');
    await app.waitText('unity-launch-problem', (text) => text?.includes('Unity stopped before the project could open') ?? false, 60000);
    // The banner and the end of the toast come in the same update.
    const after = await app.run(`const toast = document.querySelector('[data-testid="toast"]');
      return { seen: window.__toasts, shown: toast && !toast.classList.contains('leaving') ? toast.textContent : null };`);
    assert.deepEqual(after, { seen: ['Opening Moon Avatar in Unity…'], shown: null });
  });
});
