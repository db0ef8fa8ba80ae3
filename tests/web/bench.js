// The page's figures, printed (a benchmark, not a test): the site's size as
// served plain and pre-compressed, the time to the first picture, and the
// processor time of Debian's chromium (all its processes, headless) while
// the show plays, beside a bare canvas of the same size redrawn at every
// animation frame in the same browser run.
//   node bench.js [SECONDS [ENGINE]]   ENGINE: asyncify for that program
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const support = require('./support.js');

const seconds = Number(process.argv[2] || 20);
const kTicks = 100;  // clock ticks per second of /proc/PID/stat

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

async function share(browser, body) {
  const pid = browser.process().pid;
  const before = cpuSeconds(pid);
  const start = process.hrtime.bigint();
  await body();
  const wall = Number(process.hrtime.bigint() - start) / 1e9;
  return (cpuSeconds(pid) - before) / wall;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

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

(async () => {
  const server = await support.serve(support.site);
  const browser = await support.launch({extraArgs: ['--autoplay-policy=no-user-gesture-required']});
  try {
    const size = siteSize();
    console.log(`site: ${(size.plain / 1024).toFixed(0)} KiB, ${(size.gz / 1024).toFixed(0)} KiB as gzip, ` +
                `${(size.br / 1024).toFixed(0)} KiB as brotli`);

    const page = await support.openPage(browser, {width: 1280, height: 960});
    // The first picture: from the navigation to the title card, and from the
    // Start click to the first frame of the show.
    await page.goto(`${server.url}?answer=1${process.argv[3] ? '&engine=' + process.argv[3] : ''}`);
    await page.waitForFunction(() => window.brenthalyStatus().phase === 'title', {polling: 10, timeout: 60000});
    const ready = await page.evaluate(() => performance.now());
    await page.click('#start-button');
    await page.waitForFunction(() => window.brenthalyStatus().firstFrameAt !== null, {polling: 10, timeout: 60000});
    const s = await page.evaluate(() => window.brenthalyStatus());
    console.log(`first picture: title card ${(ready / 1000).toFixed(3)} s after the navigation; ` +
                `the show's first frame ${((s.firstFrameAt - s.startedAt) / 1000).toFixed(3)} s after Start`);
    // The second pass, in slices between the frames: how long it took, what
    // its snapshots take, and long tasks while it ran.
    await page.waitForFunction(() => window.brenthalyStatus().secondPass !== null, {polling: 50, timeout: 120000});
    const pass = (await page.evaluate(() => window.brenthalyStatus())).secondPass;
    const longTasks = await page.evaluate((from) => window.brenthalyLongTasks.filter((t) => t.start > from).length,
                                          s.startedAt);
    console.log(`second pass: ${pass.seconds.toFixed(2)} s, ${pass.snapshots} snapshots of ` +
                `${(pass.bytes / 1048576).toFixed(1)} MiB, the music's samples ${(pass.musicBytes / 1048576).toFixed(1)} MiB; ` +
                `${longTasks} long tasks since Start`);
    await page.mouse.move(5, 5);
    await sleep(4000);  // the control bar hides
    const canvas = await page.$eval('#screen', (c) => ({width: c.width, height: c.height,
                                                           css: c.getBoundingClientRect().width}));
    const show = await share(browser, () => sleep(seconds * 1000));
    const heap = await page.evaluate(() => performance.memory ? performance.memory.usedJSHeapSize : 0);

    // Seeks from the snapshots: to every chapter and every 10 s, each timed
    // from the request to its first frame on the canvas.
    const targets = [...(await page.evaluate(() => window.brenthalyStatus().chapters.map((c) => `${c.step}#${c.n}`)))];
    const length = await page.evaluate(() => window.brenthalyStatus().length);
    for (let t = 0; t < length; t += 10) targets.push(t.toFixed(3));
    const times = [];
    let seekLongTasks = 0;
    for (const target of targets) {
      const seeks = await page.evaluate(() => window.brenthalyStatus().seeks);
      await page.evaluate((x) => window.brenthalyPlayer.seek(x), target);
      await page.waitForFunction((n) => {
        const st = window.brenthalyStatus();
        return st.seeks > n && st.seekShownAt !== null && st.phase === 'playing';
      }, {polling: 5, timeout: 30000}, seeks);
      const st = await page.evaluate(() => window.brenthalyStatus());
      times.push(st.seekShownAt - st.seekAt);
      seekLongTasks += await page.evaluate((a, b) => window.brenthalyLongTasks.filter((x) => x.start > a && x.start < b).length,
                                           st.seekAt, st.seekShownAt);
    }
    console.log(`seeks: ${times.length} (every chapter and every 10 s), the longest ${(Math.max(...times) / 1000).toFixed(3)} s, ` +
                `${(times.reduce((a, b) => a + b, 0) / times.length / 1000).toFixed(3)} s on average, ` +
                `${seekLongTasks} long tasks during them`);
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
    const idle = await share(browser, () => sleep(seconds * 1000));
    console.log(`processor: the show ${(show * 100).toFixed(0)} % of a core, a bare ${canvas.width} x ` +
                `${canvas.height} canvas at every animation frame ${(idle * 100).toFixed(0)} % ` +
                `(all chromium processes, headless, ${seconds} s each); JS heap ${(heap / 1048576).toFixed(1)} MiB`);
  } finally {
    await browser.close();
    await server.close();
  }
})();
