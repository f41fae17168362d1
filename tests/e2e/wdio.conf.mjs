// WebdriverIO test runner settings for the real-window scenarios. Start it
// through run.sh, which checks the tools and names the quenlow binary.
import { availableParallelism } from 'node:os';

// Each scenario file has its own display, bus and folders, so files can run
// side by side. A scenario spends most of its time waiting on the window, so
// two run at once even on two cores (1m42s against 2m40s one at a time on two
// busy cores), up to four where cores allow.
const workers = Number(process.env.QUENLOW_E2E_WORKERS) || Math.max(2, Math.min(4, Math.floor(availableParallelism() / 2)));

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
};
