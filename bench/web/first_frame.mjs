// Time from navigation to the game's first drawn frame in headless Chromium (software WebGL),
// over a few cold loads, each in a fresh profile.
import { launch, serve, tempProfile } from '../../tests/web/harness.mjs';

const runs = Number(process.argv[2] || 5);
const site = await serve();
const times = [];
for (let i = 0; i < runs; ++i) {
  const profile = tempProfile();
  const browser = await launch(profile.dir);
  const page = await browser.newPage();
  await page.setViewport({ width: 360, height: 640, isMobile: true, hasTouch: true });
  await page.goto(site.url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.inkmarchFirstFrameMs !== undefined, { timeout: 120000 });
  times.push(await page.evaluate(() => window.inkmarchFirstFrameMs));
  await browser.close();
  profile.remove();
}
site.server.close();
times.sort((a, b) => a - b);
console.log(`first frame: median ${times[times.length >> 1].toFixed(0)} ms, best ${times[0].toFixed(0)} ms, worst ${times[times.length - 1].toFixed(0)} ms (${runs} cold loads)`);
