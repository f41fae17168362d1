export function cppLiterals(text: string): string[];
export function jsLiterals(text: string): string[];
export function windowsWording(text: string): string | null;
