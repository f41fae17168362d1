// Shared helpers of the real-window scenarios.
//
// Adding a scenario: create tests/e2e/<page-or-flow>.e2e.mjs (the runner picks
// up every *.e2e.mjs file), with one Mocha `describe` per file and one `it`
// per behaviour, named so that a failure reads as a sentence:
//
//   import assert from 'node:assert/strict';
//   import { sandbox } from './support.mjs';
//
//   describe('Sources page', function () {
//     let box, app;
//     before(async function () {
//       box = await sandbox('sources');          // fresh folders, display and bus
//       // write files into box.data / box.home here, before the app starts
//       app = await box.launch();               // WebKitWebDriver starts the app
//       await app.waitText('projects-empty', (text) => text !== null, 60000);
//     });
//     after(() => box?.close());                // ends the app, removes the folders
//
//     it('lists the built-in sources', async function () {
//       await app.clickTestId('tab-sources');
//       assert.equal(await app.waitText('sources-count', (t) => t === '2'), '2');
//     });
//   });
//
// `app.browser` is the WebdriverIO browser (classic WebDriver) for anything
// the helpers below do not cover. Waits poll for the effect they need, never
// for a fixed time. Run one file with
//   bash tests/e2e/run.sh build-test/quenlow --spec tests/e2e/sources.e2e.mjs
//
// Every sandbox has its own X display, session bus and WebKitWebDriver, each
// on a display, address or port the program picked itself, so scenario files
// can run side by side: key presses, focus and the single-instance handover
// stay within the file's own windows.
import { spawn, spawnSync } from 'node:child_process';
import {
  accessSync,
  closeSync,
  constants,
  fstatSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  readlinkSync,
  rmSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { createInterface } from 'node:readline';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import { remote } from 'webdriverio';

export const binary = process.env.QUENLOW_E2E_BINARY;

export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// A ZIP archive of stored (uncompressed) entries with UTF-8 names: enough
// for a package archive served by a scenario.
export function zipStored(files) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of Object.entries(files)) {
    const data = Buffer.from(text);
    const nameBytes = Buffer.from(name);
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x800, 6);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(centrals.length / 2, 8);
  end.writeUInt16LE(centrals.length / 2, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

export function which(program) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, program);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {}
  }
  return null;
}

export function readJson(path) {
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch {
    return null;
  }
}

// For a retry loop that acts again when its wait runs out: polls `probe`
// until `accept` takes its answer or `ms` runs out; answers the last one seen.
export async function pollOrLast(probe, accept, ms, every = 150) {
  let value;
  for (const deadline = Date.now() + ms; ; await sleep(every)) {
    value = await probe();
    if (accept(value) || Date.now() >= deadline) return value;
  }
}

// Polls `probe` until `accept` takes its answer and answers it. When `ms`
// runs out first it throws, naming `what` (by default the test's own text)
// and the last answer seen, so the scenario fails where it waited.
export async function poll(probe, accept, ms = 30000, every = 150, what = `${accept}`) {
  const value = await pollOrLast(probe, accept, ms, every);
  if (accept(value)) return value;
  let seen;
  try {
    seen = JSON.stringify(value)?.slice(0, 300);
  } catch {
    seen = String(value);
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what}; last seen: ${seen}`);
}

export function waitExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode ?? child.signalCode);
  return new Promise((done) => {
    const timer = setTimeout(() => done(null), ms);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      done(code ?? signal);
    });
  });
}

// The addresses, as /proc/net/tcp{,6} write them, of the sockets that may
// take a connection to 127.0.0.1: 127.0.0.1, 0.0.0.0, :: and ::ffff:127.0.0.1.
const LOOPBACK_V4_TAKERS = new Set(['0100007F', '00000000', '00000000000000000000000000000000', '0000000000000000FFFF00000100007F']);

// Sockets listening for connections to 127.0.0.1: [{port, socket}], with
// `socket` in the form of a link in /proc/<pid>/fd.
function loopbackListeners() {
  const found = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      // sl local_address rem_address st ... inode; state 0A is LISTEN.
      const fields = line.trim().split(/\s+/);
      if (fields.length <= 9 || fields[3] !== '0A') continue;
      const [address, port] = fields[1].split(':');
      if (LOOPBACK_V4_TAKERS.has(address)) found.push({ port: Number.parseInt(port, 16), socket: `socket:[${fields[9]}]` });
    }
  }
  return found;
}

// The sockets process `pid` holds; empty once it has ended.
function socketsOf(pid) {
  const own = new Set();
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        own.add(readlinkSync(`/proc/${pid}/fd/${fd}`));
      } catch {}
    }
  } catch {}
  return own;
}

// The port process `pid` listens on for 127.0.0.1, or null while it has none.
export function listeningPort(pid) {
  const own = socketsOf(pid);
  return loopbackListeners().find((listener) => own.has(listener.socket))?.port ?? null;
}

// Whether process `pid` is running and holds every socket listening for
// 127.0.0.1 on this TCP port: only then is an answer there its own.
export function listensAlone(pid, port) {
  const own = socketsOf(pid);
  const there = loopbackListeners().filter((listener) => listener.port === port);
  return there.length > 0 && there.every((listener) => own.has(listener.socket));
}

// The first line a child prints on standard output. The child's standard
// error is kept (its end) so that a start that fails, or is slow, says why.
function firstLine(child, what, ms = 60000) {
  const started = Date.now();
  let errors = '';
  child.stderr?.on('data', (data) => {
    errors = (errors + data).slice(-4000);
  });
  const said = () => (errors.trim() ? `; it wrote:\n${errors.trim()}` : '; it wrote nothing on standard error');
  return new Promise((done, fail) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => fail(new Error(`${what} did not start within ${ms / 1000} s${said()}`)), ms);
    lines.once('line', (line) => {
      clearTimeout(timer);
      lines.close();
      const took = Date.now() - started;
      if (took > 10000) process.stderr.write(`${what} took ${(took / 1000).toFixed(1)} s to start${said()}\n`);
      done(line.trim());
    });
    child.once('exit', (code, signal) =>
      fail(new Error(`${what} exited (${code ?? signal}) after ${((Date.now() - started) / 1000).toFixed(1)} s, before it started${said()}`)),
    );
  });
}

// ---------------------------------------------------------------- processes

const CLOCK_TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

// {comm, ppid, starttime} of a process, or null once it is gone.
export function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return { comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(fields[1]), starttime: Number(fields[19]) };
  } catch {
    return null;
  }
}

export function descendants(root) {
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
export function processAgeMs(pid) {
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
export async function idleMemory(pid) {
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

export function alive(pid) {
  return procStat(pid) !== null;
}

async function waitGone(pid, ms) {
  for (const start = Date.now(); Date.now() - start < ms; await sleep(50)) if (!alive(pid)) return true;
  return !alive(pid);
}

// Waits for each of these processes to end, in order, ending any that
// outlives the wait: WebKit's helpers still write to the app's folders for a
// moment after the app has gone.
export async function endFamily(family) {
  for (const pid of family) {
    if (await waitGone(pid, 10000)) continue;
    try {
      process.kill(pid, 'SIGTERM');
      if (!(await waitGone(pid, 5000))) process.kill(pid, 'SIGKILL');
    } catch {}
    await waitGone(pid, 5000);
  }
}

export async function stop(child, ms = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  if ((await waitExit(child, ms)) === null) {
    child.kill('SIGKILL');
    await waitExit(child, ms);
  }
}

export function buildLabel(pid) {
  let maps = '';
  try {
    maps = readFileSync(`/proc/${pid}/maps`, 'utf8');
  } catch {}
  return maps.includes('libasan') ? 'test build (ASan+UBSan, -Og)' : 'build without sanitizers';
}

// ---------------------------------------------------------------- pictures

// An XWD image (xwd's output: 24-bit colour in 32-bit pixels) as an RGB PNG.
export function pngFromXwd(xwd) {
  const field = (index) => xwd.readUInt32BE(index * 4);
  const [headerSize, format, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [0, 2, 4, 5, 7, 11, 12].map(field);
  const masks = [14, 15, 16].map(field);
  const colours = field(19);
  if (format !== 2 || bitsPerPixel !== 32) throw new Error(`unexpected XWD image (format ${format}, ${bitsPerPixel} bits per pixel)`);
  const shifts = masks.map((mask) => 31 - Math.clz32(mask & -mask));
  const start = headerSize + colours * 12;
  if (xwd.length < start + bytesPerLine * height) throw new Error('short XWD image');
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const at = start + y * bytesPerLine + x * 4;
      const pixel = byteOrder === 0 ? xwd.readUInt32LE(at) : xwd.readUInt32BE(at);
      for (let c = 0; c < 3; c++) raw[row + 1 + x * 3 + c] = (pixel & masks[c]) >>> shifts[c];
    }
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  header[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 1 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// Decodes an 8-bit RGB/RGBA PNG and counts its distinct colours (up to a cap).
export function distinctColours(png, cap = 64) {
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

// ---------------------------------------------------------------- the app

// One running app: the WebdriverIO browser plus helpers for the page bridge
// and elements found by their data-testid.
class App {
  constructor(box, browser, driverProcess) {
    this.box = box;
    this.browser = browser;
    this.driverProcess = driverProcess;
    this.pid = null;
    this.appPid();
    this.started = Date.now();
  }

  // The app's own process, under the driver; null until it has started.
  appPid() {
    this.pid ??= descendants(this.driverProcess.pid).find((pid) => procStat(pid)?.comm === 'quenlow') ?? null;
    return this.pid;
  }

  run(script, ...args) {
    return this.browser.execute(script, ...args);
  }

  runAsync(script, ...args) {
    return this.browser.executeAsync(script, ...args);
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

  $(selector) {
    return this.browser.$(selector);
  }

  // The X window id of the app's shown main window, once there is one.
  async windowId() {
    this.appPid();
    const found = await poll(
      () => this.box.xdotool('search', '--onlyvisible', '--pid', String(this.pid), '--name', '^Quenlow$'),
      Boolean,
      30000,
      100,
      'the Quenlow window to be shown',
    );
    return found.split('\n')[0];
  }

  // The window as the display shows it, as a PNG. Without a GPU the window
  // paints without compositing, as it does for users on such machines, and
  // WebDriver's own screenshot would wait for a composited frame.
  async screenshot() {
    const window = await this.windowId();
    // The window shows a state once its animations have ended and a frame
    // after them has reached the display: the picture stops changing (or,
    // with a spinner turning, is the latest after a second).
    await poll(
      () => this.run('return document.getAnimations().filter((a) => a.playState === "running" && a.effect?.getComputedTiming().iterations !== Infinity).length;'),
      (running) => running === 0,
      30000,
      50,
      'the page\'s animations to end before a screenshot',
    );
    await this.runAsync('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));');
    // Each shot goes to a file and is read into one of two buffers the app
    // keeps: a picture of the window is megabytes, and taking it through a
    // pipe into fresh memory each time cost more processor time than the
    // window being tested.
    const file = join(this.box.root, 'window.xwd');
    let last = null;
    for (let shots = 0; shots < 10; shots++, await sleep(100)) {
      const result = spawnSync('xwd', ['-silent', '-id', window, '-out', file], { env: this.box.env, encoding: 'utf8' });
      if (result.status !== 0) throw new Error(`xwd failed on window ${window}: ${result.error ?? result.stderr}`);
      const shot = this.readShot(file, shots % 2);
      if (last?.equals(shot)) break;
      last = shot;
    }
    return pngFromXwd(last);
  }

  // The file's bytes in shot buffer `slot`, grown when the file is larger.
  readShot(file, slot) {
    this.shotBuffers ??= [Buffer.alloc(0), Buffer.alloc(0)];
    const fd = openSync(file, 'r');
    try {
      const size = fstatSync(fd).size;
      if (this.shotBuffers[slot].length < size) this.shotBuffers[slot] = Buffer.allocUnsafe(size);
      const buffer = this.shotBuffers[slot];
      let filled = 0;
      for (let read; filled < size && (read = readSync(fd, buffer, filled, size - filled, null)) > 0; ) filled += read;
      return buffer.subarray(0, filled);
    } finally {
      closeSync(fd);
    }
  }

  byTestId(testId) {
    return this.browser.$(`[data-testid="${testId}"]`);
  }

  // Clicks the element after scrolling it to the middle of the window, clear
  // of bars that stick to the window's edges, once it takes clicks: on a
  // busy machine a toast may still lie over it, or its card still be arriving.
  async click(selector) {
    const element = await this.browser.$(selector);
    await this.browser.execute((target) => target.scrollIntoView({ block: 'center', inline: 'center' }), element);
    await element.waitForClickable({ timeout: 30000, timeoutMsg: `${selector} to take clicks` });
    await element.click();
  }

  clickTestId(testId) {
    return this.click(`[data-testid="${testId}"]`);
  }

  // Clicks an element that may go by itself (a toast) before the click
  // lands: false when it went, a failure to click one still there thrown.
  clickTestIdIfThere(testId) {
    return this.clickTestId(testId).then(
      () => true,
      async (error) => {
        const there = await this.run(`return !!document.querySelector('[data-testid="' + arguments[0] + '"]');`, testId);
        if (there) throw error;
        return false;
      },
    );
  }

  // Replaces the value of a text field (a test id or an element) as a user
  // would: click, select all, delete, type. WebDriver's own clearing sets the
  // value behind a controlled React input's back, so typed text could land
  // after the old. Every scenario types through here.
  async typeInto(target, text) {
    const field = typeof target === 'string' ? await this.byTestId(target) : await target;
    await field.waitForDisplayed({ timeout: 30000 });
    await this.browser.execute((element) => element.scrollIntoView({ block: 'center', inline: 'center' }), field);
    await field.click();
    await this.browser.keys(['Control', 'a']);
    await this.browser.keys(['Backspace']);
    await poll(() => field.getValue(), (value) => value === '', 30000, 150, 'the field to be empty before typing');
    if (text !== '') await field.addValue(text);
    await poll(() => field.getValue(), (value) => value === text, 30000, 150, `the field to hold ${JSON.stringify(text)}`);
  }

  // The text of the element with this test id, or null when there is none.
  text(testId) {
    return this.run(
      `const element = document.querySelector('[data-testid="' + arguments[0] + '"]');
       return element ? element.textContent : null;`,
      testId,
    );
  }

  // Polls the element's text until `accept` takes it; fails naming both when
  // `ms` runs out, with what the page showed then (or why it could not be read).
  async waitText(testId, accept = (text) => text !== null, ms = 30000) {
    let readError = null;
    const read = () =>
      this.text(testId).then(
        (text) => {
          readError = null;
          return text;
        },
        (error) => {
          readError = error;
          return null;
        },
      );
    try {
      return await poll(read, accept, ms, 150, `the text of [data-testid="${testId}"] to pass ${accept}`);
    } catch (timeout) {
      timeout.message += readError ? `; the last read failed: ${String(readError.message).slice(0, 300)}` : `; the page showed: ${await this.shownText()}`;
      throw timeout;
    }
  }

  // The page's visible text, shortened, for a failure message.
  async shownText() {
    try {
      const text = await this.run('return document.body.innerText;');
      return JSON.stringify(String(text).replace(/\s+/g, ' ').trim().slice(0, 800));
    } catch (error) {
      return `nothing (the page did not answer: ${String(error.message).slice(0, 200)})`;
    }
  }

  // The app's own process and its WebKit helpers, ended in that order.
  async shutdown() {
    this.appPid();
    // The WebKit helper processes may outlive the app for a moment and still
    // write to the sandbox; wait for them too.
    const family = this.pid ? [this.pid, ...descendants(this.pid)] : [];
    await this.browser.deleteSession().catch(() => {});
    await endFamily(family);
    await stop(this.driverProcess);
  }
}

// ---------------------------------------------------------------- sandboxes

// Starts of WebKitWebDriver tried before a launch fails.
const DRIVER_STARTS = 5;

class Sandbox {
  constructor(name, overrides) {
    this.root = mkdtempSync(join(tmpdir(), `quenlow-e2e-${name}-`));
    for (const dir of ['data', 'home', 'config', 'share', 'cache']) mkdirSync(join(this.root, dir), { recursive: true });
    this.data = join(this.root, 'data');
    this.home = join(this.root, 'home');
    this.overrides = overrides;
    this.apps = [];
    this.services = [];
    // The port the driver is asked to bind: 0, any free one. A test of the
    // launch hands out taken ones.
    this.choosePort = async () => 0;
  }

  // A display and a session bus of the sandbox's own; network access of the
  // app goes to a closed loopback port, so nothing leaves the machine.
  async start() {
    const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.services.push(xvfb);
    const display = `:${await firstLine(xvfb, 'Xvfb')}`;
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, DISPLAY: display },
    });
    this.services.push(bus);
    const busAddress = await firstLine(bus, 'dbus-daemon');
    const closedProxy = 'http://127.0.0.1:9';
    this.env = {
      ...process.env,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: busAddress,
      QUENLOW_HOME: this.data,
      HOME: this.home,
      XDG_CONFIG_HOME: join(this.root, 'config'),
      XDG_DATA_HOME: join(this.root, 'share'),
      XDG_CACHE_HOME: join(this.root, 'cache'),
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
      ...this.overrides,
    };
    delete this.env.XAUTHORITY;
    return this;
  }

  // Starts WebKitWebDriver in the sandbox's environment and lets it launch
  // the app (or `executable`) with `args`.
  async launch(executable = binary, args = []) {
    const { driverProcess, port } = await this.startDriver();
    try {
      const started = Date.now();
      const browser = await remote({
        hostname: '127.0.0.1',
        port,
        // Failed requests reach the scenario as exceptions; the client's log would only repeat them.
        logLevels: { webdriver: 'silent' },
        // A retried session request would start a second app.
        connectionRetryCount: 0,
        connectionRetryTimeout: 120000,
        capabilities: {
          'webkitgtk:browserOptions': { binary: executable, args },
          'wdio:enforceWebDriverClassic': true,
        },
      });
      const app = new App(this, browser, driverProcess);
      app.started = started;
      this.apps.push(app);
      return app;
    } catch (error) {
      await stop(driverProcess);
      throw error;
    }
  }

  // A WebKitWebDriver of the sandbox's own, answering on its port. Given
  // port 0 it binds a free port itself, and the port is read back from the
  // sockets it holds: a number chosen here and handed over could be taken by
  // any process on the machine (another scenario file's driver, an outgoing
  // connection) before the driver binds it. A driver that cannot listen says
  // so and exits, and starts again. Only an answer on the port while this
  // driver runs and holds every listener there is readiness; anyone else's
  // answer is not.
  async startDriver() {
    const failures = [];
    for (let attempt = 0; attempt < DRIVER_STARTS; attempt++) {
      const asked = await this.choosePort();
      // The driver's standard error carries the app's as well: passed on as
      // it comes, its end kept for a failure message.
      const driverProcess = spawn('WebKitWebDriver', [`--port=${asked}`], {
        cwd: this.root,
        env: this.env,
        stdio: ['ignore', 'ignore', 'pipe'],
      });
      let said = '';
      driverProcess.stderr.on('data', (data) => {
        said = (said + data).slice(-2000);
        process.stderr.write(data);
      });
      const gone = () => driverProcess.exitCode !== null || driverProcess.signalCode !== null || said.includes('Unable to listen');
      let state;
      try {
        state = await poll(
          async () => {
            if (gone()) return 'gone';
            const port = asked || listeningPort(driverProcess.pid);
            if (!port) return 'starting';
            const answered = await fetch(`http://127.0.0.1:${port}/status`, { signal: AbortSignal.timeout(2000) })
              .then((response) => response.ok)
              .catch(() => false);
            if (gone()) return 'gone';
            return answered && listensAlone(driverProcess.pid, port) ? { port } : 'starting';
          },
          (value) => value !== 'starting',
          20000,
          100,
          `WebKitWebDriver (port ${asked || 'of its choice'}) to answer on its own port`,
        );
      } catch (error) {
        await stop(driverProcess);
        if (said.trim()) error.message += `; it wrote:\n${said.trim()}`;
        throw error;
      }
      if (state !== 'gone') return { driverProcess, port: state.port };
      await stop(driverProcess);
      const code = driverProcess.exitCode ?? driverProcess.signalCode;
      failures.push(`port ${asked || 'of its choice'}: exited (${code})${said.trim() ? `: ${said.trim()}` : ', saying nothing'}`);
    }
    throw new Error(`WebKitWebDriver did not start in ${DRIVER_STARTS} attempts:\n${failures.join('\n')}`);
  }

  // Runs xdotool on the sandbox's display; answers its output, or null when it failed.
  xdotool(...args) {
    const result = spawnSync('xdotool', args, { encoding: 'utf8', env: this.env });
    return result.status === 0 ? result.stdout.trim() : null;
  }

  async close() {
    for (const app of this.apps.splice(0)) await app.shutdown();
    for (const service of this.services.splice(0).reverse()) await stop(service);
    rmSync(this.root, { recursive: true, force: true, maxRetries: 5 });
  }
}

// A fresh set of folders, display and session bus for one scenario file.
// `overrides` replaces entries of the app's environment.
export async function sandbox(name, overrides = {}) {
  const box = new Sandbox(name, overrides);
  try {
    return await box.start();
  } catch (error) {
    await box.close();
    throw error;
  }
}

// The n-th made-up workspace id, in the UUID form the app writes.
export function projectId(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

// A workspace record of the library, as a fresh registration writes it;
// `fields` changes or adds members.
export function projectRecord(id, path, name, fields = {}) {
  // A library file the app wrote holds UUIDs only; a short made-up id loads,
  // but the package commands refuse it, so a page would show that refusal.
  if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(id)) throw new Error(`not a workspace id: ${id}`);
  return {
    id, path, name, favorite: false, collectionId: null, tags: [], note: '', addedAt: '2026-01-01T00:00:00+00:00',
    lastOpenedAt: null, editorId: null, editorArguments: null, ...fields,
  };
}

export const BUILT_IN_SOURCES = ['VRChat Official', 'VRChat Curated'];
