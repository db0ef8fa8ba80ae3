// The study views against the native program: the study trace of both
// answers line by line (?test&study against --study-trace), a link that
// opens on its frame and view, a frame reached by stepping back and the next
// palette change, each with the native run's hash; finds (in the address
// and from the find box) that land where the study trace says, forward and
// back; the whole list of a frame's accesses with its filters; the last
// frame holding and a frame past the end; the chapter's note and its "show
// me".
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {after, before, describe, test} = require('node:test');
const support = require('./support.js');

let server;
let browser;
const native = {};  // answer -> {study: [lines], frames: [{frame, hash, dac}], dir}

before(async () => {
  server = await support.serve(support.site);
  browser = await support.launch();
  for (const answer of [0, 1]) {
    const dir = support.nativeRun(answer, ['--study-trace', 'study.jsonl']);
    const study = support.readTrace(path.join(dir, 'study.jsonl'));
    native[answer] = {dir, study, frames: study.map((line) => JSON.parse(line))};
  }
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  for (const run of Object.values(native)) fs.rmSync(run.dir, {recursive: true, force: true});
});

async function withPage(body) {
  const page = await support.openPage(browser, {width: 1400, height: 1000});
  try {
    await body(page);
    assert.deepEqual(page.errors, [], 'the page logs no errors');
  } finally {
    await page.close();
  }
}

// Waits until the study shows frame `frame`; resolves to window.brenthalyStudy.
async function shown(page, frame, timeoutMs = 120000) {
  await page.waitForFunction((want) => window.brenthalyStudy && window.brenthalyStudy.frame === want,
                             {timeout: timeoutMs, polling: 50}, frame);
  return page.evaluate(() => window.brenthalyStudy);
}

describe('study trace', () => {
  for (const answer of [0, 1]) {
    test(`answer ${answer}: ?test&study gives the native --study-trace line for line`, async () => {
      await withPage(async (page) => {
        const result = await support.runTest(page, server.url, `test&study&nosound&answer=${answer}`, 240000);
        assert.equal(result.exitCode, 0, result.error);
        const want = native[answer].study;
        assert.equal(result.studyTrace.length, want.length);
        for (let i = 0; i < want.length; ++i) {
          if (result.studyTrace[i] !== want[i]) assert.fail(`line ${i + 1}: ${result.studyTrace[i]} in the browser, ${want[i]} natively`);
        }
      });
    });
  }
});

describe('study page', () => {
  test('a link opens on its frame and view, without a click, with the native hash', async () => {
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=2480&view=planes`);
      const study = await shown(page, 2480);
      assert.equal(study.hash, native[1].frames[2480].hash);
      assert.equal(study.view, 'planes');
      assert.match(page.url(), /frame=2480/);
      assert.match(page.url(), /view=planes/);
    });
  });

  test('showing a frame writes nothing: the next frame\'s blocks are the whole run\'s', async () => {
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=2000&view=planes`);
      await shown(page, 2000);
      await page.click('[data-do="frame+1"]');
      const study = await shown(page, 2001);
      assert.deepEqual(study.blocks, native[1].frames[2001].blocks);
    });
  });

  test('a frame back is the whole run\'s frame; the next palette change is the next frame whose DAC changed', async () => {
    await withPage(async (page) => {
      const from = 700;
      await page.goto(`${server.url}?study&answer=0&frame=${from}&view=palette`);
      await shown(page, from);
      await page.click('[data-do="frame-1"]');
      let study = await shown(page, from - 1);
      assert.equal(study.hash, native[0].frames[from - 1].hash);
      await page.click('[data-do="frame+1"]');
      study = await shown(page, from);
      assert.equal(study.hash, native[0].frames[from].hash);
      const changed = native[0].frames.find((f) => f.frame > from && /[^0]/.test(f.dac));
      await page.click('[data-do="change:palette"]');
      study = await shown(page, changed.frame);
      assert.equal(study.hash, changed.hash);
      assert.match(page.url(), new RegExp(`frame=${changed.frame}`));
    });
  });

  test('five quick Lefts go five frames back, to the whole run\'s frame', async () => {
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=8200`);
      await shown(page, 8200);
      for (let i = 0; i < 5; ++i) await page.keyboard.press('ArrowLeft');
      let study = await shown(page, 8195);
      assert.equal(study.hash, native[1].frames[8195].hash);
      // And it stays there: no press is lost or counted twice.
      await new Promise((r) => setTimeout(r, 500));
      study = await page.evaluate(() => window.brenthalyStudy);
      assert.equal(study.frame, 8195);
      assert.deepEqual(study.blocks, native[1].frames[8195].blocks);
      for (let i = 0; i < 3; ++i) await page.keyboard.press('ArrowRight');
      study = await shown(page, 8198);
      assert.equal(study.hash, native[1].frames[8198].hash);
    });
  });

  const dacChanged = (frame, entry) => (parseInt(frame.dac.substr((entry >> 3) * 2, 2), 16) >> (entry & 7)) & 1;

  test('find= in the address and the find box land where the study trace says, forward and back', async () => {
    const frames = native[1].frames;
    const first = frames.find((f) => f.frame > 0 && dacChanged(f, 37));
    const last = frames.filter((f) => f.frame < 5000 && dacChanged(f, 37)).pop();
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=0&find=dac:37`);
      let study = await shown(page, first.frame);
      assert.equal(study.hash, first.hash);
      assert.doesNotMatch(page.url(), /find=/, 'the address names the frame found');
      // From the box: the next frame that writes port 3c9, then back.
      const next = frames.find((f) => f.frame > first.frame && f.ports['3c9']);
      await page.$eval('#study-find', (box) => { box.value = 'port:3c9'; });
      await page.click('[data-do="find-on"]');
      study = await shown(page, next.frame);
      assert.equal(study.hash, next.hash);
      const before = frames.filter((f) => f.frame < next.frame && f.ports['3c9']).pop();
      await page.click('[data-do="find-back"]');
      study = await shown(page, before.frame);
      assert.equal(study.hash, before.hash);
    });
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=5000&find=-dac:37`);
      const study = await shown(page, last.frame);
      assert.equal(study.hash, last.hash);
    });
  });

  test('every access of frame 2000 is in the list, and a filter finds the two start writes', async () => {
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=2000&view=ports`);
      await shown(page, 2000);
      const total = await page.$eval('#study-status', (s) => Number(/(\d+) port accesses/.exec(s.textContent)[1]));
      assert.equal(total, 7844);
      const height = await page.$eval('.study-events > div', (d) => parseInt(d.style.height, 10));
      assert.equal(height, 7844 * 16, 'a row for every access');
      // The last rows are reachable: scrolled to the end, the list shows #7843.
      await page.$eval('.study-events', (list) => { list.scrollTop = list.scrollHeight; list.dispatchEvent(new Event('scroll')); });
      assert.ok(await page.$eval('.study-events', (list) => [...list.querySelectorAll('.event')].some((e) => e.dataset.index === '7843')));
      await page.type('[data-filter="port"]', '3d5');
      await page.waitForFunction(() => document.querySelectorAll('.study-events .event').length === 2);
      const rows = await page.$$eval('.study-events .event', (list) => list.map((e) => [e.dataset.index, e.textContent]));
      assert.deepEqual(rows.map((r) => r[0]), ['7841', '7843']);
      assert.match(rows[0][1], /start address low/);
      assert.match(rows[1][1], /start address high/);
      // A row selects its dot and the raster's dot its row.
      await page.click('.study-events .event[data-index="7843"]');
      await page.waitForFunction(() => document.querySelector('.study-events .event.selected')?.dataset.index === '7843');
    });
  });

  test('a frame past the end opens the last frame and says so; the last frame holds', async () => {
    const last = native[1].frames.length - 1;
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=99999`);
      let study = await shown(page, last);
      assert.equal(study.hash, native[1].frames[last].hash);
      assert.match(await page.$eval('#study-said', (s) => s.textContent), new RegExp(`99999 is past the end.*${last}`));
      await page.keyboard.press('ArrowRight');
      await new Promise((resolve) => setTimeout(resolve, 1000));
      study = await page.evaluate(() => window.brenthalyStudy);
      assert.equal(study.frame, last, 'Right at the last frame stays');
      assert.match(await page.$eval('#study-said', (s) => s.textContent), /last frame/);
      await page.keyboard.press('ArrowLeft');
      study = await shown(page, last - 1);
      assert.equal(study.hash, native[1].frames[last - 1].hash);
    });
  });

  test('a frame= that is not a whole number opens the nearest frame and says so', async () => {
    for (const [text, frame, said] of [['1e3', 1000, /not a whole number: the nearest frame, 1000/],
                                       ['-5', 0, /not a whole number: the nearest frame, 0/]]) {
      await withPage(async (page) => {
        await page.goto(`${server.url}?study&answer=1&frame=${text}`);
        const study = await shown(page, frame);
        assert.equal(study.hash, native[1].frames[frame].hash);
        assert.match(await page.$eval('#study-said', (s) => s.textContent), said);
      });
    }
  });

  test('the chapter\'s note is in window.brenthalyStudy, and "show me" opens its evidence', async () => {
    await withPage(async (page) => {
      await page.goto(`${server.url}?study&answer=1&frame=1900&view=registers`);
      const study = await shown(page, 1900);
      assert.ok(study.note.length >= 80, study.note);
      assert.match(study.note, /page 2/);
      await page.click('#study-show-me');
      const shownMe = await shown(page, 2000);
      assert.equal(shownMe.view, 'memory');
      assert.ok(await page.$eval('#study-view input[type=checkbox]', (box) => box.checked), 'the blocks read are marked');
    });
  });

  test('the "scanned" view: the frame as the beam drew it is the native --scanout beam frame', async () => {
    const dir = support.nativeRun(1, ['--scanout', 'beam', '--trace', 'beam.jsonl']);
    try {
      const beam = new Map(support.readTrace(path.join(dir, 'beam.jsonl')).map((line) => JSON.parse(line))
        .filter((line) => line.frame !== undefined).map((line) => [line.frame, line.hash]));
      await withPage(async (page) => {
        // The cut at 4179 is scanned partly before it; the zoomer at 2000
        // draws on hidden pages only.
        for (const [frame, differs] of [[4179, true], [2000, false]]) {
          await page.goto(`${server.url}?study&answer=1&frame=${frame}&view=scanned`);
          const study = await shown(page, frame);
          assert.equal(study.view, 'scanned');
          assert.equal(study.hash, native[1].frames[frame].hash, 'the frame itself stays the whole run\'s');
          const seen = await page.evaluate(() => {
            const [picture, mask] = document.querySelectorAll('#study-view .scan-pair canvas');
            const rgba = picture.getContext('2d').getImageData(0, 0, picture.width, picture.height).data;
            const rgb = [];
            for (let i = 0; i < rgba.length; i += 4) rgb.push(rgba[i], rgba[i + 1], rgba[i + 2]);
            return {rgb, legend: document.querySelector('#study-view .legend').textContent};
          });
          assert.equal(support.fnv1a64(seen.rgb), beam.get(frame), `frame ${frame} as scanned`);
          assert.equal(beam.get(frame) !== study.hash, differs);
          assert.match(seen.legend, differs ? /pixels differ from the frame/ : /The same as the frame/);
        }
      });
    } finally {
      fs.rmSync(dir, {recursive: true, force: true});
    }
  });
});
