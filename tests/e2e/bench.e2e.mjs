// Start-up and idle memory of another build (for example a release build
// with automation), a few launches each in fresh folders. Runs only when
// QUENLOW_E2E_BENCH_BINARY names that build; prints BENCH lines.
import { buildLabel, idleMemory, processAgeMs, sandbox } from './support.mjs';

const executable = process.env.QUENLOW_E2E_BENCH_BINARY;

describe('Start-up of another build', function () {
  it('prints its start-up time and idle memory', async function () {
    if (!executable) this.skip();
    const runs = 3;
    const times = [];
    for (let run = 0; run < runs; run++) {
      const box = await sandbox('bench');
      try {
        const app = await box.launch(executable, []);
        const empty = await app.waitText('projects-empty', (text) => text !== null, 60000);
        if (empty === null || !app.pid) throw new Error('the library did not show');
        times.push(processAgeMs(app.pid));
        if (run === runs - 1) {
          const memory = await idleMemory(app.pid);
          console.log(
            `BENCH idle_memory_rss_kib ${memory.rss} pss_kib ${memory.pss} over ${memory.names.length} processes ` +
              `(${memory.names.join(', ')} KiB; ${buildLabel(app.pid)}: ${executable})`,
          );
        }
      } finally {
        await box.close();
      }
    }
    times.sort((a, b) => a - b);
    console.log(`BENCH process_start_to_library_ms median ${times[Math.floor(times.length / 2)]} of [${times.join(', ')}] (${executable})`);
  });
});
