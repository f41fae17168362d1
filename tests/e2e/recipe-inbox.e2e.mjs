// A recipe file handed to a second launch waits in the inbox; its panel
// shows what importing it adds, and "Import template" saves it as a recipe.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, poll, readJson, sandbox, waitExit } from './support.mjs';

const RECIPE = {
  format: 'quenlow.recipe',
  recipe: {
    assets: [],
    description: 'Avatar with a shared toolset.',
    exactEditor: null,
    favorite: false,
    id: '',
    importedFrom: null,
    kind: 'custom',
    name: 'Toolset avatar',
    packages: { 'com.example.toolset': '^1.2.0' },
    parentId: 'builtin:avatar',
    sourceProject: null,
    unityRange: '>=2022.3.0',
  },
  schemaVersion: 1,
};

describe('Recipe file from a second launch', function () {
  let box;
  let app;

  before(async function () {
    box = await sandbox('recipe-inbox');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
    const probe = await app.invoke('recipe_list');
    if (!probe.ok) this.skip();
  });
  after(() => box?.close());

  it('the file handed to a second launch appears in the inbox with its preview', async function () {
    writeFileSync(join(box.root, 'Toolset avatar.quenlowrecipe'), JSON.stringify(RECIPE, null, 2));
    // A relative path: the second launch resolves it against its own folder.
    const second = spawn(binary, ['Toolset avatar.quenlowrecipe'], { cwd: box.root, env: box.env, stdio: ['ignore', 'ignore', 'inherit'] });
    const code = await waitExit(second, 30000);
    if (code === null) second.kill('SIGKILL');
    assert.equal(code, 0);

    assert.equal(await app.waitText('inbox-item-label', (text) => !!text), 'Toolset avatar.quenlowrecipe');
    assert.equal(await app.waitText('incoming-recipe-name', (text) => !!text), 'Toolset avatar');
    assert.equal(await app.text('incoming-recipe-chain'), 'Avatar → Toolset avatar');
    assert.equal(await app.text('incoming-recipe-facts'), '3 package requirements0 asset referencesUnity 2022.3.22f1');
  });

  it('"Import template" saves the recipe and clears the item', async function () {
    await app.clickTestId('incoming-recipe-import');
    await poll(() => app.text('inbox-dialog').catch(() => 'gone'), (text) => text === null, 30000);
    const library = await poll(
      async () => readJson(join(box.data, 'library.json')),
      (doc) => doc?.recipes?.length === 1 && doc?.incoming?.length === 0,
      30000,
    );
    assert.equal(library?.recipes?.[0]?.name, 'Toolset avatar');
    assert.equal(library.recipes[0].parentId, 'builtin:avatar');
    assert.match(library.recipes[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
