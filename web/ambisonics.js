// First-order AmbiX scenes on the page: the decoder is designed here, on the
// page's own WebAssembly instance, from the page's current settings, and its
// filters go to the scene worklet (ambisonic-worklet.js). While a scene
// plays, the head view's handle is where the listener faces.

import { Designer } from './pavisto-wasm.js';

// The decoder filters of `order` for the settings and the listener's own
// set block (null: the built-in sets): { filters, length }.
export function designScene(mod, settings, order, sets = null) {
  const designer = new Designer(mod, settings, sets);
  try {
    const x = mod.x;
    const decoder = x.pw_ambisonic_design(designer.handle, order);
    if (decoder === 0) throw new Error('the scene decoder could not be designed');
    const length = x.pw_ambisonic_length(decoder);
    const count = 2 * (order + 1) * (order + 1) * length;
    const out = mod.alloc(4 * count);
    x.pw_ambisonic_filters(decoder, out);
    const filters = mod.f32(out, count).slice();
    mod.free(out);
    x.pw_ambisonic_release(decoder);
    return { filters, length };
  } finally {
    designer.release();
  }
}

// A worklet node playing the scene ({ channels, filters, length }) with the
// head turned to (yaw, pitch) by the handle and by `listener` (the device's
// orientation, { yaw, pitch, roll }) on top, through the headphone
// correction's description when there is one.
export function makeSceneNode(ctx, module, scene, yaw, pitch, listener, headphoneEq = null) {
  return new AudioWorkletNode(ctx, 'pavisto-ambisonic', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { module, scene, azimuth: yaw, elevation: pitch, listener, playing: true, headphoneEq },
  });
}
