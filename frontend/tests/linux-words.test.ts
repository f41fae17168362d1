import { describe, expect, it } from 'vitest';
import { cppLiterals, jsLiterals, windowsWording } from '../../scripts/check_linux_words.mjs';

describe('the Linux wording check', () => {
  it('reads C++ literals joined across lines, skipping comments, characters and raw-string bodies intact', () => {
    const source = [
      '// "Windows Explorer" in a comment is fine',
      'auto e = error_new("recycle", "Check Windows "',
      '    /* between */ "Explorer before retrying.");',
      "char c = '\"'; int n = 1'000;",
      'auto r = R"x(C:\\Projects)x";',
    ].join('\n');
    expect(cppLiterals(source)).toEqual(['recycle', 'Check Windows Explorer before retrying.', 'C:\\Projects']);
  });

  it('reads the literals of a minified bundle', () => {
    expect(jsLiterals('a("Send to Recycle Bin"),b=`x`,c=\'C:\\\\Program Files\'')).toEqual(['Send to Recycle Bin', 'x', 'C:\\Program Files']);
  });

  it.each([
    ['Windows could not bring Unity forward. Select it from the taskbar.', 'the taskbar'],
    ['Move project to Recycle Bin?', 'the Recycle Bin'],
    ['Manage it in Windows Explorer.', 'Explorer'],
    ['C:\\Projects\\My world', 'a drive-letter path'],
    ['add Unity.exe manually', 'Unity.exe'],
    ['Save Windows choices', 'Windows'],
    ['These files would collide on Windows: a.txt', null],
    ['Send workspace to the trash', null],
    ['recycle_windows', null],
  ])('%s → %s', (text, fault) => {
    expect(windowsWording(text)).toBe(fault);
  });
});
