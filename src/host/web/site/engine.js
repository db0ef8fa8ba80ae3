// Which program the page runs: the JSPI build where the browser has
// JavaScript Promise Integration (WebAssembly.Suspending and
// WebAssembly.promising), the Asyncify build everywhere else, or where the
// address asks for it with &engine=asyncify.
'use strict';
(() => {
  const params = new URLSearchParams(window.location.search);
  const jspi = typeof WebAssembly === 'object' && typeof WebAssembly.Suspending === 'function' &&
               typeof WebAssembly.promising === 'function';
  const name = jspi && params.get('engine') !== 'asyncify' ? 'jspi' : 'asyncify';
  window.brenthalyEngine = {name, script: name === 'jspi' ? 'brenthaly-jspi.js' : 'brenthaly.js'};
})();
