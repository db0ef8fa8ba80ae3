// What the browser tests share: a static server for the site on 127.0.0.1,
// Debian's chromium through puppeteer-core, and the native program's runs to
// compare with.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {execFileSync} = require('node:child_process');
const puppeteer = require('puppeteer-core');

const root = path.resolve(__dirname, '..', '..');
const site = process.env.BRENTHALY_SITE || path.join(root, 'build-web', 'site');
const nativeProgram = process.env.BRENTHALY_NATIVE || path.join(root, 'build', 'brenthaly');

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm', '.json': 'application/json', '.png': 'image/png',
};

// Serves `dir` until close(); resolves to {url, close}. `files` maps a path
// ("/show.data") to the bytes or text served in place of the file's.
function serve(dir, files = {}) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    const name = decodeURIComponent(url.pathname === '/' ? '/index.html' : url.pathname);
    if (Object.hasOwn(files, name)) {
      response.writeHead(200, {'Content-Type': kTypes[path.extname(name)] || 'application/octet-stream'});
      response.end(files[name]);
      return;
    }
    const file = path.join(dir, path.normalize(name));
    if (!file.startsWith(dir + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    fs.readFile(file, (error, bytes) => {
      if (error) {
        response.writeHead(404).end();
        return;
      }
      response.writeHead(200, {'Content-Type': kTypes[path.extname(file)] || 'application/octet-stream'});
      response.end(bytes);
    });
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => { server.closeAllConnections(); server.close(done); }),
      });
    });
  });
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('no chromium on PATH (apt-get install chromium, or set CHROMIUM)');
}

// Debian's chromium, headless unless `headless` is false (then on $DISPLAY).
async function launch({headless = true, extraArgs = []} = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brenthaly-chromium-'));
  const args = [
    '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`, ...extraArgs,
  ];
  if (headless) args.unshift('--headless');
  // Chromium's sandbox refuses to run as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: findChromium(), headless: false, args,
                                          defaultViewport: null, userDataDir: profile});
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// A page whose console errors and page errors are collected in `errors`.
async function openPage(browser, {width = 1280, height = 960} = {}) {
  const page = await browser.newPage();
  await page.setViewport({width, height, deviceScaleFactor: 1});
  page.errors = [];
  page.on('console', (message) => {
    if (message.type() === 'error') page.errors.push(message.text());
  });
  page.on('pageerror', (error) => page.errors.push(String(error)));
  page.on('requestfailed', (request) => page.errors.push(`request failed: ${request.url()}`));
  return page;
}

// Opens `query` and waits for the test run's result.
async function runTest(page, base, query, timeoutMs = 120000) {
  await page.goto(`${base}?${query}`);
  await page.waitForFunction(() => document.title === 'brenthaly: done', {timeout: timeoutMs, polling: 100});
  return page.evaluate(() => window.brenthalyResult);
}

// The native program's run with `options`, its answer on standard input:
// {trace: [lines], dir} (the capture's files are in dir when asked for).
function nativeRun(answer, options) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brenthaly-native-'));
  execFileSync(nativeProgram, ['--headless', ...options], {cwd: dir, input: `${answer}\n`, stdio: ['pipe', 'ignore', 'inherit']});
  return dir;
}

function readTrace(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
}

// FNV-1a 64 of bytes, as 16 hex digits.
function fnv1a64(bytes) {
  let hash = 0xcbf29ce484222325n;
  const prime = 0x100000001b3n;
  const mask = 0xffffffffffffffffn;
  for (const b of bytes) hash = ((hash ^ BigInt(b)) * prime) & mask;
  return hash.toString(16).padStart(16, '0');
}

module.exports = {root, site, nativeProgram, serve, launch, openPage, runTest, nativeRun, readTrace, fnv1a64};
