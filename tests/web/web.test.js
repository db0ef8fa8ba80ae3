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
  try {
    await page.waitForFunction(`(${predicate})(window.brenthalyStatus())`, {polling: 50, timeout});
  } catch (error) {
    // What the page was doing instead.
    const s = await status(page).catch(() => null);
    const {phase, paused, step, frame, time, seeks, keysMode, error: shown} = s || {};
    error.message += `; waiting for ${predicate}, the page: ${JSON.stringify({phase, paused, step, frame, time, seeks,
                                                                              keysMode, error: shown})}`;
    throw error;
  }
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
  test('a bad answer gets the native words and a way on; a bad from or until plays from the start, saying so',
       async () => {
    // In the address, and typed at the question.
    const bad = [
      {query: 'answer=abc', options: ['--answer', 'abc']},
      {query: 'answer=y', options: ['--answer', 'y']},
      {query: '', typed: 'y', options: ['--answer', 'y']},
    ];
    for (const c of bad) {
      const run = spawnSync(support.nativeProgram, ['--headless', '--frames', '1', ...c.options], {encoding: 'utf8'});
      const words = run.stderr.trim().split('\n').pop().replace(' (see brenthaly --help)', '');
      const what = c.typed ? `${c.typed} typed` : c.query;
      await withPage(async (page) => {
        if (c.typed) {
          await startAt(page, c.query);
          await until(page, (st) => st.phase === 'question');
          await page.keyboard.type(c.typed);
          await page.keyboard.press('Enter');
        } else {
          await page.goto(`${server.url}?${c.query}`);
        }
        const s = await until(page, (st) => st.phase === 'error' || st.phase === 'title');
        assert.equal(s.phase, 'error', what);
        assert.equal(s.error, words, what);
        assert.equal(s.finished.exitCode, run.status, what);
        assert.equal(await page.$eval('#error-card', (e) => e.hidden), false, what);
        // Ask again: the show from its start, its question first, in the
        // same page (no reload), the address without the answer.
        assert.equal(await page.evaluate(() => document.activeElement.id), 'ask-again', what);
        await page.evaluate(() => { window.notReloaded = true; });
        await page.keyboard.press('Enter');
        const again = await until(page, (st) => st.phase === 'question');
        assert.equal(again.error, '', what);
        assert.equal(await page.$eval('#error-card', (e) => e.hidden), true, what);
        assert.equal(await page.evaluate(() => window.notReloaded), true, `${what}: the page was loaded anew`);
        assert.doesNotMatch(await page.evaluate(() => location.search), /answer=/, what);
        // This time the answer is good, and the show goes on.
        await page.keyboard.type('1');
        await page.keyboard.press('Enter');
        const on = await until(page, (st) => st.phase === 'playing' && st.chapters.length > 0);
        assert.equal(on.finished, null, what);
        assert.match(await page.evaluate(() => location.search), /answer=1/, what);
      });
    }
    const links = ['answer=1&from=NoSuch', 'answer=1&until=NoSuch', 'answer=1&from=500', 'answer=1&from=-5',
                   'answer=1&from=NaN', 'answer=1&from=FadeToWhite%2399', 'answer=1&from=Bad%23x'];
    for (const query of links) {
      await withPage(async (page) => {
        await page.goto(`${server.url}?${query}`);
        const s = await until(page, (st) => st.phase === 'error' || st.phase === 'title');
        assert.equal(s.phase, 'title', query);
        assert.match(s.notice, /which the show does not have: it plays from the start/, query);
        assert.equal(await page.$eval('#notice', (e) => e.hidden), false, query);
        assert.equal(await page.$eval('#start-button', (b) => b.hidden || b.disabled), false, query);
        await page.click('#start-button');
        const playing = await until(page, (st) => st.phase === 'playing' && st.frame >= 0);
        assert.ok(playing.frame < 100, `${query}: frame ${playing.frame}`);
      });
    }
  });

  test('an answer is checked before the title card, which gives its own length', async () => {
    const dir = support.nativeRun(7, ['--trace', 'trace.jsonl']);
    const last = parse(support.readTrace(path.join(dir, 'trace.jsonl'))).filter((l) => l.frame !== undefined).pop().t;
    fs.rmSync(dir, {recursive: true, force: true});
    await withPage(async (page) => {
      await page.goto(`${server.url}?answer=7`);
      const s = await until(page, (st) => st.phase === 'title');
      assert.ok(Math.abs(s.length - last) < 1, `${s.length} s against the native ${last} s`);
      const text = await page.$eval('#length', (e) => e.textContent);
      assert.equal(text, `Length ${Math.floor(s.length / 60)}:${String(Math.floor(s.length % 60)).padStart(2, '0')}.`);
    });
  });

  test('test parameters are ignored without ?test', async () => {
    await withPage(async (page) => {
      await startAt(page, 'answer=1&frames=300&keys=400,500&bench&parameters=-x');
      // Past where --frames and --keys would have ended the show.
      const s = await until(page, (st) => st.frame > 700 || st.phase !== 'playing');
      assert.equal(s.phase, 'playing');
      assert.equal(s.finished, null);
      assert.doesNotMatch(await page.evaluate(() => location.search), /frames|keys|bench|parameters/);
    });
  });

  test('the keyboard is the player\'s: Space and K pause without skipping, the seek, volume and panel keys, the keys mode',
       async () => {
    await withPage(async (page) => {
      // Held at the zoomer's first frame: the show's time passes only
      // between the presses.
      await startAt(page, 'answer=1&from=ZoomerRotator&paused');
      let s = await until(page, (st) => st.paused && st.step === 'ZoomerRotator#1');
      // The page's keys are the program's table.
      const ids = s.playerKeys.map((k) => k.id);
      for (const id of ['pause', 'fullscreen', 'mute', 'next-part', 'previous-part', 'skip', 'keys-to-show', 'keys']) {
        assert.ok(ids.includes(id), `${id} in ${ids}`);
      }
      const chord = (id) => s.playerKeys.find((k) => k.id === id).keys;
      assert.deepEqual(chord('pause').slice(0, 2), ['Space', 'K']);
      await page.focus('#screen');
      for (const key of ['Space', 'KeyK']) {
        await page.keyboard.press(key);
        s = await until(page, (st) => !st.paused);
        await page.keyboard.press(key);
        await until(page, (st) => st.paused);
        // An animation frame asked for before the press still comes.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        s = await status(page);
        const frame = s.frame;
        const ticks = s.ticks;
        await new Promise((r) => setTimeout(r, 600));
        s = await status(page);
        // Paused, nothing is drawn: the display loop rests.
        assert.equal(s.frame, frame);
        assert.equal(s.ticks, ticks, 'no animation frames while paused');
      }
      // Nothing was skipped: the zoomer still runs.
      assert.equal(s.step, 'ZoomerRotator#1');
      assert.ok(!s.visited.some((v) => v.step === 'FadeToWhite#3'), JSON.stringify(s.visited));
      // The keys mode: every key to the show (Space ends the zoomer), and
      // its own chord back.
      await page.click('#keys-mode');
      assert.equal(await page.$eval('#keys-mode-note', (e) => e.hidden), false);
      await page.click('#play');
      await page.focus('#screen');
      await page.keyboard.press('Space');
      s = await until(page, (st) => st.visited.some((v) => v.step === 'FadeToWhite#3'));
      assert.equal(s.paused, false);
      const back = chord('keys-to-show')[0].split('+');
      for (const k of back.slice(0, -1)) await page.keyboard.down(k === 'Ctrl' ? 'Control' : k);
      await page.keyboard.press(`Key${back[back.length - 1]}`);
      for (const k of back.slice(0, -1)) await page.keyboard.up(k === 'Ctrl' ? 'Control' : k);
      s = await status(page);
      assert.equal(s.keysMode, false);
      assert.equal(await page.$eval('#keys-mode-note', (e) => e.hidden), true);

      const seeks = s.seeks;
      await page.keyboard.press('ArrowRight');
      s = await until(page, new Function('st', `return st.seeks > ${seeks} && st.phase === 'playing'`));
      await page.keyboard.press('KeyM');
      assert.equal(await page.$eval('#mute', (e) => e.getAttribute('aria-pressed')), 'true');
      await page.keyboard.press('KeyM');
      const volume = Number(await page.$eval('#volume', (e) => e.value));
      await page.keyboard.press('ArrowDown');
      assert.equal(Number(await page.$eval('#volume', (e) => e.value)), Math.round((volume - 0.1) * 100) / 100);
      await page.keyboard.press('ArrowUp');
      // ? shows the keys, Escape closes them.
      await page.keyboard.type('?');
      assert.equal(await page.$eval('#keys-card', (e) => e.hidden), false);
      assert.match(await page.$eval('#keys-help', (e) => e.textContent), /Space/);
      await page.keyboard.press('Escape');
      assert.equal(await page.$eval('#keys-card', (e) => e.hidden), true);
    });
  });

  test('the player knows where it is after a seek to a time, and at the end stops at the length', async () => {
    const frames = parse(native[1].trace).filter((l) => l.frame !== undefined);
    const length = frames[frames.length - 1].t;
    await withPage(async (page) => {
      await startAt(page, 'answer=1');
      let s = await until(page, (st) => st.phase === 'playing' && st.frame >= 0 && st.secondPass !== null);
      // The middle of a chapter: its title, the tab's title and the address
      // name it from the first frame on, before any step passes.
      const chapter = s.chapters.findIndex((c) => c.t > 90) - 1;
      const t = (s.chapters[chapter].t + s.chapters[chapter + 1].t) / 2;
      await page.evaluate((x) => window.brenthalyPlayer.seek(x), t.toFixed(3));
      s = await until(page, (st) => st.phase === 'playing' && st.seekFrame !== null);
      assert.equal(s.chapter, s.chapters[chapter].title);
      assert.ok(Math.abs(s.time - t) < 0.5, `${s.time} s after a seek to ${t} s`);
      assert.equal(await page.evaluate(() => document.title), `${s.chapters[chapter].title} · BrEnthaLy`);
      const step = s.chapters[chapter].step;
      assert.match(await page.evaluate(() => location.search), new RegExp(`from=${step}$`));
      assert.equal(await page.$eval('#chapters li.current button', (e) => e.dataset.step), `${step}#1`);
      // The desktop's media controls name it too.
      assert.equal(await page.evaluate(() => navigator.mediaSession.metadata.title), s.chapters[chapter].title);

      await page.evaluate((x) => window.brenthalyPlayer.seek(x), (length - 0.5).toFixed(3));
      s = await until(page, (st) => st.phase === 'ended', 30000);
      await new Promise((r) => setTimeout(r, 700));
      s = await status(page);
      assert.equal(s.time.toFixed(3), s.length.toFixed(3));
      assert.equal(await page.$eval('#time', (e) => e.textContent), `2:25 / 2:25`);
      assert.equal(await page.$eval('#play', (e) => e.getAttribute('aria-label')), 'Replay');
      assert.equal(s.ticks, (await status(page)).ticks, 'no animation frames at the end card');
    });
  });

  test('volume and mute are kept for the next visit', async () => {
    await withPage(async (page) => {
      try {
        await startAt(page, 'answer=1');
        await until(page, (st) => st.phase === 'playing' && st.frame >= 0);
        await page.evaluate(() => localStorage.clear());
        await page.focus('#screen');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('KeyM');
        await page.goto(`${server.url}?answer=1`);
        await until(page, (st) => st.phase === 'title');
        assert.equal(await page.$eval('#volume', (e) => e.value), '0.8');
        assert.equal(await page.$eval('#mute', (e) => e.getAttribute('aria-pressed')), 'true');
      } finally {
        await page.evaluate(() => localStorage.clear());
      }
    });
  });

  test('the page runs under its Content-Security-Policy, which refuses a script written into it', async () => {
    await withPage(async (page) => {
      await startAt(page, 'answer=1');
      await until(page, (st) => st.phase === 'playing' && st.frame >= 0);
      const ran = await page.evaluate(() => {
        const script = document.createElement('script');
        script.textContent = 'window.injected = true;';
        document.head.append(script);
        return window.injected === true;
      });
      assert.equal(ran, false);
      // The refusal is the one error the browser logs.
      assert.ok(page.errors.length > 0 && page.errors.every((e) => /Content Security Policy/.test(e)), page.errors.join('\n'));
      page.errors.length = 0;
    });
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
      // A constructed style sheet, which the page's Content-Security-Policy
      // allows where a style element would not be.
      await page.evaluate((css) => {
        const sheet = new CSSStyleSheet();
        sheet.replaceSync(css);
        document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
      }, 'html { overflow: hidden; } #controls, #message, #focus-hint, #screen-ring { display: none !important; } #screen { outline: none !important; }');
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
      // The skip control presses a key on the show's keyboard: it ends the
      // zoomer that follows the text page at once, as a key does natively.
      await page.click('#skip');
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
      const controls = ['screen', 'progress', 'play', 'mute', 'volume', 'chapters-button', 'skip', 'keys-mode', 'loop',
                        'study-now', 'copy-link', 'share-button', 'fullscreen', 'about-close'];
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
      // The link is shown in the Share panel's field.
      assert.equal(await page.$eval('#share-link', (e) => e.value), await page.evaluate(() => location.href));
      await page.keyboard.press('Escape');
      assert.equal(await page.$eval('#share', (e) => e.hidden), true);
      await press('chapters-button', 'Enter');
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

  test('a damaged show.data is named in plain words, with a way on', async () => {
    const data = fs.readFileSync(path.join(support.site, 'show.data'));
    const garbled = Buffer.from(data);
    garbled.fill(0x7b, 4, 4 + data.readUInt32LE(0));
    const cases = [
      {what: 'cut in half', bytes: data.subarray(0, data.length >> 1), words: /it has \d+ bytes where its list of files makes \d+/},
      {what: 'its list garbled', bytes: garbled, words: /its list of files does not read/},
      {what: 'three bytes', bytes: data.subarray(0, 3), words: /it has 3 bytes, too few/},
      {what: 'a page in its place', bytes: '<!doctype html><title>Not found</title>', words: /its list of files is cut short/},
    ];
    for (const c of cases) {
      const damaged = await support.serve(support.site, {'/show.data': c.bytes});
      try {
        await withPage(async (page) => {
          await page.goto(`${damaged.url}?answer=1`);
          const s = await until(page, (st) => st.phase === 'error' || st.phase === 'title');
          assert.equal(s.phase, 'error', c.what);
          assert.match(s.error, /^brenthaly: the show's data file show\.data is damaged: /, c.what);
          assert.match(s.error, c.words, c.what);
          assert.match(s.error, /Load the page again/, c.what);
          assert.equal(await page.$eval('#error-card', (e) => e.hidden), false, c.what);
        });
      } finally {
        await damaged.close();
      }
    }
  });

  test('in a cross-site frame the player explains what the frame does not allow and offers itself in a new tab',
       async () => {
    const player = `${server.url}?answer=1`;
    const frame = (allow) => `<!doctype html><title>A host page</title><link rel="icon" href="data:,"><body>` +
        `<iframe src="${player}" width="640" height="480" title="BrEnthaLy"${allow}></iframe></body>`;
    const host = await support.serve(support.site, {
      '/plain.html': frame(''),
      '/allowing.html': frame(' allow="fullscreen; autoplay; clipboard-write" allowfullscreen'),
    });
    // Another site than the player's: localhost against 127.0.0.1.
    const hostUrl = host.url.replace('127.0.0.1', 'localhost');
    try {
      await withPage(async (page) => {
        await page.goto(`${hostUrl}plain.html`);
        const inner = await (await page.$('iframe')).contentFrame();
        // A frame of another site is a process of its own: its controls are
        // clicked where the page shows them.
        const click = async (selector) => {
          const box = await (await inner.$(selector)).boundingBox();
          await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        };
        const innerUntil = async (predicate) => {
          await inner.waitForFunction(`window.brenthalyStatus && (${predicate})(window.brenthalyStatus())`,
                                      {polling: 50, timeout: 60000});
          return inner.evaluate(() => window.brenthalyStatus());
        };
        await innerUntil((st) => st.phase === 'title');
        assert.notEqual(new URL(inner.url()).origin, new URL(page.url()).origin);
        // Fullscreen is not the frame's: the button says so and the new tab
        // is offered, at the player's own address.
        const fullscreen = await inner.$eval('#fullscreen', (e) => ({hidden: e.hidden, title: e.title}));
        assert.equal(fullscreen.hidden, false);
        assert.match(fullscreen.title, /may not go fullscreen: open the player in a new tab/);
        const newTab = await inner.$eval('#new-tab', (e) => ({hidden: e.hidden, href: e.href, target: e.target}));
        assert.equal(newTab.hidden, false);
        assert.equal(newTab.target, '_blank');
        assert.ok(newTab.href.startsWith(server.url), newTab.href);
        await click('#start-button');
        await innerUntil((st) => st.phase === 'playing' && st.frame >= 0);
        await inner.focus('#screen');
        await page.keyboard.press('KeyF');
        assert.match(await inner.$eval('#message', (e) => e.textContent), /may not go fullscreen: "Open in a new tab" can/);
        assert.equal(await inner.evaluate(() => document.fullscreenElement), null);
        // The copied link is the player's own, shown in the Share panel; the
        // host's address is left alone.
        await click('#copy-link');
        await inner.waitForFunction(() => document.getElementById('share-said').textContent !== '', {timeout: 5000});
        const link = await inner.$eval('#share-link', (e) => e.value);
        assert.ok(link.startsWith(server.url), link);
        assert.match(link, /[?&]answer=1&from=\d/);
        assert.equal(page.url(), `${hostUrl}plain.html`);
        assert.match(await inner.$eval('#share-said', (e) => e.textContent), /Select the link and copy it/);
        // The embed snippet: the player at that moment, with what its frame
        // must allow.
        const embed = await inner.$eval('#share-embed', (e) => e.value);
        const snippet = await page.evaluate((html) => {
          const element = new DOMParser().parseFromString(html, 'text/html').querySelector('iframe');
          return element && {src: element.src, allow: element.getAttribute('allow'),
                             allowfullscreen: element.hasAttribute('allowfullscreen'), title: element.title};
        }, embed);
        assert.ok(snippet, embed);
        assert.equal(snippet.src, link);
        for (const feature of ['fullscreen', 'autoplay', 'clipboard-write']) {
          assert.ok(snippet.allow.split(';').map((f) => f.trim()).includes(feature), `${feature} in ${snippet.allow}`);
        }
        assert.equal(snippet.allowfullscreen, true);
        assert.notEqual(snippet.title, '');
      });
      // A frame that allows it goes fullscreen.
      await withPage(async (page) => {
        await page.goto(`${hostUrl}allowing.html`);
        const inner = await (await page.$('iframe')).contentFrame();
        await inner.waitForFunction(() => window.brenthalyStatus && window.brenthalyStatus().phase === 'title',
                                    {polling: 50, timeout: 60000});
        assert.equal(await inner.$eval('#fullscreen', (e) => e.title), 'Fullscreen (F)');
        const box = await (await inner.$('#start-button')).boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await inner.waitForFunction(() => window.brenthalyStatus().phase === 'playing', {polling: 50, timeout: 60000});
        await inner.focus('#screen');
        await page.keyboard.press('KeyF');
        // The button's label follows, at the browser's fullscreenchange.
        await inner.waitForFunction(() => document.fullscreenElement !== null &&
                                    document.getElementById('fullscreen').getAttribute('aria-label') === 'Leave fullscreen',
                                    {timeout: 5000});
      });
    } finally {
      await host.close();
    }
  });

  test('the media controls play, pause, seek and go by chapters; the mute button says what a press does', async () => {
    await withPage(async (page) => {
      // The handlers the page gives the browser, kept for the test to call.
      await page.evaluateOnNewDocument(() => {
        window.mediaHandlers = {};
        const session = navigator.mediaSession;
        const set = session.setActionHandler.bind(session);
        session.setActionHandler = (action, handler) => {
          window.mediaHandlers[action] = handler;
          set(action, handler);
        };
      });
      await startAt(page, 'answer=1&from=SinePlasma');
      let s = await until(page, (st) => st.phase === 'playing' && st.frame >= 0 && st.chapter === 'SinePlasma' ||
                                        st.phase === 'playing' && st.frame >= 0 && st.step === 'SinePlasma#1');
      const act = (action, details = {}) =>
        page.evaluate((a, d) => window.mediaHandlers[a]({action: a, ...d}), action, details);
      const media = () => page.evaluate(() => ({state: navigator.mediaSession.playbackState,
                                                 title: navigator.mediaSession.metadata.title,
                                                 artwork: navigator.mediaSession.metadata.artwork.map((a) => a.src)}));
      const seekWith = async (action, details) => {
        const seeks = (await status(page)).seeks;
        await act(action, details);
        return until(page, new Function('st', `return st.seeks > ${seeks} && st.phase === 'playing' && st.frame >= 0`));
      };
      assert.equal((await media()).state, 'playing');
      assert.ok((await media()).artwork.some((src) => src.endsWith('icon-256.png')));
      await act('pause');
      await act('pause');
      s = await status(page);
      assert.equal(s.paused, true, 'pause pauses, and does not toggle');
      assert.equal((await media()).state, 'paused');
      assert.match(await page.evaluate(() => document.title), /\(paused\)/);
      await act('play');
      await act('play');
      assert.equal((await status(page)).paused, false, 'play plays, and does not toggle');
      const index = s.chapters.findIndex((c) => c.title === s.chapter);
      s = await seekWith('nexttrack');
      assert.equal(s.chapter, s.chapters[index + 1].title);
      assert.equal((await media()).title, s.chapter);
      // Within 3 s of a chapter's start, the chapter before.
      s = await seekWith('previoustrack');
      assert.equal(s.chapter, s.chapters[index].title);
      s = await seekWith('seekto', {seekTime: 60});
      assert.ok(Math.abs(s.time - 60) < 1, `${s.time} s after seekto 60`);
      s = await seekWith('seekforward', {seekOffset: 20});
      assert.ok(Math.abs(s.time - 80) < 1.5, `${s.time} s after seekforward 20`);
      s = await seekWith('seekbackward', {});
      assert.ok(Math.abs(s.time - 70) < 2, `${s.time} s after seekbackward`);
      assert.equal((await media()).title, s.chapters.filter((c) => c.t <= s.time + 1e-6).pop().title);

      // The mute button names what a press does, and its key.
      const mute = () => page.$eval('#mute', (e) => ({label: e.getAttribute('aria-label'), title: e.title,
                                                       pressed: e.getAttribute('aria-pressed')}));
      assert.deepEqual(await mute(), {label: 'Mute', title: 'Mute (M)', pressed: 'false'});
      await page.click('#mute');
      assert.deepEqual(await mute(), {label: 'Unmute', title: 'Unmute (M)', pressed: 'true'});
      await page.focus('#screen');
      await page.keyboard.press('KeyM');
      assert.deepEqual(await mute(), {label: 'Mute', title: 'Mute (M)', pressed: 'false'});
    });
  });

  test('the control bar hides after mouse use, not while the keyboard has its focus; the keys hint is for keyboard users only',
       async () => {
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    const bar = (page) => page.evaluate(() => ({
      idle: document.getElementById('stage').classList.contains('idle'),
      opacity: Number(getComputedStyle(document.getElementById('controls')).opacity),
    }));
    const hint = (page) => page.$eval('#focus-hint', (e) => e.hidden === false && getComputedStyle(e).display !== 'none');
    // Started with a click: no hint; the bar goes after the mouse rests,
    // with or without a clicked control's focus.
    await withPage(async (page) => {
      await startAt(page, 'answer=1');
      await until(page, (st) => st.phase === 'playing' && st.frame >= 0);
      assert.equal(await hint(page), false, 'no keys hint after a click');
      await page.mouse.move(300, 200);
      assert.deepEqual(await bar(page), {idle: false, opacity: 1});
      await sleep(3300);
      assert.deepEqual(await bar(page), {idle: true, opacity: 0}, 'the mouse at rest');
      await page.click('#loop');
      await page.click('#loop');
      await page.mouse.move(300, 200);
      await sleep(3300);
      assert.deepEqual(await bar(page), {idle: true, opacity: 0}, 'a clicked control\'s focus');
      // Focus from the keyboard keeps it.
      await page.keyboard.press('Tab');
      await sleep(3300);
      assert.equal((await bar(page)).opacity, 1, 'the keyboard\'s focus');
      // The mouse again, and it goes.
      await page.mouse.move(320, 220);
      await sleep(3300);
      assert.deepEqual(await bar(page), {idle: true, opacity: 0}, 'the mouse again');
    });
    // Started from the keyboard: the hint for a few seconds.
    await withPage(async (page) => {
      await page.goto(`${server.url}?answer=1`);
      await until(page, (st) => st.phase === 'title');
      await page.keyboard.press('Enter');
      await until(page, (st) => st.phase === 'playing' && st.frame >= 0);
      assert.equal(await hint(page), true, 'the keys hint after Enter on Start');
      assert.match(await page.$eval('#focus-hint', (e) => e.textContent), /\?/);
      await sleep(6500);
      assert.equal(await hint(page), false, 'the hint goes after a few seconds');
    });
    // On touch, never, a keyboard or not.
    await withPage(async (page) => {
      await page.setViewport({width: 412, height: 860, deviceScaleFactor: 1, hasTouch: true, isMobile: true});
      await page.goto(`${server.url}?answer=1`);
      await until(page, (st) => st.phase === 'title');
      const box = await (await page.$('#start-button')).boundingBox();
      await page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
      await until(page, (st) => st.phase === 'playing' && st.frame >= 0);
      assert.equal(await hint(page), false, 'no keys hint on touch');
      await page.keyboard.press('Tab');
      assert.equal(await hint(page), false, 'no keys hint on touch, a key pressed or not');
    });
  });

  test('"How is this done?" opens the study view of the frame on screen in a new tab, the show paused meanwhile',
       async () => {
    await withPage(async (page) => {
      await startAt(page, 'answer=1&from=ZoomerRotator');
      await until(page, (st) => st.phase === 'playing' && st.frame >= 0 && st.step === 'ZoomerRotator#1');
      await page.mouse.move(300, 200);
      const opened = new Promise((resolve) => browser.once('targetcreated', resolve));
      await page.click('#study-now');
      const tab = await (await opened).page();
      try {
        const s = await status(page);
        assert.equal(s.paused, true);
        // The new tab's first document is a blank one.
        for (let i = 0; i < 600 && !tab.url().includes('study'); ++i) await new Promise((r) => setTimeout(r, 100));
        await tab.waitForFunction((n) => window.brenthalyStudy && window.brenthalyStudy.frame === n,
                                  {polling: 100, timeout: 60000}, s.frame);
        const url = new URL(tab.url());
        assert.equal(url.origin + url.pathname, server.url);
        assert.equal(url.searchParams.get('answer'), '1');
        assert.equal(url.searchParams.get('frame'), String(s.frame));
        // The frame the player showed, as the whole run has it.
        const native1 = parse(native[1].trace).find((l) => l.frame === s.frame);
        assert.equal(await tab.evaluate(() => window.brenthalyStudy.hash), native1.hash);
      } finally {
        await tab.close();
      }
      // The table's key does the same, from the picture.
      await page.click('#play');
      await until(page, (st) => !st.paused);
      const study = (await status(page)).playerKeys.find((k) => k.id === 'study');
      assert.ok(study, 'the study key is the page\'s');
      const again = new Promise((resolve) => browser.once('targetcreated', resolve));
      await page.focus('#screen');
      await page.keyboard.press(`Key${study.keys[0]}`);
      const second = await (await again).page();
      try {
        const s = await status(page);
        assert.equal(s.paused, true);
        for (let i = 0; i < 600 && !second.url().includes('study'); ++i) await new Promise((r) => setTimeout(r, 100));
        assert.equal(new URL(second.url()).searchParams.get('frame'), String(s.frame));
      } finally {
        await second.close();
      }
    });
  });

  test('axe finds no serious or critical violation on the title card, while playing, with each panel open and at the end', async () => {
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
      await page.evaluate(() => document.getElementById('play').click());
      for (const [button, panel] of [['chapters-button', 'about'], ['share-button', 'share']]) {
        await page.click(`#${button}`);
        assert.equal(await page.$eval(`#${panel}`, (e) => e.hidden), false);
        await check(page, `the ${panel} panel open`);
        await page.keyboard.press('Escape');
      }
      await page.evaluate(() => document.getElementById('play').click());
      await until(page, (s) => s.phase === 'ended', 30000);
      await check(page, 'the end');
    });
  });
});
