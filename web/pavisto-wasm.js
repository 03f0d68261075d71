// Loads the Pavisto WebAssembly module (pavisto.wasm, built without any
// JavaScript glue) and wraps the few calls the page and the worklet make.
// The same file runs on the page and inside the AudioWorklet, so it uses no
// DOM and no fetch: the caller passes a compiled WebAssembly.Module.

export const S_OK = 0;

function imports() {
  return {
    wasi_snapshot_preview1: {
      proc_exit(code) { throw new Error(`pavisto.wasm exited with ${code}`); },
    },
    env: {
      // Memory grows only when a designer or renderer is created; views are
      // re-made after every call that can allocate.
      emscripten_notify_memory_growth() {},
    },
  };
}

export class PavistoModule {
  constructor(module) {
    this.instance = new WebAssembly.Instance(module, imports());
    this.x = this.instance.exports;
    this.x._initialize();
  }

  get memory() { return this.x.memory.buffer; }
  alloc(bytes) {
    const p = this.x.pw_alloc(bytes);
    if (p === 0) throw new Error('pavisto.wasm: out of memory');
    return p;
  }
  free(p) { this.x.pw_free(p); }
  f32(p, n) { return new Float32Array(this.memory, p, n); }
  i16(p, n) { return new Int16Array(this.memory, p, n); }
  i32(p, n) { return new Int32Array(this.memory, p, n); }
}

// Designer settings as the page holds them.
export const defaultSettings = Object.freeze({
  set: 0,
  rate: 44100,
  length: 64,
  delayScale: 1,
  frequencyScale: 1,
  bandShift: 1,
  flattening: 1,
});

// The size of a block of HRIR sets, the file pavisto import writes.
export const HRIR_SETS_BYTES = 906576;

// Loads a block of HRIR sets (a Uint8Array) into a designer handle: S_OK, or
// a failure status (the block is not a set file) that changes nothing.
export function loadSets(mod, handle, block) {
  const p = mod.alloc(block.length);
  try {
    new Uint8Array(mod.memory, p, block.length).set(block);
    return mod.x.pw_designer_load_sets(handle, p, block.length);
  } finally {
    mod.free(p);
  }
}

// A designer object with its settings applied, designing from `sets` (a
// block of HRIR sets) when given, else from the built-in sets; call
// release() when done.
export class Designer {
  constructor(mod, s, sets = null) {
    this.mod = mod;
    this.length = s.length;
    this.handle = mod.x.pw_designer_create(s.set, s.rate, s.length, s.delayScale,
      s.frequencyScale, s.bandShift, s.flattening);
    if (this.handle === 0) throw new Error('pavisto.wasm: the designer could not be created');
    this.out = mod.alloc(2 * (2 + 2 * s.length) + 8);
    if (sets) {
      const st = loadSets(mod, this.handle, sets);
      if (st !== S_OK) {
        this.release();
        throw new Error(sets.length === HRIR_SETS_BYTES ? 'the set file is out of form'
          : `not a set file (${sets.length} bytes, not ${HRIR_SETS_BYTES})`);
      }
    }
  }

  // Filter of the grid direction nearest to (azimuth, elevation) in degrees:
  // { azimuth, elevation } of the grid point used, left/right delays in
  // samples and Q14 taps (copies).
  filter(azimuth, elevation) {
    const n = this.length;
    const st = this.mod.x.pw_designer_filter(this.handle, azimuth, elevation, this.out);
    if (st !== S_OK) throw new Error(`pavisto.wasm: GetFilter failed (0x${(st >>> 0).toString(16)})`);
    const grid = this.mod.i32(this.out, 2);
    const v = this.mod.i16(this.out + 8, 2 + 2 * n);
    return {
      azimuth: grid[0],
      elevation: grid[1],
      leftDelay: v[0],
      rightDelay: v[1],
      left: Array.from(v.subarray(2, 2 + n)),
      right: Array.from(v.subarray(2 + n, 2 + 2 * n)),
    };
  }

  release() {
    if (this.handle !== 0) {
      this.mod.x.pw_designer_release(this.handle);
      this.mod.free(this.out);
      this.handle = 0;
    }
  }
}
