// Kept in a file of its own: the first display is once per page load, and
// each test file loads the page's modules afresh.
import { afterEach, expect, it } from 'vitest';
import { ProjectLibrary } from '../src/pages/ProjectLibrary';
import { libraryProps, render, unmountAll, workspace } from './support';

afterEach(unmountAll);

const props = (design: string, ids: string[]) => libraryProps(design, ids.map((id) => workspace(id, `Project ${id}`)));

const atOnce = (selector: string) =>
  [...document.querySelectorAll<HTMLElement>(selector)].map((node) => `${node.dataset.projectId}:${node.classList.contains('at-once')}`);

it('shows the first display at once and lets what comes later arrive moving', async () => {
  const first = await render(<ProjectLibrary {...props('Orbit', ['a', 'b'])} />);
  expect(atOnce('.concept-card')).toEqual(['a:true', 'b:true']);
  // A project added to the shown library arrives; the cards already there stay.
  await first.rerender(<ProjectLibrary {...props('Orbit', ['a', 'b', 'c'])} />);
  expect(atOnce('.concept-card')).toEqual(['a:true', 'b:true', 'c:false']);
  await first.unmount();

  // Coming back to the library, and a featured project chosen later, arrive.
  await render(<ProjectLibrary {...props('Orbit', ['a'])} />);
  expect(atOnce('.concept-card')).toEqual(['a:false']);
  await render(<ProjectLibrary {...props('Studio', ['a', 'b'])} />);
  expect(atOnce('.concept-feature')).toEqual(['a:false']);
});
