// Serves build/web on a free loopback port and drives Debian's Chromium through puppeteer-core.
// The browser is never downloaded: it is found on PATH (or named by INKMARCH_CHROMIUM).

import { execFileSync } from 'node:child_process';
import { createReadStream, existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import puppeteer from 'puppeteer-core';

export const root = resolve(import.meta.dirname, '../..');
export const webDir = join(root, 'build/web');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.png': 'image/png',
};

export function serve(dir = webDir) {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = normalize(join(dir, path === '/' ? 'index.html' : path));
    if (!file.startsWith(dir) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    createReadStream(file).pipe(res);
  });
  return new Promise((ok) => server.listen(0, '127.0.0.1', () => ok({ server, url: `http://127.0.0.1:${server.address().port}/` })));
}

export function findChromium() {
  if (process.env.INKMARCH_CHROMIUM) return process.env.INKMARCH_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('no Chromium on PATH (Debian: apt-get install chromium), or set INKMARCH_CHROMIUM');
}

/// A headless Chromium with software WebGL 2 and a profile folder of its own, kept across launches
/// when one is given (that is how a browser restart is tried).
export async function launch(profile) {
  const args = [
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
    // This machine's network is closed: nothing may try to reach out.
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--disable-quic', '--no-first-run', '--no-default-browser-check',
  ];
  // Chromium refuses to start as root with its sandbox; nobody else needs this.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: findChromium(), headless: true, args, userDataDir: profile });
}

export function tempProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'inkmarch-web-profile-'));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/// A phone in portrait: touch only, 360 x 640 CSS pixels.
export const phone = { width: 360, height: 640, deviceScaleFactor: 1, isMobile: true, hasTouch: true };

/// Opens the page with navigator.vibrate replaced by a recorder, and waits for its first frames.
export async function openGame(browser, url, { viewport = phone, query = '' } = {}) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.setViewport(viewport);
  await page.evaluateOnNewDocument(() => {
    window.vibrations = [];
    window.touchLog = [];
    for (const type of ['touchstart', 'touchend', 'touchcancel']) {
      addEventListener(type, (e) => window.touchLog.push(type + ':' + [...e.changedTouches].map((t) => t.identifier).join(',')), true);
    }
    Object.defineProperty(Navigator.prototype, 'vibrate', {
      configurable: true,
      value(pattern) { window.vibrations.push(pattern); return true; },
    });
  });
  await page.goto(url + query, { waitUntil: 'load' });
  await waitFrames(page, 3);
  return { page, errors };
}

/// Waits until the game has drawn `count` more frames (software WebGL is slow: frames, not time).
export async function waitFrames(page, count) {
  const start = await page.evaluate(() => window.inkmarch.frames);
  await page.waitForFunction((n) => window.inkmarch.frames >= n, { timeout: 120000, polling: 20 }, start + count);
}

/// The canvas's top-left corner in page CSS pixels.
export async function canvasOrigin(page) {
  return page.evaluate(() => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height };
  });
}

/// Page coordinates of a HUD button or a world point, through the game's own camera.
export async function locate(page, what) {
  const at = await page.evaluate((w) => window.inkmarch.locate(w), what);
  if (!at) throw new Error(`not on screen: ${JSON.stringify(what)}`);
  const o = await canvasOrigin(page);
  return { x: o.x + at[0], y: o.y + at[1] };
}

/// Lets the browser draw two frames, so the game has handled what came before (one round trip).
export function nextFrames(page) {
  return page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
}

export async function tap(page, point) {
  await page.touchscreen.touchStart(point.x, point.y);
  await waitFrames(page, 2);
  await page.touchscreen.touchEnd();
  await waitFrames(page, 2);
}

export function events(trace, name) {
  return trace.filter((e) => e.ev === name);
}
