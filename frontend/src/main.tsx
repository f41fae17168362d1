import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { installDesktopManners } from './desktop';
import './styles.css';
import './styles/designs.css';
import './styles/library.css';
import './styles/settings.css';
import './styles/pages.css';

installDesktopManners();

const root = document.getElementById('root');
// The first render and its effects run now, while the script runs, so the
// first commands (the library view above all) leave before the page's first
// paint instead of after it.
if (root) {
  const app = createRoot(root);
  flushSync(() => app.render(<App />));
}
