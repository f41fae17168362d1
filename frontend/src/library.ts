// Which workspace_bootstrap answer the page keeps. Reloads overlap freely, so
// only the newest request counts, and among answers a newer library revision
// is never replaced by an older one — except right after the library snapshot
// was restored, when the restored (lower) revision is the truth.
import { api } from './api';
import type { BootstrapResult } from './types/library';

export class BootstrapKeeper {
  private requests = 0;
  // Request count at the moment a restore finished; answers of later
  // requests may carry a lower revision than the view held before it.
  private restoredAfter: number | null = null;

  /** Starts a request; returns its number. */
  begin(): number {
    this.requests += 1;
    return this.requests;
  }

  isNewest(request: number): boolean {
    return request === this.requests;
  }

  /** The library file was put back to an older snapshot. */
  markRestored(): void {
    this.restoredAfter = this.requests;
  }

  /** The view to hold after the newest request answered `answer`. */
  choose(held: BootstrapResult | null, answer: BootstrapResult, request: number): BootstrapResult {
    if (this.restoredAfter !== null && request > this.restoredAfter) {
      this.restoredAfter = null;
      return answer;
    }
    if (held && held.library.revision > answer.library.revision) return held;
    return answer;
  }
}

/** Whether two answers of the back end hold the same data. */
export function sameJson(a: unknown, b: unknown): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The first library view, when the request the shell sent before the page's
 * scripts ran answers within `waitMs`; null otherwise, and the page then loads
 * it as usual. Lets the first render show the library rather than the
 * loading screen and then the library.
 */
export async function earlyView(waitMs: number): Promise<BootstrapResult | null> {
  if (typeof window.__QUENLOW__?.early !== 'function') return null;
  const answer = api.bootstrap().then(
    (view) => view,
    () => null, // the page's own request meets the failure again and shows it
  );
  const late = new Promise<null>((done) => window.setTimeout(() => done(null), waitMs));
  return Promise.race([answer, late]);
}
