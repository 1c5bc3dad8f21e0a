// The JS face of the simulated device's web module (main_web_device.cpp), added to the module
// as it is built (--post-js): Q8Sim() resolves to the module, and
//   const device = module.create('write@4B000=1R');   // throws on an invalid profile
//   device.onsend = (bytes) => ...;   // each message the device sends, a Uint8Array
//   device.receive(bytes);            // a message from the program
//   device.flash(address, length)     // a Uint8Array copy of the flash there
//   device.log()                      // every message, "ELAPSED_MS rx|tx HEX ..." a line
//   device.unerasedBytesWritten(), device.updating()
//   module.setTimeScale(n)            // the devices' waits divided by n
'use strict';

Module.q8simDevices = {};

// From the devices' threads, through the main thread's queue: one message a call, in order.
Module.q8simSent = function (id, pointer, length) {
  const bytes = HEAPU8.slice(pointer, pointer + length);
  _q8sim_free(pointer);
  const device = Module.q8simDevices[id];
  if (device && device.onsend) device.onsend(bytes);
};

function q8simString(text) {
  const size = lengthBytesUTF8(text) + 1;
  const pointer = _q8sim_buffer(size);
  stringToUTF8(text, pointer, size);
  return pointer;
}

Module.setTimeScale = function (factor) {
  _q8sim_time_scale(factor);
};

Module.create = function (profile) {
  const text = q8simString(profile || '');
  const id = _q8sim_create(text);
  _q8sim_free(text);
  if (!id) throw new Error(UTF8ToString(_q8sim_error()));
  const device = {
    onsend: null,
    receive(bytes) {
      const data = Uint8Array.from(bytes);
      const pointer = _q8sim_buffer(data.length);
      HEAPU8.set(data, pointer);
      _q8sim_receive(id, pointer, data.length);
      _q8sim_free(pointer);
    },
    flash(address, length) {
      const pointer = _q8sim_buffer(length);
      const ok = _q8sim_flash(id, address, length, pointer);
      const bytes = HEAPU8.slice(pointer, pointer + length);
      _q8sim_free(pointer);
      if (!ok) throw new RangeError('outside the flash: ' + address + ' + ' + length);
      return bytes;
    },
    log() {
      const pointer = _q8sim_log(id);
      const text = UTF8ToString(pointer);
      _q8sim_free(pointer);
      return text;
    },
    unerasedBytesWritten() {
      return _q8sim_unerased(id);
    },
    updating() {
      return _q8sim_updating(id) !== 0;
    },
  };
  Module.q8simDevices[id] = device;
  return device;
};
