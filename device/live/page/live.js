// The live page: the device's screen as the server announces its frames,
// touches on it, the apps, the home and action buttons, the drawing panel's
// tools while the panel is in front, the log and the pasteboard. Everything
// the device says is shown as an image or as text (textContent), never as
// markup.
//
// The frames are drawn into #frame, a hidden canvas of the device's own
// pixels; #screen shows it with a backing store in this display's pixels,
// so it is crisp at any device scale factor.
'use strict';

const token = new URLSearchParams(location.search).get('token') || '';
const address = (path, more = {}) => {
  const query = new URLSearchParams({ token, ...more });
  return `${path}?${query}`;
};

const $ = (id) => document.getElementById(id);
const canvas = $('frame');
const view = $('screen');
const viewContext = view.getContext('2d');

// Read by tests and the benchmark: what was drawn, how long the last frame
// took from its notice to the screen, how many patches came with their
// notice, how often the push channel was opened, and how many times Fire
// was sent.
const live = (window.inkwispLive = {
  announced: 0, drawn: 0, framesDrawn: 0, patchesWithNotice: 0, lastLatencyMs: null, latencies: [], touchesSent: 0,
  streamsOpened: 0, firesSent: 0, toolsSent: 0,
});

// What the controls depend on: the push channel open, the device running,
// the cycle ("idle", "running", or "panel" while the panel is in front), a
// Fire on its way, this page's ID and number (from its stream), the page
// that draws in the panel ("none", or its number), the panel's pen
// ("none" until the panel draws by hand) and a Done, Cancel or Off sent.
const state = {
  connected: false, running: false, stoppedWhy: '', cycle: 'idle', firing: false,
  page: { id: '', number: '' }, drawing: 'none', pen: null, ending: false,
};
const usable = () => state.connected && state.running;
const inPanel = () => usable() && state.cycle === 'panel';
const othersDrawing = () => state.drawing !== 'none' && state.drawing !== state.page.number;
const toolsUsable = () => inPanel() && state.pen !== null && !othersDrawing() && !state.ending;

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
  updateTools();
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

// The newest list asked for wins, and replaces the list in one step.
let appsAsked = 0;
async function loadApps() {
  const asked = ++appsAsked;
  const response = await fetch(address('/apps'));
  if (!response.ok) return;
  const text = await response.text();
  if (asked !== appsAsked) return;
  const buttons = [];
  for (const line of text.split('\n')) {
    if (!line) continue;
    const [id, name] = line.split('\t');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = name || id;
    button.title = id;
    button.dataset.app = id;
    button.addEventListener('click', () => post('/launch', { app: id }));
    buttons.push(button);
  }
  $('apps').replaceChildren(...buttons);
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
  const box = view.getBoundingClientRect();
  const style = getComputedStyle(view);
  const left = box.left + parseFloat(style.borderLeftWidth);
  const top = box.top + parseFloat(style.borderTopWidth);
  const width = view.clientWidth, height = view.clientHeight;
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
    await post('/touch', { page: state.page.id }, body);
    live.touchesSent += count;
  } finally {
    sending = false;
    sendTouches();
  }
}

// Only the primary button, a touch or a pen's tip touches the screen; the
// other buttons do nothing, and no menu opens over it.
view.addEventListener('pointerdown', (event) => {
  if (pressed !== null || !usable() || event.button !== 0 || !event.isPrimary) return;
  if (inPanel() && othersDrawing()) {
    setText('reply', 'Another page is drawing in the panel');
    return;
  }
  pressed = event.pointerId;
  view.setPointerCapture(event.pointerId);
  queueTouch('began', event);
  event.preventDefault();
});
view.addEventListener('contextmenu', (event) => event.preventDefault());
view.addEventListener('pointermove', (event) => {
  if (event.pointerId !== pressed) return;
  for (const e of event.getCoalescedEvents ? event.getCoalescedEvents() : [event]) queueTouch('moved', e);
});
for (const [type, phase] of [['pointerup', 'ended'], ['pointercancel', 'cancelled']]) {
  view.addEventListener(type, (event) => {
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
    for (const c of [canvas, view]) {
      c.dataset.points = String(width);
      c.dataset.pointsHigh = String(height);
    }
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    document.documentElement.style.setProperty('--aspect', `${width} / ${height}`);
    fitScreen();
  }
  await loadTools();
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
    if (state.cycle !== 'panel') state.ending = false;
    updateControls();
  });
  events.addEventListener('page', (event) => {
    const [id, number] = event.data.split(' ');
    state.page = { id, number };
    live.pageId = id;
    updateControls();
  });
  events.addEventListener('drawing', (event) => {
    state.drawing = event.data;
    updateControls();
  });
  events.addEventListener('panel', (event) => {
    state.pen = parsePen(event.data);
    live.pen = state.pen;
    if (state.pen === null) state.ending = false;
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

// The screen shown: #frame drawn into #screen's backing store, which is as
// many pixels as the display gives #screen (or, at 1:1, the frame's own).
let presentPosted = false;
function present() {
  if (presentPosted) return;
  presentPosted = true;
  requestAnimationFrame(() => {
    presentPosted = false;
    if (view.width !== backing.width || view.height !== backing.height) {
      view.width = backing.width;
      view.height = backing.height;
    }
    viewContext.imageSmoothingEnabled = true;
    viewContext.imageSmoothingQuality = 'high';
    viewContext.drawImage(canvas, 0, 0, view.width, view.height);
    live.presented = (live.presented || 0) + 1;
  });
}
const backing = { width: view.width, height: view.height };
window.addEventListener('inkwisp-frame', present);
// Measured again whenever the screen's size or the display's scale (a
// zoom, another monitor) changes.
function measure() {
  const style = getComputedStyle(view);
  backing.width = Math.max(1, Math.round(parseFloat(style.width) * devicePixelRatio));
  backing.height = Math.max(1, Math.round(parseFloat(style.height) * devicePixelRatio));
  present();
}
new ResizeObserver(measure).observe(view);
window.addEventListener('resize', measure);

// 1:1: one pixel of the device's screen to one of this display.
let actualSize = false;
function fitScreen() {
  document.body.classList.toggle('actual', actualSize);
  view.style.width = actualSize ? `${canvas.width / devicePixelRatio}px` : '';
  $('actual-size').setAttribute('aria-pressed', String(actualSize));
}
$('actual-size').addEventListener('click', () => {
  actualSize = !actualSize;
  fitScreen();
});
window.addEventListener('resize', () => { if (actualSize) fitScreen(); });

// The drawing panel's tools, built from the server's list of pens.
const pens = { colours: [], widths: [], least: 1, most: 64 };
const capital = (name) => name.charAt(0).toUpperCase() + name.slice(1);

async function loadTools() {
  const response = await fetch(address('/tools'));
  if (!response.ok) return;
  for (const line of (await response.text()).split('\n')) {
    const [kind, name, value] = line.split(' ');
    if (kind === 'colour') pens.colours.push({ name, hex: value });
    else if (kind === 'width') pens.widths.push({ name, points: Number(value) });
    else if (kind === 'range') [pens.least, pens.most] = [Number(name), Number(value)];
  }
  const picker = $('colour-picker');
  pens.colours.forEach((colour, index) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'swatch-button';
    button.dataset.colour = colour.hex;
    button.setAttribute('aria-label', capital(colour.name));
    button.setAttribute('aria-pressed', 'false');
    button.setAttribute('aria-keyshortcuts', String(index + 1));
    button.title = `${capital(colour.name)} (${index + 1})`;
    const swatch = document.createElement('span');
    swatch.className = 'swatch';
    swatch.style.backgroundColor = colour.hex;
    button.append(swatch);
    button.addEventListener('click', () => sendTool(`colour ${colour.hex}`));
    picker.before(button);
  });
  picker.addEventListener('change', () => sendTool(`colour ${picker.value}`));
  const slider = $('width-slider');
  slider.min = String(pens.least);
  slider.max = String(pens.most);
  slider.step = '1';
  for (const width of pens.widths) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'width-button';
    button.dataset.width = String(width.points);
    button.setAttribute('aria-label', capital(width.name));
    button.setAttribute('aria-pressed', 'false');
    button.title = `${capital(width.name)} (${width.points} points)`;
    const dot = document.createElement('span');
    dot.className = 'dot';
    const size = `${Math.min(width.points, 24)}px`;
    dot.style.width = dot.style.height = size;
    button.append(dot);
    button.addEventListener('click', () => sendTool(`width ${width.points}`));
    slider.before(button);
  }
  slider.addEventListener('input', () => setText('width-shown', `${slider.value} pt`));
  slider.addEventListener('change', () => sendTool(`width ${slider.value}`));
  for (const [id, command] of [['eraser', 'eraser'], ['undo', 'undo'], ['redo', 'redo'], ['clear', 'clear'],
    ['cancel', 'cancel'], ['off', 'off'], ['done', 'done']]) {
    $(id).addEventListener('click', () => sendTool(command));
  }
}

// "colour=#rrggbb width=W eraser=0 undo=1 redo=0", or "none".
function parsePen(text) {
  if (text === 'none') return null;
  const fields = Object.fromEntries(text.split(' ').map((pair) => pair.split('=')));
  return { colour: fields.colour, width: Number(fields.width), eraser: fields.eraser === '1',
    undo: fields.undo === '1', redo: fields.redo === '1' };
}

function updateTools() {
  const tools = $('tools');
  tools.hidden = !inPanel();
  const pen = state.pen;
  const usableNow = toolsUsable();
  $('drawing-note').textContent = !inPanel() ? ''
    : othersDrawing() ? 'Another page is drawing in the panel: its strokes and tools are its own until it is done.'
    : pen === null ? 'The panel is opening…' : '';
  for (const control of tools.querySelectorAll('button, input')) control.disabled = !usableNow;
  if (!pen) return;
  $('undo').disabled = !usableNow || !pen.undo;
  $('redo').disabled = !usableNow || !pen.redo;
  for (const button of tools.querySelectorAll('[data-colour]')) {
    button.setAttribute('aria-pressed', String(!pen.eraser && button.dataset.colour === pen.colour));
  }
  for (const button of tools.querySelectorAll('[data-width]')) {
    button.setAttribute('aria-pressed', String(Number(button.dataset.width) === pen.width));
  }
  $('eraser').setAttribute('aria-pressed', String(pen.eraser));
  const picker = $('colour-picker');
  if (document.activeElement !== picker) picker.value = pen.colour;
  const slider = $('width-slider');
  slider.value = String(pen.width);
  setText('width-shown', `${pen.width} pt`);
}

// Sends one tool; the pen shown changes when the panel says it has.
async function sendTool(command) {
  if (!toolsUsable()) return;
  const ends = ['done', 'cancel', 'off'].includes(command);
  if (ends) {
    state.ending = true;
    updateControls();
  }
  live.toolsSent += 1;
  const reply = await post('/panel', { page: state.page.id }, command);
  if (!reply.ok) {
    setText('reply', `${capital(command.split(' ')[0])}: ${reply.text}`);
    state.ending = false;
    updateControls();
  }
}

// The shortcuts drawing tools have, while this page may draw in the panel.
function nextWidth(width, up) {
  const next = up ? Math.max(width + 1, Math.round(width * 1.25)) : Math.min(width - 1, Math.round(width / 1.25));
  return Math.min(pens.most, Math.max(pens.least, next));
}
document.addEventListener('keydown', (event) => {
  if (!toolsUsable() || event.altKey || event.isComposing) return;
  const command = (() => {
    const modified = event.ctrlKey || event.metaKey;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    if (modified && key === 'z') return event.shiftKey ? 'redo' : 'undo';
    if (event.ctrlKey && key === 'y') return 'redo';
    if (modified && key === 'Enter') return 'done';
    if (modified) return null;
    if (key === 'Escape') return 'cancel';
    if (key >= '1' && key <= '8' && pens.colours[key - 1]) return `colour ${pens.colours[key - 1].hex}`;
    if (key === 'e') return 'eraser';
    if ((key === '[' || key === ']') && state.pen) return `width ${nextWidth(state.pen.width, key === ']')}`;
    return null;
  })();
  if (!command) return;
  event.preventDefault();
  if ((command === 'undo' && !state.pen.undo) || (command === 'redo' && !state.pen.redo)) return;
  sendTool(command);
});

start();
