// Loads the listening page from a local server into Debian's headless
// Chromium and checks it as a listener would use it:
//  - the WebAssembly designer's taps and delays equal the native tool's for a
//    table of directions and settings;
//  - an offline render of bursts through the page's worklet at azimuth +90
//    has the right ear louder by more than 10 dB and earlier by the designed
//    delay, at 0 equal ears, at -90 the mirror image;
//  - a first-order AmbiX scene from the right is heard on the right, and
//    ahead with the head (the handle) turned to it;
//  - dragging the handle with pointer events moves the rendered direction;
//  - a set file given through the file picker plays (the native tool's
//    filters from the same file), the page says so, and a file that is no
//    set file is refused and leaves it playing;
//  - with an emulated device orientation, turning the device turns the
//    head (a source ahead is heard on the left when the device turns right),
//    and the recentre button makes the present direction ahead;
//  - a headphone correction file (parametric or FIR) from its picker changes
//    the render by its gain, and a file with a bad line is refused naming it;
//  - on a phone (360x740, 390x844) and a desktop (1280x800) nothing runs
//    past the screen's width, and the handle covers no label anywhere it
//    can go; Enter and Space on each drop zone open its file chooser,
//    Home and End put the source ahead and behind;
//  - no console errors; screenshots are saved (SCREENSHOT.png and, beside it,
//    SCREENSHOT-390x844.png and SCREENSHOT-1280x800.png) and are not blank.
//
// usage: node page_test.mjs DIST_DIR NATIVE_TOOL SCREENSHOT.png
// The browser is PAVISTO_CHROMIUM, else chromium on PATH.

import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import puppeteer from 'puppeteer-core';
import { PNG } from 'pngjs';

const [distArg, toolArg, shotArg] = process.argv.slice(2);
if (!distArg || !toolArg || !shotArg) {
  console.error('usage: node page_test.mjs DIST_DIR NATIVE_TOOL SCREENSHOT.png');
  process.exit(2);
}
const dist = resolve(distArg);
const tool = resolve(toolArg);

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures += 1;
}

// ---- a static server for the folder, on a free loopback port ---------------

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.png': 'image/png',
};
const server = createServer((req, res) => {
  const path = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
  const file = normalize(join(dist, path === '/' ? 'index.html' : path));
  if (!file.startsWith(dist + sep) || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404).end('not found');
    return;
  }
  res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const url = `http://127.0.0.1:${server.address().port}/`;

// ---- the browser -----------------------------------------------------------

function findChromium() {
  if (process.env.PAVISTO_CHROMIUM) return process.env.PAVISTO_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('no chromium on PATH (set PAVISTO_CHROMIUM)');
}

const profile = mkdtempSync(join(tmpdir(), 'pavisto-chromium-'));
const args = [
  '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`,
];
// Chromium refuses to start as root with its sandbox on.
if (process.getuid?.() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: findChromium(), args, headless: true });

try {
  const page = await browser.newPage();
  const consoleErrors = [];
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('pageerror', (e) => consoleErrors.push(String(e)));
  await page.setViewport({ width: 1200, height: 1180 });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => window.pavistoPage?.ready === true, { timeout: 30000 });

  // ---- taps and delays against the native tool -----------------------------
  const settingsTable = [
    {},
    { set: 1 },
    { rate: 22050, length: 32 },
    { rate: 11025, length: 25, set: 1 },
    { length: 100, delayScale: 1.5, frequencyScale: 0.8, bandShift: 1.3, flattening: 0.7 },
    { delayScale: 0.5, frequencyScale: 2, bandShift: 0.5, flattening: 2 },
  ];
  const directions = [[0, 0], [90, 0], [-90, 0], [45, 12], [-135, -30], [180, 84], [0, 90], [0, -90], [-168, 60]];
  let compared = 0, mismatched = 0;
  for (const s of settingsTable) {
    const options = [
      '--set', String(s.set ?? 0), '--rate', String(s.rate ?? 44100), '--length', String(s.length ?? 64),
      '--delay-scale', String(s.delayScale ?? 1), '--frequency-scale', String(s.frequencyScale ?? 1),
      '--band-shift', String(s.bandShift ?? 1), '--flattening', String(s.flattening ?? 1),
    ];
    for (const [az, el] of directions) {
      const native = JSON.parse(execFileSync(tool, ['filter', String(az), String(el), '--json', ...options]));
      const web = await page.evaluate((a, e, st) => window.pavistoPage.filter(a, e, st), az, el, s);
      const same = native.left.delay === web.leftDelay && native.right.delay === web.rightDelay &&
        JSON.stringify(native.left.taps) === JSON.stringify(web.left) &&
        JSON.stringify(native.right.taps) === JSON.stringify(web.right);
      compared += 1;
      if (!same) {
        mismatched += 1;
        console.log(`  differs: (${az}, ${el}) ${JSON.stringify(s)}`);
      }
    }
  }
  check(mismatched === 0, `WebAssembly filters equal the native tool's (${compared} direction/setting pairs, ${mismatched} differ)`);

  // ---- offline renders through the worklet ---------------------------------
  const analyse = async (azimuth) => page.evaluate(async (az) => {
    const [l, r] = await window.pavistoPage.renderOffline({ azimuth: az, elevation: 0, seconds: 0.5 });
    const energy = (x) => x.reduce((s, v) => s + v * v, 0);
    // Lag of the right ear against the left by cross-correlation, +-60 samples.
    let best = 0, bestLag = 0;
    for (let lag = -60; lag <= 60; ++lag) {
      let s = 0;
      for (let i = 100; i < l.length - 100; ++i) s += l[i] * r[i + lag];
      if (s > best) { best = s; bestLag = lag; }
    }
    // The designed pair as impulse responses, each ear's delay in front of its
    // taps, and the lag of their cross-correlation peak: the interaural delay
    // the design gives, integer delay and filters together.
    const f = window.pavistoPage.filter(az, 0, {});
    const ir = (delay, taps) => [...new Array(delay).fill(0), ...taps];
    const il = ir(f.leftDelay, f.left), iR = ir(f.rightDelay, f.right);
    let bestIr = -Infinity, designedLag = 0;
    for (let lag = -60; lag <= 60; ++lag) {
      let s = 0;
      for (let i = 0; i < il.length; ++i) {
        const j = i + lag;
        if (j >= 0 && j < iR.length) s += il[i] * iR[j];
      }
      if (s > bestIr) { bestIr = s; designedLag = lag; }
    }
    let finite = true;
    for (const v of l) if (!Number.isFinite(v)) finite = false;
    for (const v of r) if (!Number.isFinite(v)) finite = false;
    return {
      leftDb: 10 * Math.log10(energy(l)), rightDb: 10 * Math.log10(energy(r)),
      lag: bestLag, designedLag, delay: f.leftDelay - f.rightDelay, finite,
    };
  }, azimuth);

  const right = await analyse(90);
  check(right.finite && right.rightDb - right.leftDb > 10,
    `azimuth +90: right ear louder by ${(right.rightDb - right.leftDb).toFixed(1)} dB (> 10)`);
  // The left ear is later: the right signal leads, so the best lag is negative.
  check(right.lag < 0 && Math.abs(right.lag - right.designedLag) <= 1,
    `azimuth +90: left ear later by ${-right.lag} samples, the designed pair by ${-right.designedLag} ` +
    `(integer delay ${right.delay}; within 1)`);
  const front = await analyse(0);
  check(front.finite && Math.abs(front.rightDb - front.leftDb) < 0.1 && front.lag === 0,
    `azimuth 0: equal ears (${(front.rightDb - front.leftDb).toFixed(3)} dB, lag ${front.lag})`);
  const left = await analyse(-90);
  check(left.finite && left.leftDb - left.rightDb > 10 && left.lag > 0 &&
    Math.abs(left.lag - left.designedLag) <= 1 && left.designedLag === -right.designedLag,
    `azimuth -90: left ear louder by ${(left.leftDb - left.rightDb).toFixed(1)} dB, right later by ` +
    `${left.lag} (designed ${left.designedLag})`);

  // ---- a first-order AmbiX scene, the head turned by the handle ---------------
  const scene = await page.evaluate(async () => {
    // Noise from the right (+90): W = s, Y (left positive) = -s, Z = X = 0.
    const n = 22050, w = new Float32Array(n), y = new Float32Array(n);
    let seed = 7;
    for (let i = 0; i < n; ++i) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      w[i] = (seed / 4294967296 - 0.5) * 0.5;
      y[i] = -w[i];
    }
    window.pavistoPage.loadScene([w, y, new Float32Array(n), new Float32Array(n)]);
    const level = async (azimuth) => {
      const [l, r] = await window.pavistoPage.renderOffline({ azimuth, elevation: 0, seconds: 0.5 });
      const energy = (x) => x.reduce((s, v) => s + v * v, 0);
      return 10 * Math.log10(energy(r) / energy(l));
    };
    const ahead = await level(0);
    const facing = await level(90);
    window.pavistoPage.loadScene(null);
    return { ahead, facing };
  });
  check(scene.ahead > 6, `AmbiX scene from the right: right ear louder by ${scene.ahead.toFixed(1)} dB (> 6)`);
  check(Math.abs(scene.facing) < 1.5,
    `the head turned to face it (handle at +90): ears within ${scene.facing.toFixed(2)} dB (< 1.5)`);

  // ---- dragging the handle -------------------------------------------------
  const box = await (await page.$('#head')).boundingBox();
  const cx = box.x + box.width / 2, cy = box.y + box.height / 2;
  const handle = await (await page.$('#handle')).boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 10; ++i) {
    const a = (i / 10) * Math.PI / 2;
    await page.mouse.move(cx + 0.4 * box.width * Math.sin(a), cy - 0.4 * box.height * Math.cos(a));
  }
  await page.mouse.up();
  const dragged = await page.evaluate(() => ({
    azimuth: window.pavistoPage.state.azimuth,
    grid: document.getElementById('grid-text').textContent,
  }));
  check(Math.abs(dragged.azimuth - 90) < 2 && dragged.grid.startsWith('grid 90°'),
    `dragging the handle to the right moves the source to ${dragged.azimuth}° (${dragged.grid})`);
  // The keyboard moves it too.
  await page.evaluate(() => document.getElementById('handle').focus());
  await page.keyboard.press('ArrowLeft');
  const keyed = await page.evaluate(() => window.pavistoPage.state.azimuth);
  check(Math.abs(keyed - (dragged.azimuth - 5)) < 0.01, `ArrowLeft turns the source by 5° (${keyed}°)`);

  // ---- distance ----------------------------------------------------------------
  // Dragging towards the head brings the source nearer; Page Up takes it
  // further; a source at 0.25 m to the right raises the right ear against
  // the left by several dB over one at the sets' 1.4 m.
  const here = await (await page.$('#handle')).boundingBox();
  await page.mouse.move(here.x + here.width / 2, here.y + here.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i) await page.mouse.move(cx + (0.4 - 0.045 * i) * box.width, cy);
  await page.mouse.up();
  const pulled = await page.evaluate(() => window.pavistoPage.state.distance);
  check(pulled < 0.5, `dragging the handle towards the head brings the source to ${pulled} m`);
  await page.keyboard.press('PageUp');
  const pushed = await page.evaluate(() => window.pavistoPage.state.distance);
  check(pushed > pulled, `Page Up takes it further (${pulled} m to ${pushed} m)`);
  const ild = async (distance) => page.evaluate(async (d) => {
    const [l, r] = await window.pavistoPage.renderOffline({ azimuth: 90, elevation: 0, distance: d, seconds: 0.3 });
    const energy = (x) => x.reduce((s, v) => s + v * v, 0);
    return 10 * Math.log10(energy(r) / energy(l));
  }, distance);
  const ildFar = await ild(1.4), ildNear = await ild(0.25);
  check(ildNear - ildFar > 3, `azimuth 90: the level difference grows by ${(ildNear - ildFar).toFixed(1)} dB from 1.4 m to 0.25 m (> 3)`);
  await page.evaluate(() => window.pavistoPage.setDirection(0, 0, 1.4));

  // ---- room ------------------------------------------------------------------
  // The room choice is offered; a burst in the large room rings on after it
  // ends (the bursts last 120 ms) where the anechoic one is silent.
  const rooms = await page.evaluate(() => Array.from(document.getElementById('room').options, (o) => o.value));
  check(rooms.join(',') === 'none,small,medium,large', `the room choice offers ${rooms.join(', ')}`);
  const after = async (room) => page.evaluate(async (k) => {
    const [l, r] = await window.pavistoPage.renderOffline({ azimuth: 30, elevation: 0, distance: 2, seconds: 0.35, room: k });
    let e = 0;
    for (let i = Math.round(0.2 * 44100); i < l.length; ++i) e += l[i] * l[i] + r[i] * r[i];
    return e;
  }, room);
  const dry = await after('none'), wet = await after('large');
  check(dry < 1e-9 && wet > 1e-4, `after a burst the large room rings on (${wet.toExponential(2)}) where none is silent (${dry.toExponential(2)})`);
  await page.select('#room', 'medium');
  check(await page.evaluate(() => window.pavistoPage.state.room) === 'medium', 'choosing a room sets it');
  await page.select('#room', 'none');

  // ---- own sets --------------------------------------------------------------
  // A set file with the built-in sets exchanged: its set 0 is the built-in
  // set 1.
  const builtIn = readFileSync(new URL('../../data/hrir_sets.bin', import.meta.url));
  const half = builtIn.length / 2;
  const setsDir = mkdtempSync(join(tmpdir(), 'pavisto-sets-'));
  const own = join(setsDir, 'own.hrir');
  const short = join(setsDir, 'short.hrir');
  writeFileSync(own, Buffer.concat([builtIn.subarray(half), builtIn.subarray(0, half)]));
  writeFileSync(short, builtIn.subarray(0, 1000));
  const text = (id) => page.evaluate((i) => document.getElementById(i).textContent, id);
  const burstsAt90 = (settings) => page.evaluate(async (st) => {
    const [l, r] = await window.pavistoPage.renderOffline({ azimuth: 90, elevation: 0, seconds: 0.3, settings: st });
    return [Array.from(l), Array.from(r)];
  }, settings);
  const picker = await page.$('#sets-file');
  await picker.uploadFile(own);
  await page.waitForFunction(() => document.getElementById('head-playing').textContent.includes('own.hrir'),
    { timeout: 10000 });
  let ownMismatches = 0;
  for (const [az, el] of [[90, 0], [-45, 30], [180, -42]]) {
    const native = JSON.parse(execFileSync(tool, ['filter', String(az), String(el), '--json', '--sets', own]));
    const web = await page.evaluate((a, e) => window.pavistoPage.playingFilter(a, e), az, el);
    if (native.left.delay !== web.leftDelay || native.right.delay !== web.rightDelay ||
        JSON.stringify(native.left.taps) !== JSON.stringify(web.left) ||
        JSON.stringify(native.right.taps) !== JSON.stringify(web.right)) ownMismatches += 1;
  }
  check(ownMismatches === 0, `a set file from the picker designs the native tool's filters from it (${await text('head-playing')})`);
  const ownRender = await burstsAt90({});
  await picker.uploadFile(short);
  await page.waitForFunction(() => document.getElementById('sets-status').textContent.includes('cannot be used'),
    { timeout: 10000 });
  check((await text('head-playing')).includes('own.hrir'),
    `a file that is no set file is refused (${await text('sets-status')}) and the head that plays is kept`);
  await page.click('#sets-built-in');
  const builtInSet1 = await burstsAt90({ set: 1 });
  check(JSON.stringify(ownRender) === JSON.stringify(builtInSet1) && (await text('head-playing')).includes('built-in'),
    'the worklet renders the file\'s set 0 exactly as the built-in set 1; back to the built-in head');
  rmSync(setsDir, { recursive: true, force: true });

  // ---- headphone correction ---------------------------------------------------
  // A preamp alone lowers both ears by exactly its gain; a file with a bad
  // line is refused naming it and the correction that plays stays; an FIR
  // at 48 kHz (one tap of 0.5) is -6 dB at the page's 44.1 kHz; "No
  // correction" gives the render back.
  const eqDir = mkdtempSync(join(tmpdir(), 'pavisto-eq-'));
  writeFileSync(join(eqDir, 'preamp.txt'), '# made by the test\nPreamp: -6 dB\n');
  writeFileSync(join(eqDir, 'bad.txt'), 'Preamp: -6 dB\nFilter 1: ON PK Fc 300 Hz Gain 2 dB Q 0\n');
  const wav = Buffer.alloc(44 + 4 * 64);
  wav.write('RIFF', 0); wav.writeUInt32LE(36 + 4 * 64, 4); wav.write('WAVE', 8); wav.write('fmt ', 12);
  wav.writeUInt32LE(16, 16); wav.writeUInt16LE(3, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(48000, 24);
  wav.writeUInt32LE(4 * 48000, 28); wav.writeUInt16LE(4, 32); wav.writeUInt16LE(32, 34); wav.write('data', 36);
  wav.writeUInt32LE(4 * 64, 40); wav.writeFloatLE(0.5, 44 + 4 * 8);
  writeFileSync(join(eqDir, 'fir.wav'), wav);
  const levels = () => page.evaluate(async () => {
    const [l, r] = await window.pavistoPage.renderOffline({ azimuth: 30, elevation: 0, seconds: 0.3 });
    const energy = (x) => x.reduce((s, v) => s + v * v, 0);
    return [10 * Math.log10(energy(l)), 10 * Math.log10(energy(r))];
  });
  const eqPicker = await page.$('#eq-file');
  const eqSays = async (what) => {
    await page.waitForFunction((w) => document.getElementById('eq-status').textContent.includes(w),
      { timeout: 10000 }, what);
    return text('eq-status');
  };
  const plain = await levels();
  await eqPicker.uploadFile(join(eqDir, 'preamp.txt'));
  await eqSays('preamp.txt: parametric');
  const lowered = await levels();
  check(Math.abs(lowered[0] - plain[0] + 6) < 0.01 && Math.abs(lowered[1] - plain[1] + 6) < 0.01,
    `a parametric file with Preamp: -6 dB lowers the ears by ${(plain[0] - lowered[0]).toFixed(3)} and ` +
    `${(plain[1] - lowered[1]).toFixed(3)} dB (${await text('eq-status')})`);
  await eqPicker.uploadFile(join(eqDir, 'bad.txt'));
  const refused = await eqSays('cannot be used');
  const kept = await levels();
  check(refused.includes('bad.txt line 2: Q 0 is not above 0') && Math.abs(kept[0] - lowered[0]) < 1e-6,
    `a bad file is refused naming its line (${refused}) and the correction that plays is kept`);
  await eqPicker.uploadFile(join(eqDir, 'fir.wav'));
  await eqSays('fir.wav: FIR');
  const fir = await levels();
  check(Math.abs(fir[0] - plain[0] + 6.02) < 0.3 && Math.abs(fir[1] - plain[1] + 6.02) < 0.3,
    `an FIR at 48 kHz of one tap of 0.5 lowers the ears by ${(plain[0] - fir[0]).toFixed(2)} and ` +
    `${(plain[1] - fir[1]).toFixed(2)} dB at 44.1 kHz (6.02 within 0.3)`);
  await page.click('#eq-off');
  const back = await levels();
  check(JSON.stringify(back) === JSON.stringify(plain), '"No correction" gives the render back');
  rmSync(eqDir, { recursive: true, force: true });

  // ---- head orientation from the device ------------------------------------
  const cdp = await page.target().createCDPSession();
  const device = (alpha, beta, gamma) => cdp.send('DeviceOrientation.setDeviceOrientationOverride', { alpha, beta, gamma });
  const headYaw = () => page.evaluate(() => window.pavistoPage.state.head.yaw);
  const settle = () => new Promise((ok) => setTimeout(ok, 300));
  // Held upright in front of the listener, facing north.
  await device(0, 90, 0);
  await page.click('#orientation');
  await settle();
  // Turned a quarter to the right (the compass angle alpha counts to the left).
  await device(270, 90, 0);
  await settle();
  const turned = await headYaw();
  const ahead = await page.evaluate(async () => {
    const [l, r] = await window.pavistoPage.renderOffline({ azimuth: 0, elevation: 0, seconds: 0.3 });
    const energy = (x) => x.reduce((s, v) => s + v * v, 0);
    return 10 * Math.log10(energy(l) / energy(r));
  });
  check(Math.abs(turned - 90) < 0.5 && ahead > 10,
    `the device turned right by 90°: head yaw ${turned.toFixed(1)}°, a source ahead is heard ${ahead.toFixed(1)} dB louder on the left`);
  await page.click('#recentre');
  await device(300, 90, 0);
  await settle();
  const recentred = await headYaw();
  check(Math.abs(recentred + 30) < 0.5, `after the recentre a turn of 30° to the left is head yaw ${recentred.toFixed(1)}°`);
  await device(300, 120, 0);
  await settle();
  const nodded = await page.evaluate(() => window.pavistoPage.state.head.pitch);
  check(Math.abs(nodded - 30) < 0.5, `pointing the device's back 30° up raises the head by ${nodded.toFixed(1)}°`);
  await page.click('#orientation');
  await cdp.send('DeviceOrientation.clearDeviceOrientationOverride');

  // ---- screenshot ----------------------------------------------------------
  const colours = (file) => {
    const png = PNG.sync.read(readFileSync(file));
    const seen = new Set();
    for (let i = 0; i < png.data.length; i += 4 * 97) {
      seen.add((png.data[i] << 16) | (png.data[i + 1] << 8) | png.data[i + 2]);
    }
    return { width: png.width, height: png.height, colours: seen.size };
  };
  await page.screenshot({ path: shotArg, fullPage: false });
  const shot = colours(shotArg);
  check(shot.width === 1200 && shot.height === 1180 && shot.colours > 20,
    `screenshot ${shotArg}: ${shot.width}x${shot.height}, ${shot.colours} colours sampled`);

  // ---- every screen: width, labels, keyboard -----------------------------------
  const screens = [
    { width: 360, height: 740, phone: true },
    { width: 390, height: 844, phone: true, shot: true },
    { width: 1280, height: 800, phone: false, shot: true },
  ];
  for (const screen of screens) {
    const name = `${screen.width}x${screen.height}`;
    const tab = await browser.newPage();
    await tab.bringToFront();  // keys and file choosers go to the page in front
    tab.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(`${name}: ${m.text()}`); });
    tab.on('pageerror', (e) => consoleErrors.push(`${name}: ${e}`));
    await tab.setViewport({ width: screen.width, height: screen.height, deviceScaleFactor: 1,
      isMobile: screen.phone, hasTouch: screen.phone });
    await tab.goto(url, { waitUntil: 'load' });
    await tab.waitForFunction(() => window.pavistoPage?.ready === true, { timeout: 30000 });

    const overflow = await tab.evaluate(() => {
      const width = document.documentElement.clientWidth;
      const out = [];
      for (const el of document.querySelectorAll('body *')) {
        const b = el.getBoundingClientRect();
        if (b.width > 0 && (b.right > width + 0.5 || b.left < -0.5)) {
          out.push(`${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''} ${b.left.toFixed(0)}..${b.right.toFixed(0)}`);
        }
      }
      return { width, scroll: document.documentElement.scrollWidth, out };
    });
    check(overflow.scroll <= overflow.width && overflow.out.length === 0,
      `${name}: page ${overflow.scroll} px wide on a ${overflow.width} px screen` +
      (overflow.out.length ? `; past the edge: ${overflow.out.slice(0, 5).join(', ')}` : ''));

    // The handle round the whole circle at the nearest, the measured and the
    // farthest distance, level and tilted, against every label's box.
    const covered = await tab.evaluate(() => {
      const p = window.pavistoPage;
      const labels = [...document.querySelectorAll('#head .label')].map((t) => [t.textContent, t.getBoundingClientRect()]);
      const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const hits = new Set();
      let places = 0;
      for (const distance of [0.15, 1.4, 100]) {
        for (const elevation of [0, 30]) {
          for (let azimuth = -180; azimuth < 180; azimuth += 3) {
            p.setDirection(azimuth, elevation, distance);
            const handle = document.querySelector('#handle .handle').getBoundingClientRect();
            places += 1;
            for (const [text, box] of labels) if (meets(handle, box)) hits.add(`${text} at ${azimuth}°, ${distance} m`);
          }
        }
      }
      p.setDirection(0, 0, 1.4);
      return { places, hits: [...hits] };
    });
    check(covered.hits.length === 0,
      `${name}: the handle covers no label in ${covered.places} places` +
      (covered.hits.length ? `; covers ${covered.hits.slice(0, 4).join(', ')}` : ''));

    // Enter and Space on a drop zone open its file chooser (the chooser of
    // its own input: each input notes the click that opens it).
    await tab.evaluate(() => {
      window.clickedInput = null;
      for (const id of ['file', 'sets-file', 'eq-file']) {
        document.getElementById(id).addEventListener('click', () => { window.clickedInput = id; });
      }
    });
    // Puppeteer turns the browser's chooser interception on with the first
    // wait, and a key sent at once can reach the page before that has taken
    // effect: a wait that is let run out first turns it on for good.
    await tab.waitForFileChooser({ timeout: 500 }).catch(() => null);
    const opened = [];
    const zones = [['#drop', 'file'], ['#sets-drop', 'sets-file'], ['#eq-drop', 'eq-file']];
    for (const [zone, input] of zones) {
      for (const key of ['Enter', 'Space']) {
        await tab.evaluate(() => { window.clickedInput = null; });
        await tab.focus(zone);
        const [chooser] = await Promise.all([
          tab.waitForFileChooser({ timeout: 3000 }).catch(() => null),
          tab.keyboard.press(key),
        ]);
        const owner = await tab.evaluate(() => window.clickedInput);
        if (chooser && owner === input) opened.push(`${zone} ${key}`);
        if (chooser) await chooser.cancel();
      }
    }
    check(opened.length === 2 * zones.length,
      `${name}: Enter and Space on the drop zones open their file choosers (${opened.join(', ')})`);

    await tab.evaluate(() => window.pavistoPage.setDirection(-60, 12, 3));
    await tab.evaluate(() => document.getElementById('handle').focus());
    await tab.keyboard.press('End');
    const behind = await tab.evaluate(() => ({ ...window.pavistoPage.state }));
    await tab.keyboard.press('Home');
    const aheadKey = await tab.evaluate(() => ({ ...window.pavistoPage.state }));
    check(behind.azimuth === 180 && aheadKey.azimuth === 0 && aheadKey.elevation === 12 && aheadKey.distance === 3,
      `${name}: End puts the source behind (${behind.azimuth}°), Home ahead (${aheadKey.azimuth}°), ` +
      `elevation and distance kept (${aheadKey.elevation}°, ${aheadKey.distance} m)`);

    if (screen.shot) {
      await tab.evaluate(() => { document.activeElement?.blur(); window.pavistoPage.setDirection(45, 0, 1.4); });
      const file = shotArg.replace(/\.png$/, `-${name}.png`);
      await tab.screenshot({ path: file, fullPage: false });
      const taken = colours(file);
      check(taken.width === screen.width && taken.height === screen.height && taken.colours > 20,
        `screenshot ${file}: ${taken.width}x${taken.height}, ${taken.colours} colours sampled`);
    }
    await tab.close();
  }

  check(consoleErrors.length === 0, `no console errors${consoleErrors.length ? ': ' + consoleErrors.join(' | ') : ''}`);
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}

if (failures) {
  console.error(`${failures} check(s) failed`);
  process.exit(1);
}
console.log('all page checks passed');
