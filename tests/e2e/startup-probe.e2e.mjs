// The start-up probe the window benchmark times: with QUENLOW_STARTUP_PROBE
// set, the app prints LIBRARY_SHOWN once the library is on the page and
// LIBRARY_PAINTED once that frame is painted, for an empty library and for a
// full one alike.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { binary, descendants, endFamily, projectId, projectRecord, sandbox, stop } from './support.mjs';

// Resolves with the marks seen once both have come; fails naming the missing
// ones when the app exits or `ms` runs out first.
function marks(child, ms) {
  return new Promise((done, fail) => {
    const seen = [];
    const timer = setTimeout(() => fail(new Error(`within ${ms} ms the probe printed only [${seen}] of LIBRARY_SHOWN, LIBRARY_PAINTED`)), ms);
    createInterface({ input: child.stdout }).on('line', (line) => {
      if (line === 'LIBRARY_SHOWN' || line === 'LIBRARY_PAINTED') seen.push(line);
      if (seen.includes('LIBRARY_PAINTED')) {
        clearTimeout(timer);
        done(seen);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`the app exited (${code}) after printing [${seen}]`));
    });
  });
}

function writeLibrary(box, count) {
  const projects = [];
  for (let index = 0; index < count; index++) {
    const path = join(box.root, 'unity', `Workspace ${index + 1}`);
    mkdirSync(join(path, 'ProjectSettings'), { recursive: true });
    writeFileSync(join(path, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
    projects.push(projectRecord(projectId(index), path, `Workspace ${index + 1}`));
  }
  writeFileSync(join(box.data, 'library.json'), JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects }));
}

describe('Start-up probe', function () {
  for (const count of [0, 100]) {
    it(`prints both marks, in order, with ${count} workspaces in the library`, async function () {
      const box = await sandbox(`probe-${count}`);
      let child;
      try {
        if (count) writeLibrary(box, count);
        child = spawn(binary, [], { cwd: box.root, env: { ...box.env, QUENLOW_STARTUP_PROBE: '1' }, stdio: ['ignore', 'pipe', 'inherit'] });
        assert.deepEqual(await marks(child, 90000), ['LIBRARY_SHOWN', 'LIBRARY_PAINTED']);
      } finally {
        // The helpers, taken while the app is their parent, are waited for
        // before the sandbox goes: they may still be writing to it.
        const helpers = child?.pid ? descendants(child.pid) : [];
        await stop(child, 10000);
        await endFamily(helpers);
        await box.close();
      }
    });
  }
});
