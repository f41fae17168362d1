// The native file and message dialogs, driven with X key presses (GTK's own
// chooser under Xvfb).
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { poll, pollOrLast, sandbox, sleep, which } from './support.mjs';

describe('Native dialogs', function () {
  let box;
  let app;
  let count = 0;

  // Starts a dialog call in the page; the answer lands in window.__dialogAnswers.
  function startDialog(cmd, args) {
    count++;
    return app.run(
      `(window.__dialogAnswers ||= []);
       window.__QUENLOW__.invoke(arguments[0], arguments[1]).then(
         (value) => window.__dialogAnswers.push({ ok: true, value }),
         (value) => window.__dialogAnswers.push({ ok: false, value }));
       return null;`,
      cmd,
      args,
    );
  }

  function waitForWindow(title) {
    return poll(() => box.xdotool('search', '--name', `^${title}$`), Boolean, 30000, 100);
  }

  // Presses `keys` (lists of xdotool arguments) until the latest dialog call
  // has answered; a busy machine may miss the first presses.
  async function answerDialog(keys) {
    for (let attempt = 0; attempt < 5; attempt++) {
      for (const args of keys) {
        box.xdotool(...args);
        await sleep(150);
      }
      const answers = await pollOrLast(() => app.run('return window.__dialogAnswers || [];'), (list) => list.length >= count, 4000, 100);
      if (answers.length >= count) return answers[count - 1];
    }
    return undefined;
  }

  const typePath = (path) => [['key', 'ctrl+l'], ['key', 'ctrl+a'], ['type', '--delay', '2', path], ['key', 'Return']];

  before(async function () {
    if (!which('xdotool')) this.skip();
    box = await sandbox('dialogs');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  it('a cancelled open dialog answers null', async function () {
    await startDialog('plugin:dialog|open', { options: { title: 'E2E open cancel' } });
    assert.ok(await waitForWindow('E2E open cancel'), 'the open dialog appears');
    assert.deepEqual(await answerDialog([['key', 'Escape']]), { ok: true, value: null });
  });

  it('the open dialog answers the chosen path', async function () {
    const picked = join(box.data, 'Picked recipe.quenlowrecipe');
    writeFileSync(picked, '{}');
    await startDialog('plugin:dialog|open', {
      options: { title: 'E2E open file', filters: [{ name: 'Recipes', extensions: ['quenlowrecipe', 'json'] }] },
    });
    await waitForWindow('E2E open file');
    assert.deepEqual(await answerDialog(typePath(picked)), { ok: true, value: picked });
  });

  it('the save dialog answers the typed path', async function () {
    const target = join(box.data, 'Exported.quenlowsources');
    await startDialog('plugin:dialog|save', {
      options: {
        title: 'E2E save',
        defaultPath: 'My sources.quenlowsources',
        filters: [{ name: 'Lists', extensions: ['quenlowsources'] }],
      },
    });
    await waitForWindow('E2E save');
    const answer = await answerDialog([['key', 'ctrl+a'], ['type', '--delay', '2', target], ['key', 'Return']]);
    assert.deepEqual(answer, { ok: true, value: target });
  });

  it('the message dialog answers null once closed', async function () {
    await startDialog('plugin:dialog|message', { message: 'Checked by the end-to-end run', title: 'E2E message' });
    assert.ok(await waitForWindow('E2E message'), 'the message dialog appears');
    assert.deepEqual(await answerDialog([['key', 'Return']]), { ok: true, value: null });
  });

  it('malformed dialog options are refused', async function () {
    assert.deepEqual(await app.invoke('plugin:dialog|open', { options: { multiple: 'yes' } }), {
      ok: false,
      value: 'invalid args `options` for command `open`: `multiple` must be a boolean',
    });
  });
});
