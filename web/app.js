// The listening page: a top view of the head with the source as a handle,
// the designer's settings, a transport, and a live plot of both ears'
// magnitude responses. Sound is rendered by the WebAssembly streaming
// renderer inside an AudioWorklet (worklet.js); this thread keeps its own
// designer for the plot and the readouts.

import { PavistoModule, Designer, defaultSettings } from './pavisto-wasm.js';
import { designScene, makeSceneNode } from './ambisonics.js';
import { HeadphoneEq, looksLikeText, parametricDescription, soundFileRate } from './headphone-eq.js';

const RATE = 44100;
const $ = (id) => document.getElementById(id);

const state = {
  azimuth: 0,
  elevation: 0,
  distance: 1.4,                       // metres; 1.4, the sets' own, changes nothing
  settings: { ...defaultSettings },
  nearest: false,
  room: 'none',                        // 'none', 'small', 'medium' or 'large'
  playing: false,
  sound: { kind: 'bursts' },
  sets: null,                          // { name, block } of the listener's own set file
  head: { yaw: 0, pitch: 0, roll: 0 }, // the listener's head, from the device's orientation
  scene: null,  // a dropped first-order AmbiX scene: { channels, filters, length }
  headphoneEq: null,  // the headphone correction's description (headphone-eq.js), or none
};

let wasmModule = null;   // compiled once, instantiated here and in each worklet
let mod = null;          // this thread's instance
let designer = null;     // this thread's designer, for plot and readouts
let context = null;      // AudioContext, made on the first press of Play
let node = null;         // the worklet node

// ---- direction ----------------------------------------------------------

function wrapAzimuth(a) {
  let x = ((a + 180) % 360 + 360) % 360 - 180;
  if (x === -180) x = 180;
  return x;
}

// Distance on the drawing: the orbit (radius 100) is the sets' 1.4 m; the
// head's edge side (36) is the nearest modelled, 0.15 m; the frame's edge
// (118) is 100 m; logarithmic in between.
const MIN_DISTANCE = 0.15, MEASURED_DISTANCE = 1.4, MAX_DISTANCE = 100;
function distanceRadius(d) {
  if (d <= MEASURED_DISTANCE) return 36 + 64 * Math.log(d / MIN_DISTANCE) / Math.log(MEASURED_DISTANCE / MIN_DISTANCE);
  return 100 + 18 * Math.log(d / MEASURED_DISTANCE) / Math.log(MAX_DISTANCE / MEASURED_DISTANCE);
}
function radiusDistance(r) {
  // Near the orbit snaps to the sets' own distance.
  if (Math.abs(r - 100) < 5) return MEASURED_DISTANCE;
  const d = r <= 100
    ? MIN_DISTANCE * Math.exp((r - 36) / 64 * Math.log(MEASURED_DISTANCE / MIN_DISTANCE))
    : MEASURED_DISTANCE * Math.exp((r - 100) / 18 * Math.log(MAX_DISTANCE / MEASURED_DISTANCE));
  return Math.max(MIN_DISTANCE, Math.min(MAX_DISTANCE, Math.round(d * 100) / 100));
}
function elevationShrink() {
  // Seen from above, a source high or low sits closer to the head.
  return 0.42 + 0.58 * Math.cos(state.elevation * Math.PI / 180);
}

function setDirection(azimuth, elevation, distance = state.distance) {
  state.azimuth = Math.round(wrapAzimuth(azimuth) * 10) / 10;
  state.elevation = Math.max(-90, Math.min(90, Math.round(elevation)));
  state.distance = Math.max(MIN_DISTANCE, Math.min(MAX_DISTANCE, distance));
  $('elevation').value = String(state.elevation);
  $('elevation-out').textContent = `${state.elevation}°`;
  $('distance').value = String(Math.round(distanceRadius(state.distance) * 10));
  $('distance-out').textContent = `${state.distance} m`;
  drawHandle();
  if (node) {
    node.port.postMessage({ type: 'direction', azimuth: state.azimuth, elevation: state.elevation, distance: state.distance });
  }
  updateFilterView();
}

function drawHandle() {
  const a = state.azimuth * Math.PI / 180;
  const r = distanceRadius(state.distance) * elevationShrink();
  const h = $('handle');
  h.setAttribute('transform', `translate(${(r * Math.sin(a)).toFixed(2)} ${(-r * Math.cos(a)).toFixed(2)})`);
  h.setAttribute('aria-valuenow', String(state.azimuth));
  h.setAttribute('aria-valuetext',
    `azimuth ${state.azimuth} degrees, elevation ${state.elevation} degrees, distance ${state.distance} metres`);
  $('direction-text').textContent = `azimuth ${state.azimuth}°, elevation ${state.elevation}°, ${state.distance} m`;
}

// The pointer's place on the drawing: its azimuth and the distance its
// radius stands for.
function pointerPlace(event) {
  const svg = $('head');
  const p = svg.createSVGPoint();
  p.x = event.clientX;
  p.y = event.clientY;
  const q = p.matrixTransform(svg.getScreenCTM().inverse());
  return [Math.atan2(q.x, -q.y) * 180 / Math.PI, radiusDistance(Math.hypot(q.x, q.y) / elevationShrink())];
}

function bindHead() {
  const svg = $('head');
  let dragging = false;
  svg.addEventListener('pointerdown', (e) => {
    dragging = true;
    svg.setPointerCapture(e.pointerId);
    $('handle').focus();
    const [azimuth, distance] = pointerPlace(e);
    setDirection(azimuth, state.elevation, distance);
    e.preventDefault();
  });
  svg.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    const [azimuth, distance] = pointerPlace(e);
    setDirection(azimuth, state.elevation, distance);
  });
  const end = (e) => {
    dragging = false;
    if (svg.hasPointerCapture(e.pointerId)) svg.releasePointerCapture(e.pointerId);
  };
  svg.addEventListener('pointerup', end);
  svg.addEventListener('pointercancel', end);
  $('handle').addEventListener('keydown', (e) => {
    // Home and End put the source ahead and behind, at its elevation and
    // distance: the two ends of the azimuth's range are both behind.
    const ends = { Home: 0, End: 180 };
    if (e.key in ends) {
      setDirection(ends[e.key], state.elevation);
      e.preventDefault();
      return;
    }
    const step = e.shiftKey ? 1 : 5;
    const keys = {
      ArrowLeft: [-step, 0, 1], ArrowRight: [step, 0, 1], ArrowUp: [0, step, 1], ArrowDown: [0, -step, 1],
      PageUp: [0, 0, 1.25], PageDown: [0, 0, 0.8],
    };
    const d = keys[e.key];
    if (!d) return;
    setDirection(state.azimuth + d[0], state.elevation + d[1], Math.round(state.distance * d[2] * 100) / 100);
    e.preventDefault();
  });
  $('elevation').addEventListener('input', (e) => setDirection(state.azimuth, Number(e.target.value)));
  $('distance').addEventListener('input',
    (e) => setDirection(state.azimuth, state.elevation, radiusDistance(Number(e.target.value) / 10)));
}

// ---- settings -----------------------------------------------------------

const shaping = [
  ['delay-scale', 'delayScale'],
  ['frequency-scale', 'frequencyScale'],
  ['band-shift', 'bandShift'],
  ['flattening', 'flattening'],
];

let settingsTimer = 0;
function settingsChanged() {
  state.settings = {
    ...state.settings,
    set: Number($('set').value),
    length: Number($('length').value),
  };
  for (const [id, key] of shaping) {
    state.settings[key] = Number($(id).value);
    $(`${id}-out`).textContent = Number($(id).value).toFixed(2);
  }
  remakeDesigner();
  updateFilterView();
  // The worklet redesigns a whole table for new settings: wait until a
  // slider rests for a moment before asking it to.
  clearTimeout(settingsTimer);
  settingsTimer = setTimeout(() => {
    if (state.scene) loadScene(state.scene.channels);  // a scene's decoder is designed here
    else if (node) node.port.postMessage({ type: 'settings', settings: state.settings });
  }, 150);
}

function bindSettings() {
  // The ranges every host takes (host/settings.h), from the module.
  for (const [id] of shaping) {
    $(id).min = String(mod.x.pw_shaping_min());
    $(id).max = String(mod.x.pw_shaping_max());
  }
  const shortest = mod.x.pw_length_min(), longest = mod.x.pw_length_max();
  for (const option of $('length').options) option.disabled = Number(option.value) < shortest || Number(option.value) > longest;
  for (const id of ['set', 'length']) $(id).addEventListener('change', settingsChanged);
  for (const [id] of shaping) $(id).addEventListener('input', settingsChanged);
  $('mode').addEventListener('change', (e) => {
    state.nearest = e.target.value === '1';
    if (node) node.port.postMessage({ type: 'mode', nearest: state.nearest });
  });
  $('room').addEventListener('change', (e) => {
    state.room = e.target.value;
    if (node) node.port.postMessage({ type: 'room', kind: state.room });
  });
}

function remakeDesigner() {
  if (designer) designer.release();
  designer = new Designer(mod, state.settings, state.sets?.block);
  showHeadPlaying();
}

// ---- own sets -----------------------------------------------------------

const setNames = ['normal pinna', 'larger pinnae'];

function showHeadPlaying() {
  const set = state.settings.set;
  $('head-playing').textContent = state.sets
    ? `Playing your head: ${state.sets.name}, set ${set}`
    : `Playing the built-in head: set ${set} (${setNames[set]})`;
}

function setsStatus(text) { $('sets-status').textContent = text; }

// A set file is checked by loading it into a designer: one that is not
// leaves the head that plays.
async function loadSetsFile(file) {
  let block;
  try {
    block = new Uint8Array(await file.arrayBuffer());
    new Designer(mod, state.settings, block).release();
  } catch (err) {
    setsStatus(`${file.name} cannot be used: ${err.message ?? err}; the head that plays is kept`);
    return;
  }
  useSets({ name: file.name, block });
  setsStatus(`${file.name} loaded`);
}

function useSets(sets) {
  state.sets = sets;
  if (state.scene) loadScene(state.scene.channels);  // the scene's decoder follows the head
  remakeDesigner();
  updateFilterView();
  if (node) node.port.postMessage({ type: 'sets', sets: sets?.block ?? null });
}

function bindSets() {
  $('sets-file').addEventListener('change', (e) => {
    if (e.target.files.length) loadSetsFile(e.target.files[0]);
  });
  const drop = $('sets-drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) loadSetsFile(e.dataTransfer.files[0]);
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { $('sets-file').click(); e.preventDefault(); }
  });
  $('sets-built-in').addEventListener('click', () => {
    useSets(null);
    setsStatus('');
  });
}

// ---- head orientation from the device -----------------------------------

const orientation = { on: false, reference: null, last: null };

// The direction the device points in, from a deviceorientation event (the
// W3C angles: the device's frame turned by alpha about up, beta about its
// x axis, gamma about its y axis): its back (the camera) when it is held
// upright, its top when it lies flat. Yaw is the compass bearing of that
// direction (to the right positive), pitch its elevation.
function devicePointing(alpha, beta, gamma) {
  const r = Math.PI / 180;
  const ca = Math.cos(alpha * r), sa = Math.sin(alpha * r);
  const cb = Math.cos(beta * r), sb = Math.sin(beta * r);
  const cg = Math.cos(gamma * r), sg = Math.sin(gamma * r);
  // East, north and up of the back (0, 0, -1) and of the top (0, 1, 0).
  const upright = Math.abs(beta) > 45 && Math.abs(beta) < 135;
  const [east, north, up] = upright
    ? [-ca * sg - sa * sb * cg, -sa * sg + ca * sb * cg, -cb * cg]
    : [-sa * cb, ca * cb, sb];
  return { yaw: Math.atan2(east, north) / r, pitch: Math.atan2(up, Math.hypot(east, north)) / r };
}

function setHead(head) {
  state.head = head;
  $('orientation-text').textContent =
    `head yaw ${head.yaw.toFixed(0)}°, pitch ${head.pitch.toFixed(0)}°`;
  // The top view turns the head with it; the source stays where it is.
  $('listener-head').setAttribute('transform', `rotate(${head.yaw.toFixed(1)})`);
  if (node) node.port.postMessage({ type: 'listener', listener: head });
}

function onDeviceOrientation(e) {
  if (e.alpha === null || e.beta === null || e.gamma === null) return;
  const p = devicePointing(e.alpha, e.beta, e.gamma);
  if (!Number.isFinite(p.yaw) || !Number.isFinite(p.pitch)) return;
  orientation.last = p;
  if (!orientation.reference) orientation.reference = p;
  const ref = orientation.reference;
  setHead({ yaw: wrapAzimuth(p.yaw - ref.yaw), pitch: Math.max(-90, Math.min(90, p.pitch - ref.pitch)), roll: 0 });
}

async function toggleOrientation() {
  if (orientation.on) {
    window.removeEventListener('deviceorientation', onDeviceOrientation);
    orientation.on = false;
    setHead({ yaw: 0, pitch: 0, roll: 0 });
  } else {
    // Some browsers (iOS Safari) ask the user first.
    if (typeof DeviceOrientationEvent !== 'undefined' && typeof DeviceOrientationEvent.requestPermission === 'function') {
      const answer = await DeviceOrientationEvent.requestPermission().catch(() => 'denied');
      if (answer !== 'granted') {
        $('orientation-text').textContent = 'the device orientation was not allowed';
        return;
      }
    }
    orientation.reference = null;
    window.addEventListener('deviceorientation', onDeviceOrientation);
    orientation.on = true;
  }
  $('orientation').setAttribute('aria-pressed', String(orientation.on));
  $('orientation').textContent = orientation.on ? 'Stop turning with the device' : 'Turn the head with this device';
  $('recentre').disabled = !orientation.on;
}

function bindOrientation() {
  if (typeof DeviceOrientationEvent === 'undefined') {
    $('orientation').disabled = true;
    $('orientation-text').textContent = 'this browser has no orientation sensor';
    return;
  }
  $('orientation').addEventListener('click', toggleOrientation);
  // The device's present direction becomes straight ahead.
  $('recentre').addEventListener('click', () => {
    if (!orientation.last) return;
    orientation.reference = orientation.last;
    setHead({ yaw: 0, pitch: 0, roll: 0 });
  });
}

// ---- plot and readouts --------------------------------------------------

// Magnitude in dB of Q14 taps at frequency f (Hz).
function magnitudeDb(taps, f) {
  const w = 2 * Math.PI * f / RATE;
  let re = 0, im = 0;
  for (let k = 0; k < taps.length; ++k) {
    re += taps[k] * Math.cos(w * k);
    im -= taps[k] * Math.sin(w * k);
  }
  const m = Math.hypot(re, im) / 16384;
  return 20 * Math.log10(Math.max(m, 1e-6));
}

function updateFilterView() {
  if (!designer) return;
  const f = designer.filter(state.azimuth, state.elevation);
  $('grid-text').textContent = `grid ${f.azimuth}°, ${f.elevation}°`;
  // Positive: the left ear hears the sound later (a source on the right).
  const itd = (f.leftDelay - f.rightDelay) / state.settings.rate * 1e6;
  $('itd-text').textContent = `${Math.round(itd)} µs`;
  drawPlot(f);
}

function drawPlot(f) {
  const c = $('plot');
  const g = c.getContext('2d');
  const W = c.width, H = c.height;
  const m = { l: 52, r: 16, t: 26, b: 38 };
  const fMin = 100, fMax = 20000, dbMin = -40, dbMax = 20;
  const x = (hz) => m.l + (W - m.l - m.r) * Math.log(hz / fMin) / Math.log(fMax / fMin);
  const y = (db) => m.t + (H - m.t - m.b) * (dbMax - db) / (dbMax - dbMin);
  g.clearRect(0, 0, W, H);
  g.fillStyle = '#fff';
  g.fillRect(0, 0, W, H);
  g.font = '12px system-ui, sans-serif';
  g.strokeStyle = '#e3e6e8';
  g.fillStyle = '#5d6870';
  g.lineWidth = 1;
  g.textAlign = 'center';
  for (const hz of [100, 200, 500, 1000, 2000, 5000, 10000, 20000]) {
    g.beginPath(); g.moveTo(x(hz), m.t); g.lineTo(x(hz), H - m.b); g.stroke();
    g.fillText(hz >= 1000 ? `${hz / 1000}k` : String(hz), x(hz), H - m.b + 15);
  }
  g.textAlign = 'right';
  for (let db = dbMin; db <= dbMax; db += 10) {
    g.beginPath(); g.moveTo(m.l, y(db)); g.lineTo(W - m.r, y(db)); g.stroke();
    g.fillText(`${db}`, m.l - 6, y(db) + 4);
  }
  g.textAlign = 'center';
  g.fillText('frequency (Hz)', (m.l + W - m.r) / 2, H - 6);
  g.save();
  g.translate(14, (m.t + H - m.b) / 2);
  g.rotate(-Math.PI / 2);
  g.fillText('magnitude (dB)', 0, 0);
  g.restore();
  g.textAlign = 'left';
  g.fillStyle = '#1d2328';
  g.fillText(`Grid direction ${f.azimuth}°, ${f.elevation}° · set ${state.settings.set} · ${state.settings.length} taps`, m.l, 16);
  for (const [taps, colour, name, pos] of [[f.left, '#1d4ed8', 'left ear', 0], [f.right, '#b91c1c', 'right ear', 1]]) {
    g.strokeStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    for (let i = 0; i <= 240; ++i) {
      const hz = fMin * Math.pow(fMax / fMin, i / 240);
      const px = x(hz), py = y(Math.max(dbMin, Math.min(dbMax, magnitudeDb(taps, hz))));
      if (i === 0) g.moveTo(px, py); else g.lineTo(px, py);
    }
    g.stroke();
    g.fillStyle = colour;
    g.fillRect(W - m.r - 170 + pos * 85, 8, 14, 4);
    g.fillText(name, W - m.r - 152 + pos * 85, 14);
  }
}

// ---- sound --------------------------------------------------------------

function status(text) { $('status').textContent = text; }

async function ensureAudio() {
  if (context) return;
  context = new AudioContext({ sampleRate: RATE, latencyHint: 'interactive' });
  await context.audioWorklet.addModule('worklet.js');
  await context.audioWorklet.addModule('ambisonic-worklet.js');
  node = makeNode(context, false);
  node.connect(context.destination);
  node.port.onmessage = (e) => {
    if (e.data.type === 'ready') status('');
    if (e.data.type === 'error') eqStatus(`the correction could not be made: ${e.data.message}`);
  };
}

function makeNode(ctx, designNow) {
  if (state.scene) {
    return makeSceneNode(ctx, wasmModule, state.scene, state.azimuth, state.elevation, state.head,
      state.headphoneEq);
  }
  return new AudioWorkletNode(ctx, 'pavisto', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: {
      module: wasmModule,
      settings: state.settings,
      azimuth: state.azimuth,
      elevation: state.elevation,
      distance: state.distance,
      nearest: state.nearest,
      room: state.room,
      sets: state.sets?.block ?? null,
      listener: state.head,
      playing: true,
      sound: state.sound.kind === 'file' ? state.sound : { kind: state.sound.kind },
      headphoneEq: state.headphoneEq,
      designNow,
    },
  });
}

async function togglePlay() {
  await ensureAudio();
  state.playing = !state.playing;
  if (state.playing) await context.resume(); else await context.suspend();
  $('play').textContent = state.playing ? 'Stop' : 'Play';
  $('play').setAttribute('aria-pressed', String(state.playing));
}

async function loadFile(file) {
  try {
    status(`decoding ${file.name}…`);
    const data = await file.arrayBuffer();
    // Any context decodes to its own rate; the renderer's table is 44.1 kHz.
    const decoder = context ?? new OfflineAudioContext(1, 1, RATE);
    const buffer = await decoder.decodeAudioData(data);
    if (buffer.numberOfChannels === 4) {
      const channels = [0, 1, 2, 3].map((c) => buffer.getChannelData(c));
      loadScene(channels);
      status(`${file.name}: ${(buffer.duration).toFixed(1)} s first-order AmbiX scene, played in a loop; ` +
        'drag the handle to turn your head');
      return;
    }
    leaveScene();
    const mono = new Float32Array(buffer.length);
    for (let ch = 0; ch < buffer.numberOfChannels; ++ch) {
      const d = buffer.getChannelData(ch);
      for (let i = 0; i < mono.length; ++i) mono[i] += d[i] / buffer.numberOfChannels;
    }
    let peak = 0;
    for (const v of mono) peak = Math.max(peak, Math.abs(v));
    if (peak > 0) for (let i = 0; i < mono.length; ++i) mono[i] *= 0.5 / peak;
    state.sound = { kind: 'file', samples: mono };
    const option = $('sound').querySelector('option[value=file]');
    option.disabled = false;
    option.textContent = `Your file: ${file.name}`;
    $('sound').value = 'file';
    if (node) node.port.postMessage({ type: 'sound', kind: 'file', samples: mono });
    status(`${file.name}: ${(buffer.duration).toFixed(1)} s, played in a loop`);
  } catch (err) {
    status(`could not play ${file.name}: ${err.message ?? err}`);
  }
}

// A first-order AmbiX scene (four channels, ACN, SN3D) replaces the source:
// the handle turns the listener's head instead of moving a sound.
function loadScene(channels) {
  state.scene = { channels, ...designScene(mod, state.settings, 1, state.sets?.block ?? null) };
  swapNode();
}

function leaveScene() {
  if (!state.scene) return;
  state.scene = null;
  swapNode();
}

function swapNode() {
  if (!context) return;
  node.disconnect();
  node = makeNode(context, false);
  node.connect(context.destination);
}

function bindTransport() {
  $('play').addEventListener('click', togglePlay);
  $('sound').addEventListener('change', (e) => {
    const kind = e.target.value;
    if (kind !== 'file') leaveScene();
    state.sound = kind === 'file' ? state.sound : { kind };
    if (node) node.port.postMessage(kind === 'file' ? { type: 'sound', ...state.sound } : { type: 'sound', kind });
  });
  $('file').addEventListener('change', (e) => {
    if (e.target.files.length) loadFile(e.target.files[0]);
  });
  const drop = $('drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) loadFile(e.dataTransfer.files[0]);
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { $('file').click(); e.preventDefault(); }
  });
}

// ---- headphone correction ----------------------------------------------

function eqStatus(text) { $('eq-status').textContent = text; }

// A parametric file (text) or an FIR as a WAV or FLAC file, mono or one
// channel per ear, at any rate: decoded at the page's rate, its taps scaled
// by the ratio of the rates so that its gain stays. Checked on this thread's
// module first; a file that cannot be used leaves the correction that plays.
async function loadEqFile(file) {
  let description;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (looksLikeText(bytes)) {
      description = parametricDescription(file.name, new TextDecoder().decode(bytes));
    } else {
      const fileRate = soundFileRate(bytes);
      if (fileRate === 0) throw new Error('an FIR correction must be a WAV or FLAC file');
      const buffer = await new OfflineAudioContext(1, 1, RATE).decodeAudioData(bytes.buffer.slice(0));
      if (buffer.numberOfChannels > 2) throw new Error(`${buffer.numberOfChannels} channels; one or one per ear`);
      const scale = fileRate / RATE;
      const ear = (c) => buffer.getChannelData(Math.min(c, buffer.numberOfChannels - 1)).map((v) => v * scale);
      description = { name: file.name, left: ear(0), right: ear(1) };
    }
    const eq = new HeadphoneEq(mod, description, RATE, 128);
    const peak = eq.peak();
    const text = eq.text;
    eq.release();
    useHeadphoneEq(description);
    eqStatus(`${text}; largest gain ${peak >= 0 ? '+' : ''}${peak.toFixed(1)} dB` +
      (peak > 0.05 ? ': it boosts, so lower the volume to keep headroom' : ''));
  } catch (err) {
    eqStatus(`${file.name} cannot be used: ${err.message ?? err}; the correction that plays is kept`);
  }
}

function useHeadphoneEq(description) {
  state.headphoneEq = description;
  if (node) node.port.postMessage({ type: 'headphoneEq', eq: description });
}

function bindHeadphoneEq() {
  $('eq-file').addEventListener('change', (e) => {
    if (e.target.files.length) loadEqFile(e.target.files[0]);
  });
  const drop = $('eq-drop');
  drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (e) => {
    e.preventDefault();
    drop.classList.remove('over');
    if (e.dataTransfer.files.length) loadEqFile(e.dataTransfer.files[0]);
  });
  drop.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') { $('eq-file').click(); e.preventDefault(); }
  });
  $('eq-off').addEventListener('click', () => {
    useHeadphoneEq(null);
    eqStatus('no headphone correction');
  });
}

// ---- for tests and the curious: an offline render through the worklet ----

async function renderOffline({ azimuth, elevation, distance, seconds = 0.5, sound = 'bursts', settings, room } = {}) {
  const frames = Math.round(seconds * RATE);
  const ctx = new OfflineAudioContext(2, frames, RATE);
  await ctx.audioWorklet.addModule('worklet.js');
  await ctx.audioWorklet.addModule('ambisonic-worklet.js');
  // The head and the sets are the page's own.
  const saved = {
    azimuth: state.azimuth, elevation: state.elevation, distance: state.distance, settings: state.settings,
    sound: state.sound, room: state.room,
  };
  state.azimuth = azimuth ?? state.azimuth;
  state.elevation = elevation ?? state.elevation;
  state.distance = distance ?? state.distance;
  if (settings) state.settings = { ...state.settings, ...settings };
  state.sound = { kind: sound };
  state.room = room ?? state.room;
  const n = makeNode(ctx, true);
  Object.assign(state, saved);
  n.connect(ctx.destination);
  const buffer = await ctx.startRendering();
  return [buffer.getChannelData(0), buffer.getChannelData(1)];
}

async function main() {
  wasmModule = await WebAssembly.compileStreaming(fetch('pavisto.wasm'));
  mod = new PavistoModule(wasmModule);
  remakeDesigner();
  bindHead();
  bindSettings();
  bindTransport();
  bindSets();
  bindHeadphoneEq();
  bindOrientation();
  setDirection(0, 0);
  window.pavistoPage = {
    state,
    setDirection,
    renderOffline,
    // A first-order AmbiX scene from four Float32Arrays (W Y Z X), or none.
    loadScene(channels) { if (channels) loadScene(channels); else leaveScene(); },
    // Taps and delays of the grid direction nearest to (az, el) for settings,
    // from the built-in sets.
    filter(azimuth, elevation, settings) {
      const d = new Designer(mod, { ...defaultSettings, ...settings });
      try { return d.filter(azimuth, elevation); } finally { d.release(); }
    },
    // The same from the head that plays (the page's designer).
    playingFilter(azimuth, elevation) { return designer.filter(azimuth, elevation); },
    ready: true,
  };
  document.body.dataset.ready = 'true';
}

main().catch((err) => {
  status(`Pavisto could not start: ${err.message ?? err}`);
  console.error(err);
});
