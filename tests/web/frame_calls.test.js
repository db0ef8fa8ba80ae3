// The per-frame calls of the show's long loops (pc::RunFrame) against the
// built programs: every function of the show that calls pc::RunFrame still
// has the frame's body as a function of its own in both programs' symbol
// maps (NAME.js.symbols, written beside each program). Inlined back into its
// loop, a body has no entry there, and the browser's engine would run the
// whole loop in the code it first compiled.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');
const support = require('./support.js');

// The functions of the show's sources that call pc::RunFrame: the name of
// the last function opened before each call.
function callers() {
  const found = new Set();
  const dirs = ['effects', 'text', 'vga', 'show'].map((d) => path.join(support.root, 'src', d));
  for (const dir of dirs) {
    for (const name of fs.readdirSync(dir).filter((n) => n.endsWith('.cpp'))) {
      let current = null;
      for (const line of fs.readFileSync(path.join(dir, name), 'utf8').split('\n')) {
        const opened = line.match(/^[A-Za-z][\w:<>,\s*&]*?\b(\w+)\([^;]*\)\s*\{$/);
        if (opened) current = opened[1];
        if (line.includes('pc::RunFrame(')) {
          assert.ok(current, `${name}: a call of pc::RunFrame outside a function`);
          found.add(current);
        }
      }
    }
  }
  return [...found].sort();
}

// The names of the functions that are the frames' bodies in one program.
function frameBodies(program) {
  const file = path.join(support.site, `${program}.js.symbols`);
  const text = fs.readFileSync(file, 'utf8').replace(/\\([0-9a-f]{2})/g, (m, hex) => String.fromCharCode(parseInt(hex, 16)));
  return text.split('\n').filter((line) => line.includes('pc::RunFrame<') && line.includes('__invoke'));
}

test('every long loop of the show calls its frames through a function of their own in both programs', () => {
  const names = callers();
  assert.ok(names.includes('SinePlasma') && names.includes('FadeToBlack') && names.includes('FadeTextLine'), names.join(' '));
  for (const program of ['brenthaly', 'brenthaly-jspi']) {
    const bodies = frameBodies(program);
    for (const name of names) {
      assert.ok(bodies.some((b) => b.includes(`${name}(`)), `${program}: the frames of ${name} are inlined into it`);
    }
  }
});
