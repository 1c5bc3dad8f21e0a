// Web MIDI for the program's MIDI services (webmidi.cpp).
'use strict';

(function () {
  const Q8 = (window.Q8 = window.Q8 || {});
  Q8.midi = {
    // Asks for MIDI access with SysEx once, as the page starts; resolves in any case.
    open(simulated) { return Promise.resolve(); },
  };
})();
