// How the pages sit in the window at its minimum size (layout.mjs).
import { SIZES, describeLayout } from './layout.mjs';

describeLayout('Layout at the minimum window size', SIZES.minimum);
