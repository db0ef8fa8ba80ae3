// The page's figures, printed (a benchmark, not a test): the site's size as
// served plain and pre-compressed, the time to the first picture, the second
// pass, seeks from the snapshots, and the processor time of Debian's
// chromium (all its processes, headless) in each state of the page: the
// title card, the show playing, paused and at its end card, beside
// about:blank and a bare canvas of the playing canvas's size redrawn at every
// animation frame, all in one browser run. A state's figure is taken once it
// has settled (the first seconds after a pause fade the control bar and
// suspend the sound output), over SECONDS. The page runs the program a
// watcher gets (the engine is a test run's choice: engine_bench.js compares
// the two).
//   node bench.js [SECONDS]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const support = require('./support.js');

const seconds = Number(process.argv[2] || 20);
const kTicks = 100;  // clock ticks per second of /proc/PID/stat
const kSettleMs = 3000;

// The processes of the browser: the one it started and all below it.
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

// The browser's share of a core over `seconds`, after `settleMs`.
async function share(browser, settleMs = kSettleMs) {
  await sleep(settleMs);
  const pid = browser.process().pid;
  const before = cpuSeconds(pid);
  const start = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return (cpuSeconds(pid) - before) / wall;
}

function siteSize() {
  const sizes = {plain: 0, gz: 0, br: 0};
  for (const name of fs.readdirSync(support.site)) {
    const file = path.join(support.site, name);
    if (!fs.statSync(file).isFile() || /\.(gz|br)$/.test(name)) continue;
    const size = fs.statSync(file).size;
    sizes.plain += size;
    sizes.gz += fs.existsSync(`${file}.gz`) ? fs.statSync(`${file}.gz`).size : size;
    sizes.br += fs.existsSync(`${file}.br`) ? fs.statSync(`${file}.br`).size : size;
  }
  return sizes;
}

const status = (page) => page.evaluate(() => window.brenthalyStatus());
const until = (page, predicate, timeout = 120000, polling = 50) =>
  page.waitForFunction(`(${predicate})(window.brenthalyStatus())`, {polling, timeout});

(async () => {
  const server = await support.serve(support.site);
  const browser = await support.launch({extraArgs: ['--autoplay-policy=no-user-gesture-required']});
  const processor = [];
  const note = (what, value) => {
    processor.push(`${what} ${(value * 100).toFixed(1)} %`);
    console.log(`processor: ${what} ${(value * 100).toFixed(1)} % of a core`);
  };
  try {
    const size = siteSize();
    console.log(`site: ${(size.plain / 1024).toFixed(0)} KiB, ${(size.gz / 1024).toFixed(0)} KiB as gzip, ` +
                `${(size.br / 1024).toFixed(0)} KiB as brotli`);

    const blank = await browser.newPage();
    await blank.goto('about:blank');
    note('about:blank', await share(browser, 1000));
    await blank.close();

    const page = await support.openPage(browser, {width: 1280, height: 960});
    // The first picture: from the navigation to the title card, and from the
    // Start click to the first frame of the show.
    await page.goto(`${server.url}?answer=1`);
    await until(page, (s) => s.phase === 'title', 60000, 10);
    const ready = await page.evaluate(() => performance.now());
    note('title card', await share(browser));
    await page.click('#start-button');
    await until(page, (s) => s.firstFrameAt !== null, 60000, 10);
    const s = await status(page);
    console.log(`first picture: title card ${(ready / 1000).toFixed(3)} s after the navigation; ` +
                `the show's first frame ${((s.firstFrameAt - s.startedAt) / 1000).toFixed(3)} s after Start`);
    // The second pass, in slices between the frames: how long it took, what
    // its snapshots take, and long tasks while it ran.
    await until(page, (st) => st.secondPass !== null);
    const pass = (await status(page)).secondPass;
    const longTasks = await page.evaluate((from) => window.brenthalyLongTasks.filter((t) => t.start > from).length,
                                          s.startedAt);
    console.log(`second pass: ${pass.seconds.toFixed(2)} s, ${pass.snapshots} snapshots of ` +
                `${(pass.bytes / 1048576).toFixed(1)} MiB, the music's samples ${(pass.musicBytes / 1048576).toFixed(1)} MiB; ` +
                `${longTasks} long tasks since Start`);

    // Playing from an effect on (the rotating zoomer, then a text page), with the
    // control bar hidden (the mouse at rest): the music rendered ahead is
    // done before the figure is taken.
    const seeks = (await status(page)).seeks;
    await page.evaluate(() => window.brenthalyPlayer.seek('ZoomerRotator#1'));
    await until(page, new Function('st', `return st.seeks > ${seeks} && st.phase === 'playing' && st.seekShownAt !== null`));
    await page.mouse.move(5, 5);
    const canvas = await page.$eval('#screen', (c) => ({width: c.width, height: c.height,
                                                           css: c.getBoundingClientRect().width}));
    note('playing from the rotating zoomer on', await share(browser));
    const heap = await page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : 0);
    await page.evaluate(() => document.getElementById('play').click());
    await until(page, (st) => st.paused);
    note('paused', await share(browser));
    await page.evaluate(() => document.getElementById('play').click());

    // Seeks from the snapshots: to every chapter and every 10 s, each timed
    // from the request to its first frame on the canvas.
    const targets = (await status(page)).chapters.map((c) => `${c.step}#${c.n}`);
    const length = (await status(page)).length;
    for (let t = 0; t < length; t += 10) targets.push(t.toFixed(3));
    const times = [];
    let seekLongTasks = 0;
    for (const target of targets) {
      const seeks = (await status(page)).seeks;
      await page.evaluate((x) => window.brenthalyPlayer.seek(x), target);
      await page.waitForFunction((n) => {
        const st = window.brenthalyStatus();
        return st.seeks > n && st.seekShownAt !== null && st.phase === 'playing';
      }, {polling: 5, timeout: 30000}, seeks);
      const st = await status(page);
      times.push(st.seekShownAt - st.seekAt);
      seekLongTasks += await page.evaluate((a, b) => window.brenthalyLongTasks.filter((x) => x.start > a && x.start < b).length,
                                           st.seekAt, st.seekShownAt);
    }
    console.log(`seeks: ${times.length} (every chapter and every 10 s), the longest ${(Math.max(...times) / 1000).toFixed(3)} s, ` +
                `${(times.reduce((a, b) => a + b, 0) / times.length / 1000).toFixed(3)} s on average, ` +
                `${seekLongTasks} long tasks during them`);

    await page.evaluate((t) => window.brenthalyPlayer.seek(t), (length - 1).toFixed(3));
    await until(page, (st) => st.phase === 'ended', 30000);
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
    note(`a bare ${canvas.width} x ${canvas.height} canvas at every animation frame`, await share(browser, 2000));
    console.log(`in all: ${processor.join(', ')} (all chromium processes, headless, ${seconds} s each); ` +
                `JS heap ${(heap / 1048576).toFixed(1)} MiB while playing`);
  } finally {
    await browser.close();
    await server.close();
  }
})();
