// tools/web/jspi-loader.js against the loader emscripten generates: the
// three changes on the lines as Debian's emscripten writes them, and a
// refusal, leaving the file alone, where those lines are not there.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const {test} = require('node:test');
const support = require('./support.js');

const script = path.join(support.root, 'tools', 'web', 'jspi-loader.js');
const {applyJspi} = require(script);

// The lines the script changes, as emscripten 3.1.6 generates them.
const kGenerated = [
  'var asmLibraryArg={"b":___cxa_throw,"ya":page_sleep,"za":page_yield,"Q":page_string};',
  'var _main=Module["_main"]=function(){return(_main=Module["_main"]=Module["asm"]["Da"]).apply(null,arguments)};',
  'try{var ret=entryFunction(argc,argv);exit(ret,true);return ret}catch(e){return handleException(e)}',
].join('\n');

test('the imports, the entry and callMain are changed, and nothing else', () => {
  const out = applyJspi(kGenerated).split('\n');
  assert.equal(out[0], 'var asmLibraryArg={"b":___cxa_throw,"ya":new WebAssembly.Suspending(page_sleep),' +
                       '"za":new WebAssembly.Suspending(page_yield),"Q":page_string};');
  assert.equal(out[1], 'var _main=Module["_main"]=function(){return(_main=Module["_main"]=' +
                       'WebAssembly.promising(Module["asm"]["Da"])).apply(null,arguments)};');
  assert.match(out[2], /^try\{var ret=entryFunction\(argc,argv\);ret\.then\(code=>exit\(code,true\)\)/);
});

test('a loader without one of the lines is refused and left as it was', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brenthaly-jspi-'));
  try {
    const cases = [
      {what: 'page_yield and page_sleep', text: kGenerated.replace('"za":page_yield', '"za":__asyncjs__page_yield')},
      {what: 'the export main', text: kGenerated.replace('var _main=Module["_main"]=function()', 'var _main=function()')},
      {what: "callMain's call", text: kGenerated.replace('exit(ret,true);', 'exit(ret);')},
      {what: 'the export main', text: kGenerated + '\n' + kGenerated.split('\n')[1]},
    ];
    for (const c of cases) {
      const file = path.join(dir, 'loader.js');
      fs.writeFileSync(file, c.text);
      assert.throws(() => execFileSync(process.execPath, [script, file], {stdio: 'pipe'}),
                    (e) => e.status === 1 && e.stderr.toString().includes(c.what), c.what);
      assert.equal(fs.readFileSync(file, 'utf8'), c.text);
    }
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
});

test('the site has the JSPI loader changed and the Asyncify loader as generated', () => {
  const jspi = fs.readFileSync(path.join(support.site, 'brenthaly-jspi.js'), 'utf8');
  assert.equal(jspi.match(/new WebAssembly\.Suspending\(page_(yield|sleep)\)/g).length, 2);
  assert.equal(jspi.match(/WebAssembly\.promising\(/g).length, 1);
  const asyncify = fs.readFileSync(path.join(support.site, 'brenthaly.js'), 'utf8');
  assert.doesNotMatch(asyncify, /WebAssembly\.(Suspending|promising)/);
  assert.throws(() => applyJspi(asyncify), /page_yield and page_sleep/);
});
