// The screen on the live page equals the device's own screenshot, pixel
// for pixel, at every step: on connecting, across a launch, a stroke drawn
// in the panel (patches of what changed, not whole screens, each small
// one drawn from its notice), a page whose notices come without their
// patches (so it asks for them), a page that misses patches, Done, and a
// boot at another scale. A device of its own; a reaper ends the run if it
// hangs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LiveDevice, LivePage, launchBrowser, waitFor, sleep, SampleApp, PanelApp } from './support.mjs';

let device;
let browser;
let live;

const reaper = setTimeout(async () => {
  console.error('reaper: the frame tests took too long; shutting the device down');
  await device?.stop();
  process.exit(1);
}, 6 * 60 * 1000);
reaper.unref();

before(async () => {
  device = await new LiveDevice().start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await device?.stop();
  clearTimeout(reaper);
});

// The pictures the page fetched since `since` (performance entries), by
// kind.
async function fetched(since = 0) {
  const names = await live.page.evaluate((from) => performance.getEntriesByType('resource').slice(from)
    .map((e) => new URL(e.name).pathname), since);
  return { count: since + names.length, patches: names.filter((n) => n === '/frame.png').length,
    wholes: names.filter((n) => n === '/screen.png').length };
}

// Compares every pixel of the page's screen with the device's screenshot,
// once the device is still. The server reads a frame after the device has
// committed it, so the page may still be drawing the last one: it is
// given a generous while to show exactly the screenshot.
async function expectSameAsDevice(what) {
  await live.settled(device);
  const file = join(device.folder, 'shot.png');
  device.run('screenshot', file);
  const png = readFileSync(file).toString('base64');
  const end = Date.now() + 30000;
  let result;
  do {
    await live.settled(device, 300);
    result = await compareWithPage(png);
    if (!result.size && result.differing === 0) return;
    await sleep(200);
  } while (Date.now() < end);
  const seen = await live.page.evaluate(() => JSON.stringify({ announced: window.inkwispLive.announced,
    drawn: window.inkwispLive.drawn, error: window.inkwispLive.frameError }));
  assert.equal(result.size, undefined, `${what}: ${result.size} (${seen})`);
  assert.equal(result.differing, 0, `${what}: ${result.differing} pixels differ, the first at ${result.first} (${seen})`);
}

function compareWithPage(png) {
  return live.page.evaluate(async (data) => {
    const canvas = document.getElementById('frame');
    const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
    const shot = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
      { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    if (shot.width !== canvas.width || shot.height !== canvas.height)
      return { size: `${canvas.width}x${canvas.height} on the page, ${shot.width}x${shot.height} on the device` };
    const scratch = new OffscreenCanvas(shot.width, shot.height);
    const context = scratch.getContext('2d');
    context.drawImage(shot, 0, 0);
    const expected = context.getImageData(0, 0, shot.width, shot.height).data;
    const seen = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let differing = 0;
    let first = null;
    for (let i = 0; i < seen.length; i += 4) {
      if (seen[i] !== expected[i] || seen[i + 1] !== expected[i + 1] || seen[i + 2] !== expected[i + 2]) {
        differing += 1;
        if (!first) {
          const p = i / 4;
          first = `(${p % canvas.width}, ${Math.floor(p / canvas.width)}): page ${seen.slice(i, i + 3)}, device ${expected.slice(i, i + 3)}`;
        }
      }
    }
    return { differing, first };
  }, png);
}

test('the page shows the device screen exactly on connecting and across a launch', async () => {
  live = await LivePage.open(browser, device.url);
  await live.waitForFront('');
  await expectSameAsDevice('the home screen');
  await live.page.click(`#apps button[data-app="${SampleApp}"]`);
  await live.waitForFront(SampleApp);
  await expectSameAsDevice('the sample launched');
});

test('a stroke in the panel reaches the page as patches, each step the device screen exactly', async () => {
  await live.fire();
  await live.waitForFront(PanelApp);
  await waitFor('the panel', () => device.run('log').includes('inkwisppanel: drawing by hand'));
  await expectSameAsDevice('the panel');

  const before = await fetched();
  const withNotice = await live.stat('patchesWithNotice');
  const points = [[60, 420], [160, 470], [260, 430], [320, 560]];
  const first = await live.pagePoint(...points[0]);
  await live.page.mouse.move(first.x, first.y);
  await live.page.mouse.down();
  await expectSameAsDevice('the stroke begun');
  for (const [i, point] of points.slice(1).entries()) {
    const p = await live.pagePoint(...point);
    await live.page.mouse.move(p.x, p.y, { steps: 8 });
    await expectSameAsDevice(`the stroke's segment ${i + 1}`);
  }
  await live.page.mouse.up();
  await expectSameAsDevice('the stroke ended');
  const during = await fetched(before.count);
  const drawnFromNotice = (await live.stat('patchesWithNotice')) - withNotice;
  assert.ok(drawnFromNotice >= points.length, `patches drawn from their notice during the stroke: ${drawnFromNotice}`);
  assert.equal(during.wholes, 0, 'no whole screen was fetched during the stroke');
});

test('a page whose notices come without their patches asks for them and shows the screen exactly', async () => {
  // Each frame notice cut to its first line, as a patch too large to go
  // with it comes; from here on the tests use this page.
  await live.page.close();
  live = await LivePage.open(browser, device.url, undefined, (page) => page.evaluateOnNewDocument(() => {
    const listen = EventSource.prototype.addEventListener;
    EventSource.prototype.addEventListener = function addEventListener(type, handler, ...rest) {
      const cut = type === 'frame'
        ? (event) => handler.call(this, new MessageEvent('frame', { data: event.data.split('\n')[0] })) : handler;
      return listen.call(this, type, cut, ...rest);
    };
  }));
  await expectSameAsDevice('the panel on a page of its own');
  const before = await fetched();
  await live.stroke([[60, 650], [200, 700], [330, 640]]);
  await expectSameAsDevice('a stroke whose patches were asked for');
  const during = await fetched(before.count);
  assert.ok(during.patches >= 2, `patches fetched during the stroke: ${during.patches}`);
  assert.equal(during.wholes, 0, 'no whole screen was fetched during the stroke');
  assert.equal(await live.stat('patchesWithNotice'), 0, 'no patch came with its notice');
});

test('a page that misses patches takes the whole screen and still shows it exactly', async () => {
  // The server no longer has them, as after falling far behind.
  await live.page.setRequestInterception(true);
  const refuse = (request) => (new URL(request.url()).pathname === '/frame.png'
    ? request.respond({ status: 404, contentType: 'text/plain', body: 'not kept' }) : request.continue());
  live.page.on('request', refuse);
  const before = await fetched();
  await live.stroke([[80, 600], [300, 620]]);
  await expectSameAsDevice('a stroke whose patches were lost');
  live.page.off('request', refuse);
  await live.page.setRequestInterception(false);
  assert.ok((await fetched(before.count)).wholes > 0, 'the whole screen was fetched instead');

  await live.tool('Done');
  await live.waitForFront(SampleApp);
  await waitFor('the drawing applied', () => device.run('log').includes('inkwisp on apply effect'));
  await expectSameAsDevice('the app back with the drawing');
});

test('after a boot at another scale the page shows the new screen exactly', async () => {
  device.run('shutdown');
  await waitFor('the stopped notice', () => live.page.$eval('#stopped', (n) => !n.hidden));
  device.run('boot', '--scale', '3');
  await waitFor('the device running again', async () => (await live.text('device')) === 'device running');
  await expectSameAsDevice('the home screen at scale 3');
  device.run('launch', SampleApp);
  await live.waitForFront(SampleApp);
  await expectSameAsDevice('the sample at scale 3');
});
