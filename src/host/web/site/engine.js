// Which program the page runs: the JSPI build where the browser has
// JavaScript Promise Integration (WebAssembly.Suspending and
// WebAssembly.promising), the Asyncify build everywhere else, or where the
// address of a test run asks for it with &engine=asyncify.
'use strict';
(() => {
  const params = new URLSearchParams(window.location.search);
  const jspi = typeof WebAssembly === 'object' && typeof WebAssembly.Suspending === 'function' &&
               typeof WebAssembly.promising === 'function';
  // The choice is a test run's only: a link for watching always gets the best.
  const asked = params.has('test') ? params.get('engine') : null;
  const name = jspi && asked !== 'asyncify' ? 'jspi' : 'asyncify';
  window.brenthalyEngine = {name, script: name === 'jspi' ? 'brenthaly-jspi.js' : 'brenthaly.js'};
})();
