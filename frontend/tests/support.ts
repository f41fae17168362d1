// A stand-in desktop bridge and a small React harness for the page tests.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { vi } from 'vitest';
import type { DesktopBridge } from '../src/api';
import type { ProjectLibraryProps } from '../src/pages/ProjectLibrary';
import type { Incoming } from '../src/types/inbox';
import type { BootstrapResult, Preferences } from '../src/types/library';
import type { WorkspaceView } from '../src/types/projects';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom lays nothing out and reports window scrolling as not implemented.
window.scrollTo = (() => {}) as typeof window.scrollTo;

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  bridge: DesktopBridge;
  sent: { cmd: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  callbacks: Map<number, (value: unknown) => void>;
  emit(event: string, payload?: unknown): void;
  commands(cmd: string): Record<string, unknown>[];
}

/** Installs `window.__QUENLOW__`; unknown commands reject like the shell does. */
export function installShell(handlers: Record<string, Handler> = {}): FakeShell {
  const sent: FakeShell['sent'] = [];
  const callbacks = new Map<number, (value: unknown) => void>();
  const listeners = new Map<number, { event: string; handler: number }>();
  let nextCallback = 1;
  let nextEvent = 100;
  const all: Record<string, Handler> = {
    'plugin:event|listen': (args) => {
      nextEvent += 1;
      listeners.set(nextEvent, { event: args.event as string, handler: args.handler as number });
      return nextEvent;
    },
    'plugin:event|unlisten': (args) => {
      listeners.delete(args.eventId as number);
      return null;
    },
    editor_sessions: () => [],
    repository_sync_defaults: () => ({ updated: 0, warnings: [] }),
    editor_discover: () => ({ found: [], warnings: [] }),
    ...handlers,
  };
  const bridge: DesktopBridge = {
    desktop: true,
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
      sent.push({ cmd, args });
      const handler = shell.handlers[cmd];
      if (!handler) throw `Command ${cmd} not found`;
      return handler(args);
    }),
    callback: (fn, _once) => {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    uncallback: (id) => {
      callbacks.delete(id);
    },
  };
  const shell: FakeShell = {
    bridge,
    sent,
    handlers: all,
    callbacks,
    emit(event, payload = null) {
      for (const [id, listener] of listeners) {
        if (listener.event === event) callbacks.get(listener.handler)?.({ event, id, payload });
      }
    },
    commands: (cmd) => sent.filter((entry) => entry.cmd === cmd).map((entry) => entry.args),
  };
  window.__QUENLOW__ = bridge;
  return shell;
}

export function removeShell() {
  delete window.__QUENLOW__;
}

export function preferences(overrides: Partial<Preferences> = {}): Preferences {
  return {
    libraryDisplay: { view: 'grid', sort: 'recent', pinsFirst: true },
    design: 'Orbit',
    theme: 'dark',
    reduceMotion: false,
    compact: false,
    accentColor: '',
    cornerRadius: 16,
    language: 'en',
    projectDirectory: '/home/me/Quenlow/Projects',
    backupDirectory: '/home/me/Quenlow/Backups',
    defaultEditorArguments: [],
    allowPrerelease: false,
    backupCompression: 'fast',
    backupExcludePackages: false,
    backupExcludeGit: true,
    backupExcludeGenerated: true,
    updates: { channel: 'stable', stableFeed: '', betaFeed: '', checkOnLaunch: false },
    ...overrides,
  };
}

export function workspace(id: string, name: string): WorkspaceView {
  return {
    id,
    name,
    path: `/home/me/Unity/${name}`,
    favorite: false,
    collectionId: null,
    tags: [],
    note: '',
    addedAt: '2024-01-01T00:00:00+00:00',
    lastOpenedAt: null,
    editorId: null,
    editorArguments: null,
    kind: 'avatar',
    unityVersion: '2022.3.22f1',
    status: 'ready',
    issues: [],
    packages: [],
    modifiedAt: null,
    matchingEditorId: null,
  };
}

export function bootstrap(revision: number, options: { projects?: WorkspaceView[]; incoming?: Incoming[] } = {}): BootstrapResult {
  return {
    version: '0.2.0',
    dataDirectory: '/home/me/.local/share/Quenlow',
    library: {
      schemaVersion: 1,
      revision,
      preferences: preferences(),
      onboarding: { completedAt: null, draft: null },
      projects: [],
      collections: [],
      repositories: [],
      defaultSourcesInitialized: true,
      localPackages: [],
      editors: [],
      recipes: [],
      recipeFavorites: [],
      checkpoints: [],
      activity: [],
      incoming: options.incoming ?? [],
    },
    projects: options.projects ?? [],
  };
}

/** The library region's properties for `projects`, its callbacks doing nothing. */
export function libraryProps(design: string, projects: WorkspaceView[], selectedId: string | null = null): ProjectLibraryProps {
  return {
    design,
    projects,
    pending: false,
    running: () => undefined,
    onOpen: () => {},
    onManage: () => {},
    onFavorite: () => {},
    viewOverride: null,
    selectedId,
    onSelect: () => {},
    collections: [],
    onCollection: () => {},
  };
}

export interface Rendered {
  container: HTMLElement;
  rerender(ui: ReactNode): Promise<void>;
  unmount(): Promise<void>;
}

const mounted: Root[] = [];

export async function render(ui: ReactNode): Promise<Rendered> {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  mounted.push(root);
  await act(async () => root.render(ui));
  return {
    container,
    rerender: async (next) => {
      await act(async () => root.render(next));
    },
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

export async function unmountAll() {
  while (mounted.length > 0) {
    const root = mounted.pop()!;
    await act(async () => root.unmount());
  }
  document.body.innerHTML = '';
}

/**
 * Lets pending promises and React updates settle. The page has no style
 * sheet here, so animations never run: a page change is finished by hand.
 */
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    const moving = document.querySelector('.companion-main.page-leaving, .companion-main.page-entering');
    if (moving) await act(async () => void moving.dispatchEvent(new Event('animationend', { bubbles: true })));
  }
}

export function byTestId<T extends HTMLElement = HTMLElement>(id: string): T | null {
  return document.querySelector<T>(`[data-testid="${id}"]`);
}

export function allByTestId(id: string): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
}

/** Waits until `find` returns an element (or a truthy value). */
export async function waitFor<T>(find: () => T | null | undefined | false, what = 'condition'): Promise<T> {
  // Time-based: lazily loaded pages can take a while on a busy machine.
  const deadline = Date.now() + 15000;
  for (let i = 0; i < 100 || Date.now() < deadline; i += 1) {
    const found = find();
    if (found) return found;
    await settle(1);
    if (i >= 100) await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`Timed out waiting for ${what}. Page: ${document.body.textContent}`);
}

export async function click(element: HTMLElement | null) {
  if (!element) throw new Error('Nothing to click');
  await act(async () => element.click());
  await settle();
}

/**
 * Clicks what `find` gives and waits for the click's effect (not only for the
 * element). A click that landed on an element the page has replaced since (a
 * remount) is made again on its successor; a click on an element still in the
 * page must have its effect.
 */
export async function clickFor<T>(
  find: () => HTMLElement | null,
  effect: () => T | null | undefined | false,
  what: string,
): Promise<T> {
  let target = await waitFor(find, `something to click for ${what}`);
  await click(target);
  return waitFor(() => {
    const done = effect();
    if (done) return done;
    if (!target.isConnected) {
      const next = find();
      if (next && next !== target) {
        target = next;
        act(() => next.click());
      }
    }
    return null;
  }, what);
}

/** Types `value` into a controlled input, as a keystroke would change it. */
export async function typeInto(element: HTMLInputElement | null, value: string) {
  if (!element) throw new Error('Nothing to type into');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    setter.call(element, value);
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
}

export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
