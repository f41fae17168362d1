// New project in the real window: a World project with the stand-in Unity,
// its packages from loopback copies of the two default sources.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { binary, poll, readJson, sandbox, zipStored } from './support.mjs';

// The official listing with the World SDK and the resolver, and an empty curated one.
async function listingServer() {
  const zips = new Map();
  const packages = {};
  const server = createServer((request, response) => {
    const path = request.url.split('?')[0];
    let body = null;
    if (path === '/official') body = JSON.stringify({ name: 'VRChat Official', id: 'com.vrchat.repos.official', url: `${base}/official`, packages });
    else if (path === '/curated') body = JSON.stringify({ name: 'VRChat Curated', id: 'com.vrchat.repos.curated', url: `${base}/curated`, packages: {} });
    else if (zips.has(path)) body = zips.get(path);
    response.writeHead(body === null ? 404 : 200);
    response.end(body ?? '');
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const base = `http://127.0.0.1:${server.address().port}`;
  for (const [name, displayName, version] of [
    ['com.vrchat.worlds', 'VRChat SDK - Worlds', '3.5.0'],
    ['com.vrchat.core.vpm-resolver', 'VRChat Package Resolver Tool', '0.1.26'],
  ]) {
    const manifest = { name, displayName, version, unity: '2022.3' };
    const zip = zipStored({ 'package.json': JSON.stringify(manifest), 'Runtime/readme.txt': name });
    zips.set(`/${name}.zip`, zip);
    const listed = { ...manifest, url: `${base}/${name}.zip`, zipSHA256: createHash('sha256').update(zip).digest('hex') };
    packages[name] = { versions: { [version]: listed } };
  }
  return { server, base };
}

describe('New project', function () {
  let box;
  let app;
  let listings;
  let parent;

  before(async function () {
    listings = await listingServer();
    box = await sandbox('new-project', {
      QUENLOW_E2E_BUILTIN_SOURCES: `${listings.base}/official?download ${listings.base}/curated?download`,
    });
    // The stand-in Unity where the Hub installs editors, found at start-up.
    const editor = join(box.home, 'Unity', 'Hub', 'Editor', '2022.3.22f1', 'Editor');
    mkdirSync(editor, { recursive: true });
    copyFileSync(join(dirname(binary), 'tests', 'support', 'tools', 'unity_standin'), join(editor, 'Unity'));
    parent = join(box.root, 'Created');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
    await app.waitText('footer-editors', (text) => text === '1 Unity installation', 60000);
  });
  after(async () => {
    await box?.close();
    listings?.server.close();
  });

  it('creates a World project that then appears in the list', async function () {
    await app.clickTestId('new-project');
    await app.clickTestId('project-type-world');
    for (const [testId, text] of [['new-project-name', 'Moonlight'], ['new-project-folder', parent]]) await app.typeInto(testId, text);
    assert.equal(await app.waitText('creation-location', (text) => text?.endsWith('Moonlight')), ` ${join(parent, 'Moonlight')}`);

    const submit = app.byTestId('new-project-submit');
    await submit.waitForEnabled({ timeout: 60000 });
    assert.equal(await submit.getText(), 'Continue');
    await app.clickTestId('new-project-submit');
    const packages = await app.waitText('creation-package-list', (text) => text?.includes('VRChat SDK - Worlds'), 60000);
    assert.ok(packages?.includes('VRChat Package Resolver Tool'), packages);
    await poll(() => submit.getText(), (text) => text === 'Create project');
    await app.clickTestId('new-project-submit');

    await app.waitText('activity-dialog', (text) => text !== null);
    const cards = () => app.run(`return [...document.querySelectorAll('[data-testid="project-card"]')].map((node) => node.textContent);`);
    const listed = await poll(cards, (list) => list.some((text) => text.includes('Moonlight')), 120000, 200);
    assert.ok(listed.some((text) => text.includes('Moonlight')), JSON.stringify(listed));
    // Its Activity card names the workspace it made, as a restore's does.
    const card = await poll(
      () =>
        app.run(`const card = [...document.querySelectorAll('[data-testid="operation-card"]')].find((each) => each.querySelector('h2')?.textContent === 'Create a workspace from a recipe');
          return card ? [card.dataset.status, card.querySelector('[data-testid="operation-subject"]')?.textContent ?? null] : null;`),
      (seen) => seen?.[0] === 'completed',
      60000,
      100,
      'the creation card to end',
    );
    assert.deepEqual(card, ['completed', 'Moonlight']);

    const project = join(parent, 'Moonlight');
    assert.match(readFileSync(join(project, 'ProjectSettings', 'ProjectVersion.txt'), 'utf8'), /^m_EditorVersion: 2022\.3\.22f1\n/);
    assert.ok(existsSync(join(project, 'Packages', 'com.vrchat.worlds', 'package.json')));
    assert.equal(readFileSync(join(project, 'Packages', '.gitignore'), 'utf8'), '/com.vrchat.worlds/\n!/com.vrchat.core.vpm-resolver/\n');
    const library = readJson(join(box.data, 'library.json'));
    assert.equal(library.activity[0].message, 'Created a workspace from World.');
  });
});
