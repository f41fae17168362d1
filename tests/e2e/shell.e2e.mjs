// The window and its page bridge on a fresh data directory: first render,
// the empty library, the permission table, events, navigation, window size
// and web links. Lines that start with BENCH are measurements, not checks.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  BUILT_IN_SOURCES,
  buildLabel,
  distinctColours,
  idleMemory,
  poll,
  pollOrLast,
  processAgeMs,
  readJson,
  sandbox,
  sleep,
} from './support.mjs';

// A stand-in web browser: the desktop's https handler in the sandbox's own
// XDG folders, which records the address it was asked to open.
function installBrowser(root) {
  const marker = join(root, 'browser-opened.txt');
  const script = join(root, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${marker}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(root, 'share', 'applications'), { recursive: true });
  writeFileSync(
    join(root, 'share', 'applications', 'quenlow-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(root, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quenlow-e2e-browser.desktop\nx-scheme-handler/https=quenlow-e2e-browser.desktop\n',
  );
  return marker;
}

describe('Window on a fresh library', function () {
  let box;
  let app;
  let browserMarker;

  before(async function () {
    box = await sandbox('shell');
    browserMarker = installBrowser(box.root);
    app = await box.launch();
  });
  after(() => box?.close());

  it('renders text', async function () {
    const rendered = await poll(
      () =>
        app
          .run(`return document.readyState === 'complete' && !!document.body && document.body.innerText.trim().length > 0;`)
          .catch(() => false),
      (ok) => ok,
      90000,
      25,
    );
    console.log(`BENCH startup_to_first_render_ms ${Date.now() - app.started}`);
    assert.ok(rendered);
  });

  it('shows the empty Projects page, the version and no inbox badge', async function () {
    const empty = await app.waitText('projects-empty', (text) => text !== null, 60000);
    if (app.pid) console.log(`BENCH process_start_to_library_ms ${processAgeMs(app.pid)} (${buildLabel(app.pid)})`);
    assert.equal(empty, 'Your projects go here');
    // The shell keeps the view hidden until the page's first render; then it is shown.
    const visibility = await poll(
      () => app.run('return document.visibilityState;').catch(() => null),
      (state) => state === 'visible',
    );
    assert.equal(visibility, 'visible');
    assert.equal(await app.text('footer-version'), 'Quenlow 0.2.0');
    assert.equal(await app.text('inbox-badge'), null);
  });

  it('writes library.json at revision 1 with the two built-in sources', async function () {
    const library = readJson(join(box.data, 'library.json'));
    assert.ok(library, 'library.json is readable');
    assert.equal(library.revision, 1);
    assert.equal(library.defaultSourcesInitialized, true);
    assert.deepEqual(
      library.repositories.map((repository) => repository.name),
      BUILT_IN_SOURCES,
    );
    assert.ok(library.repositories.every((repository) => repository.enabled && Object.keys(repository.headers).length === 0));
    if (app.pid) {
      const memory = await idleMemory(app.pid);
      console.log(
        `BENCH idle_memory_rss_kib ${memory.rss} pss_kib ${memory.pss} over ${memory.names.length} processes ` +
          `(${memory.names.join(', ')} KiB; ${buildLabel(app.pid)})`,
      );
    }
  });

  it('marks the page as desktop and is titled "Quenlow"', async function () {
    assert.equal(await app.run('return window.__QUENLOW__.desktop;'), true);
    assert.deepEqual(await app.invoke('plugin:window|title'), { ok: true, value: 'Quenlow' });
  });

  it('paints a screenshot that is not blank', async function () {
    // The first frame may still be on its way to the screen after the DOM is ready.
    let shots = 0;
    const colours = await poll(
      async () => {
        shots++;
        const png = await app.screenshot();
        if (process.env.QUENLOW_E2E_SCREENSHOT) writeFileSync(process.env.QUENLOW_E2E_SCREENSHOT, png);
        return distinctColours(png);
      },
      (count) => count > 4,
      30000,
      100,
    );
    console.log(`BENCH startup_to_first_painted_screenshot_ms ${Date.now() - app.started} (${shots} screenshots)`);
    assert.ok(colours > 4, `${colours} colours`);
  });

  it('answers plugin:app|version and refuses what the permission table does not allow', async function () {
    assert.deepEqual(await app.invoke('plugin:app|version'), { ok: true, value: '0.2.0' });
    assert.deepEqual(await app.invoke('plugin:window|close'), {
      ok: false,
      value: 'Command plugin:window|close not allowed by ACL',
    });
    assert.deepEqual(await app.invoke('plugin:process|exit', { code: 3 }), {
      ok: false,
      value: 'Command plugin:process|exit not allowed by ACL',
    });
    assert.deepEqual(await app.invoke('Workspace_bootstrap'), { ok: false, value: 'Command Workspace_bootstrap not found' });
  });

  it('delivers an event to a listener once and stops after unlisten', async function () {
    const events = await app.runAsync(
      `const done = arguments[arguments.length - 1];
       const q = window.__QUENLOW__;
       const seen = [];
       const handler = q.callback((value) => seen.push(value));
       const arrived = (count) => new Promise((resolve) => {
         const start = Date.now();
         const look = () => (seen.length >= count || Date.now() - start > 5000 ? resolve() : setTimeout(look, 20));
         look();
       });
       (async () => {
         const eventId = await q.invoke('plugin:event|listen', { event: 'e2e:ping', target: { kind: 'Any' }, handler });
         await q.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1 } });
         await arrived(1);
         await q.invoke('plugin:event|unlisten', { event: 'e2e:ping', eventId });
         await q.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 2 } });
         await new Promise((r) => setTimeout(r, 200));
         done({ eventId, seen });
       })().catch((error) => done({ error: String(error) }));`,
    );
    assert.equal(typeof events.eventId, 'number', JSON.stringify(events));
    assert.equal(events.seen.length, 1, JSON.stringify(events));
    assert.equal(events.seen[0].event, 'e2e:ping');
    assert.equal(events.seen[0].id, events.eventId);
    assert.equal(events.seen[0].payload.n, 1);
  });

  it('refuses navigation away from the app', async function () {
    await app.run(`location.href = 'file:///etc/hostname'; return null;`);
    await sleep(500);
    const location = await app.run('return location.href;');
    assert.ok(location.startsWith('quenlow://app/'), location);
  });

  it('opens at 1440 × 960 and cannot be made smaller than 900 × 620', async function () {
    const rect = await app.browser.getWindowRect();
    assert.deepEqual([rect.width, rect.height], [1440, 960]);
    await app.browser.setWindowRect(null, null, 500, 400).catch(() => {});
    const small = await pollOrLast(() => app.browser.getWindowRect(), (r) => r.width !== 1440 || r.height !== 960, 3000);
    assert.ok(small.width >= 900 && small.height >= 620, JSON.stringify(small));
    await app.browser.setWindowRect(null, null, 1440, 960).catch(() => {});
  });

  it('fits the empty library into a 900 × 620 window without a page scroll bar', async function () {
    await app.browser.setWindowRect(null, null, 900, 620);
    await poll(() => app.run('return [innerWidth, innerHeight];'), ([w, h]) => w === 900 && h === 620, 30000);
    const scroll = await app.run(
      'const page = document.scrollingElement; return { height: page.scrollHeight, view: page.clientHeight, width: page.scrollWidth, across: page.clientWidth };',
    );
    assert.ok(scroll.height <= scroll.view && scroll.width <= scroll.across, JSON.stringify(scroll));
    await app.browser.setWindowRect(null, null, 1440, 960);
  });

  it('opens a clicked web link in the browser, not a scripted one, and stays on the app', async function () {
    await app.run(`location.href = 'https://example.invalid/by-script'; return null;`);
    await app.run(
      `const a = document.createElement('a');
       a.id = 'e2e-link';
       a.href = 'https://example.invalid/docs?from=e2e';
       a.textContent = 'External link';
       a.style = 'position:fixed;top:8px;left:8px;z-index:2147483647;background:#fff;color:#000;padding:8px';
       document.body.appendChild(a);
       return null;`,
    );
    await app.click('#e2e-link');
    const read = () => (existsSync(browserMarker) ? readFileSync(browserMarker, 'utf8') : '');
    await poll(read, (text) => text !== '', 20000, 100);
    // A late second open (the scripted one) would land within moments.
    await sleep(300);
    assert.equal(read(), 'https://example.invalid/docs?from=e2e\n');
    const location = await app.run(`document.getElementById('e2e-link').remove(); return location.href;`);
    assert.ok(location.startsWith('quenlow://app/'), location);
  });
});
