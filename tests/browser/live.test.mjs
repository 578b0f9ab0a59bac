// The live page in headless Chromium against a device of its own: loading,
// launching, touches through a drawing, the action, drawing in the panel
// with undo, Done, Cancel and Off, the idle page, and the server's refusals.
// The steps share one device and run in order; each waits in real time
// with a generous bound, and a reaper ends the run if it hangs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, mkdirSync, mkdtempSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  LiveDevice, LivePage, launchBrowser, waitFor, sleep, isMultiplied, isSame,
  SampleApp, PanelApp, Button, Pens, homeIconCentre,
} from './support.mjs';

let device;
let browser;
let live;
const out = process.env.INKWISP_BROWSER_OUT || join(process.cwd(), 'browser-out');

const reaper = setTimeout(async () => {
  console.error('reaper: the browser tests took too long; shutting the device down');
  await device?.stop();
  process.exit(1);
}, 9 * 60 * 1000);
reaper.unref();

before(async () => {
  device = await new LiveDevice().start();
  browser = await launchBrowser();
});

after(async () => {
  if (live) {
    mkdirSync(out, { recursive: true });
    await live.page.screenshot({ path: join(out, 'live-page.png') });
  }
  await browser?.close();
  await device?.stop();
  clearTimeout(reaper);
});

const settingsFile = (name) => join(device.root, 'var/mobile/Library/Preferences/InkWisp', name);
const mid = (a, b) => Math.round((a + b) / 2);
// Where the strokes go: across the button, and one that undo takes back.
const strokeY = Button.y + 30;
const strokeRow = [[60, strokeY], [320, strokeY]];
const undoneRow = [[60, 520], [320, 520]];
const underUndone = [80, 520];
const underInk = [[80, strokeY], [mid(Button.x, Button.x + Button.width), strokeY]];
const awayFromInk = [[80, strokeY + 40], [Button.x + 20, Button.y + Button.height - 8], [200, 600]];
let app = {};

test('the server refuses a request without the token, with a foreign Host, or over its limits', async () => {
  const cases = [
    { path: '/', expect: 403 },
    { path: '/screen.png?token=0000', expect: 403 },
    { path: device.withToken('/apps'), host: 'attacker.example', expect: 403 },
    { path: device.withToken('/apps'), host: `attacker.example:${new URL(device.origin).port}`, expect: 403 },
    { path: device.withToken('/touch'), method: 'POST', body: 'began 1 nan', expect: 400 },
    { path: device.withToken('/touch'), method: 'POST', body: 'x'.repeat(200000), expect: 413 },
    { path: device.withToken('/launch?app=../../etc'), method: 'POST', body: '', expect: 400 },
    { path: device.withToken('/nothing-here'), expect: 404 },
    { path: device.withToken('/apps'), expect: 200 },
  ];
  for (const c of cases) {
    const response = await device.request(c.path, c);
    assert.equal(response.status, c.expect, `${c.method || 'GET'} ${c.path} Host ${c.host || device.host}: ${response.text}`);
  }
  assert.match((await device.request('/')).text, /token/);
});

test('the page loads with the token, lists the apps, and shows their names as text', async () => {
  // An app whose name is markup, installed while the page is open.
  const markup = '<img id="injected" src="x"><b>bold</b>';
  live = await LivePage.open(browser, device.url);
  device.installNamed('com.example.inkwisp.markup', markup);
  await waitFor('the apps', async () => (await live.page.$$('#apps button')).length === 3);
  const names = await live.page.$$eval('#apps button', (buttons) => buttons.map((b) => b.textContent));
  assert.deepEqual(names.sort(), [markup, 'Sample', 'Two Windows']);
  assert.equal(await live.page.$('#injected'), null);
  assert.equal(await live.text('device'), 'device running');
  await live.waitForFront('');
});

test('a tap on its home-screen icon launches the sample, and Screenshot downloads the screen', async () => {
  // The icons are the apps the page lists, in its order; the panel has none.
  const ids = await live.page.$$eval('#apps button', (buttons) => buttons.map((b) => b.dataset.app));
  assert.ok(!ids.includes(PanelApp));
  const [ix, iy] = homeIconCentre(ids.indexOf(SampleApp));
  await live.settled(device);
  await live.tap(ix + 40, iy); // between two icons: nothing
  await sleep(300);
  assert.equal(await live.text('front'), 'home screen');
  await live.tap(ix, iy);
  await live.waitForFront(SampleApp);
  await live.settled(device);

  const downloads = mkdtempSync(join(tmpdir(), 'inkwisp-downloads-'));
  const session = await live.page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await live.page.click('#screenshot');
  const file = join(downloads, 'inkwisp-screen.png');
  await waitFor('the downloaded screenshot', () => existsSync(file) && statSync(file).size > 0);
  const png = readFileSync(file);
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [750, 1334]);
  assert.match(await live.text('reply'), /^Screenshot: saved/);
  rmSync(downloads, { recursive: true, force: true });
  for (const [x, y] of [...underInk, ...awayFromInk, underUndone]) app[`${x},${y}`] = await live.pixel(x, y);
  app.button = await live.pixel(Button.x + 20, Button.y + Button.height - 8);
  assert.ok(isSame(app.button, [240, 140, 31], 3), `the button is orange: ${app.button}`);
});

test('the screen is not drawn again while nothing changes', async () => {
  await live.settled(device);
  const drawn = await live.stat('framesDrawn');
  await sleep(1500);
  assert.equal(await live.stat('framesDrawn'), drawn);
});

test('fire opens the panel over the captured screen, and a stroke undone leaves nothing', async () => {
  assert.deepEqual(await live.disabled('#fire'), [false]);
  await live.fire();
  await waitFor('the reply to Fire', async () => (await live.text('reply')) === `Fire: handled: started (${SampleApp})`);
  await live.waitForFront(PanelApp);
  // While the panel is in front Fire cannot be pressed, not even by Enter
  // on the button that kept the focus; another page's Fire is refused.
  await waitFor('Fire disabled', async () => (await live.disabled('#fire'))[0]);
  assert.match(await live.page.$eval('#fire', (b) => b.title), /panel is in front/);
  const fired = await live.stat('firesSent');
  await live.page.keyboard.press('Enter');
  await live.page.keyboard.press('Space');
  assert.equal(await live.stat('firesSent'), fired);
  const again = await device.request(device.withToken('/fire'), { method: 'POST', body: '' });
  assert.equal(again.status, 409);
  assert.match(again.text, /the panel is in front/);
  await waitFor('the pasteboard image', () => live.page.$eval('#pasteboard', (i) => !i.hidden && i.naturalWidth > 0));
  await waitFor('the panel', () => device.run('log').includes('inkwisppanel: drawing by hand'));
  await live.settled(device);

  await live.stroke(undoneRow);
  await waitFor('the stroke on the panel', async () =>
    isMultiplied(app['80,520'], await live.pixel(80, 520), Pens.blue));
  await live.tool('Undo');
  await waitFor('the stroke gone', async () => isSame(app['80,520'], await live.pixel(80, 520)));
});

test('a red stroke drawn and Done: the app comes back with the stroke multiplied over it', async () => {
  await live.tool('Red');
  await live.stroke(strokeRow);
  await waitFor('the red stroke on the panel', async () =>
    isMultiplied(app['80,' + strokeY], await live.pixel(80, strokeY), Pens.red));
  await live.tool('Done');
  await live.waitForFront(SampleApp);
  await waitFor('the drawing applied', () => device.run('log').includes('inkwisp on apply effect'));
  await live.settled(device);

  for (const [x, y] of underInk) {
    const seen = await live.pixel(x, y);
    assert.ok(isMultiplied(app[`${x},${y}`], seen, Pens.red), `under the stroke at ${x},${y}: ${app[`${x},${y}`]} -> ${seen}`);
  }
  for (const [x, y] of [...awayFromInk, underUndone]) {
    const seen = await live.pixel(x, y);
    assert.ok(isSame(app[`${x},${y}`], seen), `away from the stroke at ${x},${y}: ${app[`${x},${y}`]} -> ${seen}`);
  }
  const settings = readFileSync(settingsFile(`${SampleApp}.plist`), 'utf8');
  assert.match(settings, /<key>enabled<\/key>\s*<true\/>/);
});

test('a tap on the button goes through the drawing over it and changes its colour', async () => {
  const [bx, by] = [Button.x + 20, Button.y + Button.height - 8];
  const [ix, iy] = underInk[1];
  await live.tap(bx, by);
  await waitFor('the button to turn teal', async () => isSame(await live.pixel(bx, by), [26, 158, 140], 3));
  const teal = await live.pixel(bx, by);
  // Under the stroke the new colour shows multiplied too.
  await waitFor('the stroke over the teal button', async () => isMultiplied(teal, await live.pixel(ix, iy), Pens.red));
  assert.ok(device.run('log').includes('button tapped: teal'));
  app.button = teal;
  app[`${ix},${iy}`] = teal;
});

test('Cancel goes back to the app with nothing written and the drawing shown as it was', async () => {
  const drawingBefore = readFileSync(settingsFile(`${SampleApp}.png`));
  const settingsBefore = readFileSync(settingsFile(`${SampleApp}.plist`));
  const shown = await live.pixel(80, strokeY);
  await live.fire();
  await live.waitForFront(PanelApp);
  await live.settled(device);
  // The panel starts from the app's drawing.
  assert.ok(isSame(await live.pixel(80, strokeY), shown, 3), 'the panel shows the drawing so far');
  await live.stroke(undoneRow);
  await live.tool('Cancel');
  await live.waitForFront(SampleApp);
  await waitFor('the drawing shown again', async () => isSame(await live.pixel(80, strokeY), shown, 3));
  await live.settled(device);
  assert.ok(isSame(await live.pixel(80, 520), app['80,520']), 'the cancelled stroke is not on the app');
  assert.deepEqual(readFileSync(settingsFile(`${SampleApp}.png`)), drawingBefore);
  assert.deepEqual(readFileSync(settingsFile(`${SampleApp}.plist`)), settingsBefore);
});

test('Off for this app takes the drawing off the app and keeps the drawing file', async () => {
  const drawingBefore = readFileSync(settingsFile(`${SampleApp}.png`));
  await live.fire();
  await live.waitForFront(PanelApp);
  await live.settled(device);
  await live.tool('Off');
  await live.waitForFront(SampleApp);
  await waitFor('the app without its drawing', async () => isSame(await live.pixel(80, strokeY), app['80,' + strokeY]));
  await live.settled(device);
  for (const [x, y] of underInk) assert.ok(isSame(await live.pixel(x, y), app[`${x},${y}`]), `no ink at ${x},${y}`);
  assert.match(readFileSync(settingsFile(`${SampleApp}.plist`), 'utf8'), /<key>enabled<\/key>\s*<false\/>/);
  assert.deepEqual(readFileSync(settingsFile(`${SampleApp}.png`)), drawingBefore);
});

test('a page turned away while the push channel is full connects once a place frees, and survives quick reloads', async () => {
  // Streams held from outside the browser until the server takes no more
  // (eight, with the page open already).
  const held = [];
  for (;;) {
    const stream = await device.openStream();
    if (stream.status !== 200) {
      assert.equal(stream.status, 503);
      stream.close();
      break;
    }
    held.push(stream);
    assert.ok(held.length < 8, 'the server takes more than eight streams');
  }
  const page = await browser.newPage();
  await page.goto(device.url);
  const turnedAway = new LivePage(page);
  await waitFor('the page to try again', async () => (await turnedAway.stat('streamsOpened')) >= 2);
  assert.equal(await turnedAway.text('device'), 'reconnecting…');
  held.pop().close();
  await waitFor('the page to connect', async () => (await turnedAway.text('device')) === 'device running');
  await waitFor('its first frame', () => turnedAway.stat('framesDrawn'));
  // Each reload leaves a stream behind for the server to notice gone.
  for (let i = 0; i < 9; ++i) await page.reload({ waitUntil: 'domcontentloaded' });
  await waitFor('the page after the reloads', async () => (await turnedAway.text('device')) === 'device running');
  await waitFor('a frame after the reloads', () => turnedAway.stat('framesDrawn'));
  for (const stream of held) stream.close();
  await page.close();
});

test('a stopped device looks stopped, takes nothing, and comes back when it boots', async () => {
  await live.settled(device);
  const [x, y] = awayFromInk[0];
  const lit = await live.seenPixel(x, y);
  device.run('shutdown');
  await waitFor('the stopped notice', () => live.page.$eval('#stopped', (n) => !n.hidden));
  assert.match(await live.text('stopped'), /stopped/);
  assert.deepEqual(await live.disabled('#home', '#fire', '#apps button'), [true, true, true]);
  const dim = await live.seenPixel(x, y);
  assert.ok(dim[0] + dim[1] + dim[2] < (lit[0] + lit[1] + lit[2]) / 2, `the screen is dimmed: ${lit} -> ${dim}`);
  const touches = await live.stat('touchesSent');
  await live.tap(x, y);
  await sleep(300);
  assert.equal(await live.stat('touchesSent'), touches);

  device.run('boot');
  await waitFor('the device running again', async () => (await live.text('device')) === 'device running');
  assert.equal(await live.page.$eval('#stopped', (n) => n.hidden), true);
  assert.deepEqual(await live.disabled('#home', '#fire', '#apps button'), [false, false, false]);
  await live.page.click(`#apps button[data-app="${SampleApp}"]`);
  await live.waitForFront(SampleApp);
  await live.settled(device);
  assert.ok(isSame(await live.seenPixel(x, y), lit, 3), 'the screen is lit again');
});

test('the home button, and the device keeps running when the page closes and comes back', async () => {
  await live.page.click('#home');
  await live.waitForFront('');
  await live.page.close();
  live = undefined;
  assert.ok(device.run('front') === 'com.apple.springboard', 'the home screen is in front');
  live = await LivePage.open(browser, device.url);
  await live.page.click('#apps button[data-app="com.example.inkwisp.sample"]');
  await live.waitForFront(SampleApp);
  await live.settled(device);
  assert.ok(existsSync(device.root));
  assert.ok(isSame(await live.pixel(80, strokeY), app['80,' + strokeY]));
});
