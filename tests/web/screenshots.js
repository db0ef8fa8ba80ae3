// Screenshots of the page to look at (not a test): the title card, the
// show playing with its control bar, a phone-sized page at the question,
// and the page embedded in a 640 x 480 frame of another page.
//   node screenshots.js DIR
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const support = require('./support.js');

const dir = path.resolve(process.argv[2] || 'screenshots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(frame, predicate, timeout = 60000) {
  await frame.waitForFunction(`(${predicate})(window.brenthalyStatus())`, {polling: 50, timeout});
}

(async () => {
  fs.mkdirSync(dir, {recursive: true});
  const server = await support.serve(support.site);
  const browser = await support.launch();
  try {
    const page = await support.openPage(browser, {width: 1280, height: 800});
    await page.goto(`${server.url}?answer=1&from=ZoomerRotator`);
    await until(page, (s) => s.phase === 'title');
    await page.screenshot({path: path.join(dir, 'title-card.png')});
    await page.click('#start-button');
    await until(page, (s) => s.phase === 'playing' && s.frame >= 0 && s.chapter === 'Rotating zoomer');
    await sleep(1500);
    await page.mouse.move(700, 500);
    await page.mouse.move(640, 760);
    await sleep(200);
    await page.screenshot({path: path.join(dir, 'playing.png')});
    await page.click('#chapters-button');
    await sleep(200);
    await page.screenshot({path: path.join(dir, 'chapters.png')});
    await page.click('#share-button');
    await sleep(200);
    await page.screenshot({path: path.join(dir, 'page-share.png')});
    await page.close();

    // A typo at the question: the show's words and the way on.
    const typo = await support.openPage(browser, {width: 1280, height: 800});
    await typo.goto(`${server.url}`);
    await until(typo, (s) => s.phase === 'title');
    await typo.click('#start-button');
    await until(typo, (s) => s.phase === 'question');
    await typo.keyboard.type('y');
    await typo.keyboard.press('Enter');
    await until(typo, (s) => s.phase === 'error');
    await sleep(300);
    await typo.screenshot({path: path.join(dir, 'page-error.png')});
    await typo.close();

    const phone = await support.openPage(browser, {width: 390, height: 844});
    await phone.goto(`${server.url}?from=SinePlasma`);
    await until(phone, (s) => s.phase === 'title');
    await phone.screenshot({path: path.join(dir, 'phone-title.png')});
    await phone.click('#start-button');
    await until(phone, (s) => s.phase === 'question');
    await sleep(500);
    await phone.screenshot({path: path.join(dir, 'phone-question.png')});
    await phone.close();

    // The archive's page, from another origin.
    const archive = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'brenthaly-archive-'));
    fs.writeFileSync(path.join(archive, 'index.html'), `<!doctype html><title>An archive</title>
      <body style="font:15px sans-serif;background:#eee;margin:20px">
      <p>A demo archive's page, with the show embedded:</p>
      <iframe src="${server.url}?answer=1" width="640" height="480" style="border:1px solid #999"
              allow="autoplay; fullscreen; clipboard-write" title="BrEnthaLy"></iframe></body>`);
    const other = await support.serve(archive);
    const host = await support.openPage(browser, {width: 900, height: 640});
    await host.goto(other.url);
    const frame = await (await host.$('iframe')).contentFrame();
    await until(frame, (s) => s.phase === 'title');
    await host.screenshot({path: path.join(dir, 'embedded-title.png')});
    await frame.click('#start-button');
    await until(frame, (s) => s.phase === 'playing' && s.frame > 400);
    await host.mouse.move(300, 300);
    await host.mouse.move(340, 420);
    await sleep(200);
    await host.screenshot({path: path.join(dir, 'embedded-playing.png')});
    await other.close();
    fs.rmSync(archive, {recursive: true, force: true});
    console.log(`screenshots in ${dir}: ${fs.readdirSync(dir).join(', ')}`);
  } finally {
    await browser.close();
    await server.close();
  }
})();
