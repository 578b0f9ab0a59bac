// node shot.mjs URL FILE: a picture of the live page for README. On the
// device that ./dev live booted it fires the action, draws a stroke across
// the sample's button in the panel, taps Done, taps the button through the
// drawing, and saves the page once the app is back in front.
import { LivePage, launchBrowser, waitFor, sleep, SampleApp, PanelApp, Button } from './support.mjs';

const [url, file] = process.argv.slice(2);
if (!url || !file) {
  console.error('usage: node shot.mjs URL FILE.png');
  process.exit(2);
}
const browser = await launchBrowser();
try {
  const live = await LivePage.open(browser, url);
  await live.waitForFront(SampleApp);
  await live.fire();
  await live.waitForFront(PanelApp);
  await sleep(500);
  await live.tool('Blue');
  await live.stroke([[40, 250], [120, 330], [200, 310], [300, 380], [340, 460]]);
  await live.tool('Red');
  await live.stroke([[60, 560], [150, 520], [250, 600], [330, 540]]);
  await sleep(300);
  await live.tool('Done');
  await live.waitForFront(SampleApp);
  await sleep(500);
  await live.tap(Button.x + 30, Button.y + 30);
  await waitFor('the frame drawn', async () => (await live.stat('drawn')) >= (await live.stat('announced')));
  await sleep(500);
  await live.page.screenshot({ path: file });
  console.log(`saved ${file}`);
} finally {
  await browser.close();
}
