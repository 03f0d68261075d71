// The headphone correction in the page and its worklets: a parametric file
// (text, read by the hosts' own parser in pavisto.wasm) or an FIR (taps per
// ear), made into the module's last filter before the ear. The page makes
// one to check the file and show what it does; each worklet makes its own
// from the same description and runs it on every quantum.

// A description is { name, text } (the text and name as UTF-8 bytes, since
// a worklet has no TextEncoder) or { name, left, right } (Float32Arrays at
// the output rate).

const utf8 = (s) => new TextEncoder().encode(s);
const fromUtf8 = (bytes) => (typeof TextDecoder === 'undefined'
  ? String.fromCharCode(...bytes) : new TextDecoder().decode(bytes));

// The parametric description of a file's text.
export function parametricDescription(name, text) {
  return { name, text: utf8(text), nameBytes: utf8(name) };
}

const MESSAGE_BYTES = 512;

export class HeadphoneEq {
  // Throws with the file's own message (naming its line) when it cannot be
  // used at `rate`.
  constructor(mod, description, rate, maxBlock) {
    this.mod = mod;
    const x = mod.x;
    this.handle = 0;
    this.text = '';
    if (description.text !== undefined) {
      const text = description.text, name = description.nameBytes;
      const t = mod.alloc(Math.max(1, text.length)), n = mod.alloc(Math.max(1, name.length));
      const m = mod.alloc(MESSAGE_BYTES);
      try {
        new Uint8Array(mod.memory, t, text.length).set(text);
        new Uint8Array(mod.memory, n, name.length).set(name);
        this.handle = x.pw_eq_parametric(t, text.length, n, name.length, rate, maxBlock, m, MESSAGE_BYTES);
        const said = new Uint8Array(mod.memory, m, MESSAGE_BYTES);
        this.text = fromUtf8(said.slice(0, said.indexOf(0)));
      } finally {
        mod.free(t); mod.free(n); mod.free(m);
      }
      if (this.handle === 0) throw new Error(this.text);
      return;
    }
    const taps = description.left.length;
    const l = mod.alloc(4 * taps), r = mod.alloc(4 * taps);
    try {
      mod.f32(l, taps).set(description.left);
      mod.f32(r, taps).set(description.right);
      this.handle = x.pw_eq_fir(l, r, taps, rate, maxBlock);
    } finally {
      mod.free(l); mod.free(r);
    }
    if (this.handle === 0) throw new Error(`${description.name} cannot be used as a correction filter`);
    this.text = `${description.name}: FIR, ${taps} taps at ${rate} Hz`;
  }
  // The largest gain of either ear in dB (20 Hz to 20 kHz).
  peak() { return this.mod.x.pw_eq_peak(this.handle); }
  // Filters frames in place at two pointers into the module's memory.
  process(leftPtr, rightPtr, frames) { this.mod.x.pw_eq_process(this.handle, leftPtr, rightPtr, frames); }
  release() {
    if (this.handle !== 0) this.mod.x.pw_eq_release(this.handle);
    this.handle = 0;
  }
}

// True for text (a parametric file): no control characters but tab, CR and
// LF in the first 4 KiB, as the hosts tell them apart.
export function looksLikeText(bytes) {
  const n = Math.min(bytes.length, 4096);
  for (let i = 0; i < n; ++i) {
    const c = bytes[i];
    if (c < 32 && c !== 9 && c !== 10 && c !== 13) return false;
  }
  return true;
}

// The sample rate written in a WAV (RIFF/RF64 'fmt ' chunk) or FLAC
// (STREAMINFO) header, or 0 when the file is neither.
export function soundFileRate(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
  if (bytes.length >= 12 && (tag(0) === 'RIFF' || tag(0) === 'RF64') && tag(8) === 'WAVE') {
    for (let at = 12; at + 8 <= bytes.length;) {
      const size = v.getUint32(at + 4, true);
      if (tag(at) === 'fmt ' && at + 16 <= bytes.length) return v.getUint32(at + 12, true);
      at += 8 + size + (size & 1);
    }
    return 0;
  }
  if (bytes.length >= 42 && tag(0) === 'fLaC') {
    // STREAMINFO follows the marker: 20 bits of rate at byte 18 of the file.
    return (bytes[18] << 12) | (bytes[19] << 4) | (bytes[20] >> 4);
  }
  return 0;
}
