// The web node in a real browser: Debian's chromium, headless, driven through
// its DevTools protocol, opens the page that websocketd serves, reads the
// menu off the terminal's screen, keeps a screenshot of it, adds an entry with
// accented letters and quits.
// Usage: node check-web.js DEVTOOLS-PORT PAGE-URL SCREENSHOT [installed|-] [SERVER-PID]
// "installed": the page as the package serves it, which has no page
// without its terminal to try first. With the pid of websocketd, a second
// call is ended by SIGTERM to its launcher, as a host ends it, and the time
// until the page says the call has ended is printed and bounded.
'use strict';

const CDP = require('chrome-remote-interface');
const fs = require('fs');

const [devtoolsPort, pageUrl, screenshot, installed, serverPid] = process.argv.slice(2);

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

async function main() {
  const target = await CDP.New({ port: Number(devtoolsPort) });
  const client = await CDP({ port: Number(devtoolsPort), target });
  const { Page, Runtime, Input, Emulation, Network } = client;
  await Page.enable();
  await Network.enable();
  const requested = [];
  Network.requestWillBeSent(({ request }) => {
    if (!request.url.startsWith('data:')) requested.push(request.url);
  });

  async function screen() {
    const { result } = await Runtime.evaluate({
      expression: 'typeof window.veldraskScreen === "function" ? window.veldraskScreen() : ""',
    });
    return result.value || '';
  }
  async function waitFor(text, what, times = 1) {
    for (let i = 0; i < 100; ++i) {
      const shown = await screen();
      if (shown.split(text).length > times) return shown;
      await sleep(100);
    }
    throw new Error('the screen never showed ' + what + ':\n' + (await screen()));
  }
  async function type(keys) {
    for (const key of keys) {
      if (key === '\r') {
        await Input.dispatchKeyEvent({ type: 'keyDown', key: 'Enter', code: 'Enter',
                                       windowsVirtualKeyCode: 13, text: '\r' });
        await Input.dispatchKeyEvent({ type: 'keyUp', key: 'Enter', code: 'Enter',
                                       windowsVirtualKeyCode: 13 });
      } else {
        await Input.dispatchKeyEvent({ type: 'keyDown', key, text: key });
        await Input.dispatchKeyEvent({ type: 'keyUp', key });
      }
      await sleep(20);
    }
  }

  async function evaluate(expression) {
    const { result } = await Runtime.evaluate({ expression, returnByValue: true });
    return result.value;
  }

  /// The processes `pid` started, from any of its threads (websocketd's
  /// runtime starts them from several).
  function childrenOf(pid) {
    const children = [];
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const text = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text !== '') children.push(...text.split(' ').map(Number));
    }
    return children;
  }

  // A call the host ends (SIGTERM to its launcher) shows as ended on the
  // page at once: the door, its launcher and websocketd each let go in a
  // few milliseconds. The bound is loose, for a busy machine.
  async function endedByTheHost() {
    await Page.navigate({ url: pageUrl });
    await Page.loadEventFired();
    await waitFor('Enter Choice', 'the menu of a second call');
    const launchers = childrenOf(Number(serverPid));
    if (launchers.length !== 1) throw new Error('not one call running: ' + launchers.join(' '));
    const asked = process.hrtime.bigint();
    process.kill(launchers[0], 'SIGTERM');
    for (;;) {
      const { result } = await Runtime.evaluate({ expression: 'document.body.classList.contains("ended")' });
      const ms = Number((process.hrtime.bigint() - asked) / 1000000n);
      if (result.value) {
        console.log(`web: SIGTERM to the call's launcher to "The call has ended.": ${ms} ms`);
        if (ms > 1000) throw new Error(`the page saw the call end only after ${ms} ms`);
        return;
      }
      if (ms > 3000) throw new Error('the page never saw the call end after SIGTERM');
      await sleep(5);
    }
  }

  // Without node-xterm the page says what is missing and calls nobody.
  if (installed !== 'installed') {
    await Page.navigate({ url: pageUrl + 'bare/' });
    await Page.loadEventFired();
    const said = await evaluate('document.getElementById("state").textContent');
    if (!said.includes('node-xterm')) throw new Error('a page without its terminal said: ' + said);
  }

  // The page from afar: 0, 50 and 100 ms between caller and board each
  // way. It comes in three requests at most (the page, xterm's style
  // sheet, its one script). On an idle machine the menu shows in about
  // 0.6 s at 100 ms (the goal is 1.5 s); the bound is loose, for a busy
  // one, yet below the 5.7 s that 57 requests one after another take at
  // that distance.
  let menu = '';
  for (const latency of [0, 50, 100]) {
    await Network.emulateNetworkConditions({ offline: false, latency, downloadThroughput: -1,
                                             uploadThroughput: -1 });
    requested.length = 0;
    const opening = Date.now();
    await Page.navigate({ url: pageUrl });
    await Page.loadEventFired();
    menu = await waitFor('Enter Choice', 'the menu');
    const opened = Date.now() - opening;
    console.log(`web: the menu ${opened} ms after the page was asked for, ${latency} ms away, ` +
                `in ${requested.length} requests`);
    if (requested.length > 3) throw new Error('the page took ' + requested.length + ' requests:\n' +
                                              requested.join('\n'));
    if (opened > 4000) throw new Error('the menu showed only after ' + opened + ' ms');
  }
  await Network.emulateNetworkConditions({ offline: false, latency: 0, downloadThroughput: -1,
                                           uploadThroughput: -1 });
  // The figures alone (bench/run): the rest of the call is the check's.
  if (process.env.VELDRASK_PAGE_FIGURES === '1') {
    await client.close();
    await CDP.Close({ port: Number(devtoolsPort), id: target.id });
    return;
  }
  if (!menu.includes('VELDRASK MAIN MENU') || !menu.includes('D.  QUIT PROGRAM')) {
    throw new Error('not the menu:\n' + menu);
  }
  const { data } = await Page.captureScreenshot({ format: 'png' });
  fs.writeFileSync(screenshot, Buffer.from(data, 'base64'));
  // In a window of any width the whole terminal lies on the page, where a
  // caller can see it or scroll to it.
  for (const width of [320, 640, 1280]) {
    await Emulation.setDeviceMetricsOverride({ width, height: 560, deviceScaleFactor: 1,
                                               mobile: false });
    await sleep(200);
    const box = await evaluate(`(() => {
      const r = document.getElementById('terminal').getBoundingClientRect();
      const page = document.documentElement;
      return { left: r.left + scrollX, top: r.top + scrollY, right: r.right + scrollX,
               bottom: r.bottom + scrollY, width: page.scrollWidth, height: page.scrollHeight };
    })()`);
    if (box.left < 0 || box.top < 0 || box.right > box.width || box.bottom > box.height) {
      throw new Error('at ' + width + ' px the terminal is off the page: ' + JSON.stringify(box));
    }
    const shot = await Page.captureScreenshot({ format: 'png' });
    fs.writeFileSync(screenshot.replace(/\.png$/, '-' + width + '.png'),
                     Buffer.from(shot.data, 'base64'));
  }
  await Emulation.clearDeviceMetricsOverride();
  await Runtime.evaluate({ expression: 'document.querySelector(".xterm-helper-textarea").focus()' });
  await type('b');
  await waitFor('USE FIRST 11 CHARACTERS', 'the Add screen');
  await type('notes\r');
  await waitFor('ENTER * on a blank line', 'the entry prompt');
  // The echo of a line ends in a bare CR, so the next prompt is drawn over
  // it: the line is taken once the prompt stands twice.
  await type('café crème');
  await waitFor('café crème', 'the echo of the accented letters');
  await type('\r');
  await waitFor('ENTER * on a blank line', 'the next prompt', 2);
  await type('*');
  await sleep(300);
  await type('d');
  for (let i = 0; ; ++i) {
    const { result } = await Runtime.evaluate({ expression: 'document.body.classList.contains("ended")' });
    if (result.value) break;
    if (i === 100) throw new Error('the page never saw the call end');
    await sleep(100);
  }
  if (await evaluate('document.getElementById("again").hidden')) {
    throw new Error('no way to call again after the call ended');
  }
  // In a window of any width, what the page says of the ended call and the
  // button to call again are in the window as it opens, unscrolled.
  for (const width of [320, 640, 1280]) {
    await Emulation.setDeviceMetricsOverride({ width, height: 560, deviceScaleFactor: 1,
                                               mobile: false });
    await sleep(200);
    const outside = await evaluate(`(() => {
      scrollTo(0, 0);
      return ['state', 'again'].filter((id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
      });
    })()`);
    if (outside.length > 0) {
      throw new Error('at ' + width + ' px out of the window after the call: ' + outside.join(', '));
    }
  }
  await Emulation.clearDeviceMetricsOverride();
  if (serverPid) await endedByTheHost();
  await client.close();
  await CDP.Close({ port: Number(devtoolsPort), id: target.id });
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(String(error && error.message ? error.message : error));
    process.exit(1);
  });
