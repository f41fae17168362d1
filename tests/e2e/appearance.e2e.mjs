// Designs, tones, accent, corners, density and motion in the real window,
// driven through the Settings page's preview; a screenshot of the Projects
// page per design (kept outside the repository); field hints readable in
// every design and tone, the update addresses spaced apart; the cache
// storage panel.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { contrastMeasures } from './contrast.mjs';
import { distinctColours, poll, projectId, projectRecord, readJson, sandbox } from './support.mjs';

const DESIGNS = ['Orbit', 'Studio', 'Relay', 'Mosaic', 'Focus'];
const TOKENS = ['--bg', '--surface', '--raised', '--line', '--text', '--muted', '--faint', '--accent', '--on-accent', '--wash', '--danger'];
// Rows follow TOKENS; columns follow DESIGNS.
const DARK = [
  ['#111017', '#1b1b19', '#10191c', '#231918', '#111925'],
  ['#1a1822', '#242421', '#142126', '#30221e', '#1a2638'],
  ['#22202c', '#30302a', '#1d3037', '#402d27', '#25334a'],
  ['#34303f', '#3e4036', '#29434d', '#573c31', '#34425c'],
  ['#f1eff8', '#edede1', '#e2f2f5', '#f7e7db', '#eaf1fc'],
  ['#b2acc1', '#b5b7a6', '#a2bdc5', '#cfb19e', '#b0bed3'],
  ['#aaa4ba', '#a8aa99', '#99b4be', '#c0a08d', '#a7b6ce'],
  ['#b39aff', '#b4c58a', '#63d0db', '#edab85', '#a9bfff'],
  ['#211435', '#1e2817', '#0c2529', '#3a2117', '#172b5d'],
  ['#2c233f', '#303c25', '#1b393e', '#503125', '#283c63'],
  ['#ffb4a2', '#ffb4a2', '#ffb4a2', '#ffb4a2', '#ffb4a2'],
];
const LIGHT = [
  ['#f4f3fa', '#f5f2eb', '#f0f5f6', '#faf0ec', '#eef3fa'],
  ['#fff', '#fffdf8', '#fff', '#fffaf6', '#fff'],
  ['#eeedf5', '#e8e4db', '#e2edef', '#f0dfd8', '#e2eaf5'],
  ['#dedbe8', '#dad9cb', '#ccdde2', '#e5d1c6', '#d4dfed'],
  ['#211c32', '#292d22', '#162e35', '#40291f', '#20354f'],
  // Three light tones are a shade deeper than first drawn, so small text on
  // every surface reaches 4.5:1 (Focus --muted; Orbit and Studio --faint).
  ['#686176', '#626557', '#526b73', '#7a5849', '#52667f'],
  ['#67617a', '#5f6255', '#546c75', '#7b5b4b', '#536980'],
  ['#6d48c5', '#4c6033', '#087586', '#a54025', '#365ec6'],
  ['#fff', '#fffdf8', '#fff', '#fffaf6', '#fff'],
  ['#eee6ff', '#e6ebdb', '#dff3f4', '#f6dcd0', '#e0e8ff'],
  ['#a33927', '#a33927', '#a33927', '#a33927', '#a33927'],
];

const artifacts = process.env.QUENLOW_E2E_ARTIFACTS || join(tmpdir(), 'quenlow-e2e-artifacts');

// A Unity project folder of the given kind, as the workspace inspection reads it.
function unityProject(folder, sdk) {
  mkdirSync(join(folder, 'Assets'), { recursive: true });
  mkdirSync(join(folder, 'ProjectSettings'), { recursive: true });
  writeFileSync(join(folder, 'ProjectSettings', 'ProjectVersion.txt'), 'm_EditorVersion: 2022.3.22f1\n');
  mkdirSync(join(folder, 'Packages'), { recursive: true });
  const locked = sdk ? { [sdk]: { version: '3.7.0' } } : {};
  writeFileSync(join(folder, 'Packages', 'vpm-manifest.json'), JSON.stringify({ dependencies: locked, locked }));
  if (sdk) {
    mkdirSync(join(folder, 'Packages', sdk), { recursive: true });
    writeFileSync(join(folder, 'Packages', sdk, 'package.json'), JSON.stringify({ name: sdk, version: '3.7.0' }));
  }
}

// Sets a form control the way a person does, so React sees the change.
const SET_VALUE = `
  const element = document.querySelector(arguments[0]);
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value').set;
  setter.call(element, arguments[1]);
  element.dispatchEvent(new Event(element.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`;

const TOKEN_VALUES = `
  const style = getComputedStyle(document.documentElement);
  return arguments[0].map((name) => style.getPropertyValue(name).trim().toLowerCase());`;

describe('Appearance and designs', function () {
  let box;
  let app;

  before(async function () {
    box = await sandbox('appearance');
    const projects = [
      [projectId(1), 'Luna Avatar', 'com.vrchat.avatars'],
      [projectId(2), 'Harbor World', 'com.vrchat.worlds'],
      [projectId(3), 'Sketchbook', null],
    ].map(([id, name, sdk]) => {
      const folder = join(box.root, 'unity', name);
      unityProject(folder, sdk);
      return projectRecord(id, folder, name);
    });
    writeFileSync(join(box.data, 'library.json'), JSON.stringify({ schemaVersion: 1, defaultSourcesInitialized: true, projects }));
    mkdirSync(join(box.data, 'package-cache'), { recursive: true });
    writeFileSync(join(box.data, 'package-cache', 'com.example.tool-1.0.0.zip'), Buffer.alloc(1536, 7));
    app = await box.launch();
    await app.waitText('companion-shell', (text) => text !== null, 60000);
  });
  after(() => box?.close());

  async function openSettings(section = 'appearance') {
    await app.clickTestId('tab-settings');
    await app.waitText(`settings-section-${section}`);
    await app.clickTestId(`settings-section-${section}`);
    await app.waitText(`settings-panel-${section}`);
  }

  it('shows every token of each design and tone as the tables give them', async function () {
    await openSettings();
    const wrong = [];
    for (const [tone, table] of [['dark', DARK], ['light', LIGHT]]) {
      await app.run(SET_VALUE, '[data-testid="theme-select"]', tone);
      for (const [column, design] of DESIGNS.entries()) {
        await app.clickTestId(`design-${design}`);
        await poll(() => app.run('return document.documentElement.dataset.design + "/" + document.documentElement.dataset.tone;'), (v) => v === `${design}/${tone}`, 30000);
        const values = await app.run(TOKEN_VALUES, TOKENS);
        TOKENS.forEach((token, row) => {
          if (values[row] !== table[row][column]) wrong.push(`${design} ${tone} ${token}: ${values[row]} (want ${table[row][column]})`);
        });
        const scheme = await app.run('return getComputedStyle(document.documentElement).colorScheme;');
        if (scheme !== tone) wrong.push(`${design} ${tone} color-scheme: ${scheme}`);
      }
    }
    assert.deepEqual(wrong, []);
    mkdirSync(artifacts, { recursive: true });
    writeFileSync(join(artifacts, 'settings-appearance.png'), await app.screenshot());
    await app.clickTestId('settings-reset');
  });

  it('gives #ffff00 black text on accent and refuses an invalid accent without saving', async function () {
    await openSettings();
    await app.run(SET_VALUE, '[data-testid="accent-input"]', '#ffff00');
    const [accent, onAccent] = await poll(() => app.run(TOKEN_VALUES, ['--accent', '--on-accent']), (v) => v[0] === '#ffff00', 30000);
    assert.equal(accent, '#ffff00');
    assert.equal(onAccent, '#000000');
    await app.clickTestId('settings-reset');

    const before = readJson(join(box.data, 'library.json'));
    const preferences = { ...before.preferences, accentColor: '#ffff0' };
    const refused = await app.invoke('preferences_save', { preferences });
    assert.equal(refused.ok, false);
    assert.equal(refused.value.message, 'Choose a valid accent color and card corners between 0 and 24 pixels.');
    assert.equal(readJson(join(box.data, 'library.json')).revision, before.revision);
  });

  // The sheet itself, on a small set of library pieces added to the page.
  async function measure(script) {
    return app.run(`
      const shell = document.querySelector('.companion-shell');
      const probe = document.createElement('div');
      probe.innerHTML = \`
        <div class="concept-library library-orbit"><div class="concept-card-grid"><article class="concept-card">
          <button class="concept-card-pick"><span class="concept-art art-luna"><span class="art-shape"></span></span></button></article></div>
          <div class="concept-row"><button class="concept-row-pick">x</button></div>
          <div class="relay-project-row"><button class="relay-project-pick">x</button></div></div>
        <div class="concept-library library-mosaic"><div class="mosaic-project-board"><div class="mosaic-project-column"><article class="concept-card">
          <button class="concept-card-pick"><span class="concept-art art-fox"></span></button></article></div></div></div>
        <div class="concept-library library-focus"><div class="concept-feature focus-feature"></div></div>
        <div class="concept-library library-relay"><div class="relay-workspace"></div></div>
        <span class="spinner"></span>\`;
      shell.append(probe);
      try { ${script} } finally { probe.remove(); }`);
  }

  // The Projects page in `design`. The preview lasts while the Settings page
  // is open: it is saved to keep it on the Projects page (the saved design
  // itself leaves nothing to save).
  async function projectsIn(design) {
    await preview(design);
    if (await app.run('return !document.querySelector(\'[data-testid="settings-save"]\').disabled;')) {
      await app.clickTestId('settings-save');
      await app.waitText('settings-saved');
    }
    await app.clickTestId('tab-projects');
    await app.waitText('projects-page');
  }

  async function preview(design, extra = {}) {
    await openSettings();
    await app.clickTestId(`design-${design}`);
    if (extra.corners !== undefined) await app.run(SET_VALUE, '[data-testid="corners-select"]', String(extra.corners));
    if (extra.compact !== undefined) {
      const checked = await app.run('return document.querySelector(\'[data-testid="compact-check"]\').checked;');
      if (checked !== extra.compact) await app.run('document.querySelector(\'[data-testid="compact-check"]\').click();');
    }
    if (extra.motion !== undefined) {
      const minimal = await app.run('return document.querySelector(\'[data-testid="motion-check"]\').checked;');
      if (minimal === extra.motion) await app.run('document.querySelector(\'[data-testid="motion-check"]\').click();');
    }
    // The shell applies a preview after the page has passed it on: wait for the root to show it.
    const want = {
      design,
      ...(extra.compact === undefined ? {} : { compact: String(extra.compact) }),
      ...(extra.motion === undefined ? {} : { motion: extra.motion ? 'on' : 'off' }),
      ...(extra.corners === undefined ? {} : { radius: `${extra.corners}px` }),
    };
    const shown = await poll(
      () => app.run(`const root = document.documentElement;
        return { design: root.dataset.design, compact: root.dataset.compact, motion: root.dataset.motion, radius: root.style.getPropertyValue('--radius') };`),
      (state) => Object.entries(want).every(([key, value]) => state[key] === value),
      30000,
    );
    assert.deepEqual({ ...shown, ...want }, shown);
  }

  const SIZES = `
    const px = (selector, property) => getComputedStyle(probe.querySelector(selector)).getPropertyValue(property);
    return {
      art: px('.library-orbit .concept-card-pick .concept-art', 'height'),
      rowTop: px('.library-orbit .concept-row', 'padding-top'),
      relayPick: px('.library-orbit .relay-project-pick', 'padding-top'),
      mosaicCard: px('.library-mosaic .concept-card', 'border-top-left-radius'),
      mosaicArt: px('.library-mosaic .concept-art', 'border-top-left-radius'),
      focusFeature: px('.focus-feature', 'border-top-left-radius'),
      relayFrame: px('.relay-workspace', 'border-top-left-radius'),
      card: px('.library-orbit .concept-card', 'border-top-left-radius'),
      spinner: getComputedStyle(probe.querySelector('.spinner')).animationName,
    };`;

  it('compact density changes only the listed sizes, and radius 24 gives the listed corners', async function () {
    await preview('Orbit', { corners: 24, compact: false });
    const regular = await measure(SIZES);
    await preview('Orbit', { compact: true });
    const compact = await measure(SIZES);
    assert.deepEqual(
      { art: regular.art, rowTop: regular.rowTop, relayPick: regular.relayPick },
      { art: '166px', rowTop: '12px', relayPick: '20px' },
    );
    assert.deepEqual({ ...regular, art: '120px', rowTop: '8px', relayPick: '12px' }, compact);
    assert.deepEqual(
      { mosaicCard: regular.mosaicCard, mosaicArt: regular.mosaicArt, focusFeature: regular.focusFeature, relayFrame: regular.relayFrame, card: regular.card },
      { mosaicCard: '29px', mosaicArt: '14.4px', focusFeature: '26px', relayFrame: '5px', card: '24px' },
    );
    await preview('Orbit', { corners: 0 });
    const square = await measure(SIZES);
    assert.deepEqual(
      { mosaicCard: square.mosaicCard, focusFeature: square.focusFeature, relayFrame: square.relayFrame, card: square.card },
      { mosaicCard: '5px', focusFeature: '2px', relayFrame: '0px', card: '0px' },
    );
    await app.clickTestId('settings-reset');
  });

  it('stills the spinner with motion kept minimal', async function () {
    await preview('Orbit', { motion: true });
    assert.equal((await measure(SIZES)).spinner, 'spin');
    await preview('Orbit', { motion: false });
    assert.equal(await app.run('return document.documentElement.dataset.motion;'), 'off');
    assert.equal((await measure(SIZES)).spinner, 'none');
    await app.clickTestId('settings-reset');
  });

  it('turns the Orbit sidebar and the Relay rail into top bars at 660px and below', async function () {
    // The window cannot be narrower than 900px: a frame of the wanted width gets the same rules.
    // (At 661px Orbit's sidebar is already the narrow one of 1200px and below.)
    const layout = await app.runAsync(`
      const done = arguments[arguments.length - 1];
      const css = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules].map((rule) => rule.cssText)).join('\\n');
      const results = {};
      const probe = (design, width) => new Promise((resolve) => {
        const frame = document.createElement('iframe');
        frame.style.cssText = 'position:absolute;left:0;top:0;border:0;height:600px;width:' + width + 'px;visibility:hidden';
        document.body.append(frame);
        const doc = frame.contentDocument;
        doc.open();
        doc.write('<!doctype html><html data-design="' + design + '" data-tone="dark" data-compact="false" data-motion="on"><head></head><body>' +
          '<div class="companion-shell"><header class="companion-header"><nav class="companion-tabs"><button class="active">A</button></nav></header>' +
          '<main class="companion-main"></main></div></body></html>');
        doc.close();
        const style = doc.createElement('style');
        style.textContent = css;
        doc.head.append(style);
        const header = doc.querySelector('.companion-header');
        const computed = frame.contentWindow.getComputedStyle(header);
        results[design + '@' + width] = { position: computed.position, width: Math.round(header.getBoundingClientRect().width), flexDirection: computed.flexDirection };
        frame.remove();
        resolve();
      });
      (async () => {
        for (const design of ['Orbit', 'Relay']) for (const width of [661, 660]) await probe(design, width);
        done(results);
      })().catch((error) => done({ error: String(error) }));`);
    assert.deepEqual(layout, {
      'Orbit@661': { position: 'fixed', width: 180, flexDirection: 'column' },
      'Orbit@660': { position: 'sticky', width: 660, flexDirection: 'row' },
      'Relay@661': { position: 'fixed', width: 100, flexDirection: 'column' },
      'Relay@660': { position: 'sticky', width: 660, flexDirection: 'row' },
    });
  });

  // One test per design, each well inside the time limit.
  for (const design of DESIGNS) {
    it(`paints the Projects page with three projects in ${design}`, async function () {
      mkdirSync(artifacts, { recursive: true });
      await projectsIn(design);
      // Every design shows the three names, whatever its layout.
      const names = ['Luna Avatar', 'Harbor World', 'Sketchbook'];
      const shown = await poll(() => app.text('projects-page'), (text) => names.every((name) => text?.includes(name)), 20000);
      assert.ok(names.every((name) => shown?.includes(name)), `${design}: ${shown}`);
      assert.equal(await app.run('return document.documentElement.dataset.design;'), design);
      // Page change, tab and card arrival play out before the picture.
      await poll(() => app.run('return document.getAnimations().filter((a) => a.playState === "running").length;'), (n) => n === 0, 30000);
      const colours = await poll(
        async () => {
          const png = await app.screenshot();
          writeFileSync(join(artifacts, `projects-${design.toLowerCase()}.png`), png);
          return distinctColours(png);
        },
        (count) => count > 8,
        20000,
        200,
      );
      assert.ok(colours > 8, `${design}: ${colours} colours`);
    });
  }

  // The hints measured on the page shown, in both tones.
  const hintsShown = async () => (await contrastMeasures(app)).placeholders;

  it('takes a hint in WebKit’s own grey for a contrast fault', async function () {
    await app.clickTestId('tab-projects');
    await app.waitText('projects-page');
    await app.run('const style = document.createElement("style"); style.id = "grey-hints"; style.textContent = "::placeholder { color: darkgray; }"; document.head.append(style);');
    try {
      const light = (await hintsShown()).filter((hint) => hint.shown.endsWith('light') && hint.text === 'Search projects…');
      assert.equal(light.length, 1, JSON.stringify(light));
      assert.ok(light[0].ratio < 2.5, JSON.stringify(light));
    } finally {
      await app.run('document.getElementById("grey-hints")?.remove();');
    }
  });

  for (const design of DESIGNS) {
    it(`draws the field hints readably in both tones of ${design}`, async function () {
      await projectsIn(design);
      const hints = await hintsShown();
      await openSettings('advanced');
      await app.run('for (const details of document.querySelectorAll(".settings-details")) details.open = true;');
      await app.waitText('update-stable-feed');
      hints.push(...(await hintsShown()));
      // The channel's label stands above its select, and the addresses' help
      // and fields stand apart: none touches the one before it.
      const gaps = await app.run(`const select = document.querySelector('[data-testid="update-channel"]');
        const label = select.closest('label').querySelector('span').getBoundingClientRect();
        const body = [...document.querySelector('[data-testid="update-stable-feed"]').closest('.settings-details-body').children];
        return [Math.round(select.getBoundingClientRect().top - label.bottom),
          ...body.slice(1).map((each, i) => Math.round(each.getBoundingClientRect().top - body[i].getBoundingClientRect().bottom))];`);
      assert.ok(gaps.every((gap) => gap >= 6), `${design}: gaps ${JSON.stringify(gaps)}`);
      // The channel's notice follows the last address without an empty band.
      await app.waitText('update-unconfigured');
      const band = await app.run(`return Math.round(document.querySelector('[data-testid="update-unconfigured"]').getBoundingClientRect().top
        - document.querySelector('[data-testid="update-beta-feed"]').getBoundingClientRect().bottom);`);
      assert.ok(band >= 6 && band <= 24, `${design}: ${band} px above the channel's notice`);
      const seen = new Set(hints.map((hint) => `${hint.shown}: ${hint.text}`));
      for (const tone of ['light', 'dark'])
        for (const text of ['Search projects…', 'https://releases.quenlow.app/stable.quenlowupdate', 'https://releases.quenlow.app/beta.quenlowupdate'])
          assert.ok(seen.has(`${design} ${tone}: ${text}`), `${design} ${tone} measures "${text}": ${[...seen].join(' | ')}`);
      assert.deepEqual(hints.filter((hint) => hint.ratio < 4.5), []);
      await app.clickTestId('tab-projects');
    });
  }

  it('clears a one-file package cache from the cache storage panel', async function () {
    await openSettings('advanced');
    await app.waitText('cache-review-packages', (text) => text === 'Review package downloads');
    await app.run('document.querySelector(\'[data-testid="settings-cache"]\').open = true;');
    await app.clickTestId('cache-review-packages');
    await app.waitText('cache-review');
    await app.clickTestId('cache-confirm');
    await app.clickTestId('cache-clear');
    const result = await app.waitText('cache-result');
    assert.equal(result, 'Cleared 1.5 KiB across 1 file from package downloads.');
    assert.equal(await app.waitText('cache-review-packages', (text) => text === 'Already clear'), 'Already clear');
  });
});
