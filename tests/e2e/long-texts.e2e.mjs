// The longest texts the product makes stay inside the window: a project
// name of the largest length allowed, a 250-character path without a space
// and the error that names it, a long listing URL and the refusal naming it,
// long package, source and checkpoint names and notes. Every page and open
// dialog of each design, at the default and at the smallest window size,
// scrolls nothing sideways and cuts no button. One window per design and
// size visits them all.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { poll, projectId, projectRecord, sandbox, which } from './support.mjs';

const DESIGNS = ['Orbit', 'Studio', 'Relay', 'Mosaic', 'Focus'];
const SIZES = [
  [1440, 960],
  [900, 620],
];
const artifacts = process.env.QUENLOW_E2E_ARTIFACTS || join(tmpdir(), 'quenlow-e2e-artifacts');
const BROKEN = projectId(1);
const HEALTHY = projectId(2);
// A display name may hold 120 characters; one word leaves nothing to break at.
const LONG_NAME = 'MoonlitFestivalAvatarWithQuestReadyVariants'.repeat(3).slice(0, 120);
const LONG_WORD = (seed, length) => seed.repeat(Math.ceil(length / seed.length)).slice(0, length);

// A folder whose path is `length` characters long without a space, made of
// components no longer than a file system takes.
function longFolder(root, length, seed) {
  let path = root;
  while (path.length < length) {
    const room = length - path.length - 1;
    path = join(path, LONG_WORD(seed, Math.min(room, 120)));
  }
  mkdirSync(path, { recursive: true });
  return path;
}

function listing(port, long) {
  const name = `com.example.${LONG_WORD('toonshaderutilities', 90)}`;
  const versions = {};
  for (const version of ['1.0.0', '1.1.0'])
    versions[version] = {
      name,
      version,
      displayName: LONG_WORD('ToonShaderUtilities', 100),
      description: LONG_WORD('Shading', 200),
      url: `http://127.0.0.1:${port}${long}/${name}-${version}.zip`,
    };
  return JSON.stringify({ id: `test.long.${LONG_WORD('feed', 60)}`, name: LONG_WORD('LongFeedName', 80), packages: { [name]: { versions } } });
}

describe('The longest texts in every design and size', function () {
  let box;
  let app;
  let server;
  let brokenPath;

  before(async function () {
    if (!which('xdotool')) this.skip();
    const longPath = `/${LONG_WORD('listings', 180)}/index.json`;
    server = createServer((request, response) => {
      if (request.url === longPath) {
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(listing(server.address().port, longPath));
      } else {
        response.writeHead(500, { 'content-type': 'text/plain' });
        response.end('down');
      }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const base = `http://127.0.0.1:${server.address().port}`;

    box = await sandbox('long-texts');
    brokenPath = longFolder(join(box.root, 'unity'), 250, 'VeryDeeplyNestedCreatorFolder');
    assert.equal(brokenPath.length, 250);
    for (const dir of ['Assets', 'ProjectSettings', 'Packages']) mkdirSync(join(brokenPath, dir), { recursive: true });
    writeFileSync(join(brokenPath, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(brokenPath, 'Packages', 'vpm-manifest.json'), '{ "dependencies": { "com.example.toon": ');
    const healthyPath = join(box.root, 'unity', 'Moon Avatar');
    const sdk = 'com.vrchat.avatars';
    for (const dir of ['Assets', 'ProjectSettings', join('Packages', sdk)]) mkdirSync(join(healthyPath, dir), { recursive: true });
    writeFileSync(join(healthyPath, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(healthyPath, 'Packages', sdk, 'package.json'), JSON.stringify({ name: sdk, version: '3.7.0' }));
    writeFileSync(
      join(healthyPath, 'Packages', 'vpm-manifest.json'),
      JSON.stringify({ dependencies: { [sdk]: { version: '3.7.0' } }, locked: { [sdk]: { version: '3.7.0', dependencies: {} } } }),
    );
    const editorFolder = longFolder(join(box.root, 'editors'), 230, 'UnityHubEditorInstallations');
    const unity = join(editorFolder, 'Unity');
    writeFileSync(unity, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    const backups = longFolder(join(box.root, 'backups'), 200, 'CheckpointArchiveFolder');
    const source = (id, name, url) => ({ id, name, url, enabled: true, headers: {}, lastFetchedAt: null });
    const failingUrl = `${base}/${LONG_WORD('unavailable-listing', 200)}`;
    const library = {
      schemaVersion: 1,
      defaultSourcesInitialized: true,
      projects: [
        projectRecord(BROKEN, brokenPath, LONG_NAME, {
          note: LONG_WORD('RememberToBakeTheLightingBeforeUploading', 400),
          tags: [LONG_WORD('festival', 48), LONG_WORD('quest', 48)],
          collectionId: 'c1',
        }),
        projectRecord(HEALTHY, healthyPath, 'Moon Avatar'),
      ],
      collections: [{ id: 'c1', name: LONG_WORD('WinterCommissions', 80), color: '#8a6bd8' }],
      repositories: [source('long', 'Long Feed', `${base}${longPath}`), source('down', LONG_WORD('UnavailableCommunityFeed', 100), failingUrl)],
      editors: [{ id: 'long-editor', path: unity, version: '2022.3.22f1', source: 'manual', revision: null }],
      checkpoints: [
        {
          id: 'cp1',
          projectId: BROKEN,
          projectName: LONG_NAME,
          path: join(backups, `${LONG_WORD('checkpoint', 120)}.zip`),
          createdAt: '2026-01-02T10:00:00+00:00',
          label: LONG_WORD('BeforeTheLightingExperiment', 120),
          bytes: 1234567,
          excludedPackages: true,
          sha256: null,
        },
      ],
      incoming: [
        {
          id: 'in1',
          receivedAt: '2026-01-02T10:00:00+00:00',
          kind: 'source',
          label: LONG_WORD('vcc://vpm/addRepo?url=', 200),
          data: { url: failingUrl, headers: {} },
          error: null,
        },
      ],
    };
    writeFileSync(join(box.data, 'library.json'), JSON.stringify(library));
    mkdirSync(join(box.data, 'editor-logs'), { recursive: true });
    writeFileSync(join(box.data, 'editor-logs', `${BROKEN}-00000000-0000-4000-8000-000000000001.log`), `Loading ${brokenPath}\nError: ${LONG_WORD('ShaderCompileFailed', 400)}\n`);
    mkdirSync(artifacts, { recursive: true });
    app = await box.launch();
    await app.waitText('projects-page', (text) => text !== null, 60000);
    const bootstrap = await app.invoke('workspace_bootstrap', {});
    const preferences = { ...bootstrap.value.library.preferences, projectDirectory: longFolder(join(box.root, 'projects'), 240, 'CreatorProjects'), backupDirectory: backups };
    const saved = await app.invoke('preferences_save', { preferences });
    assert.ok(saved.ok, JSON.stringify(saved.value));
    const refreshed = await app.invoke('repository_refresh', { id: 'long' });
    assert.ok(refreshed.ok, JSON.stringify(refreshed.value));
  });
  after(async () => {
    await box?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
  });

  let windowFound;
  for (const design of DESIGNS)
    for (const [width, height] of SIZES)
      it(`keeps every page and dialog of ${design} within a ${width} × ${height} window`, async function () {
        windowFound ??= await app.windowId();
        await designShow(design);
        await app.browser.setWindowRect(null, null, width, height).catch(() => box.xdotool('windowsize', windowFound, String(width), String(height)));
        await poll(() => app.run('return [innerWidth, innerHeight];'), ([w, h]) => Math.abs(w - width) <= 2 && Math.abs(h - height) <= 60, 30000, 150, `a window of ${width} × ${height}`);
        const faults = [];
        const stop = async (name, reach) => {
          await reach();
          await settle();
          for (const fault of await sideways()) faults.push(`${name}: ${fault}`);
          if (design === 'Orbit' && ['projects, broken project selected', 'projects, list view'].includes(name)) {
            // The foot of the library, where the selected project's bar is.
            await app.run('document.querySelector(\'[data-testid="project-library"]\').scrollIntoView({ block: "end" });');
            writeFileSync(join(artifacts, `long-texts-orbit-${width}-${name.split(', ')[1].split(' ')[0]}.png`), await app.screenshot());
          }
        };
        await stop('projects, broken project selected', async () => {
          await press('tab-projects');
          await selectBroken();
          await waitFor(() => app.run(`return document.querySelector('[data-testid="project-library"]')?.textContent.includes('vpm-manifest.json') ?? false;`), Boolean, 'the broken manifest\'s error on the page');
        });
        await stop('projects, list view', async () => {
          await press('view-list');
          await waitFor(() => app.run('return document.querySelector(".library-override-list") !== null;'), Boolean, 'the list view');
          await selectBroken();
        });
        await stop('projects, grid view', async () => {
          await press('view-grid');
          await waitFor(() => app.run('return document.querySelector(".library-override-grid") !== null;'), Boolean, 'the grid view');
        });
        await app.run('document.querySelector(\'[aria-label="Theme layout"]\').click();');
        await stop('project detail', async () => {
          // Relay's rows have no actions: its inspector has them for the selected project.
          await app.run(`(document.querySelector('[data-project-id="${BROKEN}"] [data-testid="project-manage"]')
            ?? document.querySelector('.relay-project-inspector [data-testid="project-manage"]')).click();`);
          await waitFor(() => app.text('project-detail-name'), (name) => name === LONG_NAME, 'the broken project\'s detail');
          await app.run('const issues = document.querySelector(\'[data-testid="project-issues"]\'); if (issues) issues.open = true;');
        });
        await stop('project settings', async () => {
          await press('detail-settings');
          await openDialog();
        });
        await closeDialog();
        await stop('backups', async () => {
          await press('detail-backups');
          await openDialog();
          await waitFor(() => app.run('return document.querySelectorAll("dialog[open] .checkpoint-card").length;'), (n) => n > 0, 'the checkpoint card');
        });
        await closeDialog();
        await stop('remove project', async () => {
          await press('detail-remove');
          await openDialog();
        });
        await closeDialog();
        await stop('sources, a failed refresh', async () => {
          await press('tab-sources');
          await waitFor(() => app.run('return document.querySelectorAll(\'[data-testid="source-row"]\').length;'), (n) => n === 2, 'the source rows');
          await app.run(`[...document.querySelectorAll('[data-testid="source-row"]')].find((row) => row.dataset.sourceId === 'down').querySelector('button[aria-label^="Refresh"]').click();`);
          await waitFor(() => app.text('sources-error'), Boolean, 'the refresh failure');
        });
        await stop('settings, Unity', async () => {
          await press('tab-settings');
          await press('settings-section-editors');
          await waitFor(() => app.run('return document.querySelectorAll(\'[data-testid="editor-row"]\').length;'), (n) => n === 1, 'the editor row');
        });
        await stop('settings, folders', async () => press('settings-section-folders'));
        await stop('new project', async () => {
          await press('tab-projects');
          await press('new-project');
          await openDialog();
          // The destination line joins the 240-character folder and the name.
          await waitFor(() => app.text('creation-location'), (text) => text?.length > 240, 'the destination line');
        });
        await closeDialog();
        await stop('inbox, a long listing URL and its refusal', async () => {
          await press('inbox-badge');
          await openDialog();
          await waitFor(() => app.run('return document.querySelector(\'[data-testid="source-address"]\') !== null;'), Boolean, 'the inbox\'s add-source form');
          await app.click('[data-testid="source-preview"]');
          await waitFor(() => app.text('source-add-error'), Boolean, 'the preview\'s refusal');
        });
        await closeDialog();
        await stop('logs', async () => {
          await press('open-logs');
          await openDialog();
          await waitFor(() => app.text('log-output'), (text) => text?.includes('ShaderCompileFailed') ?? false, 'the log text');
        });
        await closeDialog();
        await stop('activity', async () => {
          await press('open-activity');
          await openDialog();
        });
        await closeDialog();
        assert.deepEqual(faults, []);
      });

  // The design is saved through the Settings page, as a user chooses it.
  async function designShow(design) {
    await closeDialog();
    if ((await app.run('return document.documentElement.dataset.design;')) === design) return;
    await press('tab-settings');
    await press('settings-section-appearance');
    await press(`design-${design}`);
    await press('settings-save');
    await waitFor(() => app.run('return document.documentElement.dataset.design;'), (value) => value === design, `the ${design} design`);
    await waitFor(() => app.run('return document.querySelector(\'[data-testid="settings-save"]\')?.disabled;'), Boolean, 'the design to be saved');
  }

  // Picks the broken project in whatever layout shows, once it is there.
  async function selectBroken() {
    await waitFor(
      () =>
        app.run(`const items = [...document.querySelectorAll('[data-testid="project-library"] [data-project-id="${BROKEN}"]')];
          const pick = items.map((item) => (item.matches('button') ? item : item.querySelector('.concept-card-pick, .concept-row-pick, .relay-project-pick'))).find(Boolean);
          if (!pick) return false;
          if (pick.getAttribute('aria-pressed') !== 'true') pick.click();
          return pick.getAttribute('aria-pressed') === 'true';`),
      Boolean,
      'the broken project to be selected',
    );
  }

  function waitFor(probe, accept, what, ms = 30000) {
    return poll(probe, accept, ms, 100, what);
  }

  async function press(testId) {
    await waitFor(() => app.run('return document.querySelector(arguments[0]) !== null;', `[data-testid="${testId}"]`), Boolean, `the ${testId} control`);
    await app.clickTestId(testId);
  }

  async function openDialog() {
    await waitFor(() => app.run('return document.querySelector("dialog[open]") !== null;'), Boolean, 'the dialog');
  }

  async function closeDialog() {
    await app.run('document.querySelector(\'dialog[open] [data-testid="sheet-close"]\')?.click();');
    await waitFor(() => app.run('return document.querySelector("dialog[open]") === null;'), Boolean, 'no dialog open');
  }

  async function settle() {
    await waitFor(() => app.run('return document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity).length;'), (n) => n === 0, 'animations to end');
  }

  // What runs out sideways: the page or a scroller that scrolls sideways, a
  // button wider than its box or reaching past the window or a box that clips it.
  function sideways() {
    return app.run(`
      const faults = [];
      const name = (element) => element.tagName.toLowerCase() + (typeof element.className === 'string' && element.className.trim() ? '.' + element.className.trim().split(/\\s+/).join('.') : '') +
        (element.dataset.testid ? '[' + element.dataset.testid + ']' : '') + (element.textContent ? ' "' + element.textContent.trim().slice(0, 30) + '"' : '');
      const page = document.scrollingElement;
      if (page.scrollWidth > page.clientWidth) faults.push('the page scrolls ' + (page.scrollWidth - page.clientWidth) + 'px sideways');
      const root = document.querySelector('dialog[open]') ?? document.body;
      for (const element of root.querySelectorAll('*')) {
        const style = getComputedStyle(element);
        if (style.display === 'none' || style.visibility === 'hidden') continue;
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        if (['auto', 'scroll'].includes(style.overflowX) && element.scrollWidth > element.clientWidth + 1 && !['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName))
          faults.push(name(element) + ' scrolls ' + (element.scrollWidth - element.clientWidth) + 'px sideways');
        if (element.tagName !== 'BUTTON') continue;
        if (element.scrollWidth > element.clientWidth + 1) faults.push(name(element) + ' holds ' + (element.scrollWidth - element.clientWidth) + 'px more than its width');
        if (box.left < -1 || box.right > innerWidth + 1) faults.push(name(element) + ' reaches past the window (' + Math.round(box.left) + '..' + Math.round(box.right) + ')');
        for (let clip = element.parentElement; clip && clip !== document.body; clip = clip.parentElement) {
          if (getComputedStyle(clip).overflowX === 'visible') continue;
          const edge = clip.getBoundingClientRect();
          if (box.left < edge.left - 1 || box.right > edge.right + 1) faults.push(name(element) + ' is cut by ' + name(clip).slice(0, 60));
          break;
        }
      }
      return [...new Set(faults)].slice(0, 20);`);
  }
});
