// Ctrl+K in the real window: keys from the display reach the page as soon as
// it is shown, and from every page the first press lands in the Projects
// search, after the page change has played.
import assert from 'node:assert/strict';
import { poll, sandbox, sleep, which } from './support.mjs';

describe('Keyboard', function () {
  let box;
  let app;

  before(async function () {
    box = await sandbox('keyboard');
    app = await box.launch();
    await app.waitText('projects-empty', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  const focused = () => app.run('return document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.tagName;');

  // Before anything clicks in the window: the window manager's focus alone
  // must bring the keys to the page.
  it('takes keys from the display without a click first', async function () {
    if (!which('xdotool')) this.skip();
    box.xdotool('windowfocus', '--sync', await app.windowId());
    // The page may still be on its way to the screen: press again until the
    // search has the focus.
    await poll(
      async () => {
        box.xdotool('key', '--clearmodifiers', 'ctrl+k');
        await sleep(100);
        return focused();
      },
      (name) => name === 'project-search',
      30000,
      100,
      'Ctrl+K from the display to focus the search',
    );
    box.xdotool('type', '--delay', '5', 'hello');
    assert.equal(
      await poll(() => app.run('return document.activeElement?.value;'), (value) => value === 'hello', 30000, 100, 'the typed text in the search'),
      'hello',
    );
    box.xdotool('key', 'ctrl+a', 'BackSpace');
    await poll(() => app.run('return document.activeElement?.value;'), (value) => value === '', 30000, 100, 'the search to be emptied');
  });

  for (const tab of ['sources', 'settings', 'projects']) {
    it(`focuses the search from ${tab} at the first press`, async function () {
      await app.clickTestId(`tab-${tab}`);
      await app.browser.waitUntil(async () => (await app.run('return document.querySelector(".companion-main")?.className;')) === 'companion-main', {
        timeout: 30000,
        timeoutMsg: `waited for the ${tab} page to settle`,
      });
      // Start from the page body, as after a click on empty space.
      await app.run('document.activeElement?.blur();');
      await app.browser.keys(['Control', 'k']);
      await app.browser.keys(['Control']);
      await app.browser.waitUntil(async () => (await focused()) === 'project-search', {
        timeout: 30000,
        timeoutMsg: `waited for the search to take the focus from ${tab}`,
      });
      assert.equal(await focused(), 'project-search');
    });
  }
});
