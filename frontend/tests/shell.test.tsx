import { act, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { App } from '../src/App';
import { installDesktopManners, selectAllBlocked } from '../src/desktop';
import { springPath } from '../src/motion';
import { Sheet } from '../src/Sheet';
import { Toast } from '../src/Toast';
import { bootstrap, byTestId, installShell, preferences, removeShell, render, settle, unmountAll, waitFor } from './support';

afterEach(async () => {
  await unmountAll();
  removeShell();
  document.documentElement.removeAttribute('data-motion');
});

describe('Ctrl+A', () => {
  const key = (target: HTMLElement, init: KeyboardEventInit) => {
    const event = new KeyboardEvent('keydown', { key: 'a', bubbles: true, ...init });
    Object.defineProperty(event, 'target', { value: target });
    return event;
  };
  const make = (html: string) => {
    const holder = document.createElement('div');
    holder.innerHTML = html;
    return holder.firstElementChild as HTMLElement;
  };

  it.each([
    ['the page', '<div>text</div>', { ctrlKey: true }, true],
    ['a button', '<button>Go</button>', { metaKey: true }, true],
    ['a checkbox', '<input type="checkbox">', { ctrlKey: true }, true],
    ['a text field', '<input type="text">', { ctrlKey: true }, false],
    ['a search field', '<input type="search">', { ctrlKey: true }, false],
    ['a text area', '<textarea></textarea>', { ctrlKey: true }, false],
    ['the page, without Ctrl', '<div>text</div>', {}, false],
    ['the page, with Ctrl+Alt', '<div>text</div>', { ctrlKey: true, altKey: true }, false],
  ])('in %s: blocked %s', (_where, html, init, blocked) => {
    expect(selectAllBlocked(key(make(html), init))).toBe(blocked);
  });
});

describe('dialog focus', () => {
  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" data-testid="opener" onClick={() => setOpen(true)}>
          Open
        </button>
        <Sheet open={open} title="Test" description="A dialog" onClose={() => setOpen(false)}>
          <button type="button">Inside</button>
        </Sheet>
      </>
    );
  }

  it('lands on "Close dialog" when opened from the keyboard, on the panel when opened by a pointer', async () => {
    const remove = installDesktopManners();
    try {
      await render(<Opener />);
      const opener = byTestId('opener')!;
      opener.dispatchEvent(new Event('pointerdown', { bubbles: true }));
      await act(async () => opener.click());
      expect(document.activeElement?.classList.contains('sheet-inner')).toBe(true);
      expect(document.activeElement?.getAttribute('tabindex')).toBe('-1');
      expect(document.querySelector('dialog')?.getAttribute('tabindex')).toBe('-1');

      await act(async () => byTestId('sheet-close')!.click());
      opener.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await act(async () => opener.click());
      expect(document.activeElement?.getAttribute('data-testid')).toBe('sheet-close');
    } finally {
      remove();
    }
  });

  it('Escape or cancel in a dialog opened from another closes only the inner one', async () => {
    let outerClosed = 0;
    let innerClosed = 0;
    await render(
      <Sheet open title="Outer" description="" onClose={() => outerClosed++} testId="outer">
        <Sheet open title="Inner" description="" onClose={() => innerClosed++} testId="inner">
          <button type="button" data-testid="inside">Inside</button>
        </Sheet>
      </Sheet>,
    );
    await act(async () => {
      byTestId('inside')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      byTestId('inner')!.dispatchEvent(new Event('cancel', { cancelable: true }));
    });
    expect([innerClosed, outerClosed]).toEqual([2, 0]);
  });
});

describe('the toast', () => {
  it('lives inside an open modal dialog and leaves it when the dialog closes', async () => {
    function Both() {
      const [open, setOpen] = useState(false);
      return (
        <>
          <button type="button" data-testid="open" onClick={() => setOpen(true)} />
          <Sheet open={open} title="Test" description="A dialog" onClose={() => setOpen(false)} testId="dialog" />
          <Toast text="Saved" onDismiss={() => {}} />
        </>
      );
    }
    await render(<Both />);
    expect(byTestId('toast')?.closest('dialog')).toBeNull();
    await act(async () => byTestId('open')!.click());
    expect(byTestId('toast')?.parentElement).toBe(byTestId('dialog'));
    expect(byTestId('toast')?.textContent).toBe('Saved');
    await act(async () => byTestId('sheet-close')!.click());
    expect(byTestId('toast')?.closest('dialog')).toBeNull();
  });

  it('sinks away before it goes, or goes at once with motion reduced', async () => {
    function Host() {
      const [text, setText] = useState('Saved');
      return <Toast text={text} onDismiss={() => setText('')} />;
    }
    await render(<Host />);
    await act(async () => byTestId('toast-dismiss')!.click());
    const toast = byTestId('toast')!;
    expect(toast.classList.contains('leaving')).toBe(true);
    await act(async () => void toast.dispatchEvent(new Event('animationend', { bubbles: true })));
    expect(byTestId('toast')).toBeNull();

    await unmountAll();
    document.documentElement.setAttribute('data-motion', 'off');
    await render(<Host />);
    await act(async () => byTestId('toast-dismiss')!.click());
    expect(byTestId('toast')).toBeNull();
  });
});

describe('motion', () => {
  it('the tab spring passes through the way, overshoots a little and rests within half a second', () => {
    const path = springPath(1 / 60);
    expect(path.length * (1 / 60)).toBeLessThan(0.5);
    expect(path.filter((p) => p > 0.05 && p < 0.95).length).toBeGreaterThanOrEqual(3);
    const overshoot = -Math.min(...path);
    expect(overshoot).toBeGreaterThan(0);
    expect(overshoot).toBeLessThan(0.1);
  });

  it('a tab change shows the old page until it has faded out; the first display has no animation', async () => {
    installShell({ workspace_bootstrap: () => bootstrap(1) });
    await render(<App />);
    const main = await waitFor(() => document.querySelector('.companion-main'), 'the shell');
    expect(main.className).toBe('companion-main');
    await act(async () => byTestId('tab-sources')!.click());
    const leaving = document.querySelector('.companion-main')!;
    expect(leaving.className).toContain('page-leaving');
    expect(byTestId('projects-page')).not.toBeNull();
    expect(byTestId('sources-page')).toBeNull();
    await act(async () => void leaving.dispatchEvent(new Event('animationend', { bubbles: true })));
    expect(byTestId('sources-page')).not.toBeNull();
    expect(document.querySelector('.companion-main')!.className).toContain('page-entering');
    await settle();
    expect(document.querySelector('.companion-main')!.className).toBe('companion-main');
  });

  it('a tab change with motion reduced shows the new page at once', async () => {
    const view = bootstrap(1);
    view.library.preferences = preferences({ reduceMotion: true });
    installShell({ workspace_bootstrap: () => view });
    await render(<App />);
    await waitFor(() => document.querySelector('.companion-main'), 'the shell');
    await act(async () => byTestId('tab-sources')!.click());
    expect(byTestId('sources-page')).not.toBeNull();
    expect(document.querySelector('.companion-main')!.className).toBe('companion-main');
  });
});
