'use strict';
const support = require('./support.js');
(async () => {
  const server = await support.serve('/tmp/speedx/site-prof');
  const browser = await support.launch();
  const page = await support.openPage(browser);
  const cdp = await page.target().createCDPSession();
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', {interval: 100});
  await cdp.send('Profiler.start');
  const r = await support.runTest(page, server.url, 'test&answer=1&bench', 300000);
  const {profile} = await cdp.send('Profiler.stop');
  console.log(r.engine, JSON.stringify(r.bench));
  const self = new Map();
  const dt = profile.timeDeltas; const counts = new Map();
  for (const s of profile.samples) counts.set(s, (counts.get(s) || 0) + 1);
  let total = 0;
  for (const n of profile.nodes) { const c = counts.get(n.id) || 0; total += c; const k = n.callFrame.functionName || '(anon)'; self.set(k, (self.get(k) || 0) + c); }
  [...self.entries()].sort((a, b) => b[1] - a[1]).slice(0, 30).forEach(([k, c]) => console.log((100 * c / total).toFixed(1), k));
  await browser.close(); await server.close();
})();
