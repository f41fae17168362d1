// Where failures appear and how the pages sit in the window: a failed review
// of a long package table shows inside the view; a source's failure names the
// source and is on screen; the main pages of every design at the default and
// at the minimum window size are saved as pictures (outside the repository)
// and checked for content that runs out of its box.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { contrastFaults } from './contrast.mjs';
import { projectRecord, sandbox, which } from './support.mjs';

const DESIGNS = ['Orbit', 'Studio', 'Relay', 'Mosaic', 'Focus'];
const SIZES = [
  [1440, 960],
  [900, 620],
];
const PAGES = ['projects', 'detail', 'review', 'sources', 'add-source', 'settings-unity', 'settings-links', 'new-project', 'logs'];
const PROJECT_ID = 'a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d';
const artifacts = process.env.QUENLOW_E2E_ARTIFACTS || join(tmpdir(), 'quenlow-e2e-artifacts');

// 150 packages of two versions each: a table far taller than the window.
function bigListing(port) {
  const packages = {};
  for (let i = 0; i < 150; i += 1) {
    const name = `com.e2e.bulk${String(i).padStart(3, '0')}`;
    const versions = {};
    for (const version of ['1.0.0', '1.1.0'])
      versions[version] = { name, version, displayName: `Bulk Tool ${i}`, url: `http://127.0.0.1:${port}/${name}-${version}.zip` };
    // One dependency, so a review holds a change nobody asked for.
    if (i === 1) for (const entry of Object.values(versions)) entry.vpmDependencies = { 'com.e2e.bulk002': '>=1.0.0' };
    packages[name] = { versions };
  }
  for (const version of ['3.7.0', '3.7.1'])
    packages['com.vrchat.avatars'] = {
      versions: {
        ...(packages['com.vrchat.avatars']?.versions ?? {}),
        [version]: { name: 'com.vrchat.avatars', version, displayName: 'VRChat SDK - Avatars', url: `http://127.0.0.1:${port}/a.zip` },
      },
    };
  // The rest of what a new avatar project takes.
  for (const [name, version, displayName] of [
    ['com.vrchat.base', '3.7.0', 'VRChat SDK - Base'],
    ['com.vrchat.core.vpm-resolver', '0.1.29', 'VRChat Package Resolver'],
  ])
    packages[name] = { versions: { [version]: { name, version, displayName, url: `http://127.0.0.1:${port}/${name}.zip` } } };
  return JSON.stringify({ id: 'test.e2e.bulk', name: 'Bulk Feed', packages });
}

describe('Layout and errors in view', function () {
  let box;
  let app;
  let server;

  // Waits for `probe` to answer something `accept` takes; fails naming `what`.
  async function waitFor(probe, accept, what, timeout = 30000) {
    let last;
    for (const deadline = Date.now() + timeout; ; await new Promise((done) => setTimeout(done, 100))) {
      last = await probe();
      if (accept(last)) return last;
      if (Date.now() >= deadline) {
        // The picture helps; its own failure must not hide the timeout.
        await app.screenshot().then((png) => writeFileSync(join(artifacts, 'layout-timeout.png'), png), () => {});
        throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
      }
    }
  }
  const text = (testId) => app.text(testId).catch(() => null);
  // The element's box against the window: whether all of it is in view.
  const inView = (selector) =>
    app.run(
      `const element = document.querySelector(arguments[0]);
       if (!element) return null;
       const box = element.getBoundingClientRect();
       return { top: Math.round(box.top), bottom: Math.round(box.bottom), height: innerHeight,
                visible: box.height > 0 && box.top >= 0 && box.bottom <= innerHeight };`,
      selector,
    );
  const clickButton = (label, scope = 'document') =>
    app.run(
      `const scope = ${scope};
       const button = scope && [...scope.querySelectorAll('button')].find((entry) => entry.textContent.trim() === arguments[0] || entry.getAttribute('aria-label') === arguments[0]);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      label,
    );

  before(async function () {
    server = createServer((request, response) => {
      if (request.url === '/big.json') {
        response.writeHead(200, { 'content-type': 'application/json' });
        response.end(bigListing(server.address().port));
      } else {
        response.writeHead(500, { 'content-type': 'text/plain' });
        response.end('down');
      }
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    const base = `http://127.0.0.1:${server.address().port}`;

    box = await sandbox('layout');
    const workspace = join(box.root, 'unity', 'Lumen');
    const sdk = 'com.vrchat.avatars';
    for (const dir of ['Assets', 'ProjectSettings', join('Packages', sdk)]) mkdirSync(join(workspace, dir), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(workspace, 'Packages', sdk, 'package.json'), JSON.stringify({ name: sdk, version: '3.7.0' }));
    writeFileSync(join(workspace, 'Packages', 'manifest.json'), JSON.stringify({ dependencies: {} }));
    writeFileSync(
      join(workspace, 'Packages', 'vpm-manifest.json'),
      JSON.stringify({ dependencies: { [sdk]: { version: '3.7.0' } }, locked: { [sdk]: { version: '3.7.0', dependencies: {} } } }),
    );
    const project = projectRecord(PROJECT_ID, workspace, 'Lumen');
    const source = (id, name, url, enabled = true) => ({ id, name, url, enabled, headers: {}, lastFetchedAt: null });
    // The failing source comes first, so its refresh button is at the top and the end of the list is below the fold.
    const repositories = [
      source('broken', 'Broken Feed', `${base}/broken.json`),
      source('bulk', 'Bulk Feed', `${base}/big.json`),
      ...Array.from({ length: 12 }, (_, i) => source(`mirror-${i}`, `Mirror ${i + 1}`, `${base}/mirror-${i}.json`, false)),
    ];
    mkdirSync(join(box.data, 'editor-logs'), { recursive: true });
    writeFileSync(join(box.data, 'editor-logs', 'Lumen.log'), 'Loading project\nError: a shader failed\nDone\n');
    // A registered editor lets the New project dialog go on to its package preview.
    const unity = join(box.root, 'Unity', 'Editor', 'Unity');
    mkdirSync(join(box.root, 'Unity', 'Editor'), { recursive: true });
    writeFileSync(unity, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    // A collection gives each project card its collection select.
    const collections = [{ id: 'c1', name: 'Avatars', color: '#8a6bd8' }];
    const editors = [{ id: 'e2e-editor', path: unity, version: '2022.3.22f1', source: 'manual', revision: null }];
    writeFileSync(
      join(box.data, 'library.json'),
      JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [project], repositories, editors, collections }),
    );
    mkdirSync(artifacts, { recursive: true });
    app = await box.launch();
    await waitFor(() => text('projects-page'), (value) => value !== null, 'the Projects page', 60000);
    const refreshed = await app.invoke('repository_refresh', { id: 'bulk' });
    assert.ok(refreshed.ok, JSON.stringify(refreshed.value));
    mkdirSync(artifacts, { recursive: true });
  });
  after(async () => {
    await box?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
  });

  it('shows a failed review of a long package table inside the view', async function () {
    const saved = await app.invoke('basket_save', { projectId: PROJECT_ID, requests: [{ id: 'com.e2e.absent', action: 'install', version: '9.9.9' }] });
    assert.ok(saved.ok, JSON.stringify(saved.value));
    await app.clickTestId('project-manage');
    await waitFor(() => app.run('return document.querySelector(".packages-table")?.dataset.rowCount ?? null;'), (count) => Number(count) > 150, 'the package rows');
    await waitFor(() => text('pending-changes'), (value) => value?.includes('1 pending change'), 'the pending change');
    // The user scrolls to the foot of the table, where the button is, and presses it there.
    const scrolled = await app.run(`const table = document.querySelector('.packages-table');
      let scroller = table.parentElement;
      while (scroller && !['auto', 'scroll'].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
      scroller = scroller ?? document.scrollingElement;
      scroller.scrollTop = scroller.scrollHeight;
      return scroller.scrollTop;`);
    assert.ok(scrolled > 0, 'the page scrolls to the foot of the table');
    assert.ok(await clickButton('Review changes'), 'Review changes can be pressed');
    await waitFor(() => text('packages-error'), (value) => Boolean(value), 'the review failure');
    const place = await waitFor(() => inView('[data-testid="packages-error"]'), (box) => box?.visible === true, 'the review failure to be in view', 30000);
    assert.ok(place.visible, JSON.stringify(place));
    writeFileSync(join(artifacts, 'layout-review-error.png'), await app.screenshot());
    await app.invoke('basket_save', { projectId: PROJECT_ID, requests: [] });
  });

  it('names the source of a failed refresh and shows it on screen', async function () {
    await app.clickTestId('tab-sources');
    await waitFor(() => app.run('return document.querySelectorAll(\'[data-testid="source-row"]\').length;'), (count) => count === 14, 'the 14 source rows');
    await app.run('document.querySelector(".sources-page").scrollIntoView({ block: "start" });');
    assert.ok(await clickButton('Refresh Broken Feed'), 'Refresh Broken Feed can be pressed');
    const message = await waitFor(() => text('sources-error'), (value) => Boolean(value), 'the refresh failure');
    assert.ok(message.startsWith('Broken Feed: '), message);
    const place = await waitFor(() => inView('[data-testid="sources-error"]'), (box) => box?.visible === true, 'the refresh failure to be in view', 30000);
    assert.ok(place.visible, JSON.stringify(place));
    writeFileSync(join(artifacts, 'layout-source-error.png'), await app.screenshot());
  });

  // One test per design, window size and page: a whole design at one size
  // takes more than a minute on two busy cores.
  for (const design of DESIGNS) {
    for (const [width, height] of SIZES) {
      for (const page of PAGES) {
        it(`keeps the ${page} page of the ${design} design within its boxes at ${width} × ${height}`, async function () {
          if (!which('xdotool')) this.skip();
          await designShow(design);
          await resize(await windowId(), width, height);
          assert.deepEqual(await pageCheck(design, width, height, page), []);
        });
      }
    }
  }

  // A collection name of 80 characters in the filter select: the search keeps
  // its room, the toolbar no more rows than without it, the refresh button
  // beside the layout switch, and the name chosen widens nothing. Browser links: choices apart and close
  // under the description, actions together, associations in columns that
  // line up.
  const LONG_COLLECTION = 'Commissions for the winter festival avatars and their quest-ready variants 2025'.padEnd(80, '.').slice(0, 80);
  for (const design of DESIGNS)
    for (const [width, height] of SIZES)
      it(`keeps the toolbar with a long collection name and Browser links in order in ${design} at ${width} × ${height}`, async function () {
        if (!which('xdotool')) this.skip();
        await designShow(design);
        await resize(await windowId(), width, height);
        const toolbar = () =>
          app.run(`const bar = document.querySelector('.project-toolbar');
            const tops = [...bar.children].map((each) => Math.round(each.getBoundingClientRect().top));
            const box = (selector) => bar.querySelector(selector).getBoundingClientRect();
            // A card's collection select holds the same names: it stays inside its card.
            const past = [...document.querySelectorAll('.project-collection')].filter((each) => each.offsetParent)
              .map((each) => Math.round(each.getBoundingClientRect().right - each.closest('[data-testid="project-card"], [data-testid="project-row"]').getBoundingClientRect().right));
            return { rows: new Set(tops).size, search: Math.round(box('.search-field').width),
                     refreshBeside: Math.abs(box('button[aria-label="Refresh projects"]').top - box('.view-switch').top) < 8,
                     inCard: past.every((overhang) => overhang < 0) };`);
        // The page reads the collections as it loads: reloaded, it shows them as saved.
        const reloaded = async (present) => {
          await app.run('window.__layoutStale = true; location.reload();');
          await waitFor(
            () =>
              app.run(`return window.__layoutStale ? null : [...document.querySelectorAll('[data-testid="project-filter"] option')].some((each) => each.textContent === arguments[0]);`, LONG_COLLECTION)
                // A read while the page unloads fails: the reload is still under way.
                .catch(() => null),
            (has) => has === present,
            present ? 'the long collection' : 'the long collection to go',
            60000,
          );
          await settle();
        };
        await show('projects');
        const before = await toolbar();
        const saved = await app.invoke('collection_save', { id: null, name: LONG_COLLECTION, color: '#8a6bd8' });
        assert.ok(saved.ok, JSON.stringify(saved.value));
        try {
          await reloaded(true);
          writeFileSync(join(artifacts, `layout-${design.toLowerCase()}-${width}-toolbar-long-collection.png`), await app.screenshot());
          const after = await toolbar();
          // Chosen, the name stays inside its select: the page does not scroll sideways.
          const chosen = await app.run(`const select = document.querySelector('[data-testid="project-filter"]');
            const option = [...select.options].find((each) => each.textContent === arguments[0]);
            Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, option.value);
            select.dispatchEvent(new Event('change', { bubbles: true }));
            return select.value;`, LONG_COLLECTION);
          await settle();
          const sideways = await app.run('const page = document.scrollingElement; return page.scrollWidth - page.clientWidth;');
          await app.run(`const select = document.querySelector('[data-testid="project-filter"]');
            Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'all');
            select.dispatchEvent(new Event('change', { bubbles: true }));`);
          assert.deepEqual(
            [after.rows <= before.rows, after.search >= Math.min(before.search, 190), after.refreshBeside, after.inCard, chosen.startsWith('collection:') && sideways <= 0],
            [true, true, true, true, true],
            JSON.stringify({ before, after, chosen, sideways }),
          );
        } finally {
          // The next test measures its toolbar without it.
          await app.invoke('collection_remove', { id: saved.value });
          await reloaded(false);
        }

        await show('settings-links');
        const panel = await app.run('return document.querySelector(\'[data-testid="integration-associations"]\') !== null;');
        if (!panel) return;
        // Found by what they are, not by the classes that lay them out.
        const links = await app.run(`const panel = document.querySelector('[data-testid="integration-panel"]');
          const boxes = (selector) => [...panel.querySelectorAll(selector)].map((each) => each.getBoundingClientRect());
          const choices = [...panel.querySelectorAll('input[type="checkbox"]')].map((each) => each.closest('label').getBoundingClientRect());
          const band = Math.round(choices[0].top - panel.querySelector('.settings-description').getBoundingClientRect().bottom);
          const gaps = choices.slice(1).map((box, i) => Math.round(box.top - choices[i].bottom));
          const buttons = boxes(['save', 'defaults', 'refresh', 'remove'].map((name) => '[data-testid="integration-' + name + '"]').join(', '));
          const apart = buttons.slice(1).map((box, i) => [box, buttons[i]]).filter(([box, before]) => Math.abs(box.top - before.top) < 4)
            .map(([box, before]) => Math.round(box.left - before.right));
          const rows = [...panel.querySelectorAll('[data-testid="integration-associations"] li')];
          const lefts = (n) => new Set(rows.map((row) => Math.round(row.children[n]?.getBoundingClientRect().left))).size;
          return { band, gaps, apart, columns: [lefts(0), lefts(1), lefts(2)], rows: rows.length };`);
        const faults = [
          // The description's own margin below it, no empty band on top of it.
          links.band >= 20 && links.band <= 32 ? null : 'choices close under the description',
          links.gaps.length === 3 && links.gaps.every((gap) => gap >= 12) ? null : 'choices apart',
          links.apart.length > 0 && links.apart.every((gap) => gap >= 8 && gap <= 12) ? null : 'actions together',
          links.rows > 0 && links.columns.every((count) => count === 1) ? null : 'associations aligned',
        ].filter(Boolean);
        assert.deepEqual(faults, [], JSON.stringify(links));
      });

  // Shows one page, saves its picture, and answers what is wrong with it.
  async function pageCheck(design, width, height, page) {
    await show(page);
    const name = `layout-${design.toLowerCase()}-${width}-${page}.png`;
    writeFileSync(join(artifacts, name), await app.screenshot());
    const faults = (await overflows()).map((fault) => `${design} ${width}×${height} ${page}: ${fault}`);
    for (const fault of await contrastFaults(app)) faults.push(`${width}×${height} ${page}: ${fault}`);
    await leave(page);
    return faults;
  }

  let windowFound;
  async function windowId() {
    windowFound ??= await app.windowId();
    return windowFound;
  }

  // Each test starts in its design with no dialog open and an empty basket,
  // whatever the last one left; the page is loaded afresh for a new design.
  async function designShow(design) {
    await app.invoke('basket_save', { projectId: PROJECT_ID, requests: [] });
    if ((await app.run('return document.documentElement.dataset.design;')) === design) {
      await app.run('document.querySelector(\'dialog[open] [data-testid="sheet-close"]\')?.click();');
      await waitFor(() => app.run('return document.querySelector("dialog[open]") === null;'), Boolean, 'no dialog open');
      return;
    }
    const bootstrap = await app.invoke('workspace_bootstrap', {});
    const preferences = { ...bootstrap.value.library.preferences, design };
    const saved = await app.invoke('preferences_save', { preferences });
    assert.ok(saved.ok, JSON.stringify(saved.value));
    // The mark goes with the old page, so the waits below see the new one.
    await app.run('window.__layoutStale = true; location.reload();');
    await waitFor(
      () => app.run('return window.__layoutStale ? null : document.documentElement.dataset.design;').catch(() => null),
      (value) => value === design,
      `the ${design} design`,
      60000,
    );
    await waitFor(() => text('projects-page'), (value) => value !== null, `the Projects page in ${design}`, 60000);
  }

  // The page's size follows the window's; the window keeps to its minimum of 900 × 620.
  async function resize(id, width, height) {
    await app.browser.setWindowRect(null, null, width, height).catch(() => box.xdotool('windowsize', id, String(width), String(height)));
    await waitFor(() => app.run('return [innerWidth, innerHeight];'), ([w, h]) => Math.abs(w - width) <= 2 && Math.abs(h - height) <= 60, `a window of ${width} × ${height}`);
  }

  async function settle() {
    await waitFor(() => app.run('return document.getAnimations().filter((a) => a.playState === "running").length;'), (n) => n === 0, 'animations to end', 30000);
  }

  async function press(testId) {
    const selector = `[data-testid="${testId}"]`;
    await waitFor(() => app.run('return document.querySelector(arguments[0]) !== null;', selector), Boolean, `the ${testId} control`);
    await app.click(selector);
  }

  async function show(page) {
    if (page === 'projects') {
      await press('tab-projects');
      await waitFor(() => text('projects-page'), (value) => value !== null, 'the Projects page');
    } else if (page === 'detail') {
      await press('tab-projects');
      await press('project-manage');
      await waitFor(() => app.run('return document.querySelector(".packages-table")?.dataset.rowCount ?? null;'), (count) => Number(count) > 150, 'the package rows');
    } else if (page === 'review') {
      const saved = await app.invoke('basket_save', { projectId: PROJECT_ID, requests: [{ id: 'com.e2e.bulk001', action: 'install', version: '1.1.0' }] });
      assert.ok(saved.ok, JSON.stringify(saved.value));
      await press('tab-projects');
      await press('project-manage');
      await waitFor(() => text('pending-changes'), (value) => value?.includes('1 pending change'), 'the pending change');
      // Nothing floating over the page (Focus's dock) covers Review changes.
      const covered = await app.run(`const bar = document.querySelector('[data-testid="pending-changes"] button.primary');
        const box = bar.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return bar.contains(hit) ? null : (hit ? hit.className || hit.tagName : 'nothing');`);
      assert.equal(covered, null, 'Review changes is covered');
      await waitFor(() => clickButton('Review changes'), Boolean, 'Review changes');
      const review = await waitFor(() => text('package-review'), (value) => value?.includes('1.1.0'), 'the review');
      assert.ok(/Required by \S+ 1\.1\.0/.test(review), `the review says why Bulk Tool 2 is there: ${review}`);
    } else if (page === 'add-source') {
      await press('tab-sources');
      await press('source-add-open');
      await waitFor(() => text('source-add-form'), (value) => value !== null, 'the add-source form');
      await app.run('document.querySelector(".source-headers").open = true;');
      await waitFor(() => clickButton('Add a header', 'document.querySelector(".source-headers")'), Boolean, 'Add a header');
      await waitFor(() => app.run('return document.querySelectorAll(".source-headers .header-input").length;'), (n) => n === 1, 'the header row');
    } else if (page === 'sources') {
      await press('tab-sources');
      await waitFor(() => app.run('return document.querySelectorAll(\'[data-testid="source-row"]\').length;'), (count) => count === 14, 'the source rows');
    } else if (page === 'settings-unity') {
      await press('tab-settings');
      await waitFor(() => text('settings-section-editors'), (value) => value !== null, 'the Unity section button');
      await press('settings-section-editors');
      await waitFor(() => text('settings-panel-editors'), (value) => value !== null, 'the Unity settings');
      await app.run('if (!document.querySelector(\'[data-testid="manual-editor"]\')) [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Add manually")?.click();');
      await waitFor(() => text('manual-editor'), (value) => value !== null, 'the manual editor form');
    } else if (page === 'settings-links') {
      await press('tab-settings');
      await press('settings-section-integration');
      await waitFor(() => app.run('return Boolean(document.querySelector(\'[data-testid="integration-panel"], [data-testid="integration-error"]\'));'), Boolean, 'the Browser links panel');
    } else if (page === 'new-project') {
      await press('tab-projects');
      await press('new-project');
      await waitFor(() => app.run('return document.querySelector("dialog[open]") ? true : null;'), Boolean, 'the New project dialog');
      await waitFor(() => app.run('return document.querySelector(\'[data-testid="new-project-sources"]\') === null;'), Boolean, 'the default sources to load');
      await app.run(`const select = document.querySelector('[data-testid="new-project-editor"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'e2e-editor');
        select.dispatchEvent(new Event('change', { bubbles: true }));`);
      await waitFor(() => app.run('const b = [...document.querySelectorAll("dialog[open] button")].find((e) => e.textContent.trim() === "Continue"); if (b && !b.disabled) { b.click(); return true; } return false;'), Boolean, 'Continue');
      await waitFor(() => app.run('return Boolean(document.querySelector(\'[data-testid="creation-package-list"], [data-testid="new-project-error"]\'));'), Boolean, 'the package preview');
    } else if (page === 'logs') {
      // The footer is hidden in some designs; the Logs tool is in every one.
      await waitFor(() => app.run('const tool = document.querySelector(\'button[aria-label="Logs"]\'); tool?.click(); return Boolean(tool);'), Boolean, 'the Logs tool');
      await waitFor(() => app.run('return document.querySelectorAll(\'[data-testid="log-choice"] option\').length;'), (n) => n > 1, 'the log list');
      await app.run(`const select = document.querySelector('[data-testid="log-choice"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, select.options[1].value);
        select.dispatchEvent(new Event('change', { bubbles: true }));`);
      await waitFor(() => text('log-output'), (value) => value !== null, 'the log text');
    }
    await settle();
  }

  async function leave(page) {
    if (page === 'review') await app.invoke('basket_save', { projectId: PROJECT_ID, requests: [] });
    if (['new-project', 'logs', 'review', 'add-source'].includes(page)) {
      await app.run('document.querySelector(\'dialog[open] [data-testid="sheet-close"]\')?.click();');
      await waitFor(() => app.run('return document.querySelector("dialog[open]") === null;'), Boolean, `the ${page} dialog to close`);
    }
  }

  // Elements whose content runs out of their own box sideways, or past the window.
  function overflows() {
    return app.run(`
      const faults = [];
      const describe = (element) => element.tagName.toLowerCase() + (element.className && typeof element.className === 'string' ? '.' + element.className.trim().split(/\\s+/).join('.') : '') +
        (element.dataset.testid ? '[' + element.dataset.testid + ']' : '');
      const root = document.querySelector('dialog[open]') ?? document.body;
      for (const element of root.querySelectorAll('*')) {
        const style = getComputedStyle(element);
        if (style.display === 'none' || style.visibility === 'hidden') continue;
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        if (box.right > innerWidth + 1) faults.push(describe(element) + ' ends ' + Math.round(box.right - innerWidth) + 'px past the window');
        const clips = ['hidden', 'clip', 'auto', 'scroll'].includes(style.overflowX);
        if (!clips && element.scrollWidth > element.clientWidth + 1 && element.clientWidth > 0 && ['INPUT', 'SELECT', 'TEXTAREA'].indexOf(element.tagName) < 0)
          faults.push(describe(element) + ' holds ' + (element.scrollWidth - element.clientWidth) + 'px more than its width');
      }
      return [...new Set(faults)].slice(0, 20);`);
  }
});
