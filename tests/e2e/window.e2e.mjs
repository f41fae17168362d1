// How the window behaves as a desktop application: its icon, no browser
// menu, the tab and page motion, the toast above dialogs, focus rings only
// for the keyboard, and no selecting the window with Ctrl+A.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { poll, projectRecord, sandbox, which } from './support.mjs';

const PROJECT_ID = '6a0c6f2e-2b1f-4c55-9f3e-0d6a9c1d7e21';

function libraryWithProject(root) {
  return JSON.stringify({
    schemaVersion: 1,
    revision: 1,
    defaultSourcesInitialized: true,
    projects: [
      projectRecord(PROJECT_ID, join(root, 'Unity', 'Avatar One'), 'Avatar One'),
    ],
  });
}

describe('Window manners', function () {
  let box;
  let app;
  let windowId;

  // The application's windows the X server shows; a context menu adds some.
  const shownWindows = () => (box.xdotool('search', '--onlyvisible', '--pid', String(app.pid), '') || '').split('\n').filter(Boolean).length;

  // Right-clicks the element under `selector` with a real X pointer and
  // answers the items the window's menu then offered. A menu that opened is
  // closed with Escape once it is on screen: sent earlier, the key would
  // reach the page instead (a focus ring on the field) and leave the menu up.
  async function rightClick(selector) {
    await app.run('window.__quenlowContextMenu = undefined; return null;');
    const point = await app.run(
      `const r = document.querySelector(arguments[0]).getBoundingClientRect();
       return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`,
      selector,
    );
    const before = shownWindows();
    box.xdotool('mousemove', '--window', windowId, String(point[0]), String(point[1]), 'click', '3');
    const items = await poll(() => app.run('return window.__quenlowContextMenu ?? null;'), (offered) => offered !== null, 30000);
    if (items.length > 0) {
      await poll(shownWindows, (count) => count > before, 10000, 50, 'the menu on screen');
      box.xdotool('key', 'Escape');
      await poll(shownWindows, (count) => count <= before, 10000, 50, 'the menu closed');
    }
    return items;
  }

  // Samples the tab indicator's left edge and the main area at every frame
  // for 200 ms after a click on the tab `testId`, then once more when the
  // indicator has come to rest.
  function sampleTabChange(testId) {
    return app.runAsync(
      `const done = arguments[arguments.length - 1];
       const samples = [];
       const sample = () => {
         const indicator = document.querySelector('.tab-indicator');
         const main = document.querySelector('.companion-main');
         const box = indicator ? indicator.getBoundingClientRect() : null;
         samples.push({
           x: box ? box.left : null,
           y: box ? box.top : null,
           moving: indicator ? indicator.style.transform !== '' : false,
           page: main?.firstElementChild?.getAttribute('data-testid') ?? null,
           phase: main ? (main.className.match(/page-(leaving|entering)/)?.[1] ?? 'shown') : null,
           opacity: main ? Number(getComputedStyle(main).opacity) : null,
         });
       };
       sample();
       // Every page or phase change is recorded as it happens, so a busy
       // machine that skips frames cannot hide the short leaving phase.
       const watch = new MutationObserver(sample);
       watch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
       const start = performance.now();
       document.querySelector('[data-testid="' + arguments[0] + '"]').click();
       const rest = () => {
         sample();
         const last = samples[samples.length - 1];
         if (last.moving || last.phase !== 'shown') requestAnimationFrame(rest);
         else {
           watch.disconnect();
           done(samples);
         }
       };
       const step = () => {
         sample();
         requestAnimationFrame(performance.now() - start < 200 ? step : rest);
       };
       requestAnimationFrame(step);`,
      testId,
    );
  }

  before(async function () {
    if (!which('xdotool')) this.skip();
    box = await sandbox('window');
    writeFileSync(join(box.data, 'library.json'), libraryWithProject(box.root));
    // A Unity project on disk, so its Open button is enabled.
    mkdirSync(join(box.root, 'Unity', 'Avatar One', 'Assets'), { recursive: true });
    mkdirSync(join(box.root, 'Unity', 'Avatar One', 'ProjectSettings'), { recursive: true });
    writeFileSync(join(box.root, 'Unity', 'Avatar One', 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    app = await box.launch();
    await app.waitText('project-search', (text) => text !== null, 60000).catch(() => null);
    await poll(() => app.run(`return !!document.querySelector('[data-testid="project-card"], [data-testid="project-row"]');`), Boolean, 60000);
    const windows = (box.xdotool('search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Quenlow$') || '')
      .split('\n')
      .filter(Boolean);
    windowId = windows[0];
  });
  after(() => box?.close());

  it('carries the application icon on the window', function () {
    if (!which('xprop')) this.skip();
    const result = spawnSync('xprop', ['-id', windowId, '_NET_WM_ICON'], { encoding: 'utf8', env: box.env });
    assert.match(result.stdout, /_NET_WM_ICON\(CARDINAL\) =/, result.stdout.slice(0, 200) || result.stderr);
    assert.match(result.stdout, /Icon \(48 x 48\)/);
  });

  it('opens no menu on a right-click on the page, and the editing items in a text field', async function () {
    assert.deepEqual(await rightClick('.companion-footer'), []);
    // Had a menu opened, it would have taken the next click to close itself.
    const field = await rightClick('[data-testid="project-search"]');
    assert.deepEqual(
      field.filter((item) => item !== '-'),
      ['cut', 'copy', 'paste', 'delete', 'select-all'],
    );
  });

  it('slides the tab indicator and fades the old page out before the new one comes in', async function () {
    const samples = await sampleTabChange('tab-sources');
    // The designs put the tabs in a row or in a column: follow the way from
    // the first position to the last, whichever direction it goes.
    const [from, to] = [samples[0], samples[samples.length - 1]];
    const way = [to.x - from.x, to.y - from.y];
    const length = way[0] ** 2 + way[1] ** 2;
    assert.ok(length > 4, `the indicator moved: ${JSON.stringify([from, to])}`);
    const along = samples.map((s) => ((s.x - from.x) * way[0] + (s.y - from.y) * way[1]) / length);
    assert.ok(along.some((t) => t > 0.02 && t < 0.98), `intermediate positions: ${JSON.stringify(along)}`);
    // The old page is still there, on its way out, before the new one comes in.
    const pages = samples.map((s) => `${s.page}:${s.phase}`).filter((entry, i, all) => entry !== all[i - 1]);
    const leaving = pages.indexOf('projects-page:leaving');
    const arriving = pages.findIndex((entry) => entry.startsWith('sources-page'));
    assert.ok(leaving >= 0 && leaving < arriving, JSON.stringify(pages));
    assert.deepEqual(samples[samples.length - 1], { ...samples[samples.length - 1], page: 'sources-page', phase: 'shown', opacity: 1 });
  });

  // One try: a toast, then the Activity dialog opened by a click over it,
  // then a click on the toast's dismiss button. The toast goes by itself
  // after a few seconds, and on a busy machine these steps can outlast it;
  // the page records what each click hit and whether the toast was still
  // there, so a try whose toast went first says so instead of failing.
  async function toastOverDialog() {
    if (await app.run(`return !!document.querySelector('dialog.sheet[open]');`)) {
      await app.clickTestId('sheet-close');
      await poll(() => app.run(`return !document.querySelector('dialog.sheet[open]');`), Boolean);
    }
    await app.clickTestId('tab-projects');
    await poll(() => app.run(`return !!document.querySelector('[data-testid="project-open"]');`), Boolean);
    await app.run(
      `const live = () => !!document.querySelector('[data-testid="toast"]:not(.leaving)');
       window.__toastClicks = [];
       window.__toastLive = live;
       if (!window.__toastWatching) {
         window.__toastWatching = true;
         window.addEventListener('click', (event) => {
           const hit = event.target instanceof Element ? event.target.closest('[data-testid]') : null;
           window.__toastClicks.push({ id: hit?.getAttribute('data-testid') ?? null, toast: window.__toastLive() });
         }, true);
       }`,
    );
    await app.clickTestId('project-open');
    assert.ok(await app.waitText('toast', (text) => !!text), 'a toast appears');
    await app.clickTestId('open-activity');
    // The toast follows the dialog into the top layer on the render after it opened.
    const followed = await poll(
      () => app.run(`return !!document.querySelector('dialog.sheet[open] [data-testid="toast"]:popover-open') || (window.__toastLive() ? false : 'gone');`),
      Boolean,
    );
    if (followed === 'gone') return 'expired';
    const onTop = await app.run(
      `window.__toastClicks = [];
       const button = document.querySelector('[data-testid="toast"]:not(.leaving) [data-testid="toast-dismiss"]');
       if (!button) return 'gone';
       const r = button.getBoundingClientRect();
       const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
       return hit === button || button.contains(hit) || [hit?.outerHTML.slice(0, 120), r.left, r.top, button.closest('[popover]')?.matches(':popover-open')];`,
    );
    if (onTop === 'gone') return 'expired';
    assert.equal(onTop, true, JSON.stringify(onTop));
    // The button may go between finding it and clicking it.
    await app.clickTestIdIfThere('toast-dismiss');
    const [click] = await app.run(`return window.__toastClicks;`);
    const went = click ? click.id !== 'toast-dismiss' && !click.toast : !(await app.run(`return window.__toastLive();`));
    if (went) return 'expired';
    assert.deepEqual(click ?? null, { id: 'toast-dismiss', toast: true }, 'the click reached the toast while it was shown');
    assert.equal(await app.waitText('toast', (text) => text === null), null);
    assert.ok(await app.run(`return !!document.querySelector('dialog.sheet[open]');`), 'the dialog stays open');
    return 'dismissed';
  }

  it('keeps the toast above an open dialog, its dismiss button reachable', async function () {
    const tries = [];
    while (tries.length < 5) {
      tries.push(await toastOverDialog());
      if (tries.at(-1) === 'dismissed') return;
    }
    assert.fail(`the toast went by itself before the click in every try: ${tries.join(', ')}`);
  });

  it('shows no ring in a dialog opened by mouse; Tab cycles to "Close dialog", never to the dialog', async function () {
    // The Activity dialog is open from the step before, opened by a click.
    const opened = await app.run(
      `const active = document.activeElement;
       const style = active ? getComputedStyle(active) : null;
       return { ring: !!style && style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0,
                onClose: active?.getAttribute('data-testid') === 'sheet-close',
                active: active?.outerHTML.slice(0, 160) ?? null };`,
    );
    assert.deepEqual({ ring: opened.ring, onClose: opened.onClose }, { ring: false, onClose: false }, opened.active);
    const visited = [];
    for (let press = 0; press < 12; press++) {
      await app.browser.keys(['Tab']);
      const where = await app.run(
        `const a = document.activeElement;
         return { id: a?.getAttribute('data-testid') ?? a?.tagName ?? null, dialog: a?.tagName === 'DIALOG' || a?.classList.contains('sheet-inner'),
                  ring: a ? a.matches(':focus-visible') : false };`,
      );
      visited.push(where);
      if (press > 0 && where.id === 'sheet-close') break;
    }
    assert.ok(visited.every((where) => !where.dialog), JSON.stringify(visited));
    assert.equal(visited[0].id, 'sheet-close', JSON.stringify(visited));
    assert.equal(visited[0].ring, true, 'the keyboard shows the ring');
    await app.browser.keys(['Escape']);
    await poll(() => app.run(`return !document.querySelector('dialog.sheet[open]');`), Boolean);
  });

  it('selects nothing with Ctrl+A outside a text field', async function () {
    await app.clickTestId('footer-version');
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(['Control']);
    assert.equal(await app.run('return String(getSelection());'), '');
  });

  it('changes tabs without motion once motion is reduced', async function () {
    // Start from Projects: an open Settings page keeps its own working copy of the look.
    await app.clickTestId('tab-projects');
    await poll(() => app.run(`return document.querySelector('.companion-main')?.firstElementChild?.getAttribute('data-testid');`), (p) => p === 'projects-page');
    const view = await app.invoke('workspace_bootstrap');
    const saved = await app.invoke('preferences_save', { preferences: { ...view.value.library.preferences, reduceMotion: true } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    await app.invoke('plugin:event|emit', { event: 'quenlow:workspace-changed', payload: null });
    await poll(() => app.run('return document.documentElement.getAttribute("data-motion");'), (m) => m === 'off');
    const samples = await sampleTabChange('tab-sources');
    const last = samples[samples.length - 1];
    assert.ok(samples.slice(1).every((s) => s.x === last.x && s.y === last.y), JSON.stringify(samples));
    assert.ok(samples.slice(1).every((s) => s.page === 'sources-page' && s.phase === 'shown'), JSON.stringify(samples));
  });
});
