// A project's detail view in the real window: Project settings renames it and
// edits its notes and tags (seen on the Projects page), "Folder" reveals it
// through the file manager's D-Bus call, a collection is renamed, and the
// Activity card of a checkpoint names its workspace and label. Screenshots of
// these views in every design, at the first and at the smallest window size,
// go to the artifacts folder.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { poll, projectRecord, readJson, sandbox } from './support.mjs';

const artifacts = process.env.QUENLOW_E2E_ARTIFACTS || join(tmpdir(), 'quenlow-e2e-artifacts');
const DESIGNS = ['Orbit', 'Studio', 'Relay', 'Mosaic', 'Focus'];
const SIZES = [
  [1440, 960],
  [900, 620],
];

// Sets a colour picker, which takes no typing, the way its dialog does, so
// React sees the change. Text fields are typed into (app.typeInto).
const SET_VALUE = `
  const element = document.querySelector(arguments[0]);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value').set;
  setter.call(element, arguments[1]);
  element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`;

// Fails naming what it waited for when the effect does not come.
async function waitFor(app, probe, accept, what, ms = 30000) {
  let last;
  await app.browser.waitUntil(
    async () => {
      last = await probe();
      return accept(last);
    },
    { timeout: ms, interval: 100, timeoutMsg: `waited for ${what}; last seen: ${JSON.stringify(last)}` },
  );
  return last;
}

// Waits for an element to be on the page, then clicks it.
async function clickWhenThere(app, selector) {
  await waitFor(app, () => app.run('return !!document.querySelector(arguments[0]);', selector), Boolean, `${selector} on the page`);
  await app.click(selector);
}

// Closes the open dialog and waits until no dialog is left on screen.
async function closeDialog(app) {
  await app.click('dialog[open] [data-testid="sheet-close"]');
  await waitFor(app, () => app.run('return document.querySelectorAll("dialog[open]").length;'), (open) => open === 0, 'the dialog to close');
}

describe('Project detail', function () {
  let box;
  let app;
  let workspace;
  let fakeBin;
  let reveals;

  before(async function () {
    // A stand-in dbus-send records the file manager call the reveal makes.
    fakeBin = mkdtempSync(join(tmpdir(), 'quenlow-e2e-bin-'));
    reveals = join(fakeBin, 'reveals.txt');
    writeFileSync(join(fakeBin, 'dbus-send'), `#!/bin/sh\nprintf '%s\\n' "$*" >> '${reveals}'\n`);
    chmodSync(join(fakeBin, 'dbus-send'), 0o755);
    box = await sandbox('project-detail', { PATH: `${fakeBin}:${process.env.PATH}` });
    workspace = join(box.root, 'unity', 'Luna');
    mkdirSync(join(workspace, 'Assets'), { recursive: true });
    mkdirSync(join(workspace, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(workspace, 'Assets', 'Scene.unity'), 'scene\n');
    const project = projectRecord('6f1c2b7e-3d4a-4e5b-9c8d-7a6b5c4d3e2f', workspace, 'Luna');
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [project], preferences: { backupDirectory: join(box.root, 'Vault') } }),
    );
    app = await box.launch();
    await app.waitText('project-library', (text) => text?.includes('Luna'), 60000);
  });
  after(async () => {
    await box?.close();
    if (fakeBin) rmSync(fakeBin, { recursive: true, force: true });
  });

  const library = () => readJson(join(box.data, 'library.json'));

  it('opens at its title, even from a page scrolled down', async function () {
    await app.run('document.body.style.minHeight = "4000px"; window.scrollTo(0, 2000);');
    assert.ok((await app.run('return window.scrollY;')) > 0, 'the page is scrolled down');
    // Clicked from the script, so nothing scrolls the button into view first.
    await app.run('document.querySelector(\'[data-testid="project-manage"]\').click();');
    await app.waitText('project-detail-line', (text) => text === `Unity 2022.3.22f1 · ${workspace}`);
    await app.run('document.body.style.minHeight = "";');
    assert.equal(await app.run('return window.scrollY;'), 0);
  });

  it('renames the project and edits its notes and tags in Project settings', async function () {
    await app.clickTestId('detail-settings');
    await app.waitText('project-settings-dialog', (text) => text?.includes('The project folder and files keep their current names.'));
    await app.typeInto('project-settings-name', 'Luna Two');
    await app.typeInto('project-settings-note', 'Quest build next week');
    await app.typeInto('project-settings-tags', 'quest, pc');
    await app.clickTestId('project-settings-save');
    await waitFor(app, () => app.text('project-settings-dialog'), (text) => text === null, 'the Project settings dialog to close');
    assert.equal(await app.text('project-detail-name'), 'Luna Two');
    const saved = library().projects[0];
    assert.deepEqual([saved.name, saved.note, saved.tags], ['Luna Two', 'Quest build next week', ['pc', 'quest']]);

    await app.clickTestId('project-back');
    const card = await waitFor(
      app,
      () => app.run(`const card = document.querySelector('[data-testid="project-card"]');
        return card && { name: card.querySelector('.concept-card-name').textContent,
          tags: [...card.querySelectorAll('[data-testid="project-tags"] > span')].map((tag) => tag.textContent),
          note: card.querySelector('[data-testid="project-note"]')?.textContent ?? null };`),
      (seen) => seen?.name === 'Luna Two',
      'the renamed card',
    );
    assert.deepEqual(card, { name: 'Luna Two', tags: ['pc', 'quest'], note: 'Quest build next week' });
  });

  it('reveals the project folder through the file manager', async function () {
    await app.clickTestId('project-manage');
    await app.clickTestId('detail-folder');
    const calls = await waitFor(
      app,
      async () => {
        try {
          return readFileSync(reveals, 'utf8');
        } catch {
          return '';
        }
      },
      (text) => text.includes('ShowItems'),
      'the file manager call',
    );
    assert.ok(calls.includes(`array:string:file://${workspace}`), calls);
  });

  it('renames a collection and keeps its id', async function () {
    await app.clickTestId('project-back');
    await app.clickTestId('open-collections');
    await app.typeInto('collection-name', 'Avatars');
    await app.clickTestId('collection-create');
    const created = await waitFor(app, () => library()?.collections ?? [], (list) => list.length === 1, 'the new collection');
    await clickWhenThere(app, '[aria-label="Edit Avatars"]');
    await app.typeInto('collection-name', 'Avatar bases');
    await app.run(SET_VALUE, '[data-testid="collection-color"]', '#2a9d8f');
    await app.clickTestId('collection-create');
    const renamed = await waitFor(app, () => library()?.collections ?? [], (list) => list[0]?.name === 'Avatar bases', 'the renamed collection');
    assert.deepEqual(renamed, [{ id: created[0].id, name: 'Avatar bases', color: '#2a9d8f' }]);
    await app.waitText('collections-dialog', (text) => text?.includes('Avatar bases'));
    await app.click('dialog[open] [data-testid="sheet-close"]');
  });

  it('names the workspace and label on the Activity card of a checkpoint', async function () {
    await app.clickTestId('project-manage');
    await app.clickTestId('detail-backups');
    await clickWhenThere(app, '[data-testid="checkpoint-save-open"]');
    await app.typeInto('checkpoint-note', 'Before shaders');
    await app.clickTestId('checkpoint-save');
    const subject = await waitFor(
      app,
      () => app.run(`const card = [...document.querySelectorAll('[data-testid="operation-card"]')].find((c) => c.dataset.status === 'completed');
        return card?.querySelector('[data-testid="operation-subject"]')?.textContent ?? null;`),
      (text) => text !== null,
      'a completed checkpoint card',
      60000,
    );
    assert.equal(subject, 'Luna Two · Checkpoint “Before shaders”');
    assert.equal(await app.run('return document.querySelectorAll("[data-testid=activity-dialog] h2, [data-testid=activity-dialog] h1").length - document.querySelectorAll("[data-testid=operation-card] h2").length;'), 1);
  });

  it('returns to Activity on Escape in the recovery dialog', async function () {
    await clickWhenThere(app, '[data-testid="open-recovery"]');
    await app.waitText('recovery-journals', (text) => text?.includes('Nothing left hanging.'));
    await app.browser.keys(['Escape']);
    await waitFor(app, () => app.text('recovery-dialog'), (text) => text === null, 'the recovery dialog to close');
    assert.notEqual(await app.text('activity-dialog'), null, 'Activity stays open');
    await app.click('dialog[open] [data-testid="sheet-close"]');
    await app.clickTestId('project-back');
  });

  // One test per design and window size, each well inside the time limit.
  for (const design of DESIGNS) {
    for (const [width, height] of SIZES) {
      it(`draws the detail view, its settings, Activity and collections in ${design} at ${width} × ${height}`, async function () {
        await designShow(design);
        await drawViews(design, width, height);
      });
    }
  }

  async function designShow(design) {
    if ((await app.run('return document.documentElement.dataset.design;')) === design) return;
    const view = await app.invoke('workspace_bootstrap');
    const saved = await app.invoke('preferences_save', { preferences: { ...view.value.library.preferences, design } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await clickWhenThere(app, '[aria-label="Refresh projects"]');
    await waitFor(app, () => app.run('return document.documentElement.dataset.design;'), (shown) => shown === design, `the ${design} design`);
  }

  // Screenshots of the views at one window size, from the Projects page back to it.
  async function drawViews(design, width, height) {
    mkdirSync(artifacts, { recursive: true });
    const shot = async (name) => {
      // Two frames, so the picture shows what the page now holds.
      await app.runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
      writeFileSync(join(artifacts, `${name}.png`), await app.screenshot());
    };
    await app.browser.setWindowSize(width, height);
    const size = `${design.toLowerCase()}-${width}`;
    await waitFor(app, () => app.run('return window.innerWidth;'), (inner) => inner <= width && inner > width - 40, `a window ${width} wide`);
    await shot(`projects-${size}`);
    await clickWhenThere(app, '[data-testid="open-collections"]');
    await app.waitText('collections-dialog', (text) => text?.includes('Avatar bases'));
    await shot(`collections-${size}`);
    await closeDialog(app);
    await clickWhenThere(app, '[data-testid="project-manage"]');
    await app.waitText('project-detail-name', (text) => text === 'Luna Two');
    await shot(`detail-${size}`);
    await app.clickTestId('detail-settings');
    await app.waitText('project-settings-dialog', (text) => text?.includes('Display name'));
    await shot(`project-settings-${size}`);
    await closeDialog(app);
    await app.clickTestId('open-activity');
    await app.waitText('operation-subject', (text) => text !== null);
    await shot(`activity-${size}`);
    await closeDialog(app);
    await app.clickTestId('project-back');
  }
});
