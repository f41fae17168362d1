// End-to-end checks of the real window: starts WebKitWebDriver, lets it launch
// the quenlow binary under Xvfb and a private session bus, and drives the page.
//   node run.mjs --binary <path to quenlow> [--bench-binary <another quenlow build>]
// Each scenario gets its own temporary folders and QUENLOW_HOME. Lines that
// start with BENCH are measurements, not checks.
// Exit codes: 0 all passed, 1 a check failed, 77 skipped (tools missing).
import { spawn, spawnSync } from 'node:child_process';
import {
  accessSync,
  chmodSync,
  constants,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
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
      signal: AbortSignal.timeout(90000),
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
  clickTestId(testId) {
    return this.click(`[data-testid="${testId}"]`);
  }
  // The text of the element with this test id, or null when there is none.
  text(testId) {
    return this.run(
      `const element = document.querySelector('[data-testid="' + arguments[0] + '"]');
       return element ? element.textContent : null;`,
      testId,
    );
  }
  // Polls the element's text until `accept` takes it; answers the last text seen.
  async waitText(testId, accept = (text) => text !== null, ms = 30000) {
    let text = null;
    for (const deadline = Date.now() + ms; Date.now() < deadline; await sleep(50)) {
      text = await this.text(testId).catch(() => null);
      if (accept(text)) break;
    }
    return text;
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

async function firstWindow(app) {
  const { driver, started } = app;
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
  await freshLibrary(app);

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


// ---------------------------------------------------------------- processes

const CLOCK_TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

// {comm, ppid, starttime} of a process, or null once it is gone.
function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return { comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(fields[1]), starttime: Number(fields[19]) };
  } catch {
    return null;
  }
}

function descendants(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = procStat(Number(name));
    if (stat) parents.set(Number(name), stat.ppid);
  }
  const found = [];
  for (let queue = [root]; queue.length; ) {
    const parent = queue.shift();
    for (const [pid, ppid] of parents)
      if (ppid === parent) {
        found.push(pid);
        queue.push(pid);
      }
  }
  return found;
}

// Milliseconds since the process started, from the kernel's own clock.
function processAgeMs(pid) {
  const stat = procStat(pid);
  if (!stat) return null;
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Math.round(uptime * 1000 - (stat.starttime * 1000) / CLOCK_TICKS);
}

function statusKiB(pid, file, key) {
  try {
    const line = readFileSync(`/proc/${pid}/${file}`, 'utf8')
      .split('\n')
      .find((entry) => entry.startsWith(`${key}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

// Resident memory of the app: its own process and every descendant (the
// WebKit web and network processes), as summed VmRSS and summed PSS.
function appMemory(pid) {
  const pids = [pid, ...descendants(pid)];
  let rss = 0;
  let pss = 0;
  const names = [];
  for (const each of pids) {
    const own = statusKiB(each, 'status', 'VmRSS');
    rss += own;
    pss += statusKiB(each, 'smaps_rollup', 'Pss');
    names.push(`${procStat(each)?.comm ?? each} ${own}`);
  }
  return { rss, pss, names };
}

// Waits until the app's memory stops moving (two samples within 1 %).
async function idleMemory(pid) {
  let last = appMemory(pid);
  for (const start = Date.now(); Date.now() - start < 8000; ) {
    await sleep(750);
    const now = appMemory(pid);
    const steady = Math.abs(now.rss - last.rss) <= last.rss * 0.01;
    last = now;
    if (steady) break;
  }
  return last;
}

function alive(pid) {
  return procStat(pid) !== null;
}

async function waitGone(pid, ms) {
  for (const start = Date.now(); Date.now() - start < ms; await sleep(50)) if (!alive(pid)) return true;
  return !alive(pid);
}

function buildLabel(pid) {
  let maps = '';
  try {
    maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
  } catch {}
  return maps.includes('libasan') ? 'test build (ASan+UBSan, -O1)' : 'build without sanitizers';
}

// ---------------------------------------------------------------- sandboxes

// A fresh set of folders for one scenario. Network access of the app goes
// to a closed loopback port, so nothing leaves the machine.
function sandbox(name, overrides = {}) {
  const root = mkdtempSync(join(tmpdir(), `quenlow-e2e-${name}-`));
  for (const dir of ['data', 'home', 'config', 'share', 'cache']) mkdirSync(join(root, dir), { recursive: true });
  const closedProxy = 'http://127.0.0.1:9';
  const env = {
    ...process.env,
    QUENLOW_HOME: join(root, 'data'),
    HOME: join(root, 'home'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'share'),
    XDG_CACHE_HOME: join(root, 'cache'),
    http_proxy: closedProxy,
    https_proxy: closedProxy,
    HTTPS_PROXY: closedProxy,
    ALL_PROXY: closedProxy,
    // The driver reaches the app's inspector on loopback, directly.
    no_proxy: '127.0.0.1,localhost,::1',
    NO_PROXY: '127.0.0.1,localhost,::1',
    // GTK and WebKit keep allocations until exit; leaks are checked by the unit tests.
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
    NO_AT_BRIDGE: '1',
    ...overrides,
  };
  return { root, data: join(root, 'data'), env };
}

// Starts WebKitWebDriver in the sandbox's environment and lets it launch the app.
async function launch(box, executable = binary, args = []) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    cwd: box.root,
    env: box.env,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const app = { driver: new WebDriver(port), driverProcess, pid: null, started: Date.now() };
  try {
    await app.driver.waitReady(Date.now() + 20000);
    app.started = Date.now();
    await app.driver.newSession(executable, args);
  } catch (error) {
    await shutdown(app);
    throw error;
  }
  app.pid = appProcess(driverProcess.pid);
  return app;
}

function appProcess(driverPid) {
  return descendants(driverPid).find((pid) => procStat(pid)?.comm === 'quenlow') ?? null;
}

// Ends the session and waits for the app to exit, so the next scenario's
// launch is a first instance again.
async function shutdown(app) {
  app.pid ??= appProcess(app.driverProcess.pid);
  // The WebKit helper processes may outlive the app for a moment and still
  // write to the sandbox; wait for them too.
  const family = app.pid ? [app.pid, ...descendants(app.pid)] : [];
  await app.driver.deleteSession();
  for (const pid of family) {
    if (await waitGone(pid, 10000)) continue;
    try {
      process.kill(pid, 'SIGTERM');
      if (!(await waitGone(pid, 5000))) process.kill(pid, 'SIGKILL');
    } catch {}
    await waitGone(pid, 5000);
  }
  app.driverProcess.kill('SIGTERM');
  await waitExit(app.driverProcess, 5000);
}

// Runs one scenario in its own sandbox; `body` gets the sandbox and a start
// function that launches the app in it.
async function scenario(name, overrides, body) {
  const box = sandbox(name, overrides);
  const apps = [];
  try {
    await body(box, async (executable, args) => {
      const app = await launch(box, executable, args);
      apps.push(app);
      return app;
    });
  } catch (error) {
    check(`${name}: the scenario ran to its end`, false, error.stack || String(error));
  } finally {
    for (const app of apps) await shutdown(app);
    rmSync(box.root, { recursive: true, force: true, maxRetries: 5 });
  }
}

function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

const BUILT_IN_SOURCES = ['VRChat Official', 'VRChat Curated'];

// ---------------------------------------------------------------- scenarios of the library

// A fresh data directory: the empty library is shown and written once.
async function freshLibrary(app) {
  const { driver } = app;
  const empty = await driver.waitText('projects-empty', (text) => text !== null, 60000);
  const age = app.pid ? processAgeMs(app.pid) : null;
  check('a fresh library shows the empty Projects page', empty === 'No workspaces in your library yet.', JSON.stringify(empty));
  if (app.pid) console.log(`BENCH process_start_to_library_ms ${age} (${buildLabel(app.pid)})`);
  const footer = await driver.text('footer-version');
  check('the footer shows the version', footer === 'Quenlow 0.2.0', JSON.stringify(footer));
  const badge = await driver.text('inbox-badge');
  check('a fresh library has no inbox badge', badge === null, JSON.stringify(badge));

  const library = readJson(join(app.dataDirectory, 'library.json'));
  check(
    'library.json is written at revision 1 with the two built-in sources',
    library !== null &&
      library.revision === 1 &&
      library.defaultSourcesInitialized === true &&
      JSON.stringify(library.repositories.map((repository) => repository.name)) === JSON.stringify(BUILT_IN_SOURCES) &&
      library.repositories.every((repository) => repository.enabled && Object.keys(repository.headers).length === 0),
    JSON.stringify(library && { revision: library.revision, repositories: library.repositories }),
  );

  if (app.pid) {
    const memory = await idleMemory(app.pid);
    console.log(
      `BENCH idle_memory_rss_kib ${memory.rss} pss_kib ${memory.pss} over ${memory.names.length} processes ` +
        `(${memory.names.join(', ')} KiB; ${buildLabel(app.pid)})`,
    );
  }
}

// A broken library.json beside a good snapshot: the boot failure screen
// offers the restore, and "Open my space" then brings up the library.
async function libraryRecovery() {
  await scenario('recovery', {}, async (box, start) => {
    const snapshot = '{"schemaVersion":1,"revision":3}';
    writeFileSync(join(box.data, 'library.previous.json'), snapshot);
    writeFileSync(join(box.data, 'library.json'), '{broken');
    const { driver } = await start();

    const failure = await driver.waitText('boot-error-text', (text) => !!text, 60000);
    check('a damaged library shows the boot failure screen', !!failure, JSON.stringify(failure));
    const heading = await driver.run(`return document.querySelector('.boot-error h1')?.textContent ?? null;`);
    check('the boot failure screen says "Quenlow couldn’t open"', heading === 'Quenlow couldn’t open', JSON.stringify(heading));

    const reason = await driver.waitText('library-recovery-reason');
    check(
      'the recovery screen offers the readable snapshot',
      reason === 'A readable previous snapshot is available. Your latest reference or preference changes may need to be added again after restoring it.',
      JSON.stringify(reason),
    );
    const facts = await driver.text('library-snapshot-facts');
    check('the snapshot facts show its revision', !!facts && facts.includes('Saved revision3'), JSON.stringify(facts));

    const disabled = await driver.run(`return document.querySelector('[data-testid="restore-button"]').disabled;`);
    check('the restore button waits for the confirmation', disabled === true);
    await driver.clickTestId('recovery-confirm');
    await driver.clickTestId('restore-button');
    const restored = await driver.waitText('library-recovery-result', (text) => !!text);
    check(
      'the restore reports "Library restored" at the snapshot revision',
      !!restored && restored.includes('Library restored') && restored.includes('back at revision 3.'),
      JSON.stringify(restored),
    );
    const current = existsSync(join(box.data, 'library.json')) ? readFileSync(join(box.data, 'library.json'), 'utf8') : null;
    check('library.json now holds the snapshot bytes', current === snapshot, JSON.stringify(current));
    const kept = existsSync(join(box.data, 'library-recovery')) ? readdirSync(join(box.data, 'library-recovery')) : [];
    const keptFile = (name) => {
      const path = join(box.data, 'library-recovery', kept[0] ?? '-', name);
      return existsSync(path) ? readFileSync(path, 'utf8') : null;
    };
    check(
      'the broken file and the snapshot are retained',
      kept.length === 1 && keptFile('original-library.json') === '{broken' && keptFile('restored-snapshot.json') === snapshot,
      JSON.stringify(kept),
    );

    await driver.clickTestId('open-my-space');
    const empty = await driver.waitText('projects-empty', (text) => text !== null);
    check('"Open my space" brings up the library', empty === 'No workspaces in your library yet.', JSON.stringify(empty));
    const library = readJson(join(box.data, 'library.json'));
    check(
      'the restored library gets the built-in sources on its next load',
      library !== null &&
        library.revision === 4 &&
        JSON.stringify(library.repositories.map((repository) => repository.name)) === JSON.stringify(BUILT_IN_SOURCES),
      JSON.stringify(library && { revision: library.revision, repositories: library.repositories?.length }),
    );
  });
}

// A data directory that cannot be used: the boot failure screen shows
// workspace_bootstrap's error, and commands without the library still answer.
async function unusableDataDirectory() {
  await scenario('relative-home', { QUENLOW_HOME: 'relative-home' }, async (box, start) => {
    const app = await start();
    const { driver } = app;
    const failure = await driver.waitText('boot-error-text', (text) => !!text, 60000);
    check(
      'a relative QUENLOW_HOME shows the invalid_data_root message',
      failure === "Quenlow's data directory must be an absolute path.",
      JSON.stringify(failure),
    );
    const direct = await driver.invoke('workspace_bootstrap');
    check(
      'workspace_bootstrap answers "invalid_data_root"',
      !direct.ok && direct.value?.code === 'invalid_data_root',
      JSON.stringify(direct),
    );
    const recovery = await driver.waitText('library-recovery-error', (text) => !!text);
    check(
      'the recovery screen explains the data directory',
      recovery === 'Use an absolute Quenlow data directory.',
      JSON.stringify(recovery),
    );
    const list = await driver.invoke('dispatch_list', {});
    check('dispatch_list still answers', list.ok && Array.isArray(list.value), JSON.stringify(list));

    await driver.clickTestId('boot-retry');
    await sleep(500);
    const again = await driver.waitText('boot-error-text', (text) => !!text);
    check('Retry keeps the boot failure screen', again === failure, JSON.stringify(again));

    let cwd = box.root;
    try {
      if (app.pid) cwd = readlinkSync(`/proc/${app.pid}/cwd`);
    } catch {}
    check('nothing is created at the relative path', !existsSync(join(cwd, 'relative-home')), cwd);
  });
}

// ---------------------------------------------------------------- second launch

function mapState(windowId) {
  const info = spawnSync('xwininfo', ['-id', windowId], { encoding: 'utf8' }).stdout || '';
  return /Map State:\s*(\S+)/.exec(info)?.[1] ?? null;
}

async function waitMapState(windowId, state, ms) {
  for (const start = Date.now(); Date.now() - start < ms; await sleep(50)) if (mapState(windowId) === state) return true;
  return mapState(windowId) === state;
}

// A second launch with a repository link while the first window is
// minimised: it exits 0, the first window comes back with the focus, and the
// link lands in the inbox.
async function secondLaunch() {
  if (!which('xdotool') || !which('xwininfo')) {
    console.log('skip - second launch (xdotool or xwininfo is missing)');
    return;
  }
  await scenario('second-launch', {}, async (box, start) => {
    const app = await start();
    const { driver } = app;
    await driver.waitText('projects-empty', (text) => text !== null, 60000);
    const windows = (xdotool('search', '--onlyvisible', '--pid', String(app.pid), '--name', '^Quenlow$') || '').split('\n').filter(Boolean);
    check('the first window is found on the display', windows.length === 1, JSON.stringify(windows));
    const windowId = windows[0];

    // Without a window manager nothing answers a minimise request; GTK takes
    // an unmap by someone else as being minimised.
    xdotool('windowminimize', windowId);
    let minimised = await waitMapState(windowId, 'IsUnMapped', 2000);
    if (!minimised) {
      console.log('# no window manager took the minimise request; unmapping the window instead');
      xdotool('windowunmap', windowId);
      minimised = await waitMapState(windowId, 'IsUnMapped', 5000);
    }
    check('the first window is minimised', minimised, mapState(windowId));
    const focusBefore = xdotool('getwindowfocus');

    const elsewhere = join(box.root, 'elsewhere');
    mkdirSync(elsewhere);
    const link = 'vcc://vpm/addRepo?url=https://example.test/v.json';
    const second = spawn(binary, ['--flag', link], { cwd: elsewhere, env: box.env, stdio: ['ignore', 'ignore', 'inherit'] });
    const code = await waitExit(second, 30000);
    if (code === null) second.kill('SIGKILL');
    check('a second launch hands over and exits 0', code === 0, `exit ${code}`);

    check('the first window is shown again', await waitMapState(windowId, 'IsViewable', 10000), mapState(windowId));
    let focus = null;
    for (const begin = Date.now(); Date.now() - begin < 5000 && focus !== windowId; await sleep(50)) focus = xdotool('getwindowfocus');
    check('the first window has the focus', focus === windowId, `focus ${focus} (before ${focusBefore}), window ${windowId}`);
    check('the first instance keeps running', (await driver.run('return 6 * 7;').catch(() => null)) === 42);

    const probe = await driver.invoke('incoming_dismiss', { id: '00000000-0000-4000-8000-000000000000' });
    if (!probe.ok && probe.value === 'Command incoming_dismiss not found') {
      console.log('skip - inbox badge after a second launch (this build has no inbox back end)');
      return;
    }
    const badge = await driver.waitText('inbox-badge', (text) => text === '1');
    const label = await driver.run(`return document.querySelector('[data-testid="inbox-badge"]')?.getAttribute('aria-label') ?? null;`);
    check(
      'the inbox badge shows one item',
      badge === '1' && label === 'Review source links, 1 pending',
      JSON.stringify({ badge, label }),
    );
    const item = await driver.waitText('inbox-item-label', (text) => !!text);
    check('the link opens the inbox dialog', item === 'example.test', JSON.stringify(item));
    const library = readJson(join(box.data, 'library.json'));
    const incoming = library?.incoming ?? [];
    check(
      'the inbox holds the link as a source',
      incoming.length === 1 && incoming[0].kind === 'source' && incoming[0].data?.url === 'https://example.test/v.json',
      JSON.stringify(incoming),
    );
  });
}

// A Unity Hub install in the sandbox's home: the start-up discovery
// registers it, the footer counts it and no detection toast appears.
async function hubEditor() {
  await scenario('hub-editor', {}, async (box, start) => {
    const editor = join(box.root, 'home', 'Unity', 'Hub', 'Editor', '2022.3.22f1', 'Editor');
    mkdirSync(editor, { recursive: true });
    writeFileSync(join(editor, 'Unity'), Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0]), { mode: 0o755 });
    const app = await start();
    const { driver } = app;
    await driver.waitText('projects-empty', (text) => text !== null, 60000);
    const footer = await driver.waitText('footer-editors', (text) => text === '1 Unity installation');
    check('the footer counts the discovered Hub editor', footer === '1 Unity installation', JSON.stringify(footer));
    const toast = await driver.text('toast').catch(() => null);
    check('no Unity detection toast at start-up', !toast || !toast.startsWith('Unity detection'), JSON.stringify(toast));
    const editors = readJson(join(box.data, 'library.json'))?.editors ?? [];
    check(
      'the library holds the editor with its folder version',
      editors.length === 1 && editors[0].version === '2022.3.22f1' && editors[0].source === 'discovered' && editors[0].revision === null,
      JSON.stringify(editors),
    );
  });
}

// ---------------------------------------------------------------- benchmark of another build

// Start-up and idle memory of a given build (for example a release build
// with automation), a few launches each in a fresh data directory.
async function benchmark(executable, runs) {
  const times = [];
  for (let run = 0; run < runs; run++) {
    await scenario('bench', {}, async (box, start) => {
      const app = await start(executable, []);
      const empty = await app.driver.waitText('projects-empty', (text) => text !== null, 60000);
      if (empty === null || !app.pid) throw new Error('the library did not show');
      times.push(processAgeMs(app.pid));
      if (run === runs - 1) {
        const memory = await idleMemory(app.pid);
        console.log(
          `BENCH idle_memory_rss_kib ${memory.rss} pss_kib ${memory.pss} over ${memory.names.length} processes ` +
            `(${memory.names.join(', ')} KiB; ${buildLabel(app.pid)}: ${executable})`,
        );
      }
    });
  }
  times.sort((a, b) => a - b);
  console.log(`BENCH process_start_to_library_ms median ${times[Math.floor(times.length / 2)]} of [${times.join(', ')}] (${executable})`);
}

// ---------------------------------------------------------------- main

const benchBinary = option('--bench-binary') ? resolve(option('--bench-binary')) : null;

await scenario('main', {}, async (box, start) => {
  const browserMarker = installBrowser(box.root);
  const app = await start();
  app.dataDirectory = box.data;
  await firstWindow(app);
  await externalLinks(app.driver, browserMarker);
  await dialogs(app.driver, box.root);
});
await libraryRecovery();
await unusableDataDirectory();
await secondLaunch();
await hubEditor();
if (benchBinary) await benchmark(benchBinary, 3);

console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed ? 1 : 0);
