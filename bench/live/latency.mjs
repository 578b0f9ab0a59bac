// The live page's costs, measured (never asserted), on a device of its own
// in headless Chromium:
//   - touch to page: a tap on the sample's button, from the page sending
//     the touch to the page having drawn the frame in which the button
//     changed colour (the touch's way in, the app's frame, SpringBoard's
//     notice, the push with the patch, its decode, the draw);
//   - notice to page: the part of that from the push's notice arriving in
//     the page to the frame drawn;
//   - touch to ink: in the drawing panel, a step of a stroke, from the page
//     sending the touch to the page having drawn the frame with its ink;
//   - the floor, the reference for both: touch to the frame's notice in
//     the page, plus one small request's round trip (what a patch too
//     large to come with its notice costs), plus a rectangle put on the
//     canvas, each measured in the page (medians summed);
//   - frames a second the page showed during a continuous stroke in the
//     panel, drawn with the mouse for StrokeSeconds (beside the browser's
//     animation frames, which bound it), and with touches sent at 240 a
//     second, with serve's processor time per frame then;
//   - idle: with the page open and nothing happening, for IdleSeconds, the
//     frames the page drew, the requests it made and the processor time
//     that serve, SpringBoard and the app used.
//
// The device boots while the browser starts; the pauses between the steps
// are only as long as it takes for the device and the page to be still.
//
//     node bench/live/latency.mjs      (INKWISP_DEVICE_COMMAND: which build)
import { readFileSync } from 'node:fs';
import { LiveDevice, LivePage, launchBrowser, sleep, waitFor, SampleApp, PanelApp, Button } from '../../tests/browser/support.mjs';

const Taps = 30;
const IdleSeconds = 2;
const InkSteps = 40;
// At 60 a second, over a hundred frames each.
const StrokeSeconds = 2;
// Between two taps, and two stroke steps: time for the device to go quiet.
const TapGapMs = 40;
const StepGapMs = 30;
// How long the page must have heard of no frame to count as still.
const QuietMs = 200;

function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

function summary(values) {
  const at = (q) => quantile(values, q);
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms`;
}

// In the page: sends `body` as a touch request and waits for the next frame
// drawn (at most a second: null then); the time to the frame and to its
// notice.
const timedTouch = async (body) => {
  const token = new URLSearchParams(location.search).get('token');
  const live = window.inkwispLive;
  const noticeBefore = live.lastFrameNoticeMs;
  const drawn = new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 1000);
    window.addEventListener('inkwisp-frame', () => { clearTimeout(timer); resolve(true); }, { once: true });
  });
  const start = performance.now();
  await fetch(`/touch?token=${token}&page=${window.inkwispLive.pageId}`, { method: 'POST', body });
  if (!(await drawn)) return null;
  const notice = live.lastFrameNoticeMs !== noticeBefore ? live.lastFrameNoticeMs - start : null;
  return { total: performance.now() - start, notice: live.lastLatencyMs, touchToNotice: notice };
};

const device = new LiveDevice();
const [started, launched] = await Promise.allSettled([device.start(), launchBrowser()]);
const browser = launched.value;
try {
  for (const step of [started, launched]) if (step.status === 'rejected') throw step.reason;
  device.run('launch', SampleApp);
  const live = await LivePage.open(browser, device.url);
  await live.waitForFront(SampleApp);
  await live.settled(device, QuietMs);

  const touchToPage = [];
  const noticeToPage = [];
  const tapToNotice = [];
  for (let i = 0; i < Taps; ++i) {
    const [x, y] = [(Button.x + 20).toFixed(2), (Button.y + 20).toFixed(2)];
    const elapsed = await live.page.evaluate(timedTouch, `began ${x} ${y}\nended ${x} ${y}`);
    if (elapsed) {
      touchToPage.push(elapsed.total);
      noticeToPage.push(elapsed.notice);
      if (elapsed.touchToNotice !== null) tapToNotice.push(elapsed.touchToNotice);
    }
    await sleep(TapGapMs);
  }

  // The floor's other two parts, in the page: a small request's round trip
  // and a 40 x 40 picture put on a canvas.
  const parts = await live.page.evaluate(async (count) => {
    const token = new URLSearchParams(location.search).get('token');
    const trips = [];
    const puts = [];
    const canvas = document.createElement('canvas');
    canvas.width = 750;
    canvas.height = 1334;
    const context = canvas.getContext('2d');
    const square = await createImageBitmap(new ImageData(40, 40));
    for (let i = 0; i < count; ++i) {
      let start = performance.now();
      await (await fetch(`/device?token=${token}`)).text();
      trips.push(performance.now() - start);
      start = performance.now();
      context.drawImage(square, 0, 0, 40, 40, i % 700, i % 1290, 40, 40);
      context.getImageData(i % 700, i % 1290, 1, 1);
      puts.push(performance.now() - start);
    }
    return { trips, puts };
  }, Taps);

  // Ink in the panel: stroke steps, one at a time.
  await live.fire();
  await live.waitForFront(PanelApp);
  await waitFor('the panel', () => device.run('log').includes('inkwisppanel: drawing by hand'));
  await live.settled(device, QuietMs);
  const touchToInk = [];
  const touchToNotice = [];
  await live.page.evaluate(timedTouch, 'began 60 200');
  for (let i = 1; i <= InkSteps; ++i) {
    const elapsed = await live.page.evaluate(timedTouch, `moved ${60 + i * 6} ${200 + (i % 2) * 4}`);
    if (elapsed) {
      touchToInk.push(elapsed.total);
      if (elapsed.touchToNotice !== null) touchToNotice.push(elapsed.touchToNotice);
    }
    await sleep(StepGapMs);
  }
  await live.page.evaluate(timedTouch, `ended ${60 + InkSteps * 6} 200`);

  // A continuous stroke with the mouse, to and fro across the panel.
  await live.settled(device, QuietMs);
  const shownBefore = await live.stat('framesDrawn');
  // The browser's own animation frames meanwhile: the most it can show.
  await live.page.evaluate(() => {
    window.animationFrames = 0;
    const count = () => { window.animationFrames += 1; requestAnimationFrame(count); };
    requestAnimationFrame(count);
  });
  const startPoint = await live.pagePoint(40, 300);
  await live.page.mouse.move(startPoint.x, startPoint.y);
  await live.page.mouse.down();
  const strokeStart = Date.now();
  for (let i = 0; Date.now() - strokeStart < StrokeSeconds * 1000; ++i) {
    const p = await live.pagePoint(40 + ((i * 3) % 600 < 300 ? (i * 3) % 300 : 300 - ((i * 3) % 300)), 300 + (i % 200));
    await live.page.mouse.move(p.x, p.y);
  }
  const strokeMs = Date.now() - strokeStart;
  const shownDuring = (await live.stat('framesDrawn')) - shownBefore;
  const animationFrames = await live.page.evaluate(() => window.animationFrames);
  await live.page.mouse.up();
  // The same stroke's touches sent from the page at 240 a second, as a
  // pointer faster than the page's animation frames would send them.
  await live.settled(device, QuietMs);
  const serveBefore = cpuMs(device.serve.pid);
  const paced = await live.page.evaluate(async (seconds) => {
    const token = new URLSearchParams(location.search).get('token');
    const send = (body) => fetch(`/touch?token=${token}&page=${window.inkwispLive.pageId}`, { method: 'POST', body });
    await send('began 40 600');
    const before = window.inkwispLive.framesDrawn;
    const start = performance.now();
    let pending = [];
    let i = 0;
    const timer = setInterval(() => {
      i += 1;
      pending.push(`moved ${40 + ((i * 2) % 300)} ${600 + (i % 100)}`);
    }, 1000 / 240);
    while (performance.now() - start < seconds * 1000) {
      if (pending.length === 0) { await new Promise((r) => setTimeout(r, 1)); continue; }
      const batch = pending;
      pending = [];
      await send(batch.join('\n'));
    }
    clearInterval(timer);
    const elapsed = performance.now() - start;
    const frames = window.inkwispLive.framesDrawn - before;
    await send('ended 40 600');
    return { frames, elapsed };
  }, StrokeSeconds);
  const serveDuring = cpuMs(device.serve.pid) - serveBefore;
  await live.tool('Cancel');
  await live.waitForFront(SampleApp);

  await live.settled(device, QuietMs);
  const pids = { serve: device.serve.pid };
  pids.app = Number(device.run('log').match(new RegExp(`launched ${SampleApp} \\(pid (\\d+)\\)`))[1]);
  pids.springboard = Number(readFileSync(`${device.root}/run/springboard.pid`, 'utf8'));
  const before = Object.fromEntries(Object.entries(pids).map(([k, pid]) => [k, cpuMs(pid)]));
  const framesBefore = await live.stat('framesDrawn');
  const requestsBefore = await live.page.evaluate(() => performance.getEntriesByType('resource').length);
  await sleep(IdleSeconds * 1000);
  const framesIdle = (await live.stat('framesDrawn')) - framesBefore;
  const requestsIdle = (await live.page.evaluate(() => performance.getEntriesByType('resource').length)) - requestsBefore;
  const used = Object.entries(pids).map(([k, pid]) => `${k} ${(cpuMs(pid) - before[k]).toFixed(0)} ms`).join(', ');

  console.log(`live page, ${Taps} taps on the sample's button (${device.command})`);
  const floorOf = (notices) => quantile(notices, 0.5) + quantile(parts.trips, 0.5) + quantile(parts.puts, 0.5);
  const floor = floorOf(tapToNotice);
  const ink = quantile(touchToPage, 0.5);
  const panelFloor = floorOf(touchToNotice);
  const panelInk = quantile(touchToInk, 0.5);
  const parts2 = `round trip median ${quantile(parts.trips, 0.5).toFixed(2)} ms, a rectangle put median `
    + `${quantile(parts.puts, 0.5).toFixed(2)} ms`;
  console.log(`  touch to page (ink of a tap): ${summary(touchToPage)}`);
  console.log(`  notice to page: ${summary(noticeToPage)}`);
  console.log(`  floor ${floor.toFixed(1)} ms: touch to notice median ${quantile(tapToNotice, 0.5).toFixed(1)} ms, ${parts2}`);
  console.log(`  touch to page median ${ink.toFixed(1)} ms = ${(ink / floor).toFixed(2)}x the floor `
    + `(target <= 12 ms and <= 2x): ${ink <= 12 && ink <= 2 * floor ? 'met' : 'NOT MET'}`);
  console.log(`  touch to ink in the panel (${touchToInk.length} stroke steps): ${summary(touchToInk)}; its floor `
    + `${panelFloor.toFixed(1)} ms (touch to notice median ${quantile(touchToNotice, 0.5).toFixed(1)} ms): `
    + `${(panelInk / panelFloor).toFixed(2)}x, ${panelInk <= 12 && panelInk <= 2 * panelFloor ? 'met' : 'NOT MET'}`);
  const fps = (shownDuring * 1000) / strokeMs;
  console.log(`  continuous stroke with the mouse: ${shownDuring} frames shown in ${(strokeMs / 1000).toFixed(1)} s, `
    + `${fps.toFixed(1)} a second, of the browser's ${animationFrames} animation frames (the mouse's moves come `
    + `once an animation frame)`);
  const pacedFps = (paced.frames * 1000) / paced.elapsed;
  console.log(`  continuous stroke at 240 touches a second: ${paced.frames} frames shown in `
    + `${(paced.elapsed / 1000).toFixed(1)} s, ${pacedFps.toFixed(1)} a second (target >= 60): ${pacedFps >= 60 ? 'met' : 'NOT MET'}; `
    + `serve's processor time ${(serveDuring / Math.max(1, paced.frames)).toFixed(2)} ms a frame`);
  console.log(`  idle ${IdleSeconds} s with the page open: ${framesIdle} frames drawn, ${requestsIdle} requests, processor time: ${used}`);
} finally {
  await browser?.close();
  await device.stop();
}
