// The page's speed beside the native program's, printed (a benchmark, not a
// test): for each round, the native program headless (--bench), then each
// engine in a fresh browser profile, its first visit and a second visit in
// the same profile (where the browser may reuse the code it compiled), all
// in turn, so that a drift of the machine's speed touches every column.
//   node engine_bench.js [ROUNDS [ANSWER]]
// Times real time of each run; the medians, and each engine's median as a
// fraction of the native one. The site is served by Python's static server,
// as README says to serve it, whose validators let the browser's cache (and
// with it the compiled code) serve the second visit.
'use strict';

const {execFileSync, spawn} = require('node:child_process');
const support = require('./support.js');

const rounds = Number(process.argv[2] || 3);
const answer = Number(process.argv[3] || 1);

function native() {
  const out = execFileSync(support.nativeProgram, ['--headless', '--bench', '--answer', String(answer)],
                           {encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe']});
  const m = out.match(/bench: virtual time [\d.]+ s, wall time [\d.]+ s, (\d+) times real time/);
  if (!m) throw new Error(`no bench line in: ${out}`);
  return Number(m[1]);
}

async function page(engine) {
  const browser = await support.launch();
  try {
    const tab = await support.openPage(browser);
    const query = `test&answer=${answer}&bench${engine === 'asyncify' ? '&engine=asyncify' : ''}`;
    const first = await support.runTest(tab, base, query, 600000);
    const second = await support.runTest(tab, base, query, 600000);
    return [first.bench.ratio, second.bench.ratio];
  } finally {
    await browser.close();
  }
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
let base;

(async () => {
  const port = 8600 + Math.floor(Math.random() * 300);
  const server = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '-d', support.site],
                       {stdio: 'ignore'});
  base = `http://127.0.0.1:${port}/`;
  for (let i = 0; i < 50; ++i) {
    try { await fetch(base); break; } catch { await new Promise((r) => setTimeout(r, 100)); }
  }
  const figures = {native: [], 'jspi first': [], 'jspi second': [], 'asyncify first': [], 'asyncify second': []};
  for (let r = 0; r < rounds; ++r) {
    figures.native.push(native());
    for (const engine of ['jspi', 'asyncify']) {
      const [first, second] = await page(engine);
      figures[`${engine} first`].push(first);
      figures[`${engine} second`].push(second);
    }
  }
  const nativeMedian = median(figures.native);
  for (const [name, list] of Object.entries(figures)) {
    const m = median(list);
    console.log(`${name.padEnd(16)} ${list.map((v) => v.toFixed(0)).join(' ').padEnd(24)} median ${m.toFixed(0)} ` +
                `times real time, ${(m / nativeMedian).toFixed(2)} of native`);
  }
  const jspi = median(figures['jspi first']);
  const asyncify = median(figures['asyncify first']);
  console.log(`jspi / asyncify (first visits): ${(jspi / asyncify).toFixed(2)}`);
  server.kill();
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
