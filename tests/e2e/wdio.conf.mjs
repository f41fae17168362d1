// WebdriverIO test runner settings for the real-window scenarios. Start it
// through run.sh, which checks the tools and names the quenlow binary.
import { readdirSync } from 'node:fs';
import { availableParallelism, freemem } from 'node:os';

// Each scenario file has its own display, bus and folders, so files can run
// side by side. A scenario spends most of its time waiting on its window
// (frames, animations, the driver's round trips), so windows beside one
// another keep the cores busy: on two cores shared with two busy loops, the
// whole run took 837 s with two windows at a time, 766 s with three and
// 733 s with four. So four at a time from two cores on (availableParallelism()
// counts the cores this process may run on: taskset's set, as nproc does),
// and never more than the free memory holds at about half a gigabyte each.
const cores = availableParallelism();
const byMemory = Math.max(1, Math.floor(freemem() / (512 * 1024 * 1024)));
const workers = Number(process.env.QUENLOW_E2E_WORKERS) || Math.min(cores < 2 ? 1 : 4, byMemory);

// The longest files start first, so the short ones fill in beside them rather
// than leaving one long file to run on alone at the end.
const LONGEST = ['layout.e2e.mjs', 'layout-minimum.e2e.mjs', 'keyboard.e2e.mjs', 'project-detail.e2e.mjs'];
const here = new URL('.', import.meta.url).pathname;
const files = readdirSync(here).filter((name) => name.endsWith('.e2e.mjs'));
const specs = [...LONGEST.filter((name) => files.includes(name)), ...files.filter((name) => !LONGEST.includes(name)).sort()].map(
  (name) => `./${name}`,
);

export const config = {
  runner: 'local',
  specs,
  // The benchmark of another build runs only when that build is named.
  exclude: process.env.QUENLOW_E2E_BENCH_BINARY ? [] : ['./bench.e2e.mjs'],
  maxInstances: workers,
  // The scenarios start their own sessions (each app needs its own folders
  // and environment before it starts), so the runner opens none.
  automationProtocol: './protocol-stub.js',
  capabilities: [{ browserName: 'quenlow' }],
  logLevel: 'error',
  framework: 'mocha',
  reporters: [['spec', { addConsoleLogs: true, realtimeReporting: false }]],
  mochaOpts: { ui: 'bdd', timeout: 240000 },
  injectGlobals: true,
};
