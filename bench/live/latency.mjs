// The live page's costs, measured (never asserted), on a device of its own
// in headless Chromium:
//   - touch to page: a tap on the sample's button, from the page sending
//     the touch to the page having drawn the frame in which the button
//     changed colour (the touch's way in, the app's frame, SpringBoard's
//     notice, the push, the PNG's fetch and decode, the draw);
//   - notice to page: the part of that from the push's notice arriving in
//     the page to the frame drawn;
//   - idle: with the page open and nothing happening, for IdleSeconds, the
//     frames the page drew, the requests it made and the processor time
//     that serve, SpringBoard and the app used.
//
//     node bench/live/latency.mjs      (INKWISP_DEVICE_COMMAND: which build)
import { readFileSync } from 'node:fs';
import { LiveDevice, LivePage, launchBrowser, sleep, SampleApp, Button } from '../../tests/browser/support.mjs';

const Taps = 40;
const IdleSeconds = 3;

function cpuMs(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms`;
}

const device = await new LiveDevice().start();
const browser = await launchBrowser();
try {
  device.run('launch', SampleApp);
  const live = await LivePage.open(browser, device.url);
  await live.waitForFront(SampleApp);
  await live.settled(device);

  const touchToPage = [];
  const noticeToPage = [];
  for (let i = 0; i < Taps; ++i) {
    const [x, y] = [(Button.x + 20).toFixed(2), (Button.y + 20).toFixed(2)];
    const elapsed = await live.page.evaluate(async (tx, ty) => {
      const token = new URLSearchParams(location.search).get('token');
      const drawn = new Promise((resolve) => window.addEventListener('inkwisp-frame', resolve, { once: true }));
      const start = performance.now();
      await fetch(`/touch?token=${token}`, { method: 'POST', body: `began ${tx} ${ty}\nended ${tx} ${ty}` });
      await drawn;
      return { total: performance.now() - start, notice: window.inkwispLive.lastLatencyMs };
    }, x, y);
    touchToPage.push(elapsed.total);
    noticeToPage.push(elapsed.notice);
    await sleep(100);
  }

  await live.settled(device);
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
  console.log(`  touch to page:  ${summary(touchToPage)}`);
  console.log(`  notice to page: ${summary(noticeToPage)}`);
  console.log(`  idle ${IdleSeconds} s with the page open: ${framesIdle} frames drawn, ${requestsIdle} requests, processor time: ${used}`);
} finally {
  await browser.close();
  await device.stop();
}
