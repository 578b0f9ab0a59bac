// The live page: the device's screen as the server announces its frames,
// touches on it, the apps, the home and action buttons, the log and the
// pasteboard. Everything the device says is shown as an image or as text
// (textContent), never as markup.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const address = (path, more = {}) => {
  const query = new URLSearchParams({ token, ...more });
  return `${path}?${query}`;
};

const $ = (id) => document.getElementById(id);
const canvas = $('screen');

// Read by tests and the benchmark: what was drawn, how long the last frame
// took from its notice to the screen, how often the push channel was
// opened, and how many times Fire was sent.
const live = (window.inkwispLive = {
  announced: 0, drawn: 0, framesDrawn: 0, lastLatencyMs: null, latencies: [], touchesSent: 0, streamsOpened: 0,
  firesSent: 0,
});

// What the controls depend on: the push channel open, the device running,
// the cycle ("idle", "running", or "panel" while the panel is in front) and
// a Fire on its way.
const state = { connected: false, running: false, stoppedWhy: '', cycle: 'idle', firing: false };
const usable = () => state.connected && state.running;

function updateControls() {
  document.body.classList.toggle('stopped', state.connected && !state.running);
  const notice = $('stopped');
  notice.hidden = !state.connected || state.running;
  notice.textContent = `The device is stopped${state.stoppedWhy ? ` (${state.stoppedWhy})` : ''}. `
    + 'This page takes it up again when it boots.';
  $('home').disabled = !usable();
  $('screenshot').disabled = !usable();
  for (const button of $('apps').querySelectorAll('button')) button.disabled = !usable();
  const fire = $('fire');
  fire.disabled = !usable() || state.firing || state.cycle !== 'idle';
  fire.title = !usable() ? 'The device is not running'
    : state.cycle === 'panel' ? 'The panel is in front: finish it with Done, Cancel or Off'
    : state.cycle === 'running' || state.firing ? 'A cycle is running' : '';
}

let device = { width: 375, height: 667, scale: 2, touchStages: 512 };
const frames = createFrameView(canvas, address, live);

function setText(id, text) { $(id).textContent = text; }

// The reply's status and text; a refusal is also put in the log.
async function post(path, more = {}, body = undefined) {
  try {
    const response = await fetch(address(path, more), { method: 'POST', body });
    const text = (await response.text()).trim();
    if (!response.ok) appendLog([`(page) ${path}: ${text}`]);
    return { ok: response.ok, text };
  } catch (error) {
    return { ok: false, text: `the server did not answer (${error.message})` };
  }
}

async function loadApps() {
  const response = await fetch(address('/apps'));
  if (!response.ok) return;
  const list = $('apps');
  list.replaceChildren();
  for (const line of (await response.text()).split('\n')) {
    if (!line) continue;
    const [id, name] = line.split('\t');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = name || id;
    button.title = id;
    button.dataset.app = id;
    button.addEventListener('click', () => post('/launch', { app: id }));
    list.append(button);
  }
  updateControls();
}

function appendLog(lines) {
  const log = $('log');
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  for (const line of lines) if (line) log.append(document.createTextNode(`${line}\n`));
  while (log.childNodes.length > 500) log.firstChild.remove();
  if (atEnd) log.scrollTop = log.scrollHeight;
}

function showPasteboard(version) {
  const image = $('pasteboard');
  if (version === 'empty') {
    image.hidden = true;
    $('pasteboard-empty').hidden = false;
    return;
  }
  image.onload = () => { image.hidden = false; $('pasteboard-empty').hidden = true; };
  image.onerror = () => { image.hidden = true; $('pasteboard-empty').hidden = false; };
  image.src = address('/pasteboard.png', { v: version });
}

// Touches: one pointer at a time, in the device's points, sent in order and
// in batches, one request in flight.
let pending = [];
let sending = false;
let pressed = null;

function pointOf(event) {
  const box = canvas.getBoundingClientRect();
  const style = getComputedStyle(canvas);
  const left = box.left + parseFloat(style.borderLeftWidth);
  const top = box.top + parseFloat(style.borderTopWidth);
  const width = canvas.clientWidth, height = canvas.clientHeight;
  const x = ((event.clientX - left) / width) * device.width;
  const y = ((event.clientY - top) / height) * device.height;
  return `${x.toFixed(2)} ${y.toFixed(2)}`;
}

function queueTouch(phase, event) {
  pending.push(`${phase} ${pointOf(event)}`);
  sendTouches();
}

async function sendTouches() {
  if (sending || pending.length === 0) return;
  sending = true;
  // At most what one request takes; the rest follows in the next.
  const batch = pending.splice(0, device.touchStages);
  const body = batch.join('\n');
  const count = batch.length;
  try {
    await post('/touch', {}, body);
    live.touchesSent += count;
  } finally {
    sending = false;
    sendTouches();
  }
}

canvas.addEventListener('pointerdown', (event) => {
  if (pressed !== null || !usable()) return;
  pressed = event.pointerId;
  canvas.setPointerCapture(event.pointerId);
  queueTouch('began', event);
  event.preventDefault();
});
canvas.addEventListener('pointermove', (event) => {
  if (event.pointerId !== pressed) return;
  for (const e of event.getCoalescedEvents ? event.getCoalescedEvents() : [event]) queueTouch('moved', e);
});
for (const [type, phase] of [['pointerup', 'ended'], ['pointercancel', 'cancelled']]) {
  canvas.addEventListener(type, (event) => {
    if (event.pointerId !== pressed) return;
    pressed = null;
    queueTouch(phase, event);
  });
}

$('home').addEventListener('click', () => post('/home'));
// Every Fire says what became of it: the first line of SpringBoard's
// answer, and the app a started cycle draws for.
$('fire').addEventListener('click', async () => {
  if (state.firing) return;
  state.firing = true;
  updateControls();
  live.firesSent += 1;
  const reply = await post('/fire');
  const [said, app] = reply.text.split('\n');
  setText('reply', reply.ok ? `Fire: ${said}${app ? ` (${app})` : ''}` : `Fire failed: ${reply.text}`);
  state.firing = false;
  updateControls();
});

// The screen as SpringBoard shows it now, downloaded as a PNG.
$('screenshot').addEventListener('click', async () => {
  try {
    const response = await fetch(address('/screen.png'));
    if (!response.ok) throw new Error((await response.text()).trim());
    const link = document.createElement('a');
    link.href = URL.createObjectURL(await response.blob());
    link.download = 'inkwisp-screen.png';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
    setText('reply', 'Screenshot: saved as inkwisp-screen.png');
  } catch (error) {
    setText('reply', `Screenshot failed: ${error.message}`);
  }
});

async function start() {
  const response = await fetch(address('/device'));
  if (response.ok) {
    const [width, height, scale, touchStages] = (await response.text()).trim().split(/\s+/).map(Number);
    device = { width, height, scale, touchStages: touchStages > 0 ? touchStages : device.touchStages };
    canvas.dataset.points = String(width);
    canvas.dataset.pointsHigh = String(height);
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
  }
  listen();
  live.started = true;
}

// The push channel. The browser retries a dropped stream by itself, but
// not one the server refused (too many pages at once): that one is opened
// again after a pause that doubles each time, up to half a minute.
const RetryFirstMs = 500;
const RetryLongestMs = 30000;
let retryMs = RetryFirstMs;

function listen() {
  const events = new EventSource(address('/events'));
  live.streamsOpened += 1;
  events.addEventListener('frame', (event) => frames.announce(event.data));
  events.addEventListener('front', (event) => setText('front', event.data || 'home screen'));
  events.addEventListener('cycle', (event) => {
    state.cycle = event.data;
    updateControls();
  });
  events.addEventListener('device', (event) => {
    setText('device', `device ${event.data}`);
    const running = event.data === 'running';
    if (running && !state.running) loadApps();
    state.running = running;
    state.stoppedWhy = running ? '' : event.data.replace(/^stopped:?\s*/, '');
    if (!running) setText('front', '—');
    updateControls();
  });
  events.addEventListener('apps', () => loadApps());
  events.addEventListener('pasteboard', (event) => showPasteboard(event.data));
  events.addEventListener('log', (event) => appendLog(event.data.split('\n')));
  events.addEventListener('error', () => {
    setText('device', 'reconnecting…');
    state.connected = false;
    updateControls();
    if (events.readyState !== EventSource.CLOSED) return;
    events.close();
    setTimeout(listen, retryMs);
    retryMs = Math.min(retryMs * 2, RetryLongestMs);
  });
  events.addEventListener('open', () => {
    retryMs = RetryFirstMs;
    state.connected = true;
    $('log').replaceChildren();
    updateControls();
  });
}

start();
