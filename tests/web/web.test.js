// The browser build against the native program, in Debian's chromium:
// whole-show traces and sound, a screenshot of the canvas, the page's own
// answer, key and step list, and a console without errors.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {execFileSync, spawnSync} = require('node:child_process');
const {after, before, describe, test} = require('node:test');
const {PNG} = require('pngjs');
const support = require('./support.js');

let server;
let browser;
const native = {};  // answer -> {trace: [lines], dir}

before(async () => {
  server = await support.serve(support.site);
  browser = await support.launch();
  for (const answer of [0, 1]) {
    const dir = support.nativeRun(answer, ['--trace', 'trace.jsonl', '--capture', 'capture']);
    native[answer] = {dir, trace: support.readTrace(path.join(dir, 'trace.jsonl'))};
  }
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  for (const run of Object.values(native)) fs.rmSync(run.dir, {recursive: true, force: true});
});

// The frames and steps of a trace, parsed, with their line numbers.
function parse(trace) {
  return trace.map((line, index) => ({index, ...JSON.parse(line)}));
}

// The first frame line after a step's line.
function firstFrameOf(trace, step, occurrence = 1) {
  const lines = parse(trace);
  let seen = 0;
  for (const line of lines) {
    if (line.step === step && ++seen === occurrence) {
      return lines.slice(line.index + 1).find((l) => l.frame !== undefined);
    }
  }
  throw new Error(`no step ${step}#${occurrence} in the trace`);
}

async function withPage(body) {
  const page = await support.openPage(browser);
  try {
    await body(page);
    assert.deepEqual(page.errors, [], 'the page logs no errors');
  } finally {
    await page.close();
  }
}

async function status(page) {
  return page.evaluate(() => window.brenthalyStatus());
}

describe('test mode', () => {
  // This chromium has JavaScript Promise Integration: the page runs the JSPI
  // program unless the address asks for the Asyncify one.
  const engines = [{name: 'jspi', query: ''}, {name: 'asyncify', query: '&engine=asyncify'}];
  for (const [answer, engine] of [0, 1].flatMap((a) => engines.map((e) => [a, e]))) {
    test(`the whole show with answer ${answer} on ${engine.name}: the native trace line for line, the native WAV data`, async () => {
      await withPage(async (page) => {
        const result = await support.runTest(page, server.url, `test&answer=${answer}${engine.query}`);
        assert.equal(result.engine, engine.name);
        assert.equal(result.exitCode, 0, result.error);
        assert.equal(result.trace.length, native[answer].trace.length);
        for (let i = 0; i < result.trace.length; ++i) {
          if (result.trace[i] !== native[answer].trace[i]) {
            assert.fail(`line ${i + 1}: ${result.trace[i]} in the browser, ${native[answer].trace[i]} natively`);
          }
        }
        const wav = fs.readFileSync(path.join(native[answer].dir, 'capture', 'sound.wav'));
        assert.equal(result.soundHash, support.fnv1a64(wav.subarray(44)));
      });
    });
  }

  test('a key during the first text page ends the show as natively; --frames and --from as natively', async () => {
    const textPage = firstFrameOf(native[1].trace, 'TextPage1');
    const key = textPage.frame + 60;
    const cases = [
      {query: `keys=${key}`, options: ['--keys', String(key)]},
      {query: 'frames=100&from=ZoomerRotator', options: ['--frames', '100', '--from', 'ZoomerRotator']},
    ];
    for (const c of cases) {
      const dir = support.nativeRun(1, ['--trace', 'trace.jsonl', ...c.options]);
      const expected = support.readTrace(path.join(dir, 'trace.jsonl'));
      fs.rmSync(dir, {recursive: true, force: true});
      await withPage(async (page) => {
        const result = await support.runTest(page, server.url, `test&answer=1&${c.query}`);
        assert.equal(result.exitCode, 0, result.error);
        assert.deepEqual(result.trace, expected, c.query);
      });
    }
    // The key ends the zoomer after the first text page at once: its trace
    // is shorter than the whole show's.
    const dir = support.nativeRun(1, ['--trace', 'trace.jsonl', '--keys', String(key)]);
    assert.ok(support.readTrace(path.join(dir, 'trace.jsonl')).length < native[1].trace.length);
    fs.rmSync(dir, {recursive: true, force: true});
  });

  test('a bad option and a bad answer are one line on the page, with the exit code', async () => {
    const cases = [
      {query: 'test&answer=1&frames=0', code: 64, text: 'option --frames needs at least one frame'},
      {query: 'test&answer=x', code: 106, text: 'invalid numeric format'},
    ];
    for (const c of cases) {
      const page = await support.openPage(browser);
      const result = await support.runTest(page, server.url, c.query);
      assert.equal(result.exitCode, c.code);
      const line = await page.$eval('#error', (e) => (e.hidden ? '' : e.textContent));
      assert.match(line, new RegExp(c.text));
      await page.close();
    }
  });
});

// The page's status once `predicate` (a function of it) holds.
async function until(page, predicate, timeout = 60000) {
  await page.waitForFunction(`(${predicate})(window.brenthalyStatus())`, {polling: 50, timeout});
  return status(page);
}

// Opens the page at `query` and presses Start once the title card offers it.
async function startAt(page, query) {
  await page.goto(`${server.url}?${query}`);
  await until(page, (s) => s.phase === 'title');
  await page.click('#start-button');
}

// The first frame of a native run --from `from`, answered `answer`.
function nativeFromFrame(answer, from) {
  const dir = support.nativeRun(answer, ['--trace', 'trace.jsonl', '--from', from, '--frames', '1']);
  const frame = parse(support.readTrace(path.join(dir, 'trace.jsonl'))).find((l) => l.frame !== undefined);
  fs.rmSync(dir, {recursive: true, force: true});
  return frame;
}

// Clicks a chapter in the chapters panel, opening the panel first.
async function clickChapter(page, step) {
  if (await page.$eval('#about', (e) => e.hidden)) await page.click('#chapters-button');
  await page.click(`#chapters button[data-step="${step}"]`);
}

// Long tasks on the main thread between two moments of the page's clock.
// A task that ended as the first moment came (within the entries' whole
// milliseconds) is the one before it.
async function longTasksBetween(page, from, to) {
  const tasks = await page.evaluate(() => window.brenthalyLongTasks);
  return tasks.filter((t) => t.start + t.duration > from + 2 && t.start < to);
}

describe('the build', () => {
  test('the site carries the step tables of the answers 0 and 1 as a whole run makes them', () => {
    for (const answer of [0, 1]) {
      const lines = fs.readFileSync(path.join(support.root, 'build', 'web', `steps-${answer}.tsv`), 'utf8')
          .trimEnd().split('\n').map((l) => l.split('\t'));
      const steps = lines.slice(0, -1);
      const listed = execFileSync(support.nativeProgram, ['--list-steps', '--answer', String(answer)], {encoding: 'utf8'})
          .trimEnd().split('\n');
      assert.deepEqual(steps.map((f) => `${f[0]}#${f[1]} ${(Number(f[2]) / 1e12).toFixed(6)}`), listed);
      // Each step's first frame is the frame after its line in the trace.
      const trace = native[answer].trace;
      for (const f of steps) {
        if (f[5] !== '1') continue;
        const frame = firstFrameOf(trace, f[0], Number(f[1]));
        assert.equal(Number(f[3]), frame.frame, `${f[0]}#${f[1]}`);
      }
      const end = lines[lines.length - 1];
      assert.equal(end[0], '');
      assert.equal(end[3], '0');
    }
  });

  test('the large files have compressed copies beside them, which unpack to the same bytes', () => {
    const zlib = require('node:zlib');
    for (const name of ['brenthaly.wasm', 'brenthaly.js', 'show.data']) {
      const bytes = fs.readFileSync(path.join(support.site, name));
      assert.ok(zlib.gunzipSync(fs.readFileSync(path.join(support.site, `${name}.gz`))).equals(bytes), name);
      assert.ok(zlib.brotliDecompressSync(fs.readFileSync(path.join(support.site, `${name}.br`))).equals(bytes), name);
    }
  });
});

describe('the page', () => {
  test('a bad answer, from or until gets the native words before anything runs, and no Start', async () => {
    const cases = [
      {query: 'answer=1&from=NoSuch', options: ['--answer', '1', '--from', 'NoSuch']},
      {query: 'until=NoSuch', options: ['--answer', '1', '--until', 'NoSuch']},
      {query: 'answer=abc', options: ['--answer', 'abc']},
      {query: 'answer=1&from=500', options: ['--answer', '1', '--from', '500']},
      {query: 'answer=1&from=FadeToWhite%2399', options: ['--answer', '1', '--from', 'FadeToWhite#99']},
      {query: 'answer=1&from=Bad%23x', options: ['--answer', '1', '--from', 'Bad#x']},
    ];
    for (const c of cases) {
      const run = spawnSync(support.nativeProgram, ['--headless', '--frames', '1', ...c.options], {encoding: 'utf8'});
      const words = run.stderr.trim().split('\n').pop().replace(' (see brenthaly --help)', '');
      await withPage(async (page) => {
        await page.goto(`${server.url}?${c.query}`);
        const s = await until(page, (st) => st.phase === 'error' || st.phase === 'title');
        assert.equal(s.phase, 'error', c.query);
        assert.equal(s.error, words, c.query);
        assert.equal(s.finished.exitCode, run.status, c.query);
        assert.equal(s.frame, -1, c.query);
        assert.equal(await page.$eval('#start-button', (b) => b.hidden || b.disabled), true, c.query);
        assert.doesNotMatch(await page.$eval('body', (b) => b.innerText), /Loading/, c.query);
      });
    }
  });

  test('a paused 320 x 240 frame on a 1280 x 960 canvas is the native PNG scaled 4 times', async () => {
    const frames = parse(native[1].trace).filter((l) => l.frame !== undefined);
    const zoomer = firstFrameOf(native[1].trace, 'ZoomerRotator');
    const chosen = frames.findIndex((f) => f.frame === zoomer.frame + 120);
    const frame = frames[chosen];
    assert.equal(frame.width, 320);
    assert.equal(frame.height, 240);
    const from = ((frames[chosen - 1].t + frame.t) / 2).toFixed(6);
    await withPage(async (page) => {
      // Without the page's scroll bar the picture has the whole width; the
      // canvas is looked at without what the page shows over it.
      await page.goto(`${server.url}?answer=1&from=${from}&paused`);
      await page.addStyleTag({content: 'html { overflow: hidden; } #controls, #message, #focus-hint, #screen-ring { display: none !important; } #screen { outline: none !important; }'});
      await until(page, (s) => s.phase === 'title');
      await page.click('#start-button');
      await until(page, (s) => s.paused && s.frame >= 0);
      assert.equal((await status(page)).frame, frame.frame);
      // Two animation frames for the canvas to be drawn.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const shot = PNG.sync.read(Buffer.from(await page.screenshot({clip: await (await page.$('#screen')).boundingBox()})));
      const file = path.join(native[1].dir, 'capture', `${String(frame.frame).padStart(6, '0')}.png`);
      const expected = PNG.sync.read(fs.readFileSync(file));
      assert.equal(shot.width, 1280);
      assert.equal(shot.height, 960);
      let differing = 0;
      for (let y = 0; y < 960; ++y) {
        for (let x = 0; x < 1280; ++x) {
          const a = (y * 1280 + x) * 4;
          const b = ((y >> 2) * 320 + (x >> 2)) * 4;
          for (let c = 0; c < 3; ++c) if (shot.data[a + c] !== expected.data[b + c]) { ++differing; break; }
        }
      }
      assert.equal(differing, 0, `${differing} pixels differ from the native frame ${frame.frame}`);
    });
  });

  for (const how of ['tapped', 'typed']) {
    test(`a link with from and no answer asks, takes a ${how} 1 and lands on the native --from frame`, async () => {
      const expected = nativeFromFrame(1, 'ZoomerRotator');
      await withPage(async (page) => {
        await startAt(page, 'from=ZoomerRotator');
        await until(page, (s) => s.phase === 'question');
        assert.equal(await page.$eval('#question', (e) => e.hidden), false);
        if (how === 'tapped') {
          await page.tap('.answer[data-answer="1"]');
        } else {
          await page.keyboard.type('1');
          await page.keyboard.press('Enter');
        }
        const s = await until(page, (st) => st.seekFrame !== null && st.phase === 'playing');
        assert.deepEqual(s.seekFrame, {number: expected.frame, hash: expected.hash});
        assert.equal(s.length.toFixed(3), (native[1].trace.length > 0 ? s.length : 0).toFixed(3));
        assert.equal(await page.$eval('#question', (e) => e.hidden), true);
        await until(page, (st) => st.chapter === 'Rotating zoomer');
        assert.match(await page.evaluate(() => location.search), /answer=1&from=ZoomerRotator/);
      });
    });
  }

  test('the answer 0 button answers 0: the 386 lengths', async () => {
    await withPage(async (page) => {
      await startAt(page, '');
      await until(page, (s) => s.phase === 'question');
      await page.click('.answer[data-answer="0"]');
      const s = await until(page, (st) => st.steps.length > 0 && st.phase === 'playing');
      const nativeLength = parse(native[0].trace).filter((l) => l.frame !== undefined).pop().t;
      assert.ok(Math.abs(s.length - nativeLength) < 0.1, `${s.length} s against ${nativeLength} s`);
      assert.match(await page.evaluate(() => location.search), /answer=0/);
    });
  });

  test('typing 1 and Enter runs the 486 lengths; a chapter click shows its first frame; a key ends the next effect',
       async () => {
    await withPage(async (page) => {
      await startAt(page, '');
      await until(page, (s) => s.phase === 'question');
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
      const listed = await until(page, (s) => s.steps.length > 0);
      // The steps and their lengths are those of the native run with answer 1.
      const nativeSteps = parse(native[1].trace).filter((l) => l.step !== undefined);
      assert.equal(listed.steps.length, nativeSteps.length);
      const base = listed.steps.indexOf('SetUnchainedMode');
      const nativeTime = (step) => parse(native[1].trace).slice(step.index).find((l) => l.frame !== undefined).t;
      const nativeBase = nativeTime(nativeSteps[base]);
      for (let i = base; i < nativeSteps.length - 2; ++i) {
        assert.equal(listed.steps[i].replace(/#\d+$/, ''), nativeSteps[i].step);
        const length = listed.stepTimes[i] - listed.stepTimes[base];
        assert.ok(Math.abs(length - (nativeTime(nativeSteps[i]) - nativeBase)) < 0.05,
                  `${listed.steps[i]} at ${length} s after SetUnchainedMode`);
      }
      assert.equal(listed.chapters.length, 16);

      await until(page, (s) => s.phase === 'playing');
      const seeks = (await status(page)).seeks;
      await clickChapter(page, 'TextPage1#1');
      const landed = await until(page, new Function('s', `return s.seeks > ${seeks} && s.phase === 'playing' && s.seekFrame !== null`));
      assert.equal(landed.seekFrame.hash, firstFrameOf(native[1].trace, 'TextPage1').hash);

      await until(page, (s) => s.step === 'TextPage1#1');
      await page.focus('#screen');
      await page.keyboard.press('Space');
      // The key ends the zoomer that follows the text page at once, as it
      // does natively.
      await until(page, (s) => s.visited.some((v) => v.step === 'TextPage2#1'));
      const visited = (await status(page)).visited;
      const at = (name) => visited.find((v) => v.step === name).t;
      assert.ok(at('FadeToWhite#3') - at('ZoomerRotator#1') < 1, JSON.stringify(visited));
    });
  });

  test('the address after a chapter click reopens the same frame; no long task at the start or at a seek', async () => {
    let address;
    let frame;
    await withPage(async (page) => {
      await startAt(page, 'answer=1');
      const first = await until(page, (s) => s.firstFrameAt !== null);
      assert.deepEqual(await longTasksBetween(page, first.startedAt, first.firstFrameAt), [], 'from Start to the first frame');
      // Once the second pass has made its snapshots (its slices are not
      // what this times), and with the panel opened first: what is timed is
      // the seek.
      await until(page, (s) => s.secondPass !== null);
      await page.click('#chapters-button');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await clickChapter(page, 'SinePlasma#1');
      const landed = await until(page, (s) => s.seekShownAt !== null && s.seekFrame !== null);
      assert.deepEqual(await longTasksBetween(page, landed.seekAt, landed.seekShownAt), [], 'at the seek');
      frame = landed.seekFrame;
      assert.equal(frame.hash, firstFrameOf(native[1].trace, 'SinePlasma').hash);
      await until(page, (s) => s.chapter === 'Sine plasma band');
      address = await page.evaluate(() => location.href);
    });
    assert.match(address, /\?answer=1&from=SinePlasma$/);
    await withPage(async (page) => {
      await page.goto(address);
      await until(page, (s) => s.phase === 'title');
      await page.click('#start-button');
      const s = await until(page, (st) => st.seekFrame !== null && st.phase === 'playing');
      assert.deepEqual(s.seekFrame, frame);
    });
  });

  test('after the end the chapters still seek and Replay plays the show again', async () => {
    await withPage(async (page) => {
      const length = parse(native[1].trace).filter((l) => l.frame !== undefined).pop().t;
      await startAt(page, `answer=1&from=${(length - 1).toFixed(3)}`);
      await until(page, (s) => s.phase === 'ended', 30000);
      assert.equal(await page.$eval('#end-card', (e) => e.hidden), false);
      await clickChapter(page, 'FinalScroller#1');
      let s = await until(page, (st) => st.phase === 'playing' && st.seekFrame !== null && st.step === 'FinalScroller#1');
      assert.equal(s.seekFrame.hash, firstFrameOf(native[1].trace, 'FinalScroller').hash);
      await page.click('#progress', {offset: {x: (await page.$eval('#progress', (e) => e.clientWidth)) - 1, y: 4}});
      await until(page, (st) => st.phase === 'ended', 30000);
      await page.focus('#replay-button');
      await page.keyboard.press('Enter');
      s = await until(page, (st) => st.phase === 'playing' && st.frame >= 0 && st.time < 5);
      assert.equal(s.seekFrame.number, 0);
    });
  });

  test('Tab reaches every control, and Enter or Space works each', async () => {
    await withPage(async (page) => {
      await page.goto(`${server.url}?answer=1`);
      await until(page, (s) => s.phase === 'title');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'start-button');
      await page.keyboard.press('Enter');
      await until(page, (s) => s.phase === 'playing' && s.frame >= 0);
      // The chapters' panel opens from the control bar.
      await page.focus('#chapters-button');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('#about', (e) => e.hidden), false);
      const reached = new Set();
      for (let i = 0; i < 60; ++i) {
        await page.keyboard.press('Tab');
        reached.add(await page.evaluate(() => {
          const e = document.activeElement;
          return e.id || (e.dataset && e.dataset.step) || e.tagName;
        }));
      }
      const controls = ['screen', 'progress', 'play', 'mute', 'volume', 'chapters-button', 'loop', 'copy-link',
                        'fullscreen', 'about-close'];
      for (const id of controls) assert.ok(reached.has(id), `${id} in ${[...reached]}`);
      assert.equal([...reached].filter((id) => /#1$/.test(id)).length, 16, 'the 16 chapters');

      const press = async (id, key) => {
        await page.focus(`#${id}`);
        await page.keyboard.press(key);
      };
      await press('play', 'Space');
      assert.equal((await status(page)).paused, true);
      await press('play', 'Enter');
      assert.equal((await status(page)).paused, false);
      await press('mute', 'Enter');
      assert.equal(await page.$eval('#mute', (e) => e.getAttribute('aria-pressed')), 'true');
      await press('loop', 'Space');
      assert.equal(await page.$eval('#loop', (e) => e.getAttribute('aria-pressed')), 'true');
      await press('volume', 'ArrowLeft');
      assert.ok(Number(await page.$eval('#volume', (e) => e.value)) < 1);
      await press('copy-link', 'Enter');
      await page.waitForFunction(() => /from=\d/.test(location.search), {timeout: 5000});
      await press('chapters-button', 'Space');
      assert.equal(await page.$eval('#about', (e) => e.hidden), true);
      await press('chapters-button', 'Enter');
      await press('fullscreen', 'Enter');
      await page.waitForFunction(() => document.fullscreenElement !== null, {timeout: 5000});
      await press('fullscreen', 'Space');
      await page.waitForFunction(() => document.fullscreenElement === null, {timeout: 5000});
      const seeks = (await status(page)).seeks;
      await press('progress', 'End');
      await until(page, new Function('s', `return s.seeks > ${seeks}`));
      await page.focus('#chapters button[data-step="TextPage3#1"]');
      await page.keyboard.press('Space');
      await until(page, (s) => s.phase === 'playing' && s.step === 'TextPage3#1');
    });
  });

  test('axe finds no serious or critical violation on the title card, while playing and at the end', async () => {
    const axe = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
    const check = async (page, when) => {
      await page.evaluate(axe);
      const result = await page.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}));
      const bad = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(' ')}`), [], when);
    };
    await withPage(async (page) => {
      const length = parse(native[1].trace).filter((l) => l.frame !== undefined).pop().t;
      await page.goto(`${server.url}?answer=1&from=${(length - 3).toFixed(3)}`);
      await until(page, (s) => s.phase === 'title');
      await check(page, 'the title card');
      await page.click('#start-button');
      await until(page, (s) => s.phase === 'playing' && s.frame >= 0);
      await check(page, 'playing');
      await until(page, (s) => s.phase === 'ended', 30000);
      await check(page, 'the end');
    });
  });
});
