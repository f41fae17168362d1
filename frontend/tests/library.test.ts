import { afterEach, describe, expect, it } from 'vitest';
import { BootstrapKeeper, earlyView } from '../src/library';
import { bootstrap, deferred, installShell, removeShell } from './support';

describe('BootstrapKeeper', () => {
  it('counts only the newest request', () => {
    const keeper = new BootstrapKeeper();
    const first = keeper.begin();
    const second = keeper.begin();
    expect(keeper.isNewest(first)).toBe(false);
    expect(keeper.isNewest(second)).toBe(true);
  });

  it('keeps a newer held revision and takes an equal or newer answer', () => {
    const keeper = new BootstrapKeeper();
    const held = bootstrap(7);
    expect(keeper.choose(held, bootstrap(6), keeper.begin())).toBe(held);
    const same = bootstrap(7);
    expect(keeper.choose(held, same, keeper.begin())).toBe(same);
    const newer = bootstrap(8);
    expect(keeper.choose(held, newer, keeper.begin())).toBe(newer);
    const first = bootstrap(1);
    expect(keeper.choose(null, first, keeper.begin())).toBe(first);
  });

  it('takes the lower revision of a restored snapshot once', () => {
    const keeper = new BootstrapKeeper();
    const held = bootstrap(40);
    keeper.begin();
    keeper.markRestored();
    const restored = bootstrap(12);
    expect(keeper.choose(held, restored, keeper.begin())).toBe(restored);
    // From then on the ordinary rule applies again.
    expect(keeper.choose(restored, bootstrap(11), keeper.begin())).toEqual(restored);
  });

  it('does not let a request started before the restore bypass the rule', () => {
    const keeper = new BootstrapKeeper();
    const held = bootstrap(40);
    const before = keeper.begin();
    keeper.markRestored();
    // An answer read before the restore carries the old, higher revision:
    // it is compared as usual and the mark survives for the next request.
    const stale = bootstrap(41);
    expect(keeper.choose(held, stale, before)).toBe(stale);
    const restored = bootstrap(12);
    expect(keeper.choose(stale, restored, keeper.begin())).toBe(restored);
  });
});

describe('earlyView', () => {
  afterEach(() => removeShell());

  function offering(answer: Promise<unknown>) {
    const shell = installShell({ workspace_bootstrap: () => bootstrap(9) });
    let early: Promise<unknown> | undefined = answer;
    shell.bridge.early = () => {
      const taken = early;
      early = undefined;
      return taken;
    };
    return shell;
  }

  it('takes the answer the shell asked for, and nothing without such a request', async () => {
    const first = bootstrap(3);
    const shell = offering(Promise.resolve(first));
    await expect(earlyView(1000)).resolves.toBe(first);
    expect(shell.commands('workspace_bootstrap')).toHaveLength(0);

    removeShell();
    const plain = installShell({ workspace_bootstrap: () => bootstrap(9) });
    await expect(earlyView(1000)).resolves.toBeNull();
    expect(plain.sent).toHaveLength(0);
  });

  it('gives up on a late or failed answer, leaving the load to the page', async () => {
    const late = deferred<unknown>();
    offering(late.promise);
    await expect(earlyView(10)).resolves.toBeNull();
    late.resolve(bootstrap(3));

    const failed = Promise.reject({ code: 'library_corrupt', message: 'The library cannot be read.' });
    failed.catch(() => {});
    offering(failed);
    await expect(earlyView(1000)).resolves.toBeNull();
  });
});
