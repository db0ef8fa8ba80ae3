// Screenshots of the study page to look at (not a test), at 1280 x 720: the
// "scanned" view of the cut at frame 4179 (answer 1), whose top lines the
// beam drew before the cut's writes, with its mask and the registers and
// DAC as of a line inside that band, in two screenshots.
//   node study_screenshots.js DIR
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const support = require('./support.js');

const dir = path.resolve(process.argv[2] || 'screenshots');

async function shown(page, frame) {
  await page.waitForFunction((want) => window.brenthalyStudy && window.brenthalyStudy.frame === want,
                             {timeout: 120000, polling: 50}, frame);
}

(async () => {
  fs.mkdirSync(dir, {recursive: true});
  const server = await support.serve(support.site);
  const browser = await support.launch();
  try {
    const page = await support.openPage(browser, {width: 1280, height: 720});
    await page.goto(`${server.url}?study&answer=1&frame=4179&view=scanned`);
    await shown(page, 4179);
    // A line in the band scanned before the cut.
    const line = await page.$('#study-view .scan-line input');
    await line.click({clickCount: 3});
    await line.type('60');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#study-view .scan-line input')?.value === '60',
                               {timeout: 10000, polling: 50});
    // Choosing the line scrolled it into sight: back to the top of the view.
    await page.evaluate(() => {
      window.scrollTo(0, 0);
      for (const e of document.querySelectorAll('*')) if (e.scrollTop) e.scrollTop = 0;
      document.activeElement?.blur();
    });
    await page.screenshot({path: path.join(dir, 'page-scanned-4179.png')});
    // The registers and the DAC as of that line, the entries not yet as at
    // the retrace outlined.
    await page.evaluate(() => document.querySelector('#study-view .scan-line').scrollIntoView());
    await page.screenshot({path: path.join(dir, 'page-scanned-4179-line.png')});
    if (page.errors.length) throw new Error(page.errors.join('\n'));
    console.log(`screenshots in ${dir}: ${fs.readdirSync(dir).join(', ')}`);
  } finally {
    await browser.close();
    server.close();
  }
})().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
