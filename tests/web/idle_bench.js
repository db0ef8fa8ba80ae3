// The page's processor time in each of its states (a benchmark, not a
// test): the title card, the show playing, paused and at its end card,
// beside about:blank and a bare canvas of the playing canvas's size redrawn
// at every animation frame, all in one browser run. The figure is the
// processor time of all of Debian's chromium's processes (headless), as
// bench.js takes it, over the wall time.
//   node idle_bench.js [SECONDS]
'use strict';

const fs = require('node:fs');
const support = require('./support.js');

const seconds = Number(process.argv[2] || 10);
const kTicks = 100;  // clock ticks per second of /proc/PID/stat

function tree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // gone
    }
  }
  const all = [];
  const walk = (pid) => { all.push(pid); for (const c of children.get(pid) || []) walk(c); };
  walk(root);
  return all;
}

function cpuSeconds(root) {
  let ticks = 0;
  for (const pid of tree(root)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone
    }
  }
  return ticks / kTicks;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function share(browser) {
  const pid = browser.process().pid;
  const before = cpuSeconds(pid);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return (cpuSeconds(pid) - before) / wall;
}

const status = (page) => page.evaluate(() => window.brenthalyStatus());
const until = (page, predicate, timeout = 120000) =>
  page.waitForFunction(`(${predicate})(window.brenthalyStatus())`, {polling: 100, timeout});

(async () => {
  const server = await support.serve(support.site);
  const browser = await support.launch({extraArgs: ['--autoplay-policy=no-user-gesture-required']});
  const figures = [];
  const note = (what, value) => {
    figures.push(`${what}: ${(value * 100).toFixed(1)} % of a core`);
    console.log(figures[figures.length - 1]);
  };
  try {
    const blank = await browser.newPage();
    await blank.goto('about:blank');
    await sleep(1000);
    note('about:blank', await share(browser));
    await blank.close();

    const page = await support.openPage(browser, {width: 1280, height: 960});
    await page.goto(`${server.url}?answer=1`);
    await until(page, (s) => s.phase === 'title');
    await sleep(1000);
    note('title card', await share(browser));

    await page.click('#start-button');
    await until(page, (s) => s.phase === 'playing' && s.frame >= 0);
    // The second pass and the music rendered ahead are done before the
    // figures are taken: what is measured is the page at rest.
    await until(page, (s) => s.secondPass !== null);
    await sleep(3000);
    await page.mouse.move(5, 5);
    await sleep(4000);  // the control bar hides
    const canvas = await page.$eval('#screen', (c) => ({width: c.width, height: c.height,
                                                           css: c.getBoundingClientRect().width}));
    note('playing', await share(browser));

    await page.evaluate(() => document.getElementById('play').click());
    await until(page, (s) => s.paused);
    await sleep(1000);
    note('paused', await share(browser));

    const length = (await status(page)).length;
    await page.evaluate((t) => window.brenthalyPlayer.seek(t), (length - 1).toFixed(3));
    await page.evaluate(() => document.getElementById('play').click());
    await until(page, (s) => s.phase === 'ended');
    await sleep(1500);
    note('end card', await share(browser));
    await page.close();

    const bare = await browser.newPage();
    await bare.setViewport({width: 1280, height: 960, deviceScaleFactor: 1});
    await bare.setContent(`<body style="margin:0;background:#000"><canvas width="${canvas.width}" ` +
        `height="${canvas.height}" style="width:${canvas.css}px;display:block;margin:auto"></canvas><script>
      const c = document.querySelector('canvas').getContext('2d');
      let n = 0;
      (function tick() { c.fillStyle = 'hsl(' + (n++ % 360) + ',60%,40%)'; c.fillRect(0, 0, ${canvas.width}, ${canvas.height});
        requestAnimationFrame(tick); })();
    </script></body>`);
    await sleep(2000);
    note(`bare ${canvas.width} x ${canvas.height} canvas at every animation frame`, await share(browser));
  } finally {
    await browser.close();
    await server.close();
  }
})();
