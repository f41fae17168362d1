// Packages panel benchmark: how long a project's Packages panel takes to be
// drawn once the catalog answer has arrived, and how long each search
// keystroke takes to reach the screen, for a catalog of 2,000 packages with
// 10,000 versions beside the same panel with 20 packages (100 versions),
// measured in the real window in one run and printed side by side.
//   node packages_bench.mjs --quenlow <quenlow built with automation> [--runs N]
// Needs node, Xvfb, dbus-daemon, WebKitWebDriver and the npm packages of
// tests/e2e (bash scripts/npm.sh tests/e2e). The build must allow automation
// (-DQUENLOW_AUTOMATION=ON, the default of test builds).
//
// In the page, the panel marks when catalog_load's answer reaches it; "ready"
// is the first frame painted after the table holds every row and loading has
// ended. The first run of each also loads and compiles the page's code, so
// every run is listed beside the median. A keystroke
// sets the search field the way typing does and counts until the frame that
// shows its rows has been painted; beside it, the page's own work (the input
// event with React's render of it), without the wait for the next frame.
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';
import { projectRecord, sandbox } from '../tests/e2e/support.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const quenlow = option('--quenlow');
const runs = Number(option('--runs', '3'));
if (!quenlow) {
  console.error('usage: node packages_bench.mjs --quenlow <quenlow> [--runs N]');
  process.exit(2);
}
const executable = resolve(quenlow);

const PROJECT_ID = 'b1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d';
const KEYS = ['b', 'bu', 'bul', 'bulk', 'bulk1', 'bulk', 'bul', 'bu', 'b', ''];

function listing(packages, versions) {
  const out = {};
  for (let i = 0; i < packages; i += 1) {
    const name = `com.bench.bulk${String(i).padStart(4, '0')}`;
    const list = {};
    for (let v = 0; v < versions; v += 1) {
      const version = `1.${v}.0`;
      list[version] = { name, version, displayName: `Bulk Tool ${i}`, description: 'A package of the benchmark.', url: `https://x.test/${name}-${version}.zip` };
    }
    out[name] = { versions: list };
  }
  return JSON.stringify({ id: `bench.${packages}`, name: `Bench ${packages}`, packages: out });
}

// The panel marks the moment the catalog's answer reaches it ("packages-catalog").
const INSTRUMENT = `performance.clearMarks('packages-catalog');`;

// Runs `then` just after the next frame has been painted: a frame callback
// runs before the paint, a message posted from it is handled after.
const AFTER_PAINT = `
  const afterPaint = (then) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then();
    channel.port2.postMessage(null);
  });`;

const WAIT_READY = AFTER_PAINT + `
  const [rows, done] = [arguments[0], arguments[arguments.length - 1]];
  const catalogAt = () => performance.getEntriesByName('packages-catalog').at(-1)?.startTime ?? null;
  const painted = (at) => afterPaint(() => done({ catalog: catalogAt(), ready: at, painted: performance.now() }));
  const check = () => {
    const table = document.querySelector('.packages-table');
    if (catalogAt() !== null && table && table.dataset.rowCount === String(rows) && !document.querySelector('.packages-loading')) {
      observer.disconnect();
      painted(performance.now());
      return true;
    }
    return false;
  };
  const observer = new MutationObserver(check);
  if (!check()) observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`;

const KEYSTROKE = AFTER_PAINT + `
  const [text, done] = [arguments[0], arguments[arguments.length - 1]];
  const input = document.querySelector('[aria-label="Search packages"]');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const start = performance.now();
  setter.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  // React renders a typed character before the event returns: the page's own work.
  const work = performance.now() - start;
  afterPaint(() => done({ work, painted: performance.now() - start }));`;

async function measure(packages, versions) {
  const body = listing(packages, versions);
  const server = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'application/json' });
    response.end(body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const box = await sandbox(`packages-bench-${packages}`);
  try {
    const workspace = join(box.root, 'unity', 'Bench');
    for (const dir of ['Assets', 'ProjectSettings', 'Packages']) mkdirSync(join(workspace, dir), { recursive: true });
    writeFileSync(join(workspace, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    writeFileSync(join(workspace, 'Packages', 'vpm-manifest.json'), JSON.stringify({ dependencies: {}, locked: {} }));
    const project = projectRecord(PROJECT_ID, workspace, 'Bench');
    const url = `http://127.0.0.1:${server.address().port}/index.json`;
    const repositories = [{ id: 'bench', name: `Bench ${packages}`, url, enabled: true, headers: {}, lastFetchedAt: null }];
    writeFileSync(join(box.data, 'library.json'), JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects: [project], repositories }));
    const app = await box.launch(executable);
    await app.browser
      .waitUntil(async () => (await app.text('projects-page')) !== null, { timeout: 60000, timeoutMsg: 'the Projects page did not show' })
      .catch(async (error) => {
        throw new Error(`${error.message}: ${await app.run('return document.body.innerText.slice(0, 300);').catch(String)}`);
      });
    const refreshed = await app.invoke('repository_refresh', { id: 'bench' });
    if (!refreshed.ok) throw new Error(`refresh failed: ${JSON.stringify(refreshed.value)}`);
    const rows = packages + 4;
    const ready = [];
    const keys = [];
    const work = [];
    for (let run = 0; run < runs; run += 1) {
      await app.run(INSTRUMENT);
      await app.run('document.querySelector(\'[data-testid="project-manage"]\').click();');
      const mark = await app.runAsync(WAIT_READY, rows);
      ready.push(mark.painted - mark.catalog);
      for (const text of KEYS) {
        const key = await app.runAsync(KEYSTROKE, text);
        keys.push(key.painted);
        work.push(key.work);
      }
      // Back to the Projects page, so the next run draws the panel afresh.
      await app.run('document.querySelector(\'[data-testid="project-back"]\').click();');
      await app.browser.waitUntil(async () => (await app.text('project-packages')) === null, { timeout: 10000, timeoutMsg: 'the detail view did not close' });
    }
    return { ready, keys, work };
  } finally {
    await box.close();
    await new Promise((done) => server.close(done));
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const max = (values) => Math.max(...values);
const ms = (value) => `${value.toFixed(1)} ms`.padStart(10);

const small = await measure(20, 5);
const large = await measure(2000, 5);
console.log(`Packages panel, ${runs} runs each (catalog answer → painted panel; search keystroke → painted rows)`);
console.log(`${''.padEnd(34)}${'20 pkg / 100 ver'.padStart(18)}${'2,000 pkg / 10,000 ver'.padStart(24)}`);
console.log(`${'ready after catalog, median'.padEnd(34)}${ms(median(small.ready)).padStart(18)}${ms(median(large.ready)).padStart(24)}`);
console.log(`${'ready after catalog, worst'.padEnd(34)}${ms(max(small.ready)).padStart(18)}${ms(max(large.ready)).padStart(24)}`);
console.log(`${'search keystroke, median'.padEnd(34)}${ms(median(small.keys)).padStart(18)}${ms(median(large.keys)).padStart(24)}`);
console.log(`${'search keystroke, worst'.padEnd(34)}${ms(max(small.keys)).padStart(18)}${ms(max(large.keys)).padStart(24)}`);
console.log(`${'  of which the page\'s work, median'.padEnd(34)}${ms(median(small.work)).padStart(18)}${ms(median(large.work)).padStart(24)}`);
console.log(`${'  of which the page\'s work, worst'.padEnd(34)}${ms(max(small.work)).padStart(18)}${ms(max(large.work)).padStart(24)}`);
const list = (values) => values.map((value) => value.toFixed(0)).join(', ');
console.log(`ready per run (ms): 20 packages [${list(small.ready)}]; 2,000 packages [${list(large.ready)}]`);
const perKey = (keys) => KEYS.map((key, at) => `'${key}' ${median(keys.filter((_, i) => i % KEYS.length === at)).toFixed(0)}`).join(', ');
console.log(`keystroke median per text (ms), 2,000 packages: ${perKey(large.keys)}`);
console.log(`BENCH packages_ready_ms median ${median(large.ready).toFixed(1)} (20 packages: ${median(small.ready).toFixed(1)})`);
console.log(`BENCH packages_keystroke_ms median ${median(large.keys).toFixed(1)} worst ${max(large.keys).toFixed(1)} (20 packages: ${median(small.keys).toFixed(1)})`);
