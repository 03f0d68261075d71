// The page's AudioWorklet for a dropped first-order AmbiX scene: plays its
// four channels in a loop through a WebAssembly decoder made of filters the
// page designed on its own thread (a design takes longer than a render
// quantum). 'direction' messages turn the head: the handle's azimuth is the
// yaw, its elevation the pitch; 'listener' messages (the device's
// orientation) turn it further. Each change glides over a quantum.

import { PavistoModule, S_OK } from './pavisto-wasm.js';
import { HeadphoneEq } from './headphone-eq.js';

const QUANTUM = 128;

class SceneProcessor extends AudioWorkletProcessor {
  constructor(options) {
    const o = options.processorOptions;
    super();
    this.mod = new PavistoModule(o.module);
    const x = this.mod.x;
    this.channels = o.scene.channels;  // Float32Array per ACN channel
    this.count = this.channels.length;
    this.position = 0;
    this.playing = o.playing ?? true;
    const filters = this.mod.alloc(4 * o.scene.filters.length);
    this.mod.f32(filters, o.scene.filters.length).set(o.scene.filters);
    const order = Math.round(Math.sqrt(this.count)) - 1;
    this.decoder = x.pw_ambisonic_from_filters(filters, order, o.scene.length, sampleRate, QUANTUM);
    this.mod.free(filters);
    if (this.decoder === 0) throw new Error('the scene decoder could not be made');
    this.inPtr = [];
    for (let c = 0; c < this.count; ++c) this.inPtr.push(this.mod.alloc(4 * QUANTUM));
    this.pointers = this.mod.alloc(4 * this.count);
    this.mod.i32(this.pointers, this.count).set(this.inPtr);
    this.outPtr = [this.mod.alloc(4 * QUANTUM), this.mod.alloc(4 * QUANTUM)];
    this.handle = { yaw: o.azimuth ?? 0, pitch: o.elevation ?? 0 };
    this.listener = o.listener ?? { yaw: 0, pitch: 0, roll: 0 };
    // The headphone correction, last before the ear (checked by the page).
    this.eq = o.headphoneEq ? new HeadphoneEq(this.mod, o.headphoneEq, sampleRate, QUANTUM) : null;
    this.turn();
    this.port.onmessage = (e) => {
      const m = e.data;
      if (m.type === 'direction') this.handle = { yaw: m.azimuth, pitch: m.elevation };
      if (m.type === 'listener') this.listener = m.listener;
      if (m.type === 'play') this.playing = !!m.on;
      if (m.type === 'headphoneEq') {
        const made = m.eq ? new HeadphoneEq(this.mod, m.eq, sampleRate, QUANTUM) : null;
        if (this.eq) this.eq.release();
        this.eq = made;
      }
      this.turn();
    };
  }

  turn() {
    const pitch = Math.max(-90, Math.min(90, this.handle.pitch + this.listener.pitch));
    this.mod.x.pw_ambisonic_set_orientation(this.decoder, this.handle.yaw + this.listener.yaw, pitch,
      this.listener.roll ?? 0);
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const frames = out[0].length;
    const length = this.channels[0].length;
    for (let c = 0; c < this.count; ++c) {
      const to = this.mod.f32(this.inPtr[c], frames);
      const from = this.channels[c];
      for (let i = 0, p = this.position; i < frames; ++i) {
        to[i] = this.playing ? from[p] : 0;
        if (++p >= length) p = 0;
      }
    }
    if (this.playing) this.position = (this.position + frames) % length;
    const st = this.mod.x.pw_ambisonic_process(this.decoder, this.pointers, this.outPtr[0], this.outPtr[1], frames);
    if (st !== S_OK) throw new Error(`scene decoder failed (0x${(st >>> 0).toString(16)})`);
    if (this.eq) this.eq.process(this.outPtr[0], this.outPtr[1], frames);
    out[0].set(this.mod.f32(this.outPtr[0], frames));
    if (out.length > 1) out[1].set(this.mod.f32(this.outPtr[1], frames));
    return true;
  }
}

registerProcessor('pavisto-ambisonic', SceneProcessor);
