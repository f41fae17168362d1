// End-to-end checks of the real window: starts WebKitWebDriver, lets it launch
// the quenlow binary under Xvfb and a private session bus, and drives the page.
//   node run.mjs --binary <path to quenlow>
// Exit codes: 0 all passed, 1 a check failed, 77 skipped (tools missing).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, existsSync, chmodSync, accessSync, constants } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { inflateSync } from 'node:zlib';

const SKIP = 77;

function option(name) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : undefined;
}

function which(program) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, program);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

const binary = option('--binary') ? resolve(option('--binary')) : null;
if (!binary) {
  console.error('usage: node run.mjs --binary <quenlow>');
  process.exit(2);
}

// Outside the virtual display: check the tools, then run again inside it.
if (!process.env.QUENLOW_E2E_INNER) {
  const missing = ['WebKitWebDriver', 'xvfb-run', 'dbus-run-session'].filter((tool) => !which(tool));
  if (missing.length) {
    console.log(`SKIP: end-to-end tests need ${missing.join(', ')} (bash scripts/deps.sh --tests installs them)`);
    process.exit(SKIP);
  }
  const child = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1920x1200x24', 'dbus-run-session', '--', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit', env: { ...process.env, QUENLOW_E2E_INNER: '1' } },
  );
  process.exit(child.status ?? 1);
}

// ---------------------------------------------------------------- helpers

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

let results = { passed: 0, failed: 0 };
function check(name, ok, detail = '') {
  if (ok) {
    results.passed++;
    console.log(`ok - ${name}`);
  } else {
    results.failed++;
    console.log(`not ok - ${name}${detail ? `: ${detail}` : ''}`);
  }
}

class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body ? { 'content-type': 'application/json' } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const data = await response.json().catch(() => ({}));
    if (!response.ok) {
      const error = new Error(`${method} ${path}: ${response.status} ${JSON.stringify(data.value ?? data)}`);
      error.value = data.value;
      throw error;
    }
    return data.value;
  }
  async waitReady(deadline) {
    while (Date.now() < deadline) {
      try {
        const status = await this.request('GET', '/status');
        if (status && status.ready !== false) return;
      } catch {}
      await sleep(100);
    }
    throw new Error('WebKitWebDriver did not start');
  }
  async newSession(binaryPath, args) {
    const value = await this.request('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: binaryPath, args } } },
    });
    this.session = `/session/${value.sessionId}`;
    return value;
  }
  run(script, ...args) {
    return this.request('POST', `${this.session}/execute/sync`, { script, args });
  }
  runAsync(script, ...args) {
    return this.request('POST', `${this.session}/execute/async`, { script, args });
  }
  // Calls the page bridge and answers {ok, value}.
  invoke(cmd, args = {}) {
    return this.runAsync(
      `const done = arguments[arguments.length - 1];
       window.__QUENLOW__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }), (value) => done({ ok: false, value }));`,
      cmd,
      args,
    );
  }
  windowRect() {
    return this.request('GET', `${this.session}/window/rect`);
  }
  setWindowRect(rect) {
    return this.request('POST', `${this.session}/window/rect`, rect);
  }
  async click(selector) {
    const element = await this.request('POST', `${this.session}/element`, { using: 'css selector', value: selector });
    const id = element['element-6066-11e4-a52e-4f735466cecf'];
    return this.request('POST', `${this.session}/element/${id}/click`, {});
  }
  screenshot() {
    return this.request('GET', `${this.session}/screenshot`);
  }
  async deleteSession() {
    if (this.session) await this.request('DELETE', this.session).catch(() => {});
    this.session = undefined;
  }
}

// Decodes an 8-bit RGB/RGBA PNG and counts its distinct colours (up to a cap).
function distinctColours(png, cap = 64) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let colourType = 0;
  const data = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('ascii', offset + 4, offset + 8);
    const chunk = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      if (chunk[8] !== 8) throw new Error('unexpected PNG bit depth');
      colourType = chunk[9];
    } else if (type === 'IDAT') {
      data.push(chunk);
    }
    offset += 12 + length;
  }
  const channels = colourType === 6 ? 4 : colourType === 2 ? 3 : 0;
  if (!channels) throw new Error(`unexpected PNG colour type ${colourType}`);
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  let previous = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; x++) {
      const left = x >= channels ? line[x - channels] : 0;
      const up = previous[x];
      const upLeft = x >= channels ? previous[x - channels] : 0;
      let add = 0;
      if (filter === 1) add = left;
      else if (filter === 2) add = up;
      else if (filter === 3) add = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - upLeft;
        const pa = Math.abs(p - left);
        const pb = Math.abs(p - up);
        const pc = Math.abs(p - upLeft);
        add = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
      }
      line[x] = (line[x] + add) & 0xff;
    }
    for (let x = 0; x < stride; x += channels) {
      colours.add((line[x] << 16) | (line[x + 1] << 8) | line[x + 2]);
      if (colours.size >= cap) return colours.size;
    }
    previous = line;
  }
  return colours.size;
}

function waitExit(child, ms) {
  return new Promise((done) => {
    const timer = setTimeout(() => done(null), ms);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      done(code ?? signal);
    });
  });
}

// ---------------------------------------------------------------- scenarios

// A stand-in web browser: the desktop's https handler in the test's own XDG
// folders, which records the address it was asked to open.
function installBrowser(home) {
  const marker = join(home, 'browser-opened.txt');
  const script = join(home, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${marker}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, 'share', 'applications'), { recursive: true });
  writeFileSync(
    join(home, 'share', 'applications', 'quenlow-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(home, 'config', 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quenlow-e2e-browser.desktop\nx-scheme-handler/https=quenlow-e2e-browser.desktop\n',
  );
  return marker;
}

async function externalLinks(driver, marker) {
  // A script cannot send the user anywhere; a clicked web link opens in the browser.
  await driver.run(`location.href = 'https://example.invalid/by-script'; return null;`);
  await driver.run(
    `const a = document.createElement('a');
     a.id = 'e2e-link';
     a.href = 'https://example.invalid/docs?from=e2e';
     a.textContent = 'External link';
     a.style = 'position:fixed;top:8px;left:8px;z-index:2147483647;background:#fff;color:#000;padding:8px';
     document.body.appendChild(a);
     return null;`,
  );
  await driver.click('#e2e-link');
  let opened = '';
  for (const start = Date.now(); Date.now() - start < 20000 && !opened; await sleep(100))
    if (existsSync(marker)) opened = readFileSync(marker, 'utf8');
  await sleep(300);
  opened = existsSync(marker) ? readFileSync(marker, 'utf8') : '';
  check(
    'a clicked web link opens in the browser, a scripted one does not',
    opened === 'https://example.invalid/docs?from=e2e\n',
    JSON.stringify(opened),
  );
  const location = await driver.run(`document.getElementById('e2e-link').remove(); return location.href;`);
  check('the page stays on the app after web links', location.startsWith('quenlow://app/'), location);
}

async function firstWindow(driver) {
  const started = Date.now();
  await driver.newSession(binary, []);
  let rendered = false;
  while (Date.now() - started < 90000) {
    rendered = await driver
      .run(
        `return document.readyState === 'complete' && !!document.body &&
                document.body.innerText.trim().length > 0;`,
      )
      .catch(() => false);
    if (rendered) break;
    await sleep(25);
  }
  const elapsed = Date.now() - started;
  check('the page renders text', rendered);
  console.log(`BENCH startup_to_first_render_ms ${elapsed}`);

  check('the shell marks the page as desktop', (await driver.run('return window.__QUENLOW__.desktop;')) === true);

  const title = await driver.invoke('plugin:window|title');
  check('the window is titled "Quenlow"', title.ok && title.value === 'Quenlow', JSON.stringify(title));

  // The first frame may still be on its way to the screen after the DOM is ready.
  let colours = 0;
  let shots = 0;
  for (const shotStart = Date.now(); Date.now() - shotStart < 30000; shots++) {
    const png = Buffer.from(await driver.screenshot(), 'base64');
    colours = distinctColours(png);
    if (process.env.QUENLOW_E2E_SCREENSHOT) writeFileSync(process.env.QUENLOW_E2E_SCREENSHOT, png);
    if (colours > 4) break;
    await sleep(100);
  }
  console.log(`BENCH startup_to_first_painted_screenshot_ms ${Date.now() - started} (${shots + 1} screenshots)`);
  check('the screenshot is not blank', colours > 4, `${colours} colours`);

  const version = await driver.invoke('plugin:app|version');
  check('plugin:app|version answers "0.2.0"', version.ok && version.value === '0.2.0', JSON.stringify(version));

  const close = await driver.invoke('plugin:window|close');
  check(
    'plugin:window|close is refused by the permission table',
    !close.ok && close.value === 'Command plugin:window|close not allowed by ACL',
    JSON.stringify(close),
  );

  const exit = await driver.invoke('plugin:process|exit', { code: 3 });
  check('a built-in outside the table is refused', !exit.ok && exit.value === 'Command plugin:process|exit not allowed by ACL');

  const unknown = await driver.invoke('Workspace_bootstrap');
  check(
    'an unknown command name is not found',
    !unknown.ok && unknown.value === 'Command Workspace_bootstrap not found',
    JSON.stringify(unknown),
  );

  // listen → emit → callback, then unlisten stops delivery.
  const events = await driver.runAsync(
    `const done = arguments[arguments.length - 1];
     const q = window.__QUENLOW__;
     const seen = [];
     const handler = q.callback((value) => seen.push(value));
     (async () => {
       const eventId = await q.invoke('plugin:event|listen', { event: 'e2e:ping', target: { kind: 'Any' }, handler });
       await q.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 1 } });
       await new Promise((r) => setTimeout(r, 200));
       await q.invoke('plugin:event|unlisten', { event: 'e2e:ping', eventId });
       await q.invoke('plugin:event|emit', { event: 'e2e:ping', payload: { n: 2 } });
       await new Promise((r) => setTimeout(r, 200));
       done({ eventId, seen });
     })().catch((error) => done({ error: String(error) }));`,
  );
  check(
    'events reach a listener once and stop after unlisten',
    typeof events.eventId === 'number' &&
      events.seen.length === 1 &&
      events.seen[0].event === 'e2e:ping' &&
      events.seen[0].id === events.eventId &&
      events.seen[0].payload.n === 1,
    JSON.stringify(events),
  );

  // The page cannot leave the app's origin.
  await driver.run(`location.href = 'file:///etc/hostname'; return null;`);
  await sleep(500);
  const location = await driver.run('return location.href;');
  check('navigation away from the app is refused', location.startsWith('quenlow://app/'), location);

  const rect = await driver.windowRect();
  check('the window opens at 1440 × 960', rect.width === 1440 && rect.height === 960, JSON.stringify(rect));
  await driver.setWindowRect({ width: 500, height: 400 }).catch(() => {});
  await sleep(300);
  const small = await driver.windowRect();
  check(
    'the window cannot be made smaller than 900 × 620',
    small.width >= 900 && small.height >= 620,
    JSON.stringify(small),
  );
}

function xdotool(...args) {
  const result = spawnSync('xdotool', args, { encoding: 'utf8' });
  return result.status === 0 ? result.stdout.trim() : null;
}

async function waitForWindow(title, ms = 30000) {
  for (const start = Date.now(); Date.now() - start < ms; await sleep(100))
    if (xdotool('search', '--name', `^${title}$`)) return true;
  return false;
}

// Starts a dialog call in the page; the answer lands in window.__dialogAnswers.
function startDialog(driver, cmd, args) {
  return driver.run(
    `(window.__dialogAnswers ||= []);
     window.__QUENLOW__.invoke(arguments[0], arguments[1]).then(
       (value) => window.__dialogAnswers.push({ ok: true, value }),
       (value) => window.__dialogAnswers.push({ ok: false, value }));
     return null;`,
    cmd,
    args,
  );
}

async function nextDialogAnswer(driver, count, ms = 15000) {
  for (const start = Date.now(); Date.now() - start < ms; await sleep(100)) {
    const answers = await driver.run('return window.__dialogAnswers || [];');
    if (answers.length >= count) return answers[count - 1];
  }
  return undefined;
}

// Presses `keys` (lists of xdotool arguments) until the dialog call numbered
// `count` has answered; a busy machine may miss the first presses.
async function answerDialog(driver, count, keys) {
  for (let attempt = 0; attempt < 5; attempt++) {
    for (const args of keys) {
      xdotool(...args);
      await sleep(150);
    }
    const answer = await nextDialogAnswer(driver, count, 4000);
    if (answer) return answer;
  }
  return undefined;
}

// The native dialogs, driven with X key presses (GTK's own chooser under Xvfb).
async function dialogs(driver, home) {
  if (!which('xdotool')) {
    console.log('skip - native dialogs (xdotool is missing)');
    return;
  }
  const picked = join(home, 'data', 'Picked recipe.quenlowrecipe');
  writeFileSync(picked, '{}');
  const typePath = (path) => [['key', 'ctrl+l'], ['key', 'ctrl+a'], ['type', '--delay', '2', path], ['key', 'Return']];

  await startDialog(driver, 'plugin:dialog|open', { options: { title: 'E2E open cancel' } });
  check('the open dialog appears', await waitForWindow('E2E open cancel'));
  let answer = await answerDialog(driver, 1, [['key', 'Escape']]);
  check('a cancelled open dialog answers null', answer && answer.ok && answer.value === null, JSON.stringify(answer));

  await startDialog(driver, 'plugin:dialog|open', {
    options: { title: 'E2E open file', filters: [{ name: 'Recipes', extensions: ['quenlowrecipe', 'json'] }] },
  });
  await waitForWindow('E2E open file');
  answer = await answerDialog(driver, 2, typePath(picked));
  check('the open dialog answers the chosen path', answer && answer.ok && answer.value === picked, JSON.stringify(answer));

  const target = join(home, 'data', 'Exported.quenlowsources');
  await startDialog(driver, 'plugin:dialog|save', {
    options: {
      title: 'E2E save',
      defaultPath: 'My sources.quenlowsources',
      filters: [{ name: 'Lists', extensions: ['quenlowsources'] }],
    },
  });
  await waitForWindow('E2E save');
  answer = await answerDialog(driver, 3, [['key', 'ctrl+a'], ['type', '--delay', '2', target], ['key', 'Return']]);
  check('the save dialog answers the typed path', answer && answer.ok && answer.value === target, JSON.stringify(answer));

  await startDialog(driver, 'plugin:dialog|message', { message: 'Checked by the end-to-end run', title: 'E2E message' });
  check('the message dialog appears', await waitForWindow('E2E message'));
  answer = await answerDialog(driver, 4, [['key', 'Return']]);
  check('the message dialog answers null once closed', answer && answer.ok && answer.value === null, JSON.stringify(answer));

  const bad = await driver.invoke('plugin:dialog|open', { options: { multiple: 'yes' } });
  check(
    'malformed dialog options are refused',
    !bad.ok && bad.value === 'invalid args `options` for command `open`: `multiple` must be a boolean',
    JSON.stringify(bad),
  );
}

async function secondLaunch(driver, env, home) {
  const cwd = join(home, 'elsewhere');
  mkdirSync(cwd, { recursive: true });
  const second = spawn(binary, ['--flag', 'quenlow://vpm/addrepo?url=https%3A%2F%2Fexample.invalid%2Findex.json'], {
    cwd,
    env,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const code = await waitExit(second, 30000);
  if (code === null) second.kill('SIGKILL');
  check('a second launch hands over and exits 0', code === 0, `exit ${code}`);
  const alive = await driver.run('return 6 * 7;').catch(() => null);
  check('the first instance keeps running', alive === 42);
}

// ---------------------------------------------------------------- main

const home = mkdtempSync(join(tmpdir(), 'quenlow-e2e-'));
const env = {
  ...process.env,
  QUENLOW_HOME: join(home, 'data'),
  HOME: join(home, 'home'),
  XDG_CONFIG_HOME: join(home, 'config'),
  XDG_DATA_HOME: join(home, 'share'),
  XDG_CACHE_HOME: join(home, 'cache'),
  // GTK and WebKit keep allocations until exit; leaks are checked by the unit tests.
  ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
  NO_AT_BRIDGE: '1',
};
for (const dir of ['data', 'home', 'config', 'share', 'cache']) mkdirSync(join(home, dir), { recursive: true });

const browserMarker = installBrowser(home);
const port = await freePort();
const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
const driver = new WebDriver(port);
let crashed = null;
try {
  await driver.waitReady(Date.now() + 20000);
  await firstWindow(driver);
  await externalLinks(driver, browserMarker);
  await dialogs(driver, home);
  await secondLaunch(driver, env, home);
} catch (error) {
  crashed = error;
  check('the scenario ran to its end', false, error.stack || String(error));
} finally {
  await driver.deleteSession();
  driverProcess.kill('SIGTERM');
  await waitExit(driverProcess, 5000);
  rmSync(home, { recursive: true, force: true });
}

console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed || crashed ? 1 : 0);
