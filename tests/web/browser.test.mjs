// The browser build played as a person plays it on a phone: fingers on a touch screen in headless
// Chromium. What the game did is read from its event trace, which the page keeps.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import {
  canvasOrigin, events, launch, locate, nextFrames, openGame, phone, root, serve, tap, tempProfile, waitFrames,
} from './harness.mjs';
import { decodePng } from './png.mjs';

const shots = join(root, 'build/web-test');
let site;

before(async () => {
  mkdirSync(shots, { recursive: true });
  site = await serve();
});
after(() => site.server.close());

// Distance in the ground plane from p to the segment a-b.
function distanceToSegment(p, a, b) {
  const [px, pz, ax, az, bx, bz] = [p[0], p[2], a[0], a[2], b[0], b[2]];
  const dx = bx - ax, dz = bz - az;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (pz - az) * dz) / (dx * dx + dz * dz)));
  return Math.hypot(px - (ax + t * dx), pz - (az + t * dz));
}

async function touch(cdp, type, points) {
  await cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: points.map((p) => ({ x: p.x, y: p.y, id: p.id, radiusX: 4, radiusY: 4, force: 1 })),
  });
}

test('a finger draws a stroke of minions that march off when it lifts; a second finger is ignored', async () => {
  const profile = tempProfile();
  const browser = await launch(profile.dir);
  try {
    const { page, errors } = await openGame(browser, site.url, { query: '?level=0&seed=3' });
    const menu = events(await page.evaluate(() => window.inkmarch.trace), 'panel');
    assert.ok(menu.some((e) => e.on), 'a panel is shown at start');

    // One finger drags up the ground in front of the character, quickly, before the course's first
    // wall comes near; meanwhile a second finger lands on the far left, moves and lifts: it must
    // neither draw nor end the stroke.
    const from = [-1.5, 0, 1], to = [1.5, 0, 4.5];
    const cdp = await page.createCDPSession();
    const steps = 9;
    const path = [];
    for (let i = 0; i <= steps; ++i) {
      const t = i / steps;
      path.push({ ...(await locate(page, { world: [from[0] + t * (to[0] - from[0]), 0, from[2] + t * (to[2] - from[2])] })), id: 0 });
    }
    const other = { ...(await locate(page, { world: [-4.5, 0, 10] })), id: 1 };
    await tap(page, await locate(page, { button: 'StartButton' }));
    let trace = await page.evaluate(() => window.inkmarch.trace);
    assert.equal(events(trace, 'analytics').filter((e) => e.report === 'game_started').length, 1, 'PLAY starts one run');

    const before = trace.length;
    await touch(cdp, 'touchStart', [path[0]]);
    await nextFrames(page);
    for (let i = 1; i <= steps; ++i) {
      // Each event lists the touch points it changes, as a touch screen reports them.
      if (i === 3) await touch(cdp, 'touchStart', [other]);
      else if (i === 4 || i === 5) await touch(cdp, 'touchMove', [{ ...other, y: other.y + 12 * (i - 3) }]);
      else if (i === 6) await touch(cdp, 'touchEnd', [{ ...other, y: other.y + 24 }]);
      await touch(cdp, 'touchMove', [path[i]]);
      await nextFrames(page);
    }
    await waitFrames(page, 3);
    trace = await page.evaluate(() => window.inkmarch.trace);
    const releasesBeforeLift = events(trace.slice(before), 'release').filter((e) => e.side === 'player').length;
    assert.equal(releasesBeforeLift, 0, 'nothing is released while the first finger is down');
    await touch(cdp, 'touchEnd', [path[steps]]);
    await waitFrames(page, 4);
    assert.deepEqual((await page.evaluate(() => window.touchLog)).slice(-4),
      ['touchstart:0', 'touchstart:1', 'touchend:1', 'touchend:0'], 'the page saw the second finger land and lift while the first was down');

    trace = (await page.evaluate(() => window.inkmarch.trace)).slice(before);
    const spawns = events(trace, 'spawn').filter((e) => e.side === 'player');
    assert.ok(spawns.length >= 4, `a drag of about 4.6 units spawns minions (got ${spawns.length})`);
    for (const s of spawns) {
      const d = distanceToSegment(s.pos, from, to);
      assert.ok(d < 0.6, `minion at ${s.pos.map((v) => v.toFixed(2))} lies ${d.toFixed(2)} from the stroke`);
    }
    const releases = events(trace, 'release').filter((e) => e.side === 'player');
    assert.equal(releases.length, 1, 'one release when the finger lifts');
    // The course keeps coming while the finger draws: a minion the first wall reached before the
    // lift has died and is not released; every other one is.
    const diedBefore = events(trace.slice(0, trace.indexOf(releases[0])), 'minion_died').filter((e) => e.side === 'player').length;
    assert.equal(releases[0].minions, spawns.length - diedBefore, 'every living minion of the stroke is released');
    assert.ok(releases[0].minions >= 3, `minions march off (${releases[0].minions})`);

    // Every spawn plays the light haptic: a short pulse through the Vibration API.
    const vibrations = await page.evaluate(() => window.vibrations);
    assert.ok(vibrations.some((v) => JSON.stringify(v) === '[30]'), `a light pulse was felt: ${JSON.stringify(vibrations.slice(0, 5))}`);

    // The scene and the HUD are on screen: the green ground up the middle, the blue stroke and
    // minions on it, and at the bottom the HUD's supply number (white) over its blue segmented bar.
    const o = await canvasOrigin(page);
    const png = await page.screenshot({ type: 'png' });
    writeFileSync(join(shots, 'play.png'), png);
    const image = decodePng(png);
    const share = (y0, y1, match) => {
      let hits = 0, n = 0;
      for (let y = Math.floor(o.y + y0 * o.height); y < o.y + y1 * o.height; ++y) {
        for (let x = Math.floor(o.x); x < o.x + o.width; ++x) {
          const i = (y * image.width + x) * 4;
          hits += match(image.data[i], image.data[i + 1], image.data[i + 2]) ? 1 : 0;
          ++n;
        }
      }
      return hits / n;
    };
    const ground = (r, g, b) => g > 150 && g > r + 10 && g > b + 20;
    const blue = (r, g, b) => b > 150 && r < 110 && b > g + 60;
    const white = (r, g, b) => r > 235 && g > 235 && b > 235;
    assert.ok(share(0.35, 0.75, ground) > 0.5, 'the ground fills the middle of the screen');
    assert.ok(share(0.5, 0.8, blue) > 0.01, 'the stroke and its minions are drawn');
    // The bar's filled part follows the supply left, a third of it or more after this stroke.
    assert.ok(share(0.9, 0.96, blue) > 0.1, 'the supply bar is drawn at the bottom');
    assert.ok(share(0.84, 0.9, white) > 0.005, 'the supply number is drawn above it');
    assert.deepEqual(errors, [], 'no page errors');
  } finally {
    await browser.close();
    profile.remove();
  }
});

test('the level reached and the queued analytics reports survive a reload and a browser restart', async () => {
  const profile = tempProfile();
  try {
    let browser = await launch(profile.dir);
    let { page } = await openGame(browser, site.url, { query: '?level=2&seed=5' });
    assert.equal((await page.evaluate(() => window.inkmarch.savedState())).LevelIndex, 2);
    const written = await page.evaluate(() => window.inkmarch.savesWritten);
    await tap(page, await locate(page, { button: 'StartButton' }));
    await page.waitForFunction((n) => window.inkmarch.savesWritten > n, { timeout: 60000 }, written);

    const check = async (when) => {
      const state = await page.evaluate(() => window.inkmarch.savedState());
      assert.equal(state.LevelIndex, 2, `the level index after ${when}`);
      const started = state.analytics.filter((r) => r.report === 'game_started');
      assert.equal(started.length, 1, `the queued report after ${when}: ${JSON.stringify(state.analytics)}`);
      assert.equal(started[0].payload.level, '2');
      const built = events(await page.evaluate(() => window.inkmarch.trace), 'level_built');
      assert.equal(built[0]?.template, 2, `the level played after ${when}`);
    };
    await page.goto(site.url, { waitUntil: 'load' });
    await waitFrames(page, 3);
    await check('a reload');
    await browser.close();

    browser = await launch(profile.dir);
    ({ page } = await openGame(browser, site.url));
    await check('a browser restart');
    await browser.close();
  } finally {
    profile.remove();
  }
});

test('the page fills a portrait phone, letterboxes a wide screen and follows a rotation', async () => {
  const profile = tempProfile();
  const browser = await launch(profile.dir);
  try {
    const { page, errors } = await openGame(browser, site.url, { viewport: { width: 1280, height: 720 } });
    assert.equal(await page.evaluate(() => document.getElementById('loading').classList.contains('done')), true,
      'the loading bar is gone once the game draws');
    const size = async () => {
      await waitFrames(page, 3);
      return page.evaluate(() => {
        const c = document.getElementById('canvas');
        const r = c.getBoundingClientRect();
        return { left: r.left, top: r.top, width: r.width, height: r.height, pixels: [c.width, c.height] };
      });
    };
    const wide = await size();
    assert.equal(wide.height, 720);
    assert.equal(Math.round(wide.width), 405, 'a 9:16 column on a wide screen');
    assert.equal(Math.round(wide.left), Math.round((1280 - 405) / 2), 'centred');
    assert.deepEqual(wide.pixels, [405, 720], 'the GL surface follows the canvas');

    await page.setViewport(phone);
    const portrait = await size();
    assert.deepEqual([portrait.left, portrait.top, portrait.width, portrait.height], [0, 0, 360, 640]);
    assert.deepEqual(portrait.pixels, [360, 640]);
    // The HUD follows: PLAY is inside the narrower canvas.
    const play = await locate(page, { button: 'StartButton' });
    assert.ok(play.x > 0 && play.x < 360 && play.y > 0 && play.y < 640, `PLAY at ${play.x},${play.y}`);

    await page.setViewport({ ...phone, width: 640, height: 360 });
    const rotated = await size();
    assert.equal(rotated.height, 360);
    assert.equal(Math.round(rotated.width), Math.round(360 * 9 / 16));
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
    profile.remove();
  }
});

test('the sound starts with the first touch, the mute button is kept across a reload, and a page without Web Audio plays silent', async () => {
  const profile = tempProfile();
  const browser = await launch(profile.dir);
  try {
    const { page, errors } = await openGame(browser, site.url, { query: '?level=0&seed=2' });
    const audioState = () => page.evaluate(() => window.Module?.SDL2?.audioContext?.state ?? 'none');
    assert.notEqual(await audioState(), 'none', 'the game opened the page\'s audio');
    // Headless Chromium lets a page sound at once; a phone holds it until a gesture, as here.
    await page.evaluate(() => window.Module.SDL2.audioContext.suspend());
    assert.equal(await audioState(), 'suspended');
    await tap(page, await locate(page, { button: 'StartButton' }));
    await page.waitForFunction(() => window.Module.SDL2.audioContext.state === 'running', { timeout: 20000 });
    // Suspended again (a phone call, a tab in the background): the next touch brings it back.
    await page.evaluate(() => window.Module.SDL2.audioContext.suspend());
    // A stroke sounds its spawns and its release.
    const from = await locate(page, { world: [-1, 0, 1] });
    const to = await locate(page, { world: [1, 0, 3.5] });
    await page.touchscreen.touchStart(from.x, from.y);
    for (let i = 1; i <= 6; ++i) {
      await page.touchscreen.touchMove(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6);
      await nextFrames(page);
    }
    await page.touchscreen.touchEnd();
    await waitFrames(page, 4);
    await page.waitForFunction(() => window.Module.SDL2.audioContext.state === 'running', { timeout: 20000 });
    const sounds = events(await page.evaluate(() => window.inkmarch.trace), 'sound').map((e) => e.name);
    assert.ok(sounds.includes('spawn') && sounds.includes('release'), `spawns and the release sound: ${sounds}`);
    assert.equal((await page.evaluate(() => window.inkmarch.savedState())).Muted, 0);

    // On the menu after a reload, the mute button; the next load remembers it.
    await page.goto(site.url, { waitUntil: 'load' });
    await waitFrames(page, 3);
    const written = await page.evaluate(() => window.inkmarch.savesWritten);
    await tap(page, await locate(page, { button: 'MuteButton' }));
    await page.waitForFunction((n) => window.inkmarch.savesWritten > n, { timeout: 60000 }, written);
    assert.equal((await page.evaluate(() => window.inkmarch.savedState())).Muted, 1);
    const shown = events(await page.evaluate(() => window.inkmarch.trace), 'panel').filter((e) => e.on).map((e) => e.name);
    assert.deepEqual(shown, ['MenuPanel'], 'the mute press started no run');
    await page.goto(site.url, { waitUntil: 'load' });
    await waitFrames(page, 3);
    assert.equal((await page.evaluate(() => window.inkmarch.savedState())).Muted, 1, 'muted after a reload');
    assert.deepEqual(errors, [], 'no page errors');

    // A browser without Web Audio: the game plays on, silent, and still names its sounds.
    const bare = await browser.newPage();
    const bareErrors = [];
    bare.on('pageerror', (e) => bareErrors.push(String(e)));
    bare.on('console', (m) => { if (m.type() === 'error') bareErrors.push(m.text()); });
    await bare.setViewport(phone);
    await bare.evaluateOnNewDocument(() => { delete window.AudioContext; delete window.webkitAudioContext; });
    await bare.goto(site.url + '?level=0&seed=2', { waitUntil: 'load' });
    await waitFrames(bare, 3);
    await tap(bare, await locate(bare, { button: 'StartButton' }));
    assert.equal(await bare.evaluate(() => window.Module?.SDL2?.audioContext ?? null), null);
    assert.ok(events(await bare.evaluate(() => window.inkmarch.trace), 'analytics').length >= 1, 'the run started');
    assert.deepEqual(bareErrors, [], 'no page errors without audio');
  } finally {
    await browser.close();
    profile.remove();
  }
});
