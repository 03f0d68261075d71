// The page's AudioWorklet: generates or plays the test sound and renders it
// through the WebAssembly streaming renderer, one render quantum at a time.
//
// A change of set, length or shaping needs a new table. The new designer is
// filled a few directions per quantum, so the audio thread never stalls on a
// whole-table design; once it is complete a renderer is made for it and the
// output crossfades from the old renderer to the new one over one quantum.

import { PavistoModule, S_OK, loadSets } from './pavisto-wasm.js';
import { HeadphoneEq } from './headphone-eq.js';

const QUANTUM = 128;
// Directions designed per quantum while a new table is being filled: a few
// hundred microseconds of the 2.9 ms a quantum lasts at 44.1 kHz.
const DESIGNS_PER_QUANTUM = 4;
// Directions of the renderer's interpolation prepared per quantum once the
// table is designed.
const PREPARES_PER_QUANTUM = 8;

// The sets' measurement distance, where distance changes nothing.
const MEASURED_DISTANCE = 1.4;

// The page's rooms: edges in metres and the absorption of every surface.
const ROOMS = {
  small: [4, 3, 2.5, 0.3],
  medium: [8, 6, 3, 0.2],
  large: [20, 15, 8, 0.1],
};

class Voice {
  // sets: a block of HRIR sets the page has checked, or null for the
  // built-in sets.
  constructor(mod, settings, sets) {
    this.mod = mod;
    const x = mod.x;
    this.designer = x.pw_designer_create(settings.set, settings.rate, settings.length,
      settings.delayScale, settings.frequencyScale, settings.bandShift, settings.flattening);
    if (this.designer === 0) throw new Error('designer could not be created');
    if (sets && loadSets(mod, this.designer, sets) !== S_OK) throw new Error('the set file could not be loaded');
    this.renderer = 0;
    this.ready = false;
    this.room = 0;          // made once a room is asked for, then kept
    this.roomReady = false;
    this.roomKind = 'none'; // the shape it has
  }
  // With the renderer ready: makes the room and prepares it a few steps at
  // a time; true once it renders, shaped as `kind`.
  stepRoom(kind, budget) {
    const x = this.mod.x;
    if (this.room === 0) {
      this.room = x.pw_room_create(this.designer, QUANTUM);
      if (this.room === 0) throw new Error('room could not be created');
      return false;
    }
    if (!this.roomReady) {
      const left = x.pw_room_prepare(this.room, budget);
      if (left < 0) throw new Error('room could not be prepared');
      this.roomReady = left === 0;
      if (!this.roomReady) return false;
    }
    if (this.roomKind !== kind) {
      const [l, w, h, a] = ROOMS[kind];
      if (x.pw_room_set(this.room, l, w, h, a) !== S_OK) throw new Error('room could not be shaped');
      x.pw_room_reset(this.room);
      this.roomKind = kind;
    }
    return true;
  }
  // Designs some more directions, then prepares the renderer's
  // interpolation a few more directions at a time (each about as costly as a
  // design); true once the renderer renders.
  step(budget) {
    if (this.ready) return true;
    const x = this.mod.x;
    if (this.renderer === 0) {
      if (x.pw_designer_step(this.designer, budget) > 0) return false;
      this.renderer = x.pw_renderer_create(this.designer, QUANTUM);
      if (this.renderer === 0) throw new Error('renderer could not be created');
      return false;
    }
    const left = x.pw_renderer_prepare(this.renderer,
      Math.max(1, Math.floor(PREPARES_PER_QUANTUM * budget / DESIGNS_PER_QUANTUM)));
    if (left < 0) throw new Error('renderer could not be prepared');
    this.ready = left === 0;
    return this.ready;
  }
  release() {
    const x = this.mod.x;
    if (this.renderer !== 0) x.pw_renderer_release(this.renderer);
    if (this.room !== 0) x.pw_room_release(this.room);
    x.pw_designer_release(this.designer);
    this.renderer = 0;
    this.designer = 0;
  }
}

class Sound {
  constructor() {
    this.kind = 'bursts';
    this.samples = null;
    this.position = 0;
    this.seed = 22222;
    this.t = 0;
    this.b = new Float32Array(7);
  }
  white() {
    // 32-bit xorshift: repeatable noise without Math.random on the audio thread.
    let s = this.seed;
    s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
    this.seed = s;
    return (s >>> 0) / 2147483648 - 1;
  }
  pink() {
    // Pink noise by a sum of first-order sections (about +-0.05 dB from
    // 10 Hz to 20 kHz at 44.1 kHz).
    const w = this.white(), b = this.b;
    b[0] = 0.99886 * b[0] + w * 0.0555179;
    b[1] = 0.99332 * b[1] + w * 0.0750759;
    b[2] = 0.96900 * b[2] + w * 0.1538520;
    b[3] = 0.86650 * b[3] + w * 0.3104856;
    b[4] = 0.55000 * b[4] + w * 0.5329522;
    b[5] = -0.7616 * b[5] - w * 0.0168980;
    const p = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
    b[6] = w * 0.115926;
    return p * 0.11;
  }
  fill(out, rate) {
    if (this.kind === 'file' && this.samples) {
      const s = this.samples;
      for (let i = 0; i < out.length; ++i) {
        out[i] = s[this.position];
        if (++this.position >= s.length) this.position = 0;
      }
      return;
    }
    if (this.kind === 'noise') {
      for (let i = 0; i < out.length; ++i) out[i] = this.pink();
      return;
    }
    // Bursts: 120 ms of white noise with 5 ms ramps, every 400 ms. White,
    // not pink, so the bursts carry the high-frequency cues of direction.
    const on = 0.12 * rate, period = 0.4 * rate, ramp = 0.005 * rate;
    for (let i = 0; i < out.length; ++i) {
      const t = this.t;
      let g = 0;
      if (t < on) g = Math.min(1, t / ramp, (on - t) / ramp);
      out[i] = g * 0.5 * this.white();
      this.t = t + 1 >= period ? 0 : t + 1;
    }
  }
}

class PavistoProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.mod = new PavistoModule(o.module);
    this.settings = o.settings;
    this.azimuth = o.azimuth ?? 0;
    this.elevation = o.elevation ?? 0;
    this.distance = o.distance ?? MEASURED_DISTANCE;
    this.nearest = !!o.nearest;
    this.sets = o.sets ?? null;
    this.listener = o.listener ?? { yaw: 0, pitch: 0, roll: 0 };
    // 'none', or one of ROOMS; `inRoom` is what the output plays now.
    this.roomKind = o.room ?? 'none';
    this.inRoom = false;
    this.playing = o.playing ?? true;
    this.sound = new Sound();
    if (o.sound) this.setSound(o.sound);
    this.current = null;
    this.pending = new Voice(this.mod, this.settings, this.sets);
    this.block = new Float32Array(QUANTUM);
    const bytes = 4 * QUANTUM;
    this.inPtr = this.mod.alloc(bytes);
    this.outPtr = [this.mod.alloc(bytes), this.mod.alloc(bytes)];
    this.oldPtr = [this.mod.alloc(bytes), this.mod.alloc(bytes)];
    this.eq = null;  // the headphone correction, last before the ear
    if (o.headphoneEq) this.setEq(o.headphoneEq);
    // An offline render wants the table before its first sample.
    if (o.designNow) {
      while (!this.pending.step(1 << 20));
      if (this.roomKind !== 'none') while (!this.pending.stepRoom(this.roomKind, 1 << 20));
    }
    this.port.onmessage = (e) => this.onMessage(e.data);
  }

  // A correction the page has checked; one that fails here leaves the one
  // that plays.
  setEq(description) {
    let made = null;
    try {
      if (description) made = new HeadphoneEq(this.mod, description, sampleRate, QUANTUM);
    } catch (err) {
      this.port.postMessage({ type: 'error', message: String(err.message ?? err) });
      return;
    }
    if (this.eq) this.eq.release();
    this.eq = made;
  }

  setSound(s) {
    this.sound.kind = s.kind;
    if (s.kind === 'file') {
      this.sound.samples = s.samples;
      this.sound.position = 0;
    }
  }

  onMessage(m) {
    switch (m.type) {
      case 'direction':
        this.azimuth = m.azimuth;
        this.elevation = m.elevation;
        this.distance = m.distance ?? this.distance;
        break;
      case 'settings':
      case 'sets':
        if (m.type === 'settings') this.settings = m.settings; else this.sets = m.sets;
        if (this.pending) this.pending.release();
        this.pending = new Voice(this.mod, this.settings, this.sets);
        break;
      case 'listener':
        this.listener = m.listener;
        break;
      case 'mode':
        this.nearest = !!m.nearest;
        if (this.current) this.mod.x.pw_renderer_set_nearest(this.current.renderer, this.nearest ? 1 : 0);
        break;
      case 'sound':
        this.setSound(m);
        break;
      case 'play':
        this.playing = !!m.on;
        break;
      case 'room':
        this.roomKind = ROOMS[m.kind] ? m.kind : 'none';
        break;
      case 'headphoneEq':
        this.setEq(m.eq);
        break;
    }
  }

  renderWith(voice, outPtrs, frames, inRoom = this.inRoom) {
    const x = this.mod.x;
    if (inRoom) {
      const [l, w, hgt] = ROOMS[voice.roomKind];
      const h = this.listener;
      x.pw_room_place(voice.room, l, w, hgt, this.azimuth, this.elevation, this.distance, h.yaw, h.pitch, h.roll);
      const st = x.pw_room_process(voice.room, this.inPtr, outPtrs[0], outPtrs[1], frames);
      if (st !== S_OK) throw new Error(`room failed (0x${(st >>> 0).toString(16)})`);
      return;
    }
    x.pw_renderer_set_source(voice.renderer, this.azimuth, this.elevation, 1);
    x.pw_renderer_set_distance(voice.renderer, this.distance);
    const h = this.listener;
    x.pw_renderer_set_listener(voice.renderer, h.yaw, h.pitch, h.roll);
    const st = x.pw_renderer_process(voice.renderer, this.inPtr, outPtrs[0], outPtrs[1], frames);
    if (st !== S_OK) throw new Error(`renderer failed (0x${(st >>> 0).toString(16)})`);
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    let swapped = null;
    if (this.pending && this.pending.step(DESIGNS_PER_QUANTUM)) {
      this.mod.x.pw_renderer_set_nearest(this.pending.renderer, this.nearest ? 1 : 0);
      swapped = this.current;
      this.current = this.pending;
      this.pending = null;
      this.port.postMessage({ type: 'ready', settings: this.settings });
    }
    if (!this.current) {
      for (const ch of out) ch.fill(0);
      return true;
    }
    const block = this.block.subarray(0, frames);
    if (this.playing) this.sound.fill(block, sampleRate); else block.fill(0);
    this.mod.f32(this.inPtr, frames).set(block);
    // A room asked for is made and prepared while the anechoic sound plays;
    // a change between the two, or to another room (by way of none), is
    // crossfaded over one quantum, the room starting from silence.
    let wantRoom = false;
    if (this.roomKind !== 'none' && !(this.inRoom && this.current.roomKind !== this.roomKind)) {
      wantRoom = this.current.stepRoom(this.roomKind, PREPARES_PER_QUANTUM);
    }
    const turning = !swapped && wantRoom !== this.inRoom;
    if (turning && wantRoom) this.mod.x.pw_room_reset(this.current.room);
    this.renderWith(this.current, this.outPtr, frames, wantRoom);
    const l = this.mod.f32(this.outPtr[0], frames), r = this.mod.f32(this.outPtr[1], frames);
    // The old renderer (of the settings before, or the other path) still
    // holds the tail of the sound: fade it out while the new one fades in.
    const fading = swapped ?? (turning ? this.current : null);
    if (fading) {
      this.renderWith(fading, this.oldPtr, frames, this.inRoom);
      const ol = this.mod.f32(this.oldPtr[0], frames), or = this.mod.f32(this.oldPtr[1], frames);
      for (let i = 0; i < frames; ++i) {
        const g = (i + 0.5) / frames;
        l[i] = g * l[i] + (1 - g) * ol[i];
        r[i] = g * r[i] + (1 - g) * or[i];
      }
    }
    if (swapped) swapped.release();
    this.inRoom = wantRoom;
    if (this.eq) this.eq.process(this.outPtr[0], this.outPtr[1], frames);
    out[0].set(l);
    if (out.length > 1) out[1].set(r);
    return true;
  }
}

registerProcessor('pavisto', PavistoProcessor);
