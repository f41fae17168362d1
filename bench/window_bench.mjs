// Window benchmark: start-up time and idle memory of Quenlow next to the
// plainest WebKitGTK window (bench/window_floor.c), measured in one run under
// an X server (Xvfb) and a private session bus of its own.
//   node window_bench.mjs --quenlow <quenlow> --floor <window_floor> [--runs N] [--only KEYS] [--smaps DIR]
//                         [--baseline <another quenlow>]
// --only takes a comma-separated subset of floor, floor-nocomp, quenlow, quenlow-100,
// baseline and baseline-100;
// --baseline adds a second Quenlow build (an earlier one) to every run, so a
// change is measured against it under the same load;
// --smaps keeps each idle process's /proc/<pid>/smaps in DIR for a closer look.
// For each run the three subjects start one after another, each alone, each in
// fresh HOME, XDG and QUENLOW_HOME folders:
//   floor            default settings, one static paragraph; time to its first finished load
//   floor, no compositing   the same with the hardware-acceleration policy "never"
//   Quenlow          time until the library is on the page (the Projects list or its
//                    empty state, reported by the shell when QUENLOW_STARTUP_PROBE is set),
//                    once with an empty library and once with 100 workspaces in it
// Beside each mark, when its pixels are painted: for the floor the window's
// next draw of the view after the load, for Quenlow the window's first draw
// of the view once the page, with the library on it, has asked to be shown
// (the view is unmapped until then, so that draw waits for the page's
// paint).
// Quenlow is held to the floor that paints as it does: without accelerated
// compositing where it turns that off (no usable render node, as under Xvfb),
// else the default one; the figures against both floors are printed, each the
// median of the runs' own ratios.
// Times run from the spawn of the program. Memory is taken once the whole
// process tree (UI process and the WebKit web and network processes) is idle:
// PSS, RSS and USS summed over the tree from /proc/<pid>/smaps_rollup. Each
// subject runs alone because PSS splits shared pages among every process that
// maps them.
import { spawn, spawnSync } from 'node:child_process';
import {
  accessSync,
  closeSync,
  constants,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readSync,
  readdirSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { createInterface } from 'node:readline';

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 ? process.argv[index + 1] : fallback;
}

function which(program) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    try {
      accessSync(join(dir, program), constants.X_OK);
      return true;
    } catch {}
  }
  return false;
}

const quenlow = option('--quenlow') && resolve(option('--quenlow'));
const floor = option('--floor') && resolve(option('--floor'));
const baseline = option('--baseline') && resolve(option('--baseline'));
const runs = Number(option('--runs', '3'));
const only = option('--only')?.split(',');
const smapsDir = option('--smaps') && resolve(option('--smaps'));
if (!quenlow || !floor || !(runs > 0)) {
  console.error('usage: node window_bench.mjs --quenlow <quenlow> --floor <window_floor> [--runs N]');
  process.exit(2);
}

// The outer run starts an X server of its own and runs this script again
// inside it and a private session bus. Xvfb picks a free display itself
// (-displayfd) and names it once it takes clients: a number chosen here could
// be taken by another X server before this one binds it.
if (!process.env.QUENLOW_WINDOW_BENCH_INNER) {
  const missing = ['Xvfb', 'dbus-run-session'].filter((tool) => !which(tool));
  if (missing.length) {
    console.error(`the window benchmark needs ${missing.join(', ')} (bash scripts/deps.sh --tests installs them)`);
    process.exit(1);
  }
  const xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = await new Promise((done) => {
    createInterface({ input: xvfb.stdout }).once('line', (line) => done(line.trim()));
    xvfb.once('exit', () => done(null));
  });
  if (!display) {
    console.error(`Xvfb exited (${xvfb.exitCode ?? xvfb.signalCode}) before it named its display`);
    process.exit(1);
  }
  const env = { ...process.env, DISPLAY: `:${display}`, QUENLOW_WINDOW_BENCH_INNER: '1' };
  delete env.XAUTHORITY;
  const inner = spawn('dbus-run-session', ['--', process.execPath, ...process.argv.slice(1)], { stdio: 'inherit', env });
  const status = await new Promise((done) => inner.once('exit', (code, signal) => done(code ?? (signal ? 1 : 0))));
  xvfb.kill('SIGTERM');
  await new Promise((done) => (xvfb.exitCode !== null || xvfb.signalCode !== null ? done() : xvfb.once('exit', done)));
  process.exit(status);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

// ---------------------------------------------------------------- processes

function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return {
      comm: text.slice(text.indexOf('(') + 1, close),
      ppid: Number(fields[1]),
      cpuTicks: Number(fields[11]) + Number(fields[12]),
    };
  } catch {
    return null;
  }
}

const CLOCK_TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

function tree(root) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = procStat(Number(name));
    if (stat) parents.set(Number(name), stat.ppid);
  }
  const found = [root];
  for (let index = 0; index < found.length; index++)
    for (const [pid, ppid] of parents) if (ppid === found[index]) found.push(pid);
  return found.filter((pid) => procStat(pid) !== null);
}

function rollup(pid) {
  const values = { Rss: 0, Pss: 0, Private_Clean: 0, Private_Dirty: 0 };
  try {
    for (const line of readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n')) {
      const [key, value] = line.split(/:\s+/);
      if (key in values) values[key] = Number.parseInt(value, 10);
    }
  } catch {}
  return { rss: values.Rss, pss: values.Pss, uss: values.Private_Clean + values.Private_Dirty };
}

// Memory of the process tree in KiB, with each process's share.
function memory(root) {
  const total = { rss: 0, pss: 0, uss: 0, processes: [] };
  for (const pid of tree(root)) {
    const one = rollup(pid);
    total.rss += one.rss;
    total.pss += one.pss;
    total.uss += one.uss;
    total.processes.push({ name: procStat(pid)?.comm ?? String(pid), ...one });
  }
  return total;
}

// PSS of the tree as if nothing else ran on the machine: each resident page
// counts once, split only among the tree's own processes that map it. PSS
// from smaps_rollup also splits library pages with every other process that
// maps them (another WebKit program running beside the benchmark lowers it),
// so this is the figure that stays put on a busy machine. Needs the page frame
// numbers in /proc/<pid>/pagemap (root); null without them.
function memoryAlone(root) {
  const PAGE = 4096;
  const frames = new Map(); // page frame -> number of tree processes mapping it
  const perProcess = [];
  for (const pid of tree(root)) {
    const own = new Set();
    let fd;
    try {
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
      const ranges = [];
      let range = null;
      for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) /.exec(line);
        if (head) range = { start: parseInt(head[1], 16) / PAGE, end: parseInt(head[2], 16) / PAGE };
        else if (range && line.startsWith('Rss:') && Number.parseInt(line.slice(4), 10) > 0) ranges.push(range);
      }
      const buffer = Buffer.alloc(8 * 65536);
      for (const { start, end } of ranges) {
        for (let page = start; page < end; page += 65536) {
          const count = Math.min(65536, end - page);
          const read = readSync(fd, buffer, 0, count * 8, page * 8);
          for (let offset = 0; offset + 8 <= read; offset += 8) {
            const entry = buffer.readBigUInt64LE(offset);
            if (!(entry >> 63n)) continue; // not present
            const frame = Number(entry & 0x7fffffffffffffn);
            if (frame) own.add(frame);
          }
        }
      }
    } catch {
      continue;
    } finally {
      if (fd !== undefined) closeSync(fd);
    }
    if (own.size === 0) return null; // no frame numbers: not permitted
    for (const frame of own) frames.set(frame, (frames.get(frame) ?? 0) + 1);
    perProcess.push(own);
  }
  let kib = 0;
  for (const own of perProcess) for (const frame of own) kib += PAGE / 1024 / frames.get(frame);
  return Math.round(kib);
}

// Idle: at least 3 s after the mark, then PSS within 1 % over four samples
// half a second apart (or 20 s at most).
async function idleMemory(root) {
  await sleep(3000);
  const samples = [memory(root)];
  for (const start = Date.now(); Date.now() - start < 20000; ) {
    await sleep(500);
    samples.push(memory(root));
    const recent = samples.slice(-4).map((sample) => sample.pss);
    if (recent.length === 4 && Math.max(...recent) - Math.min(...recent) <= Math.max(...recent) * 0.01) break;
  }
  return samples.at(-1);
}

async function stop(child, family) {
  const gone = () => family.every((pid) => procStat(pid) === null);
  try {
    child.kill('SIGTERM');
  } catch {}
  for (const start = Date.now(); Date.now() - start < 10000 && !gone(); ) await sleep(50);
  for (const pid of family) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  for (const start = Date.now(); Date.now() - start < 5000 && !gone(); ) await sleep(50);
}

// ---------------------------------------------------------------- subjects

const subjects = [
  { key: 'floor', label: 'floor (default WebKitWebView)', program: floor, args: [], mark: 'LOADED', painted: 'PAINTED' },
  {
    key: 'floor-nocomp',
    label: 'floor, compositing off',
    program: floor,
    args: ['--no-compositing'],
    mark: 'LOADED',
    painted: 'PAINTED',
  },
  {
    key: 'quenlow',
    label: 'Quenlow',
    program: quenlow,
    args: [],
    mark: 'LIBRARY_SHOWN',
    painted: 'LIBRARY_PAINTED',
    env: { QUENLOW_STARTUP_PROBE: '1' },
  },
];
if (baseline)
  subjects.push({
    key: 'baseline',
    label: 'Quenlow, baseline build',
    program: baseline,
    args: [],
    mark: 'LIBRARY_SHOWN',
    painted: 'LIBRARY_PAINTED',
    env: { QUENLOW_STARTUP_PROBE: '1' },
  });
// The same builds with a full library: the list, not the empty state, is the mark.
for (const subject of subjects.filter((each) => each.key === 'quenlow' || each.key === 'baseline'))
  subjects.push({ ...subject, key: `${subject.key}-100`, label: `${subject.label}, 100 workspaces`, workspaces: 100 });

// A library of `count` workspaces, each a folder Unity would recognise.
function writeLibrary(root, count) {
  const projects = [];
  for (let index = 0; index < count; index++) {
    const name = `Workspace ${String(index + 1).padStart(3, '0')}`;
    const path = join(root, 'unity', name);
    mkdirSync(join(path, 'Assets'), { recursive: true });
    mkdirSync(join(path, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(path, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    projects.push({
      id: `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`,
      path,
      name,
      favorite: index % 10 === 0,
      collectionId: null,
      tags: [],
      note: '',
      addedAt: '2026-01-01T00:00:00+00:00',
      lastOpenedAt: null,
      editorId: null,
      editorArguments: null,
    });
  }
  writeFileSync(join(root, 'data', 'library.json'), JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects }));
}

async function measure(subject, run) {
  const root = mkdtempSync(join(tmpdir(), `quenlow-window-bench-${subject.key}-`));
  for (const dir of ['data', 'home', 'config', 'share', 'cache']) mkdirSync(join(root, dir));
  if (subject.workspaces) writeLibrary(root, subject.workspaces);
  const closedProxy = 'http://127.0.0.1:9';
  const env = {
    ...process.env,
    QUENLOW_HOME: join(root, 'data'),
    HOME: join(root, 'home'),
    XDG_CONFIG_HOME: join(root, 'config'),
    XDG_DATA_HOME: join(root, 'share'),
    XDG_CACHE_HOME: join(root, 'cache'),
    // Nothing leaves the machine: the default sources fail fast.
    http_proxy: closedProxy,
    https_proxy: closedProxy,
    HTTPS_PROXY: closedProxy,
    ALL_PROXY: closedProxy,
    NO_AT_BRIDGE: '1',
    ...subject.env,
  };
  delete env.QUENLOW_WINDOW_BENCH_INNER;
  const started = performance.now();
  const child = spawn(subject.program, subject.args, { cwd: root, env, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done(signal ?? code)));
  // The paint mark: the first time the window draws the view after the mark.
  let paintedAt = null;
  let reportPainted;
  const painted = new Promise((done) => (reportPainted = done));
  const marked = new Promise((done) => {
    const lines = createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const text = line.trim();
      if (text === subject.mark) done(performance.now() - started);
      if (text === subject.painted && paintedAt === null) {
        paintedAt = performance.now() - started;
        reportPainted();
      }
    });
  });
  let result;
  try {
    const outcome = await Promise.race([
      marked,
      exited.then((status) => ({ exited: status })),
      sleep(90000).then(() => ({ timeout: true })),
    ]);
    if (typeof outcome !== 'number')
      throw new Error(`${subject.label}: ${outcome.timeout ? 'no mark within 90 s' : `exited (${outcome.exited}) before its mark`}`);
    await Promise.race([painted, sleep(10000)]);
    // CPU time each process had spent by the mark: where the start-up work went.
    const cpu = tree(child.pid).map((pid) => {
      const stat = procStat(pid);
      return `${stat?.comm ?? pid} ${Math.round(((stat?.cpuTicks ?? 0) * 1000) / CLOCK_TICKS)}`;
    });
    const idle = await idleMemory(child.pid);
    if (smapsDir) {
      mkdirSync(smapsDir, { recursive: true });
      for (const pid of tree(child.pid)) {
        try {
          const name = `${subject.key}-run${run + 1}-${procStat(pid)?.comm.replace(/\W/g, '_')}-${pid}.smaps`;
          writeFileSync(join(smapsDir, name), readFileSync(`/proc/${pid}/smaps`));
        } catch {}
      }
    }
    result = { ms: Math.round(outcome), paintMs: paintedAt === null ? null : Math.round(paintedAt), cpu, ...idle, alone: memoryAlone(child.pid) };
  } finally {
    await stop(child, tree(child.pid));
    rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  }
  return result;
}

// ---------------------------------------------------------------- run

const mib = (kib) => (kib / 1024).toFixed(1);
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

console.log(`window benchmark: ${runs} run(s); ${quenlow} against ${floor}`);
const results = new Map(subjects.map((subject) => [subject.key, []]));
for (let run = 0; run < runs; run++) {
  // Rotate the order so no subject always starts on a warmer cache.
  const order = subjects.map((_, index) => subjects[(index + run) % subjects.length]);
  for (const subject of order) {
    if (only && !only.includes(subject.key)) continue;
    const one = await measure(subject, run);
    results.get(subject.key).push({ ...one, run });
    const parts = one.processes.map((each) => `${each.name} ${mib(each.pss)}`).join(', ');
    console.log(
      `run ${run + 1} ${subject.label}: ${one.ms} ms, painted ${one.paintMs ?? '-'} ms, PSS ${mib(one.pss)} MiB, RSS ${mib(one.rss)} MiB, ` +
        `PSS alone ${one.alone === null ? '-' : mib(one.alone)} MiB, ` +
        `USS ${mib(one.uss)} MiB (PSS: ${parts}; CPU ms by the mark: ${one.cpu.join(', ')})`,
    );
  }
}

const summary = new Map();
for (const subject of subjects) {
  const list = results.get(subject.key);
  if (!list.length) continue;
  summary.set(subject.key, {
    subject,
    ms: median(list.map((each) => each.ms)),
    paintMs: list.every((each) => each.paintMs !== null) ? median(list.map((each) => each.paintMs)) : null,
    pss: median(list.map((each) => each.pss)),
    rss: median(list.map((each) => each.rss)),
    uss: median(list.map((each) => each.uss)),
  });
}
console.log('');
console.log(`medians of ${runs} run(s)            start→mark  start→painted   PSS MiB   RSS MiB   USS MiB`);
for (const row of summary.values())
  console.log(
    `${row.subject.label.padEnd(34)} ${String(Math.round(row.ms)).padStart(7)} ms ` +
      `${(row.paintMs === null ? '-' : String(Math.round(row.paintMs))).padStart(11)} ms ${mib(row.pss).padStart(9)} ` +
      `${mib(row.rss).padStart(9)} ${mib(row.uss).padStart(9)}`,
  );
// Quenlow paints without accelerated compositing when GL would be drawn in
// software (src/shell/rendering.cpp): no render node it may open, or
// LIBGL_ALWAYS_SOFTWARE, unless WEBKIT_FORCE_COMPOSITING_MODE is set. The
// floor it is held to paints the same way.
function quenlowCompositing() {
  if (process.env.WEBKIT_FORCE_COMPOSITING_MODE !== undefined) return { on: true, why: 'WEBKIT_FORCE_COMPOSITING_MODE is set' };
  const software = process.env.LIBGL_ALWAYS_SOFTWARE;
  if (software && software !== '0' && software !== 'false') return { on: false, why: 'LIBGL_ALWAYS_SOFTWARE is set' };
  let nodes = [];
  try {
    nodes = readdirSync('/dev/dri').filter((name) => name.startsWith('renderD'));
  } catch {}
  const usable = nodes.some((name) => {
    try {
      accessSync(join('/dev/dri', name), constants.R_OK | constants.W_OK);
      return true;
    } catch {
      return false;
    }
  });
  return usable ? { on: true, why: 'a render node is usable' } : { on: false, why: 'no usable render node' };
}

const compositing = quenlowCompositing();
const like = summary.get(compositing.on ? 'floor' : 'floor-nocomp');
const other = summary.get(compositing.on ? 'floor-nocomp' : 'floor');
// Quenlow against a floor: the ratio within each run, summarised by the
// median of those ratios. The subjects of one run meet the same machine;
// between runs the shared part of PSS moves with whatever else maps WebKit's
// libraries (a program sharing them that ends between runs moved every
// subject's PSS by some 60 MiB), so a ratio of medians taken from different
// runs can be far from every run's own.
function perRun(oursKey, floorKey, field) {
  const ratios = [];
  for (const one of results.get(oursKey))
    for (const floorOne of results.get(floorKey))
      if (floorOne.run === one.run && one[field] !== null && floorOne[field] !== null) ratios.push(one[field] / floorOne[field]);
  return ratios.length ? { median: median(ratios), each: ratios } : null;
}
const shown = (ratios) => (ratios ? `${ratios.median.toFixed(2)}x (${ratios.each.map((each) => each.toFixed(2)).join(' ')})` : '-');
let goalMet = true;
let compared = false;
console.log('');
console.log(`Quenlow paints with compositing ${compositing.on ? 'on' : 'off'} here (${compositing.why}).`);
console.log('Ratios: median of the runs\' own ratios (each run\'s in brackets).');
for (const key of ['quenlow', 'quenlow-100', 'baseline', 'baseline-100']) {
  const ours = summary.get(key);
  if (!ours) continue;
  for (const [floorRow, likeForLike] of [
    [like, true],
    [other, false],
  ]) {
    if (!floorRow) continue;
    const [mark, paint, pss, alone] = ['ms', 'paintMs', 'pss', 'alone'].map((field) => perRun(key, floorRow.subject.key, field));
    console.log(
      `${`${ours.subject.label} / ${floorRow.subject.label}${likeForLike ? ' (like for like)' : ''}:`.padEnd(78)} ` +
        `to the mark ${shown(mark)}, to the painted window ${shown(paint)}, PSS ${shown(pss)}, PSS alone ${shown(alone)}`,
    );
    if (!likeForLike || key.startsWith('baseline')) continue;
    if (!mark || !pss) continue;
    compared = true;
    goalMet &&= mark.median <= 1 && pss.median <= 1;
    if (paint) goalMet &&= paint.median <= 1;
  }
}
if (compared) console.log(`goal (like for like: time to the mark and to the painted window <= 1.0x, idle PSS <= 1.0x): ${goalMet ? 'met' : 'not met'}`);
else if (!like) console.log(`no goal checked: the like-for-like floor (${compositing.on ? 'floor' : 'floor-nocomp'}) was not measured`);
