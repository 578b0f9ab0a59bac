// What the browser tests, the page's screenshot and the benchmark share:
// a device of their own driven through inkwisp-device, its live page
// served, and headless Chromium on that page.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, existsSync, mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const SampleApp = 'com.example.inkwisp.sample';
export const WindowsApp = 'com.example.inkwisp.windows';
export const PanelApp = 'quennick9.inkwisppanel';
// The sample app's button, in points (sample-apps.sh).
export const Button = { x: 100, y: 300, width: 175, height: 60 };
// The centre of the home screen's icon at `index` (HomeScreen.cpp: rows
// of four from 56 points down, 60-point squares, a label 24 high, 18 apart).
export function homeIconCentre(index, width = 375) {
  const pitch = width / 4;
  const side = Math.min(60, pitch * 0.7);
  return [(index % 4) * pitch + pitch / 2, 56 + Math.floor(index / 4) * (side + 24 + 18) + side / 2];
}
export const Pens = { blue: [30, 60, 170], red: [215, 40, 40] };
export const ButtonColours = { orange: [240, 140, 31], teal: [26, 158, 140] };

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `condition` every 50 ms until it gives a true value, for `seconds`.
export async function waitFor(what, condition, seconds = 60) {
  const end = Date.now() + seconds * 1000;
  let last;
  while (Date.now() < end) {
    last = await condition();
    if (last) return last;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

export function deviceCommand() {
  const command = process.env.INKWISP_DEVICE_COMMAND || join(here, '../../build/debug/bin/inkwisp-device');
  if (!existsSync(command)) throw new Error(`no inkwisp-device at ${command} (build first, or set INKWISP_DEVICE_COMMAND)`);
  return command;
}

export function chromiumPath() {
  if (process.env.INKWISP_CHROMIUM) return process.env.INKWISP_CHROMIUM;
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (existsSync(join(folder, name))) return join(folder, name);
    }
  }
  throw new Error('no chromium on PATH (install Debian\'s chromium, or set INKWISP_CHROMIUM)');
}

// A fresh device with the two sample apps, the sample in front, served.
export class LiveDevice {
  constructor() {
    this.folder = mkdtempSync(join(tmpdir(), 'inkwisp-browser-'));
    this.root = join(this.folder, 'device');
    this.command = deviceCommand();
  }

  run(...args) {
    return execFileSync(this.command, ['--root', this.root, ...args], { encoding: 'utf8', timeout: 120000 }).trim();
  }

  async start() {
    execFileSync(join(here, 'sample-apps.sh'), [join(this.folder, 'apps')]);
    this.run('boot');
    this.run('install', join(this.folder, 'apps', 'Sample.app'));
    this.run('install', join(this.folder, 'apps', 'Windows.app'));
    this.serve = spawn(this.command, ['--root', this.root, 'serve', '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let printed = '';
    this.serve.stdout.on('data', (bytes) => { printed += bytes; });
    this.url = await waitFor('serve to print its address', () => printed.match(/http:\/\/\S+/)?.[0]);
    const address = new URL(this.url);
    this.origin = address.origin;
    this.token = address.searchParams.get('token');
    this.host = address.host;
    return this;
  }

  // Plain HTTP to the server, with any Host header.
  request(path, { method = 'GET', host = this.host, body } = {}) {
    const address = new URL(path, this.origin);
    return new Promise((resolve, reject) => {
      const request = http.request({ host: address.hostname, port: address.port, path: address.pathname + address.search,
        method, headers: { Host: host, ...(body !== undefined ? { 'Content-Length': Buffer.byteLength(body) } : {}) } },
      (response) => {
        let text = '';
        response.setEncoding('latin1');
        response.on('data', (chunk) => { text += chunk; });
        response.on('end', () => resolve({ status: response.statusCode, text }));
      });
      request.on('error', reject);
      request.end(body);
    });
  }

  // A push-channel stream held open: its status, and close() to let it go.
  openStream() {
    const address = new URL(this.withToken('/events'), this.origin);
    return new Promise((resolve, reject) => {
      const request = http.get({ host: address.hostname, port: address.port, path: address.pathname + address.search,
        headers: { Host: this.host, Accept: 'text/event-stream' } }, (response) => {
        response.resume();
        resolve({ status: response.statusCode, close: () => request.destroy() });
      });
      request.on('error', reject);
    });
  }

  // Installs a plain app of that identifier and display name.
  installNamed(id, name) {
    const bundle = join(this.folder, 'apps', `${id}.app`);
    mkdirSync(bundle, { recursive: true });
    const escape = (text) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
    writeFileSync(join(bundle, 'Info.plist'), `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>${id}</string>
<key>CFBundleDisplayName</key><string>${escape(name)}</string>
</dict></plist>
`);
    this.run('install', bundle);
  }

  withToken(path) { return `${path}${path.includes('?') ? '&' : '?'}token=${this.token}`; }

  async stop() {
    if (this.serve && this.serve.exitCode === null) {
      const ended = new Promise((resolve) => this.serve.once('exit', resolve));
      this.serve.kill('SIGINT');
      // The timer goes once serve has ended, so it does not hold the
      // caller's process open for the rest of its ten seconds.
      let timer;
      await Promise.race([ended, new Promise((resolve) => { timer = setTimeout(resolve, 10000); })]);
      clearTimeout(timer);
    }
    try { this.run('shutdown'); } catch { /* already down */ }
  }
}

export async function launchBrowser() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--force-color-profile=srgb'];
  // Chromium does not start as root without it; ordinary users keep the sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return puppeteer.launch({ executablePath: chromiumPath(), headless: true, args });
}

// The page's view of the device: its screen's pixels and the place on the
// page of a point of the device.
export class LivePage {
  constructor(page) { this.page = page; }

  // `prepare`, when given, has the page before it loads (to change what
  // the page will see).
  static async open(browser, url, viewport = { width: 1100, height: 820 }, prepare = null) {
    const page = await browser.newPage();
    await page.setViewport(viewport);
    if (prepare) await prepare(page);
    await page.goto(url);
    const live = new LivePage(page);
    await waitFor('the first frame on the page', () => live.stat('framesDrawn'));
    return live;
  }

  stat(name) { return this.page.evaluate((n) => window.inkwispLive?.[n], name); }
  text(id) { return this.page.evaluate((i) => document.getElementById(i).textContent, id); }
  // Whether each button named by its selector is disabled.
  disabled(...selectors) {
    return this.page.evaluate((list) => list.map((s) => [...document.querySelectorAll(s)].every((b) => b.disabled)), selectors);
  }

  // The device's pixel at point (x, y) as the page has it: the frame as
  // the server sent it, before it is scaled onto the screen shown.
  async pixel(x, y) {
    return this.page.evaluate((px, py) => {
      const canvas = document.getElementById('frame');
      const scale = canvas.width / Number(canvas.dataset.points || 375);
      return Array.from(canvas.getContext('2d').getImageData(Math.floor(px * scale), Math.floor(py * scale), 1, 1).data).slice(0, 3);
    }, x, y);
  }

  // The device's pixel at point (x, y) as a person sees it: the page's own
  // rendering, styles and all, read back from a screenshot.
  async seenPixel(x, y) {
    const p = await this.pagePoint(x, y);
    const shot = await this.page.screenshot({ encoding: 'base64', clip: { x: Math.floor(p.x), y: Math.floor(p.y), width: 1, height: 1 } });
    return this.page.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 1;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      return Array.from(context.getImageData(0, 0, 1, 1).data).slice(0, 3);
    }, shot);
  }

  async pagePoint(x, y) {
    const box = await this.page.evaluate(() => {
      const canvas = document.getElementById('screen');
      const r = canvas.getBoundingClientRect();
      const s = getComputedStyle(canvas);
      return { left: r.left + parseFloat(s.borderLeftWidth), top: r.top + parseFloat(s.borderTopWidth),
        width: canvas.clientWidth, height: canvas.clientHeight, points: Number(canvas.dataset.points || 375),
        pointsHigh: Number(canvas.dataset.pointsHigh || 667) };
    });
    return { x: box.left + (x / box.points) * box.width, y: box.top + (y / box.pointsHigh) * box.height };
  }

  // The device's own screenshot (inkwisp-device screenshot), its pixels
  // at the points given, decoded by the browser.
  async devicePixels(device, points) {
    const file = join(device.folder, 'screen.png');
    device.run('screenshot', file);
    const data = readFileSync(file).toString('base64');
    return this.page.evaluate(async (png, list) => {
      const image = new Image();
      image.src = `data:image/png;base64,${png}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext('2d');
      context.drawImage(image, 0, 0);
      const scale = image.naturalWidth / Number(document.getElementById('frame').dataset.points || 375);
      return list.map(([x, y]) =>
        Array.from(context.getImageData(Math.floor(x * scale), Math.floor(y * scale), 1, 1).data).slice(0, 3));
    }, data, points);
  }

  // Presses keys such as "Control+Shift+KeyZ": the modifiers held around
  // the last.
  async keys(chord) {
    const parts = chord.split('+');
    const last = parts.pop();
    for (const key of parts) await this.page.keyboard.down(key);
    await this.page.keyboard.press(last);
    for (const key of parts.reverse()) await this.page.keyboard.up(key);
  }

  // Waits until the panel's pen, as the page shows it, passes `check`.
  async waitForPen(what, check) {
    return waitFor(what, async () => {
      const pen = await this.pen();
      return pen && check(pen) ? pen : null;
    });
  }

  async tap(x, y) {
    const p = await this.pagePoint(x, y);
    await this.page.mouse.click(p.x, p.y);
  }

  // A stroke through `points` with the mouse held down.
  async stroke(points) {
    const first = await this.pagePoint(...points[0]);
    await this.page.mouse.move(first.x, first.y);
    await this.page.mouse.down();
    for (const point of points.slice(1)) {
      const p = await this.pagePoint(...point);
      await this.page.mouse.move(p.x, p.y, { steps: 8 });
    }
    await this.page.mouse.up();
  }

  // Clicks the panel's tool of that accessible name once the page lets
  // it be used.
  async tool(name) {
    const control = await this.page.waitForSelector(`aria/${name}`, { timeout: 60000 });
    await waitFor(`${name} to be enabled`, () => control.evaluate((c) => !c.disabled && !c.closest('[hidden]')));
    await control.click();
  }

  // The pen as the page shows it: the panel's "panel" event.
  pen() { return this.page.evaluate(() => document.getElementById('tools').hidden ? null : window.inkwispLive.pen); }

  // Presses Fire once the page lets it be pressed (not while a cycle runs).
  async fire() {
    await waitFor('Fire to be enabled', async () => !(await this.disabled('#fire'))[0]);
    await this.page.click('#fire');
  }

  async waitForFront(id) {
    await waitFor(`${id || 'the home screen'} in front`, async () => (await this.text('front')) === (id || 'home screen'));
  }

  // Waits until the screen is still: what SpringBoard shows now has been
  // drawn on the page. The device's settle returns once the last frame is
  // committed, which may be before its frame event has reached the page
  // (a launch's first frame, say, on a loaded machine): so the page must
  // also have drawn every frame it heard of, and its frame must be the
  // device's own screenshot, pixel for pixel.
  async settled(device, quietMs = 400) {
    const file = join(device.folder, 'settled.png');
    // The screenshot is taken again each time round, for a screen that
    // was still changing when the device last looked quiet.
    await waitFor('the page to draw the last frame', async () => {
      device.run('settle');
      device.run('screenshot', file);
      return this.page.evaluate(async (quiet, data) => {
        const live = window.inkwispLive;
        if (live.drawn < live.announced || performance.now() - (live.lastFrameNoticeMs ?? 0) < quiet) return false;
        const bytes = Uint8Array.from(atob(data), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }),
          { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
        const frame = document.getElementById('frame');
        if (frame.width !== image.width || frame.height !== image.height) return false;
        const scratch = new OffscreenCanvas(image.width, image.height);
        const context = scratch.getContext('2d');
        context.drawImage(image, 0, 0);
        const want = context.getImageData(0, 0, scratch.width, scratch.height).data;
        const have = frame.getContext('2d').getImageData(0, 0, frame.width, frame.height).data;
        for (let i = 0; i < want.length; ++i) if (want[i] !== have[i]) return false;
        return true;
      }, quietMs, readFileSync(file).toString('base64'));
    });
  }
}

export function isMultiplied(before, after, ink, tolerance = 3) {
  return [0, 1, 2].every((c) => Math.abs(after[c] - Math.round((before[c] * ink[c]) / 255)) <= tolerance);
}

export function isSame(a, b, tolerance = 2) {
  return [0, 1, 2].every((c) => Math.abs(a[c] - b[c]) <= tolerance);
}
