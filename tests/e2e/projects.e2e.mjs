// The Projects page in the real window: two projects added through the add
// dialog (a companion project list picked in GTK's own chooser), search,
// favourite, collection, and the order kept across a restart.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { poll, pollOrLast, readJson, sandbox, sleep, which } from './support.mjs';

function unityProject(folder) {
  mkdirSync(join(folder, 'Assets'), { recursive: true });
  mkdirSync(join(folder, 'ProjectSettings'), { recursive: true });
  writeFileSync(join(folder, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
}

describe('Projects page', function () {
  let box;
  let app;
  let parent;

  const cardNames = () =>
    app.run(`return [...document.querySelectorAll('[data-testid="project-card"] .concept-card-name')].map((node) => node.textContent);`);
  const card = (name) => `//article[@data-testid="project-card"][.//strong[text()="${name}"]]`;

  before(async function () {
    if (!which('xdotool')) this.skip();
    box = await sandbox('projects');
    parent = join(box.root, 'unity');
    unityProject(join(parent, 'Alpha'));
    unityProject(join(parent, 'Beta'));
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  it('adds two projects from a companion project list and shows them as cards', async function () {
    const list = join(box.root, 'projects.json');
    writeFileSync(list, JSON.stringify({ userProjects: [join(parent, 'Alpha'), join(parent, 'Beta')] }));
    await app.clickTestId('add-existing');
    await app.clickTestId('add-import-list');
    assert.ok(await poll(() => box.xdotool('search', '--name', '^Import a project list$'), Boolean, 30000, 100), 'the file chooser appears');
    // Type the file into the location field; a busy machine may miss the first presses.
    let names = [];
    for (let attempt = 0; attempt < 5 && names.length < 2; attempt++) {
      if (box.xdotool('search', '--name', '^Import a project list$')) {
        for (const args of [['key', 'ctrl+l'], ['key', 'ctrl+a'], ['type', '--delay', '2', list], ['key', 'Return']]) {
          box.xdotool(...args);
          await sleep(150);
        }
      }
      names = await pollOrLast(cardNames, (found) => found.length >= 2, 4000, 100);
    }
    assert.deepEqual([...names].sort(), ['Alpha', 'Beta']);
    assert.equal(await app.waitText('toast', (text) => text?.startsWith('2 projects added.')), '2 projects added.');
    assert.equal(await app.text('add-dialog'), null);
  });

  it('finds one project by name', async function () {
    await app.typeInto('project-search', 'alp');
    assert.deepEqual(await poll(cardNames, (list) => list.length === 1), ['Alpha']);
    await app.typeInto('project-search', '');
    assert.equal((await poll(cardNames, (list) => list.length === 2)).length, 2);
  });

  it('marks a favourite and puts it in a collection', async function () {
    // Sorted by name, Alpha leads until Beta is a favourite.
    await app.byTestId('project-sort').selectByVisibleText('Name');
    await poll(() => readJson(join(box.data, 'library.json')), (value) => value?.preferences?.libraryDisplay?.sort === 'name');
    assert.deepEqual(await poll(cardNames, (list) => list[0] === 'Alpha'), ['Alpha', 'Beta']);
    await app.click(`${card('Beta')}//button[@data-testid="project-favorite"]`);
    assert.deepEqual(await poll(cardNames, (list) => list[0] === 'Beta'), ['Beta', 'Alpha']);

    await app.clickTestId('open-collections');
    await app.typeInto('collection-name', 'Avatars');
    await app.clickTestId('collection-create');
    await poll(() => app.text('collections-dialog'), (text) => text?.includes('Avatars'));
    await app.click('dialog[open] [data-testid="sheet-close"]');
    const select = app.$(`${card('Beta')}//select[@data-testid="project-collection"]`);
    await select.waitForExist({ timeout: 30000 });
    await select.selectByVisibleText('Avatars');
    const library = await poll(
      () => readJson(join(box.data, 'library.json')),
      (value) => value?.projects?.some((entry) => entry.name === 'Beta' && entry.collectionId),
    );
    const beta = library.projects.find((entry) => entry.name === 'Beta');
    assert.equal(beta.favorite, true);
    assert.equal(beta.collectionId, library.collections[0].id);
  });

  it('keeps the order, the favourite and the collection after a restart', async function () {
    await app.shutdown();
    box.apps.splice(box.apps.indexOf(app), 1);
    app = await box.launch();
    assert.deepEqual(await poll(cardNames, (list) => list.length === 2, 60000), ['Beta', 'Alpha']);
    assert.equal(await app.$(`${card('Beta')}//button[@data-testid="project-favorite"]`).getAttribute('aria-pressed'), 'true');
    assert.equal(await app.$(`${card('Beta')}//select[@data-testid="project-collection"]`).getValue(), (await readJson(join(box.data, 'library.json'))).collections[0].id);
  });
});
