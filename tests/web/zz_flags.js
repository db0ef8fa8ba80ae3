'use strict';
const support = require('./support.js');
(async () => {
  const server = await support.serve(support.site);
  for (const flags of [[], ['--js-flags=--no-liftoff'], [], ['--js-flags=--no-liftoff']]) {
    const browser = await support.launch({extraArgs: flags});
    const out = [];
    for (let i = 0; i < 3; ++i) for (const q of ['', '&engine=asyncify']) {
      const page = await support.openPage(browser);
      const r = await support.runTest(page, server.url, `test&answer=1&bench${q}`, 300000);
      out.push(r.engine + ' ' + r.bench.ratio.toFixed(0));
      await page.close();
    }
    console.log(flags.join(' ') || 'default', out.join(', '));
    await browser.close();
  }
  await server.close();
})();
