import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installDesktopManners } from './desktop';
import { earlyView } from './library';
import './styles.css';
import './styles/designs.css';
import './styles/library.css';
import './styles/settings.css';
import './styles/pages.css';

installDesktopManners();

// How long the first render waits for the library view the shell asked for
// before this script ran; it is normally there already.
const EARLY_VIEW_WAIT_MS = 250;

const root = document.getElementById('root');
// The first render shows the library itself when its answer is there, and
// the first render and its effects run at once, so the other start-up
// commands leave before the page's first paint instead of after it.
if (root) {
  const app = createRoot(root);
  void earlyView(EARLY_VIEW_WAIT_MS).then((first) => {
    flushSync(() => app.render(<App first={first} />));
    window.__QUENLOW__?.ready?.();
  });
}
