// WebdriverIO test runner settings for the real-window scenarios. Start it
// through run.sh, which checks the tools and names the quenlow binary.
import { availableParallelism } from 'node:os';

// Each scenario file has its own display, bus and folders, so files can run
// side by side. A scenario spends most of its time waiting on its window
// (frames, animations, the driver's round trips), so even on two cores two
// files at a time finish in two thirds of the time of one; with more cores,
// one per two cores, up to four. availableParallelism() counts the cores this
// process may run on (taskset's set, as nproc does).
const cores = availableParallelism();
const workers = Number(process.env.QUENLOW_E2E_WORKERS) || (cores < 2 ? 1 : Math.min(4, Math.max(2, Math.floor(cores / 2))));

export const config = {
  runner: 'local',
  specs: ['./*.e2e.mjs'],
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
  // Each scenario file starts a display of its own (support.mjs); one per
  // worker from the runner would only be started and stopped.
  autoXvfb: false,
  // The runner puts a TypeScript loader in NODE_OPTIONS for every worker it
  // starts; the scenarios are plain JavaScript, and the loader's module hooks
  // cost each worker more processor time than its own modules do.
  onWorkerStart() {
    const options = process.env.NODE_OPTIONS ?? '';
    process.env.NODE_OPTIONS = options.replace(/--(?:import|loader)[= ]\S*\btsx\b\S*/g, '').trim();
  },
};
