// Web MIDI for the program's MIDI services (webmidi.cpp): the page's MIDIAccess, asked for once
// as the page starts, its ports under numbers of their own (keys) that the program opens them by,
// and a box that says why there are none where the browser cannot help. The program's threads
// call in through its main thread (listing, link, send, unlink); what comes back goes through
// the module's exported functions, which never wait.
'use strict';

(function () {
  const Q8 = (window.Q8 = window.Q8 || {});

  const texts = {
    unsupported:
      'This browser has no Web MIDI, so the updater cannot reach the device. ' +
      'Web MIDI comes with Chromium-based desktop browsers such as Chrome, Edge and Opera. ' +
      'To try the updater without a device, add ?simulate to the address.',
    refused:
      'The browser did not allow this page to use MIDI devices with system exclusive ' +
      "messages, which the update needs. Allow MIDI devices for this site in the browser's " +
      'site settings, then reload the page.',
    unavailable:
      'No MIDI system was found on this computer (on Linux, for example, no ALSA ' +
      'sequencer), so the updater lists no MIDI ports.',
  };

  let access = null;
  // Each port's key, for as long as the browser keeps the port.
  const keys = new WeakMap();
  let nextKey = 1;
  // The ports the program holds open.
  const attached = new Set();

  function keyOf(port) {
    if (!keys.has(port)) keys.set(port, nextKey++);
    return keys.get(port);
  }

  function portsOf(input) {
    if (!access) return [];
    const ports = [];
    (input ? access.inputs : access.outputs).forEach((port) => {
      if (port.state !== 'disconnected') ports.push(port);
    });
    return ports;
  }

  // Whether the browser still lists the port as there.
  function present(handle) {
    const map = handle.input ? access.inputs : access.outputs;
    return map.get(handle.port.id) === handle.port && handle.port.state !== 'disconnected';
  }

  function vanish(handle) {
    if (handle.gone) return;
    handle.gone = true;
    attached.delete(handle);
    handle.events.gone();
  }

  // A port that was unplugged, or that the browser no longer lists, is gone for good.
  function checkAttached() {
    for (const handle of [...attached]) if (!present(handle)) vanish(handle);
  }

  // Real-time clock, time code and active sensing are left out, as on the other hosts.
  function ignored(data) {
    return data.length === 0 || data[0] === 0xf1 || data[0] === 0xf8 || data[0] === 0xfe;
  }

  function refuse(text) {
    return Promise.resolve(Q8.screen.refuse(text)).catch(() => {});
  }

  // The program's links (webmidi.cpp): its number for an open port, and the port's handle.
  const links = new Map();

  Q8.midi = {
    // Asks for MIDI access with SysEx once, as the page starts; resolves in any case, once any
    // box that says why there is none was closed. The simulated device needs no access.
    async open(simulated) {
      if (simulated) return;
      if (!navigator.requestMIDIAccess) {
        await refuse(texts.unsupported);
        return;
      }
      try {
        access = await navigator.requestMIDIAccess({sysex: true});
      } catch (e) {
        const name = e && e.name;
        const denied = name === 'NotAllowedError' || name === 'SecurityError';
        await refuse(denied ? texts.refused : texts.unavailable);
        return;
      }
      access.addEventListener('statechange', checkAttached);
    },

    // The ports of one direction that are there now, in the browser's order: {key, name}.
    ports(input) {
      // A name is one line of text to the program: control characters become spaces.
      return portsOf(input).map((port) => ({
        key: keyOf(port),
        name: (port.name || '').replace(/[\x00-\x1f\x7f]/g, ' '),
      }));
    },

    // The ports of one direction as the program reads them: a line "KEY<tab>NAME" each.
    listing(input) {
      return Q8.midi.ports(input).map((port) => port.key + '\t' + port.name + '\n').join('');
    },

    // Opens port `key` for the program's link `id`, and answers through the module's exported
    // functions: q8_midi_opened once, q8_midi_received with each message of an input (in a
    // buffer of q8_midi_buffer, which the call owns), q8_midi_vanished when the port goes.
    link(module, heap, id, input, key) {
      const events = {
        message(data) {
          const bytes = module._q8_midi_buffer(data.length);
          if (!bytes) return;
          heap.set(data, bytes);
          module._q8_midi_received(id, bytes, data.length);
        },
        gone() {
          module._q8_midi_vanished(id);
        },
      };
      const answer = (handle) => {
        if (handle) links.set(id, handle);
        // Nobody waits for it any more: let go again.
        if (!module._q8_midi_opened(id, handle ? 1 : 0) && handle) Q8.midi.unlink(id);
      };
      Q8.midi.attach(input, key, events).then(answer, () => answer(null));
    },

    // Sends one message of link `id`; false when its port is gone.
    send(id, data) {
      const handle = links.get(id);
      return handle ? handle.send(data) : false;
    },

    // The program closed the port.
    unlink(id) {
      const handle = links.get(id);
      if (!handle) return;
      links.delete(id);
      handle.close();
    },

    // Opens port `key` for the program: resolves to a handle {send(data), close()}, or to null
    // when the port is not there or does not open. `events.message(data)` gets each message of
    // an input, `events.gone()` says once that the port went away.
    attach(input, key, events) {
      const port = portsOf(input).find((p) => keyOf(p) === key);
      if (!port) return Promise.resolve(null);
      const handle = {
        port,
        input,
        events,
        gone: false,
        // False when the port is gone: the program's send then fails as on a pulled cable.
        send(data) {
          if (handle.gone) return false;
          try {
            port.send(data);
            return true;
          } catch (e) {
            if (present(handle)) return true;  // refused bytes are lost; the port stays
            vanish(handle);
            return false;
          }
        },
        close() {
          attached.delete(handle);
          if (input && port.onmidimessage === receive) port.onmidimessage = null;
          if (![...attached].some((other) => other.port === port)) {
            Promise.resolve(port.close()).catch(() => {});
          }
        },
      };
      const receive = (event) => {
        if (!handle.gone && !ignored(event.data)) events.message(event.data);
      };
      if (input) port.onmidimessage = receive;
      attached.add(handle);
      return Promise.resolve(port.open()).then(
        () => handle,
        () => {
          handle.close();
          return null;
        });
    },
  };
})();
