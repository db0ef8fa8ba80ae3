// The study page's figures, printed (a benchmark, not a test): opening
// ?study at frame 8200 of answer 1, a frame back there and a frame on (ten
// times each, Left and Right as a person presses them), five quick Lefts,
// a jump back across the show and a find across it from the find box, each
// timed from the key to window.brenthalyStudy naming the frame landed on
// (its picture and views drawn), with the native hash checked.
//   node study_bench.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const support = require('./support.js');

async function main() {
  const dir = support.nativeRun(1, ['--study-trace', 'study.jsonl']);
  const native = support.readTrace(path.join(dir, 'study.jsonl')).map((line) => JSON.parse(line));
  fs.rmSync(dir, {recursive: true, force: true});
  const server = await support.serve(support.site);
  const browser = await support.launch();
  let wrong = 0;
  try {
    const page = await support.openPage(browser, {width: 1400, height: 1000});
    // Resolves once the study shows `frame`, to the milliseconds since `from`.
    const landed = async (frame, from) => {
      await page.waitForFunction((want) => window.brenthalyStudy && window.brenthalyStudy.frame === want,
                                 {timeout: 120000, polling: 'raf'}, frame);
      const ms = performance.now() - from;
      const study = await page.evaluate(() => window.brenthalyStudy);
      if (study.hash !== native[frame].hash) {
        ++wrong;
        console.log(`study page: frame ${frame} has hash ${study.hash}, natively ${native[frame].hash}`);
      }
      return ms;
    };
    const times = {};
    const time = async (name, frame, act) => {
      const from = performance.now();
      await act();
      const ms = await landed(frame, from);
      (times[name] ??= []).push(ms);
      console.log(`study page: ${name.padEnd(36)} frame ${String(frame).padStart(5)}  ${ms.toFixed(1).padStart(8)} ms`);
    };
    await time('open at 8200', 8200, () => page.goto(`${server.url}?study&answer=1&frame=8200`));
    for (let i = 0; i < 10; ++i) {
      await time('a frame back at 8200', 8199, () => page.keyboard.press('ArrowLeft'));
      await time('a frame on, to 8200', 8200, () => page.keyboard.press('ArrowRight'));
    }
    await time('five quick Lefts', 8195, async () => {
      for (let i = 0; i < 5; ++i) await page.keyboard.press('ArrowLeft');
    });
    await time('back across the show to 100', 100, async () => {
      await page.$eval('#study-goto', (box) => { box.value = '100'; box.dispatchEvent(new Event('change')); });
    });
    await time('across the show to 8198', 8198, async () => {
      await page.$eval('#study-goto', (box) => { box.value = '8198'; box.dispatchEvent(new Event('change')); });
    });
    // The last mode change before 8198 (the native --bench-study finds it too).
    await time('find -mode from 8198 (the find box)', 6536, async () => {
      await page.$eval('#study-find', (box) => { box.value = '-mode'; });
      await page.focus('#study-find');
      await page.keyboard.press('Enter');
    });
    for (const [name, list] of Object.entries(times)) {
      if (list.length < 2) continue;
      const mean = list.reduce((a, b) => a + b, 0) / list.length;
      console.log(`bench: page ${name}: ${mean.toFixed(1)} ms on average, ${Math.max(...list).toFixed(1)} ms at most (${list.length} times)`);
    }
    const memory = await page.evaluate(() => window.Module.HEAPU8.length);
    console.log(`study page: the program's memory: ${(memory / (1 << 20)).toFixed(0)} MiB`);
    if (page.errors.length > 0) console.log(`study page: errors: ${page.errors.join('; ')}`);
  } finally {
    await browser.close();
    await server.close();
  }
  if (wrong > 0) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
