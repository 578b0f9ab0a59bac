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
    { path: '/frame.png?n=1', expect: 403 },
    { path: device.withToken('/frame.png?n=1x'), expect: 404 },
    { path: device.withToken('/frame.png?n=99999999999999999999999'), expect: 404 },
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
  const inPanel = await live.pixel(80, strokeY);
  assert.ok(isSame(inPanel, shown, 3), `the panel shows the drawing so far: ${shown} -> ${inPanel}`);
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

// The panel's tools on the page. The pens as the server lists them.
async function pens() {
  const lines = (await device.request(device.withToken('/tools'))).text.split('\n');
  return lines.filter((l) => l.startsWith('colour ')).map((l) => {
    const [, name, hex] = l.split(' ');
    return { name: name.charAt(0).toUpperCase() + name.slice(1), hex };
  });
}

// Sends a tool as the page that draws would, to put the pen where a case
// starts from.
async function setPen(page, command) {
  const id = await page.stat('pageId');
  const reply = await device.request(device.withToken(`/panel?page=${id}`), { method: 'POST', body: command });
  assert.equal(reply.status, 200, reply.text);
  const [what, value] = command.split(' ');
  await page.waitForPen(command, (p) => (what === 'colour' ? p.colour === value && !p.eraser : p.width === Number(value)));
}

async function openPanel(page) {
  await page.fire();
  await page.waitForFront(PanelApp);
  await waitFor('the panel drawing by hand', async () => (await page.pen()) !== null);
  await page.settled(device);
}

const topRow = [[40, 20], [330, 20]];
const secondRow = [[40, 66], [330, 66]];

test('the panel\'s tools work by their names and by their shortcuts, and the whole screen draws', async () => {
  await live.settled(device);
  const bare = await live.devicePixels(device, [[80, 20], [300, 66], [250, 450], [175, 230]]);
  await openPanel(live);
  const colours = await pens();
  assert.equal(colours.length, 8);
  // The first touch makes this page the one that draws.
  await live.stroke(undoneRow);
  const inked = (p) => !isSame(app['80,520'], p, 6);
  await waitFor('the first stroke', async () => inked(await live.pixel(80, 520)));

  // [name or keys, where the pen starts, what it becomes]
  const cases = [
    ...colours.flatMap((c, i) => [
      [c.name, 'colour #010101', (p) => p.colour === c.hex && !p.eraser],
      [`Digit${i + 1}`, 'colour #010101', (p) => p.colour === c.hex && !p.eraser],
    ]),
    ['Eraser', 'colour #010101', (p) => p.eraser],
    ['KeyE', 'colour #010101', (p) => p.eraser],
    ['Fine', 'width 20', (p) => p.width === 4],
    ['Medium', 'width 20', (p) => p.width === 12],
    ['Broad', 'width 20', (p) => p.width === 28],
    ['BracketRight', 'width 12', (p) => p.width === 15],
    ['BracketLeft', 'width 12', (p) => p.width === 10],
  ];
  for (const [control, from, becomes] of cases) {
    await setPen(live, from);
    if (/^(Digit|Key|Bracket)/.test(control)) await live.keys(control);
    else await live.tool(control);
    await live.waitForPen(`${control} to change the pen`, becomes);
  }
  // The slider by the keyboard, and the colour picker (whose dialog a
  // headless browser has not) by its value.
  await setPen(live, 'width 12');
  await (await live.page.waitForSelector('aria/Width')).focus();
  await live.page.keyboard.press('ArrowRight');
  await live.waitForPen('the slider to widen the pen', (p) => p.width === 13);
  await (await live.page.waitForSelector('aria/Custom colour')).evaluate((picker) => {
    picker.value = '#12ab34';
    picker.dispatchEvent(new Event('change'));
  });
  await live.waitForPen('the picked colour', (p) => p.colour === '#12ab34');

  // Undo, redo and clear, by name and by shortcut: [name or keys, ink after]
  const steps = [
    ['Control+KeyZ', false], ['Control+Shift+KeyZ', true], ['Meta+KeyZ', false], ['Control+KeyY', true],
    ['Undo', false], ['Meta+Shift+KeyZ', true], ['Clear', false], ['Control+KeyZ', true], ['Redo', false],
    ['Undo', true],
  ];
  for (const [control, ink] of steps) {
    if (control.includes('+')) await live.keys(control);
    else await live.tool(control);
    await waitFor(`${control}: ${ink ? 'the stroke' : 'no stroke'}`, async () => inked(await live.pixel(80, 520)) === ink);
  }

  // Only the primary button draws.
  await live.settled(device);
  const touches = await live.stat('touchesSent');
  const before = await live.pixel(250, 450);
  for (const button of ['right', 'middle']) {
    const [from, to] = [await live.pagePoint(200, 450), await live.pagePoint(300, 450)];
    await live.page.mouse.move(from.x, from.y);
    await live.page.mouse.down({ button });
    await live.page.mouse.move(to.x, to.y, { steps: 8 });
    await live.page.mouse.up({ button });
  }
  await sleep(300);
  assert.equal(await live.stat('touchesSent'), touches, 'another button sent touches');
  assert.ok(isSame(await live.pixel(250, 450), before), 'another button drew');

  // Red across the top, where the panel's toolbar used to be: it shows
  // while drawing, and is on the app after Done.
  await live.tool('Red');
  await live.tool('Medium');
  await live.waitForPen('red, medium', (p) => p.colour === '#d72828' && p.width === 12 && !p.eraser);
  await live.stroke(topRow);
  await live.stroke(secondRow);
  await waitFor('the red strokes on the panel', async () =>
    isMultiplied(bare[0], await live.pixel(80, 20), Pens.red) && isMultiplied(bare[1], await live.pixel(300, 66), Pens.red));
  // Done, reached with the keyboard alone.
  await live.page.evaluate(() => document.activeElement?.blur());
  let presses = 0;
  while (!(await live.page.evaluate(() => document.activeElement?.id === 'done'))) {
    await live.page.keyboard.press('Tab');
    assert.ok(++presses < 60, 'Done cannot be reached with Tab');
  }
  await live.page.keyboard.press('Enter');
  await live.waitForFront(SampleApp);
  await live.settled(device);
  const after = await live.devicePixels(device, [[80, 20], [300, 66], [250, 450]]);
  assert.ok(isMultiplied(bare[0], after[0], Pens.red), `the top stroke on the app: ${bare[0]} -> ${after[0]}`);
  assert.ok(isMultiplied(bare[1], after[1], Pens.red), `the second stroke on the app: ${bare[1]} -> ${after[1]}`);
  assert.ok(isSame(bare[2], after[2]), `no right-click stroke on the app: ${bare[2]} -> ${after[2]}`);
});

test('the pen\'s colour and width are kept from one drawing to the next', async () => {
  await openPanel(live);
  await live.tool('Green');
  await live.tool('Broad');
  const green = (await pens()).find((c) => c.name === 'Green').hex;
  await live.waitForPen('green, broad', (p) => p.colour === green && p.width === 28);
  await live.keys('Escape');
  await live.waitForFront(SampleApp);
  await live.settled(device);
  const kept = readFileSync(join(device.root, 'var/mobile/Library/Preferences', `${PanelApp}.plist`), 'utf8');
  assert.match(kept, new RegExp(`<string>${green}</string>`));

  await openPanel(live);
  const pen = await live.pen();
  assert.deepEqual([pen.colour, pen.width, pen.eraser, pen.undo], [green, 28, false, false]);
  const pressed = await live.page.$$eval('#tools [aria-pressed="true"]', (list) => list.map((b) => b.getAttribute('aria-label')));
  assert.deepEqual(pressed.sort(), ['Broad', 'Green']);
  await live.keys('Control+Enter');
  await live.waitForFront(SampleApp);
  await live.settled(device);
});

test('at phone width nothing overflows, the screen is crisp, and touches draw', async () => {
  const phone = await LivePage.open(browser, device.url,
    { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  await openPanel(phone);
  // [width, height, scale]: no horizontal scrolling at any, with the tools
  // shown; the screen's backing store in the display's pixels.
  for (const [width, height, deviceScaleFactor] of [[360, 640, 2], [390, 844, 3], [600, 900, 1], [820, 1180, 2], [1280, 800, 1]]) {
    await phone.page.setViewport({ width, height, deviceScaleFactor, isMobile: width < 700, hasTouch: true });
    await waitFor(`the layout at ${width}`, () => phone.page.evaluate(() => {
      const view = document.getElementById('screen');
      const box = view.getBoundingClientRect();
      const done = document.getElementById('done').getBoundingClientRect();
      return document.documentElement.scrollWidth <= window.innerWidth && box.right <= window.innerWidth
        && box.bottom <= window.innerHeight && done.right <= window.innerWidth
        && Math.abs(view.width - parseFloat(getComputedStyle(view).width) * devicePixelRatio) <= 1
        && Math.abs(view.height - parseFloat(getComputedStyle(view).height) * devicePixelRatio) <= 1;
    }), 20);
  }
  await phone.page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  // 1:1: the frame's pixels, one to one; then back to fitting the window.
  await phone.page.click('#actual-size');
  await waitFor('the screen at 1:1', () => phone.page.evaluate(() => {
    const view = document.getElementById('screen');
    return view.width === document.getElementById('frame').width && document.documentElement.scrollWidth <= window.innerWidth;
  }));
  await phone.page.click('#actual-size');
  await phone.page.evaluate(() => window.scrollTo(0, 0));

  const before = await phone.pixel(120, 420);
  const points = [[60, 420], [180, 420], [300, 430]];
  const first = await phone.pagePoint(...points[0]);
  await phone.page.touchscreen.touchStart(first.x, first.y);
  for (const point of points.slice(1)) {
    const p = await phone.pagePoint(...point);
    await phone.page.touchscreen.touchMove(p.x, p.y);
  }
  await phone.page.touchscreen.touchEnd();
  await waitFor('the touch stroke', async () => !isSame(before, await phone.pixel(120, 420), 6));
  await phone.tool('Done');
  await phone.waitForFront(SampleApp);
  await phone.page.close();
});

test('two pages at once: one draws, the other sees it and cannot join in', async () => {
  // A browser of its own, as a second person's: a page in a background tab
  // of the same browser takes no input.
  const otherBrowser = await launchBrowser();
  const other = await LivePage.open(otherBrowser, device.url);
  await openPanel(live);
  await waitFor('the other page to see the panel', async () => (await other.pen()) !== null);
  // The other page draws first.
  const between = await live.pixel(175, 230);
  await other.stroke([[60, 200], [150, 200]]);
  await waitFor('the first page told', async () => /Another page is drawing/.test(await live.text('drawing-note')));
  assert.deepEqual(await live.disabled('#tools button', '#tools input'), [true, true]);
  const touches = await live.stat('touchesSent');
  await live.stroke([[200, 260], [320, 260]]);
  assert.equal(await live.stat('touchesSent'), touches, 'the page sent touches while another draws');
  const id = await live.stat('pageId');
  for (const [path, body] of [[`/touch?page=${id}`, 'began 200 260\nended 320 260'], [`/panel?page=${id}`, 'done']]) {
    const refused = await device.request(device.withToken(path), { method: 'POST', body });
    assert.equal(refused.status, 409, `${path}: ${refused.text}`);
    assert.match(refused.text, /another page is drawing/);
  }
  const unseen = await live.pixel(260, 260);

  // Once it has gone, this page draws.
  await otherBrowser.close();
  await waitFor('the drawing free again', async () => (await live.text('drawing-note')) === '');
  await live.stroke([[200, 260], [320, 260]]);
  await waitFor('this page\'s stroke', async () => !isSame(unseen, await live.pixel(260, 260), 6));
  assert.ok(isSame(between, await live.pixel(175, 230)), 'the two pages\' strokes were joined');
  await live.tool('Cancel');
  await live.waitForFront(SampleApp);
  await live.settled(device);
});
