'use strict';
const support = require('./support.js');
const {execFileSync} = require('node:child_process');
(async () => {
  const server = await support.serve(process.env.SITE || support.site);
  const browser = await support.launch();
  const rounds = Number(process.env.ROUNDS || 3);
  const res = {jspi: [], asyncify: [], native: []};
  const nativeBin = process.env.NATIVE || support.nativeProgram;
  for (let i = 0; i < rounds; ++i) {
    for (const [name, q] of [['jspi', ''], ['asyncify', '&engine=asyncify']]) {
      const page = await support.openPage(browser);
      const r = await support.runTest(page, server.url, `test&answer=1&bench${q}`, 300000);
      if (r.engine !== name || r.exitCode !== 0) throw new Error(JSON.stringify(r));
      res[name].push(r.bench.ratio);
      await page.close();
    }
    const out = execFileSync('taskset', ['-c', process.env.CPU || '3', nativeBin, '--headless', '--bench'], {input: '1\n'}).toString();
    res.native.push(Number(out.match(/(\d+) times real time/)[1]));
  }
  const med = (a) => a.slice().sort((x, y) => x - y)[Math.floor(a.length / 2)];
  for (const k of Object.keys(res)) console.log(k, res[k].map((x) => x.toFixed(0)).join(' '), 'median', med(res[k]).toFixed(0));
  console.log('jspi/asyncify', (med(res.jspi) / med(res.asyncify)).toFixed(2), 'jspi/native', (med(res.jspi) / med(res.native)).toFixed(2));
  await browser.close(); await server.close();
})();
