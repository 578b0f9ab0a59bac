// The device's screen on the page's canvas, frame by frame as the server
// announces them ("frame" events: "N WIDTH HEIGHT X,Y,W,H ..." and, when
// the frame's patch is small, a second line with the patch's PNG in
// base64). A frame the canvas can take as a patch (it shows the frame
// before, or the patch is the whole screen) is drawn from its patch, the
// changed rectangles stacked in one picture, each rectangle put in place:
// the patch that came with the notice, else fetched; frames the page
// missed are taken as patches too while the server keeps them, in one go,
// and drawn together. Anything else (the first frame, a gap the server no
// longer keeps) takes the whole screen, which names its frame. So the
// canvas only ever shows a whole frame of the device.
'use strict';

function createFrameView(canvas, address, live) {
  // Past this many frames behind, the whole screen costs less.
  const PatchesMost = 16;
  const context = canvas.getContext('2d');
  const told = new Map();
  const noticeTimes = new Map();
  let busy = false;

  const isWhole = (frame) => frame.rects.length === 1 && frame.rects[0][0] === 0 && frame.rects[0][1] === 0
    && frame.rects[0][2] === frame.width && frame.rects[0][3] === frame.height;
  const decode = (blob) => createImageBitmap(blob, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });

  const fromBase64 = (text) => (Uint8Array.fromBase64 ? Uint8Array.fromBase64(text)
    : Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));

  function announce(text) {
    const [head, picture] = text.split('\n');
    const [n, width, height, ...words] = head.trim().split(/\s+/);
    const number = Number(n);
    if (!Number.isSafeInteger(number) || number <= 0 || told.has(number) || number <= live.drawn) return;
    told.set(number, { width: Number(width), height: Number(height), rects: words.map((w) => w.split(',').map(Number)),
      picture: picture?.trim() || null });
    noticeTimes.set(number, performance.now());
    live.lastFrameNoticeMs = performance.now();
    if (number > live.announced) live.announced = number;
    pump();
  }

  // The patches from the canvas's frame to `target`, or null when the
  // canvas cannot take them.
  function patchesTo(target) {
    let first = live.drawn + 1;
    for (let n = target; n >= first; --n) {
      const frame = told.get(n);
      if (!frame) return null;
      if (isWhole(frame)) { first = n; break; }
    }
    if (target - first >= PatchesMost) return null;
    const numbers = [];
    for (let n = first; n <= target; ++n) numbers.push(n);
    const start = told.get(first);
    if (!isWhole(start) && (live.drawn === 0 || canvas.width !== start.width || canvas.height !== start.height)) return null;
    return numbers;
  }

  // A patch that came with its notice, else (or when it does not decode)
  // the server's.
  async function patch(n) {
    const picture = told.get(n).picture;
    if (picture) {
      try {
        const drawn = await decode(new Blob([fromBase64(picture)], { type: 'image/png' }));
        live.patchesWithNotice += 1;
        return drawn;
      } catch {
        // Asked for below.
      }
    }
    const response = await fetch(address('/frame.png', { n }));
    return response.ok ? decode(await response.blob()) : null;
  }

  async function patches(numbers) {
    const pictures = await Promise.all(numbers.map(patch));
    if (pictures.every(Boolean)) return pictures;
    for (const picture of pictures) picture?.close();
    return null;
  }

  function put(frame, picture) {
    if (isWhole(frame) && (canvas.width !== frame.width || canvas.height !== frame.height)) {
      canvas.width = frame.width;
      canvas.height = frame.height;
    }
    context.imageSmoothingEnabled = false;
    let top = 0;
    for (const [x, y, w, h] of frame.rects) {
      context.drawImage(picture, 0, top, w, h, x, y, w, h);
      top += h;
    }
    picture.close();
  }

  async function drawWhole() {
    const response = await fetch(address('/screen.png'));
    const number = Number(response.headers.get('X-Screen-Frame'));
    if (!response.ok || !(number > 0)) return false;
    const picture = await decode(await response.blob());
    if (canvas.width !== picture.width || canvas.height !== picture.height) {
      canvas.width = picture.width;
      canvas.height = picture.height;
    }
    context.drawImage(picture, 0, 0);
    picture.close();
    return number;
  }

  function drawn(number) {
    live.drawn = number;
    live.framesDrawn += 1;
    if (number > live.announced) live.announced = number;
    for (const n of told.keys()) if (n <= number) told.delete(n);
    const noticed = noticeTimes.get(number);
    if (noticed !== undefined) {
      live.lastLatencyMs = performance.now() - noticed;
      live.latencies.push(live.lastLatencyMs);
      if (live.latencies.length > 1000) live.latencies.shift();
    }
    for (const n of noticeTimes.keys()) if (n <= number) noticeTimes.delete(n);
    window.dispatchEvent(new CustomEvent('inkwisp-frame', { detail: number }));
  }

  async function pump() {
    if (busy) return;
    busy = true;
    try {
      while (live.drawn < live.announced) {
        const target = live.announced;
        const numbers = patchesTo(target);
        const pictures = numbers && await patches(numbers);
        if (pictures) {
          // All at once, so no frame between is left on the screen half made.
          numbers.forEach((n, i) => put(told.get(n), pictures[i]));
          drawn(target);
          continue;
        }
        const number = await drawWhole();
        if (!number) break;
        drawn(number);
      }
    } catch (error) {
      live.frameError = String(error);
    } finally {
      busy = false;
    }
  }

  return { announce };
}
