// Recipes (templates of a new workspace): as stored, as resolved through
// their parents, an imported one, and the preview of a creation.
import type { PackageChange } from './packages';

export interface Recipe {
  id: string;
  name: string;
  description: string;
  kind: string;
  unityRange: string | null;
  parentId: string | null;
  packages: Record<string, string>;
  assets: string[];
  favorite: boolean;
  exactEditor: string | null;
  sourceProject: string | null;
  importedFrom: string | null;
}

export interface ResolvedRecipe {
  id: string;
  name: string;
  kind: string;
  description: string;
  unityRange: string;
  exactEditor: string | null;
  packages: Record<string, string>;
  assets: string[];
  sourceProject: string | null;
  chain: string[];
  warnings: string[];
}

export interface RecipeImportPreview {
  recipe: Recipe;
  resolved: ResolvedRecipe;
  fingerprint: string;
}

export interface CreationPreview {
  changes: PackageChange[];
  warnings: string[];
  fingerprint: string;
}
