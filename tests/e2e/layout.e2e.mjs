// Where failures appear and how the pages sit in the window at its default
// size (layout.mjs).
import { SIZES, describeLayout } from './layout.mjs';

describeLayout('Layout and errors in view', SIZES.default, { errors: true });
