// What a careful user trips on in dialogs and small actions: Ctrl+K under an
// open dialog leaves the dialog (and what was typed in it) alone; Project
// settings keeps its width with a long editor path and its Save in view at
// both window sizes, also under a validation error; "Folder" with a file
// manager that fails says so, on the detail view, in Logs and in Activity,
// in view every time; a too-long name's error shows beside its field and
// clear of the sticky Save row; a restore's Activity card names its workspace and a small
// backup's size reads in KB on the Backups page.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { appendFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { contrastFaults } from './contrast.mjs';
import { placeInView, waitInView } from './in-view.mjs';
import { poll, projectRecord, readJson, sandbox, zipStored } from './support.mjs';

// Sets a form control the way a person does, so React sees the change.
const SET_VALUE = `
  const element = document.querySelector(arguments[0]);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value').set;
  setter.call(element, arguments[1]);
  element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`;

const DESIGNS = ['Orbit', 'Studio', 'Relay', 'Mosaic', 'Focus'];
const artifacts = process.env.QUENLOW_E2E_ARTIFACTS || join(tmpdir(), 'quenlow-e2e-artifacts');

const PROJECT_ID = '3c9d5e1a-7b2f-4c8d-9e0a-1f2b3c4d5e6f';
const SIZES = [
  [1440, 960],
  [900, 620],
];

describe('Dialog care', function () {
  let box;
  let app;
  let fakeBin;
  let workspace;
  let longEditor;
  let longLog;

  before(async function () {
    // No file manager service answers, and xdg-open finds nothing to open folders with.
    fakeBin = mkdtempSync(join(tmpdir(), 'quenlow-e2e-bin-'));
    writeFileSync(join(fakeBin, 'dbus-send'), '#!/bin/sh\nexit 1\n');
    writeFileSync(join(fakeBin, 'xdg-open'), '#!/bin/sh\nexit 3\n');
    chmodSync(join(fakeBin, 'dbus-send'), 0o755);
    chmodSync(join(fakeBin, 'xdg-open'), 0o755);
    box = await sandbox('dialog-care', { PATH: `${fakeBin}:${process.env.PATH}` });
    workspace = join(box.root, 'unity', 'Luna');
    mkdirSync(join(workspace, 'Assets'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    // Enough unrepeated bytes that its backup is a few KB, not a few hundred bytes.
    writeFileSync(join(workspace, 'Assets', 'Scene.unity'), `scene ${randomBytes(3000).toString('hex')}\n`);
    // An editor installed deep down: its option is far wider than the dialog.
    const folder = join(box.root, 'Unity', 'Hub', 'Editor', 'a-very-long-installation-folder-name-for-this-editor', '2022.3.22f1', 'Editor');
    mkdirSync(folder, { recursive: true });
    longEditor = join(folder, 'Unity');
    writeFileSync(longEditor, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    const editors = [{ id: 'long-editor', path: longEditor, version: '2022.3.22f1', source: 'manual', revision: null }];
    // Two installs of that version that differ in one folder only.
    for (const client of ['a', 'b']) {
      const install = join(box.root, 'work', `client-${client}-installs`, '2022.3.22f1', 'Editor');
      mkdirSync(install, { recursive: true });
      writeFileSync(join(install, 'Unity'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
      editors.push({ id: `client-${client}`, path: join(install, 'Unity'), version: '2022.3.22f1', source: 'manual', revision: null });
    }
    // A finished operation whose Unity log lies outside the logs folder, deep down.
    const logFolder = join(box.root, 'build-machine-output', 'nightly-avatar-batch-runs', 'quest-variant-of-luna');
    mkdirSync(logFolder, { recursive: true });
    longLog = join(logFolder, 'unity-batch-import.log');
    writeFileSync(longLog, 'Importing\n');
    mkdirSync(join(box.data, 'dispatch'), { recursive: true });
    const logged = '5b0e7d2c-1a3f-4e6b-9c8d-7f6e5d4c3b2a';
    writeFileSync(
      join(box.data, 'dispatch', `${logged}.json`),
      JSON.stringify({
        id: logged, kind: 'create', projectId: null, title: 'Create a workspace from a recipe', status: 'failed', phase: 'unity',
        completed: 0, total: 0, bytes: 0, message: 'Importing', startedAt: '2024-05-01T10:00:00+00:00', finishedAt: '2024-05-01T10:01:00+00:00',
        cancellable: false, resultPath: null, error: 'Unity stopped.', recoveryPath: null, recoveryResolved: false, logPath: longLog,
        keptPath: null, runtimeId: null,
      }),
    );
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({
        schemaVersion: 1,
        defaultSourcesInitialized: true,
        projects: [projectRecord(PROJECT_ID, workspace, 'Luna')],
        editors,
        preferences: { backupDirectory: join(box.root, 'Vault') },
      }),
    );
    app = await box.launch();
    await app.waitText('project-library', (text) => text?.includes('Luna'), 60000);
  });
  after(async () => {
    await box?.close();
    if (fakeBin) rmSync(fakeBin, { recursive: true, force: true });
  });

  const library = () => readJson(join(box.data, 'library.json'));
  // Two frames: what a key press changed has been drawn.
  const drawn = () => app.runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
  const focused = () => app.run('return document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.className ?? null;');
  const pressCtrlK = async () => {
    await app.browser.keys(['Control', 'k']);
    await app.browser.keys(['Control']);
    await drawn();
  };
  const closeDialog = async () => {
    await app.click('dialog[open] [data-testid="sheet-close"]');
    await poll(() => app.run('return document.querySelectorAll("dialog[open]").length;'), (open) => open === 0, 10000, 50, 'the dialog to close');
  };
  // A failed check leaves no dialog behind for the next one.
  afterEach(async function () {
    for (let left = 3; left > 0 && (await app.run('return document.querySelectorAll("dialog[open]").length;')) > 0; left--)
      await app.run('[...document.querySelectorAll(\'dialog[open] [data-testid="sheet-close"]\')].pop()?.click();');
  });

  const openDetail = async () => {
    if ((await app.text('project-detail-name')) === 'Luna') return;
    await app.clickTestId('project-manage');
    await app.waitText('project-detail-name', (text) => text === 'Luna');
  };

  it('keeps Project settings open with its typed note when Ctrl+K is pressed', async function () {
    await openDetail();
    await app.clickTestId('detail-settings');
    await app.waitText('project-settings-dialog', (text) => text?.includes('Display name'));
    await app.typeInto('project-settings-note', 'Quest build next week');
    await pressCtrlK();
    assert.notEqual(await app.text('project-settings-dialog'), null, 'Project settings is still open');
    assert.equal(await app.run('return document.querySelector(\'[data-testid="project-settings-note"]\').value;'), 'Quest build next week');
    assert.notEqual(await app.text('project-detail-name'), null, 'the detail view is still behind it');
    await closeDialog();
  });

  for (const [name, opener, dialog] of [
    ['Logs', 'open-logs', 'logs-dialog'],
    ['Activity', 'open-activity', 'activity-dialog'],
  ])
    it(`leaves ${name} and the detail view behind it as they are on Ctrl+K`, async function () {
      await openDetail();
      await app.clickTestId(opener);
      await app.waitText(dialog);
      await pressCtrlK();
      assert.notEqual(await app.text(dialog), null, `${name} is still open`);
      assert.equal(await app.text('project-detail-name'), 'Luna', 'the detail view is still behind it');
      assert.notEqual(await focused(), 'project-search');
      await closeDialog();
    });

  for (const [width, height] of SIZES)
    it(`fits Project settings at ${width} × ${height} with a long editor path and after a validation error`, async function () {
      await app.browser.setWindowSize(width, height);
      await poll(() => app.run('return window.innerWidth;'), (inner) => inner <= width && inner > width - 40, 10000, 50, `a window ${width} wide`);
      await openDetail();
      await app.clickTestId('detail-settings');
      await app.waitText('project-settings-dialog', (text) => text?.includes('Display name'));
      await app.run(SET_VALUE, '[data-testid="project-settings-editor"]', 'long-editor');
      await poll(() => app.run('return document.querySelector(\'[data-testid="project-settings-editor"]\').value;'), (value) => value === 'long-editor', 10000, 50, 'the chosen editor');
      const fit = () =>
        app.run(`const panel = document.querySelector('dialog[open] .sheet-inner');
          const sheet = panel.parentElement.getBoundingClientRect();
          const select = document.querySelector('[data-testid="project-settings-editor"]').getBoundingClientRect();
          const save = document.querySelector('[data-testid="project-settings-save"]');
          const box = save.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          const edge = panel.getBoundingClientRect().right;
          const wide = [...panel.querySelectorAll('*')].filter((each) => each.getBoundingClientRect().right > edge + 1 || each.scrollWidth > each.clientWidth + 1)
            .map((each) => each.tagName.toLowerCase() + '.' + String(each.className) + ' ' + Math.round(each.getBoundingClientRect().right - edge) + '/' + (each.scrollWidth - each.clientWidth)).slice(0, 8);
          return { wide, sideways: panel.scrollWidth - panel.clientWidth, selectPast: Math.round(select.right - panel.getBoundingClientRect().right),
                   saveInView: box.top >= sheet.top && box.bottom <= sheet.bottom && box.bottom <= innerHeight && save.contains(hit) };`);
      let seen = await fit();
      assert.deepEqual([seen.sideways <= 1, seen.selectPast <= 0, seen.saveInView], [true, true, true], JSON.stringify(seen));

      await app.clickTestId('project-settings-own-arguments');
      await app.waitText('project-settings-arguments', (text) => text !== null);
      await app.typeInto('project-settings-arguments', '-projectPath');
      await app.waitText('project-settings-problem', (text) => text?.includes('Choose the project through Quenlow'));
      seen = await fit();
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `care-settings-fit-${width}.png`), await app.screenshot());
      assert.deepEqual([seen.sideways <= 1, seen.selectPast <= 0, seen.saveInView], [true, true, true], JSON.stringify(seen));
      await closeDialog();
    });

  const windowSized = async (width, height) => {
    await app.browser.setWindowSize(width, height);
    await poll(() => app.run('return window.innerWidth;'), (inner) => inner <= width && inner > width - 40, 10000, 50, `a window ${width} wide`);
  };
  // Scrolls the open dialog's panel to its foot, away from what sits at its head.
  const panelToFoot = () =>
    app.run(`const panel = document.querySelector('dialog[open] .sheet-inner');
      panel.scrollTop = panel.scrollHeight;
      return panel.scrollTop;`);

  for (const [width, height] of SIZES)
    it(`shows a display name's length error clear of the sticky Save row at ${width} × ${height}`, async function () {
      await windowSized(width, height);
      await openDetail();
      await app.clickTestId('detail-settings');
      await app.waitText('project-settings-dialog', (text) => text?.includes('Display name'));
      await app.typeInto('project-settings-name', 'L'.repeat(121));
      await app.waitText('project-settings-problem', (text) => text !== null);
      const place = await waitInView(app, '[data-testid="project-settings-problem"]', 'the name error');
      assert.deepEqual(place.hidden, []);
      // The field being typed in stays in sight beside its error.
      await waitInView(app, '[data-testid="project-settings-name"]', 'the name field beside its error');
      await waitInView(app, '[data-testid="project-settings-save"]', 'Save beside the error');
      assert.equal(await app.run('return document.querySelector(\'[data-testid="project-settings-save"]\').disabled;'), true);
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `care-settings-name-error-${width}.png`), await app.screenshot());
      await closeDialog();
    });

  for (const [width, height] of SIZES)
    it(`keeps a failed "Show log in folder" in view through the re-reads and a second press at ${width} × ${height}`, async function () {
      await windowSized(width, height);
      const log = join(box.data, 'editor-logs', 'batch-0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.log');
      mkdirSync(join(box.data, 'editor-logs'), { recursive: true });
      writeFileSync(log, Array.from({ length: 300 }, (_, i) => `Importing asset ${i + 1}\n`).join(''));
      await openDetail();
      await app.clickTestId('open-logs');
      await app.waitText('log-output', (text) => text?.includes('Importing asset 300'), 30000);
      const reveal = 'dialog[open] button[aria-label="Show log in folder"]';
      await app.click(reveal);
      const message = await app.waitText('log-reveal-error', (text) => text?.includes('The file manager could not open'), 30000);
      await waitInView(app, '[data-testid="log-reveal-error"]', 'the reveal failure');
      // A good re-read (it brings the new line) leaves the failure where it is.
      appendFileSync(log, 'Import finished\n');
      await app.waitText('log-output', (text) => text?.includes('Import finished'), 30000);
      assert.equal(await app.text('log-reveal-error'), message);
      assert.deepEqual((await placeInView(app, '[data-testid="log-reveal-error"]')).hidden, []);
      // The same failure again, with the panel scrolled away from it, comes back into view.
      await panelToFoot();
      await app.run('document.querySelector(arguments[0]).click();', reveal);
      await waitInView(app, '[data-testid="log-reveal-error"]', 'the second reveal failure');
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `care-logs-reveal-${width}.png`), await app.screenshot());
      await closeDialog();
      rmSync(log);
    });

  it('shows the failure when the file manager cannot open the folder', async function () {
    await openDetail();
    await app.clickTestId('detail-folder');
    const toast = await app.waitText('toast', (text) => text?.includes('The file manager could not open'), 30000);
    assert.ok(toast.includes('The file manager could not open: no program for opening folders was found.'), toast);
    // Dismissed here, or gone by itself first on a slow machine: gone either way.
    await app.clickTestIdIfThere('toast-dismiss');
    assert.equal(await app.waitText('toast', (text) => text === null), null);
  });

  it('sizes a small backup in KB and names the workspace on a restore’s Activity card', async function () {
    const started = await app.invoke('checkpoint_create', { projectId: PROJECT_ID, label: 'Tiny' });
    assert.ok(started.ok, JSON.stringify(started.value));
    const finished = (id) =>
      poll(
        async () => (await app.invoke('dispatch_list')).value?.find((operation) => operation.id === id) ?? null,
        (operation) => operation && operation.status !== 'running',
        60000,
        100,
        `operation ${id} to end`,
      );
    assert.equal((await finished(started.value)).status, 'completed');
    const [checkpoint] = library().checkpoints;
    assert.ok(checkpoint.bytes < 1048576, `a small archive: ${checkpoint.bytes} bytes`);

    await openDetail();
    await app.clickTestId('detail-backups');
    const card = await app.waitText('checkpoint-card', (text) => text?.includes('Tiny'));
    assert.match(card, /\d KB/, card);

    // Restored from the window at its smallest: with the archive's listing
    // open, "Restore as a new workspace" is in view before any scrolling.
    await windowSized(900, 620);
    await app.clickTestId('checkpoint-explore');
    await app.waitText('archive-facts');
    await app.click('[data-testid="archive-dialog"] .archive-contents summary');
    await app.waitText('archive-entries', (text) => text?.includes('Assets/Scene.unity'));
    await app.run('document.querySelector(\'dialog[open] .sheet-inner\').scrollTop = 0;');
    await waitInView(app, '[data-testid="restore-start"]', '"Restore as a new workspace" at the top of the dialog');
    const destination = join(box.root, 'Restored', 'Luna again');
    await app.typeInto('restore-destination', destination);
    const before = (await app.invoke('dispatch_list')).value.map((operation) => operation.id);
    await app.clickTestId('restore-start');
    const restore = await poll(
      async () => (await app.invoke('dispatch_list')).value?.find((operation) => operation.kind === 'restore' && !before.includes(operation.id)) ?? null,
      (operation) => operation !== null,
      30000,
      100,
      'the restore started from the dialog',
    );
    assert.equal((await finished(restore.id)).status, 'completed');
    const restored = library().projects.find((project) => project.path.endsWith('Luna again'));
    assert.ok(restored, 'the restored workspace is in the library');
    await windowSized(1440, 960);
    // The restore opened Activity.
    const subject = await poll(
      () =>
        app.run(`const card = [...document.querySelectorAll('[data-testid="operation-card"]')].find((each) => each.querySelector('h2')?.textContent === 'Restore a checkpoint');
          return card?.querySelector('[data-testid="operation-subject"]')?.textContent ?? null;`),
      (text) => text === restored.name,
      30000,
      100,
      `the restore card to name ${restored.name}`,
    );
    assert.equal(subject, restored.name);
    // The reading of the restored folder is unchanged by naming it.
    assert.equal(readFileSync(join(destination, 'Assets', 'Scene.unity'), 'utf8'), readFileSync(join(workspace, 'Assets', 'Scene.unity'), 'utf8'));
    await closeDialog();
    // The library goes back to its one workspace for the pictures below.
    const forgotten = await app.invoke('workspace_forget', { id: restored.id });
    assert.ok(forgotten.ok, JSON.stringify(forgotten.value));
  });

  it('tells two installs of one version apart in the editor select', async function () {
    await openDetail();
    await app.clickTestId('detail-settings');
    await app.waitText('project-settings-dialog', (text) => text?.includes('Display name'));
    const options = await app.run(`return Object.fromEntries([...document.querySelectorAll('[data-testid="project-settings-editor"] option')].map((each) => [each.value, each.textContent]));`);
    assert.notEqual(options['client-a'], options['client-b'], JSON.stringify(options));
    assert.ok(options['client-a'].includes('client-a-installs') && options['client-b'].includes('client-b-installs'), JSON.stringify(options));
    await closeDialog();
  });

  it('shows where a failed restore stopped on its Activity card', async function () {
    // Not a Vault record, so nothing checks it before its damaged file is unpacked.
    const archive = join(box.root, 'damaged-backup.zip');
    const zip = zipStored({ 'ProjectSettings/ProjectVersion.txt': 'm_EditorVersion: 2022.3.22f1\n', 'Assets/Scene.unity': 'scene data that was damaged' });
    // Every file damaged: the extraction stops at its first, before any report of its progress.
    for (const text of ['m_EditorVersion', 'damaged']) zip[zip.indexOf(text)] ^= 0x20;
    writeFileSync(archive, zip);
    const restore = await app.invoke('archive_restore', { path: archive, destination: join(box.root, 'Restored', 'Damaged') });
    assert.ok(restore.ok, JSON.stringify(restore.value));
    await app.clickTestId('open-activity');
    const meta = await poll(
      () => app.run(`const card = [...document.querySelectorAll('[data-testid="operation-card"][data-status="failed"]')].find((each) => each.querySelector('h2')?.textContent === 'Restore a checkpoint');
          return card?.querySelector('.operation-meta')?.textContent ?? null;`),
      (text) => text !== null,
      30000,
      100,
      'the failed restore card',
    );
    assert.ok(meta.includes('extracting') && !meta.includes('queued'), meta);
    await closeDialog();
  });

  for (const [width, height] of SIZES)
    it(`shortens a long log path in the Logs picker at ${width} × ${height}`, async function () {
      await app.browser.setWindowSize(width, height);
      await poll(() => app.run('return window.innerWidth;'), (inner) => inner <= width && inner > width - 40, 10000, 50, `a window ${width} wide`);
      await app.clickTestId('open-activity');
      await app.waitText('operation-read-log');
      await app.clickTestId('operation-read-log');
      await poll(() => app.run('return document.querySelector(\'[data-testid="log-choice"]\')?.value ?? null;'), (value) => value === longLog, 10000, 50, 'the log chosen');
      const seen = await app.run(`const select = document.querySelector('[data-testid="log-choice"]');
        const panel = select.closest('.sheet-inner') ?? select.closest('dialog');
        return { text: select.selectedOptions[0].textContent, past: Math.round(select.getBoundingClientRect().right - panel.getBoundingClientRect().right) };`);
      mkdirSync(artifacts, { recursive: true });
      writeFileSync(join(artifacts, `care-logs-picker-${width}.png`), await app.screenshot());
      assert.ok(longLog.length > 80, longLog);
      assert.ok(seen.text.length <= 44 && seen.text.endsWith('/unity-batch-import.log') && seen.past <= 0, JSON.stringify(seen));
      // Logs closes first, over Activity.
      await app.run('[...document.querySelectorAll(\'dialog[open] [data-testid="sheet-close"]\')].pop()?.click();');
      await poll(() => app.run('return document.querySelectorAll("dialog[open]").length;'), (open) => open === 1, 10000, 50, 'Logs to close');
      await closeDialog();
    });

  it('brings every failed "Show in folder" of the Activity cards into view, a repeated one too', async function () {
    for (let i = 0; i < 4; i += 1) {
      const more = await app.invoke('checkpoint_create', { projectId: PROJECT_ID, label: `Tiny ${i + 2}` });
      assert.ok(more.ok, JSON.stringify(more.value));
      await poll(
        async () => (await app.invoke('dispatch_list')).value?.find((operation) => operation.id === more.value) ?? null,
        (operation) => operation?.status === 'completed',
        60000,
        100,
        `backup ${i + 2} to complete`,
      );
    }
    // Each press with the list scrolled away from the failure at its head.
    await windowSized(900, 620);
    await app.clickTestId('open-activity');
    await poll(() => app.run('return document.querySelectorAll(\'[data-testid="operation-card"]\').length;'), (count) => count >= 6, 30000, 100, 'six cards');
    const showLast = () =>
      app.run(`const buttons = [...document.querySelectorAll('dialog[open] .operation-result button')].filter((button) => button.textContent.trim() === 'Show in folder');
        buttons.at(-1).scrollIntoView({ block: 'end' });
        buttons.at(-1).click();
        return buttons.length;`);
    for (const press of ['first', 'second']) {
      assert.ok((await panelToFoot()) > 0, 'the list scrolls');
      assert.ok((await showLast()) >= 5);
      await app.waitText('dispatch-error', (text) => text?.includes('The file manager could not open'), 30000);
      await waitInView(app, '[data-testid="dispatch-error"]', `the ${press} failure`);
    }
    writeFileSync(join(artifacts, 'care-activity-reveal-900.png'), await app.screenshot());
    await closeDialog();
  });

  // Pictures of the dialogs a careful user looks at, for a person to look at
  // (in the artifacts folder), and their text contrast measured: one test
  // per design and size, so none grows with the number of designs.
  for (const design of DESIGNS) {
    for (const [width, height] of SIZES) {
      it(`draws Activity, Backups, Project settings and the Remove review readably in ${design} at ${width}×${height}`, async function () {
        mkdirSync(artifacts, { recursive: true });
        const shot = async (name) => {
          await drawn();
          writeFileSync(join(artifacts, `care-${name}.png`), await app.screenshot());
        };
        const faults = [];
        const view = await app.invoke('workspace_bootstrap');
        if (view.value.library.preferences.design !== design) {
          const saved = await app.invoke('preferences_save', { preferences: { ...view.value.library.preferences, design } });
          assert.equal(saved.ok, true, JSON.stringify(saved));
        }
        // Each test starts from a freshly loaded library page; the mark set
        // before the reload keeps the wait from taking the old page for it.
        await app.run('window.__careReload = true; location.reload();');
        await poll(
          () => app.run('return window.__careReload ? null : (document.documentElement.dataset.design ?? null);').catch(() => null),
          (shown) => shown === design,
          60000,
          100,
          `the ${design} design`,
        );
        await app.waitText('project-library', (text) => text?.includes('Luna'), 60000);
        await app.browser.setWindowSize(width, height);
        await poll(() => app.run('return window.innerWidth;'), (inner) => inner <= width && inner > width - 40, 10000, 50, `a window ${width} wide`);
        const size = `${design.toLowerCase()}-${width}`;
        const check = async (what) => {
          await shot(`${what}-${size}`);
          for (const fault of await contrastFaults(app)) faults.push(`${width}×${height} ${what}: ${fault}`);
        };
        await app.waitText('project-library', (text) => text?.includes('Luna'));
        await check('projects');
        await openDetail();
        await check('detail');
        await app.clickTestId('open-activity');
        await app.waitText('operation-subject', (text) => text !== null);
        await check('activity');
        await closeDialog();
        await app.clickTestId('detail-backups');
        await app.waitText('checkpoint-card', (text) => text?.includes('Tiny'));
        await check('backups');
        await closeDialog();
        await app.clickTestId('detail-settings');
        await app.waitText('project-settings-dialog', (text) => text?.includes('Display name'));
        await check('project-settings');
        await closeDialog();
        await app.clickTestId('detail-remove');
        await app.clickTestId('remove-review');
        await app.waitText('recycle-review', (text) => text?.includes('files'), 30000);
        await check('remove-review');
        await app.clickTestId('recycle-back');
        await closeDialog();
        await app.clickTestId('project-back');
        assert.deepEqual(faults, []);
      });
    }
  }
});
