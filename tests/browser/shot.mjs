// node shot.mjs URL FILE: pictures of the live page for README. On the
// device that ./dev live booted it fires the action and draws two strokes
// in the panel (one across the top of the screen) with the page's tools,
// then saves FILE, the page in a desktop window with the panel's tools
// beside the screen, and FILE's name with -phone, the same page 390 pixels
// wide down to the end of the tools; then it taps Done.
import { LivePage, launchBrowser, waitFor, SampleApp, PanelApp } from './support.mjs';

const [url, file] = process.argv.slice(2);
if (!url || !file || !file.endsWith('.png')) {
  console.error('usage: node shot.mjs URL FILE.png');
  process.exit(2);
}
const phoneFile = file.replace(/\.png$/, '-phone.png');
const desktop = { width: 1100, height: 820 };
const phone = { width: 390, height: 844, isMobile: true, hasTouch: true };

// Every frame the page heard of is drawn and shown.
async function shown(live) {
  await waitFor('the frame drawn', async () => (await live.stat('drawn')) >= (await live.stat('announced')));
  await live.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

const browser = await launchBrowser();
try {
  const live = await LivePage.open(browser, url, desktop);
  await live.waitForFront(SampleApp);
  await live.fire();
  await live.waitForFront(PanelApp);
  await waitFor('the panel drawing by hand', async () => (await live.pen()) !== null);
  await live.tool('Blue');
  await live.stroke([[30, 40], [120, 70], [220, 30], [340, 80]]);
  await live.stroke([[40, 250], [120, 330], [200, 310], [300, 380], [340, 460]]);
  await live.tool('Red');
  await live.tool('Broad');
  await live.stroke([[60, 560], [150, 520], [250, 600], [330, 540]]);
  await waitFor('the pen shown', async () => (await live.pen())?.width === 28);
  await shown(live);
  await live.page.screenshot({ path: file });
  console.log(`saved ${file}`);

  await live.page.setViewport(phone);
  await shown(live);
  const bottom = await live.page.evaluate(() => Math.ceil(document.getElementById('tools').getBoundingClientRect().bottom + 10));
  await live.page.screenshot({ path: phoneFile, clip: { x: 0, y: 0, width: phone.width, height: bottom } });
  console.log(`saved ${phoneFile}`);

  await live.page.setViewport(desktop);
  await live.tool('Done');
  await live.waitForFront(SampleApp);
} finally {
  await browser.close();
}
