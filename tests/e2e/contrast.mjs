// Text contrast of the page as drawn: every visible piece of text (a text
// node, or the value of a field) against what lies behind it, in the light
// and in the dark tone of the design shown. An empty field's placeholder
// counts as its text. Text under 4.5:1 fails, large
// text (24 px, or 18.66 px bold) under 3:1. Disabled controls and text hidden
// from assistive technology (the logo's letters) are left out, as the rule
// leaves them out; with a modal dialog open only the topmost dialog counts.
import { poll } from './support.mjs';

// Put before MEASURE: answers null unless the root still has the tone asked
// for (the first argument) with motion off, and nothing moves.
const STEADY = `
  const steady = document.documentElement;
  if (steady.dataset.motion !== 'off' || steady.dataset.tone !== arguments[0] ||
      document.getAnimations().some((animation) => animation.playState === 'running')) return null;`;

// Runs in the page: answers the texts below their threshold.
const MEASURE = `
  const parse = (text) => {
    let m = /^rgba?\\(([^)]+)\\)$/.exec(text);
    if (m) {
      const [r, g, b, a = '1'] = m[1].split(/[\\s,\\/]+/).filter(Boolean);
      return [Number(r), Number(g), Number(b), Number(a)];
    }
    m = /^color\\(srgb ([^)]+)\\)$/.exec(text);
    if (m) {
      const [r, g, b, a = '1'] = m[1].split(/[\\s\\/]+/).filter(Boolean);
      return [Number(r) * 255, Number(g) * 255, Number(b) * 255, Number(a)];
    }
    return null;
  };
  const over = (top, bottom) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + bottom[i] * (1 - a)).concat(1);
  };
  const luminance = (colour) => {
    const [r, g, b] = colour.slice(0, 3).map((v) => {
      const c = v / 255;
      return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  // The colour behind an element: its own background and its ancestors',
  // laid over each other down to the canvas. Null behind an image, whose
  // colours are not known here.
  const behind = (element) => {
    const layers = [];
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.backgroundImage !== 'none') return null;
      const colour = parse(style.backgroundColor);
      if (colour && colour[3] > 0) layers.push(colour);
      if (colour && colour[3] >= 1) break;
      if (node.tagName === 'DIALOG') {
        // A dialog's own backdrop is what shows through it; the page behind is covered.
        layers.push([0, 0, 0, 1]);
        break;
      }
    }
    let result = parse(getComputedStyle(document.documentElement).backgroundColor) ?? [255, 255, 255, 1];
    if (result[3] < 1) result = over(result, [255, 255, 255, 1]);
    for (const layer of layers.reverse()) result = over(layer, result);
    return result;
  };
  const opacity = (element) => {
    let value = 1;
    for (let node = element; node; node = node.parentElement) value *= Number(getComputedStyle(node).opacity);
    return value;
  };
  const describe = (element) =>
    element.tagName.toLowerCase() + (typeof element.className === 'string' && element.className.trim() ? '.' + element.className.trim().split(/\\s+/).join('.') : '');
  const dialogs = [...document.querySelectorAll('dialog[open]')];
  const root = dialogs.at(-1) ?? document.body;
  const holders = new Map();
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode())
    if (node.textContent.trim() && node.parentElement) holders.set(node.parentElement, node.textContent.trim());
  for (const field of root.querySelectorAll('input[type="text"], input[type="search"], input:not([type]), textarea, select')) {
    const shown = field.tagName === 'SELECT' ? field.selectedOptions[0]?.textContent : field.value;
    if (shown?.trim()) holders.set(field, shown.trim());
  }
  // A placeholder's colour is not in the field's computed style, and the
  // browser answers the field's own colour when asked for the pseudo-element.
  // Every ::placeholder rule is mirrored onto the field itself, in the same
  // order and media, as a custom property: the cascade then picks the
  // winning colour as it does for the hint. No rule leaves WebKit's own grey.
  const PSEUDO = /::(placeholder|-webkit-input-placeholder)(?![\\w-])/;
  const selectors = (text) => {
    const parts = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < text.length; i += 1) {
      if ('(['.includes(text[i])) depth += 1;
      else if (')]'.includes(text[i])) depth -= 1;
      else if (text[i] === ',' && depth === 0) {
        parts.push(text.slice(start, i));
        start = i + 1;
      }
    }
    return [...parts, text.slice(start)].map((part) => part.trim());
  };
  const mirror = (rules) => {
    let out = '';
    for (const rule of rules) {
      if (rule instanceof CSSStyleRule) {
        const colour = rule.style.getPropertyValue('color');
        const hints = selectors(rule.selectorText).filter((part) => PSEUDO.test(part));
        if (colour && hints.length)
          out += hints.map((part) => part.replace(/(^|[\\s>+~])(?=::)/, '$1*').replace(PSEUDO, '')).join(', ') +
            ' { --contrast-placeholder: ' + colour + (rule.style.getPropertyPriority('color') ? ' !important' : '') + '; }\\n';
      } else if (rule instanceof CSSMediaRule) out += '@media ' + rule.conditionText + ' {\\n' + mirror(rule.cssRules) + '}\\n';
      else if (rule instanceof CSSSupportsRule) out += '@supports ' + rule.conditionText + ' {\\n' + mirror(rule.cssRules) + '}\\n';
    }
    return out;
  };
  let mirrored = '';
  for (const sheet of document.styleSheets) {
    try {
      mirrored += mirror(sheet.cssRules);
    } catch {
      // A sheet from another origin cannot be read; the app has none.
    }
  }
  const probeSheet = document.createElement('style');
  probeSheet.textContent = mirrored;
  document.head.append(probeSheet);
  const hints = new Map();
  for (const field of root.querySelectorAll('input[placeholder], textarea[placeholder]')) {
    if (field.value !== '' || !field.placeholder.trim()) continue;
    const declared = getComputedStyle(field).getPropertyValue('--contrast-placeholder').trim() || 'darkgray';
    const probe = document.createElement('span');
    probe.style.color = declared;
    field.parentElement.append(probe);
    hints.set(field, { text: field.placeholder.trim(), colour: getComputedStyle(probe).color });
    probe.remove();
  }
  probeSheet.remove();
  const faults = [];
  const measured = [];
  for (const [element, hint] of hints) {
    if (element.closest('[aria-hidden="true"], :disabled')) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible' || style.display === 'none') continue;
    const box = element.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) continue;
    const background = behind(element);
    const colour = parse(hint.colour);
    if (!background || !colour) continue;
    colour[3] *= opacity(element);
    const value = ratio(over(colour, background), background);
    measured.push({ text: hint.text, ratio: Math.round(value * 100) / 100 });
    if (value + 0.005 < 4.5)
      faults.push('placeholder "' + hint.text.slice(0, 40) + '" in ' + describe(element) + ': ' + value.toFixed(2) + ':1, needs 4.5:1 (' +
        hint.colour + ' on rgb(' + background.slice(0, 3).map(Math.round).join(', ') + '))');
  }
  for (const [element, text] of holders) {
    if (element.tagName === 'OPTION' || element.closest('[aria-hidden="true"], :disabled, script, style')) continue;
    const style = getComputedStyle(element);
    if (style.visibility !== 'visible' || style.display === 'none') continue;
    const box = element.getBoundingClientRect();
    if (box.width < 1 || box.height < 1) continue;
    const background = behind(element);
    const colour = parse(style.color);
    if (!background || !colour) continue;
    colour[3] *= opacity(element);
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const needed = large ? 3 : 4.5;
    const value = ratio(over(colour, background), background);
    if (value + 0.005 < needed)
      faults.push('"' + text.slice(0, 40) + '" in ' + describe(element) + ': ' + value.toFixed(2) + ':1, needs ' + needed + ':1 (' +
        style.color + ' on rgb(' + background.slice(0, 3).map(Math.round).join(', ') + '), ' + size + 'px)');
  }
  return { faults: [...new Set(faults)], placeholders: measured, design: document.documentElement.dataset.design };`;

// The texts of the page below their contrast threshold, in each tone; the
// page is left in the tone it had.
export async function contrastFaults(app) {
  return (await contrastMeasures(app)).faults;
}

// The faults, and every placeholder measured with its ratio ("Orbit light"
// as `shown`), for a scenario that must know the hints were seen at all.
export async function contrastMeasures(app) {
  const [tone, motion] = await app.run('return [document.documentElement.dataset.tone ?? null, document.documentElement.dataset.motion ?? null];');
  const faults = [];
  const placeholders = [];
  // A page change still under way would start its fade again if the app
  // sets the root's attributes back while this measures: the page is
  // measured once it has come in.
  await poll(
    () => app.run('return document.querySelector(".page-leaving, .page-entering") === null;'),
    (settled) => settled,
    30000,
    50,
    'the page change to end',
  );
  try {
    // Without motion a change of tone applies at once: no colour is caught
    // half-way through a transition.
    for (const each of ['light', 'dark']) {
      // The app sets the root's attributes again whenever its preferences
      // load (after a save, say): a measurement counts only when the tone
      // asked for and no motion held while it was taken.
      const measured = await poll(
        async () => {
          await app.run('document.documentElement.dataset.motion = "off"; document.documentElement.dataset.tone = arguments[0];', each);
          return app.run(STEADY + MEASURE, each);
        },
        (result) => result !== null,
        30000,
        50,
        `the ${each} tone to settle`,
      );
      const design = measured.design;
      for (const fault of measured.faults) faults.push(`${design} ${each}: ${fault}`);
      for (const hint of measured.placeholders) placeholders.push({ shown: `${design} ${each}`, ...hint });
    }
  } finally {
    await app.run(
      `const root = document.documentElement;
       for (const [key, value] of [['tone', arguments[0]], ['motion', arguments[1]]])
         if (value === null) delete root.dataset[key]; else root.dataset[key] = value;`,
      tone,
      motion,
    );
  }
  return { faults, placeholders };
}
