// The browser build against the native program, in Debian's chromium:
// whole-show traces and sound, a screenshot of the canvas, the page's own
// answer, key and step list, and a console without errors.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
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

describe('the page', () => {
  test('a paused 320 x 240 frame on a 1280 x 960 canvas is the native PNG scaled 4 times', async () => {
    const frames = parse(native[1].trace).filter((l) => l.frame !== undefined);
    const zoomer = firstFrameOf(native[1].trace, 'ZoomerRotator');
    const chosen = frames.findIndex((f) => f.frame === zoomer.frame + 120);
    const frame = frames[chosen];
    assert.equal(frame.width, 320);
    assert.equal(frame.height, 240);
    const from = ((frames[chosen - 1].t + frame.t) / 2).toFixed(6);
    await withPage(async (page) => {
      await page.goto(`${server.url}?answer=1&from=${from}&paused`);
      await page.click('#start-button');
      await page.waitForFunction(() => {
        const s = window.brenthalyStatus();
        return s.paused && s.frame >= 0;
      }, {polling: 50, timeout: 60000});
      assert.equal((await status(page)).frame, frame.frame);
      // Two animation frames for the canvas to be drawn.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const shot = PNG.sync.read(Buffer.from(await (await page.$('#screen')).screenshot()));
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

  test('typing 1 and Enter runs the 486 lengths; a click on a step shows its first frame; a key ends the next effect',
       async () => {
    await withPage(async (page) => {
      await page.goto(server.url);
      await page.waitForFunction(() => window.brenthalyStatus && window.brenthalyStatus().phase === 'question',
                                 {polling: 20, timeout: 30000});
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.brenthalyStatus().steps.length > 0, {polling: 50, timeout: 30000});
      const listed = await status(page);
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

      const seeks = listed.seeks;
      await page.click('#steps li[data-step="TextPage1#1"]');
      await page.waitForFunction((n) => {
        const s = window.brenthalyStatus();
        return s.seeks > n && s.phase === 'playing' && s.seekFrame !== null;
      }, {polling: 50, timeout: 30000}, seeks);
      const seekFrame = (await status(page)).seekFrame;
      assert.equal(seekFrame.hash, firstFrameOf(native[1].trace, 'TextPage1').hash);

      await page.waitForFunction(() => window.brenthalyStatus().step === 'TextPage1#1', {polling: 50, timeout: 10000});
      await page.keyboard.press('Space');
      // The key ends the zoomer that follows the text page at once, as it
      // does natively.
      const seen = (name) => `s => s.visited.some(v => v.step === '${name}')`;
      await page.waitForFunction(`(${seen('TextPage2#1')})(window.brenthalyStatus())`, {polling: 100, timeout: 30000});
      const visited = (await status(page)).visited;
      const at = (name) => visited.find((v) => v.step === name).t;
      assert.ok(at('FadeToWhite#3') - at('ZoomerRotator#1') < 1, JSON.stringify(visited));
    });
  });
});
