// Ctrl+K in the real window: from every page, the first press lands in the
// Projects search, after the page change has played.
import assert from 'node:assert/strict';
import { sandbox } from './support.mjs';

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
