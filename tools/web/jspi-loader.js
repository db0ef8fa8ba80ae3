#!/usr/bin/env node
// Makes the loader that emscripten generates for brenthaly-jspi.js run the
// program under JavaScript Promise Integration, which Debian's emscripten
// (3.1.6) has no option for:
//   1. the two waits (page_yield, page_sleep) are imported as
//      WebAssembly.Suspending, so that the promise each returns suspends the
//      program until it is resolved;
//   2. the program's entry (main) is exported through WebAssembly.promising,
//      so that it runs on a stack that can be suspended and returns a promise;
//   3. callMain takes the exit code from that promise.
// Each change replaces exactly one match of the generated code; when one is
// not there (another emscripten), the loader is left as it was and this fails.
//   node tools/web/jspi-loader.js LOADER.js
'use strict';

const fs = require('node:fs');

const kChanges = [
  {
    what: 'the imports page_yield and page_sleep',
    pattern: /("[\w$]+":)(page_yield|page_sleep)\b/g,
    count: 2,
    replace: (match, key, name) => `${key}new WebAssembly.Suspending(${name})`,
  },
  {
    what: 'the export main',
    pattern: /(var _main=Module\["_main"\]=function\(\)\{return\(_main=Module\["_main"\]=)(Module\["asm"\]\["[\w$]+"\])\)/g,
    count: 1,
    replace: (match, head, exported) => `${head}WebAssembly.promising(${exported}))`,
  },
  {
    what: "callMain's call of the entry",
    pattern: /var ret=entryFunction\(argc,argv\);exit\(ret,true\);return ret/g,
    count: 1,
    replace: () =>
      'var ret=entryFunction(argc,argv);ret.then(code=>exit(code,true)).catch(e=>{if(!(e instanceof ExitStatus))abort(e)});return ret',
  },
];

// The loader's text with every change made; throws when a change does not
// find exactly its matches.
function applyJspi(text) {
  let out = text;
  for (const change of kChanges) {
    const found = out.match(change.pattern) || [];
    if (found.length !== change.count) {
      throw new Error(`the generated loader has ${found.length} of ${change.count} expected matches for ${change.what}`);
    }
    out = out.replace(change.pattern, change.replace);
  }
  return out;
}

module.exports = {applyJspi};

if (require.main === module) {
  const file = process.argv[2];
  if (!file || process.argv.length !== 3) {
    console.error('usage: node tools/web/jspi-loader.js LOADER.js');
    process.exit(64);
  }
  try {
    const text = fs.readFileSync(file, 'utf8');
    fs.writeFileSync(file, applyJspi(text));
  } catch (e) {
    console.error(`jspi-loader: ${file}: ${e.message}`);
    process.exit(1);
  }
}
