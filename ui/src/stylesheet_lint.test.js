// @vitest-environment node
// The stylesheet check that runs before the unit tests refuses the faults a
// merge leaves behind: a block left open, which turns every later rule into a
// rule nested inside it, whether the file ends unclosed or a brace was added
// at its end.
import { fileURLToPath } from 'node:url';
import stylelint from 'stylelint';
import { describe, expect, test } from 'vitest';

const configFile = fileURLToPath(new URL('../.stylelintrc.json', import.meta.url));

async function problems(code) {
  const { results } = await stylelint.lint({ code, codeFilename: 'page.css', configFile });
  return results[0].warnings.map((w) => `${w.line}: ${w.rule}`);
}

describe('stylesheet check', () => {
  test.each([
    ['a block left unclosed', '.a {\n  color: red;\n.b {\n  color: blue;\n}\n', ['1: CssSyntaxError']],
    ['a rule nested by a missing brace', '.a {\n  color: red;\n.b {\n  color: blue;\n}\n}\n', ['3: max-nesting-depth']],
    ['flat rules and a media block', '.a {\n  color: red;\n}\n@media (max-width: 980px) {\n  .a {\n    color: blue;\n  }\n}\n', []],
  ])('%s', async (_name, code, expected) => {
    expect(await problems(code)).toEqual(expected);
  });
});
