// A Web MIDI of the tests' own, put in place of the browser's before the page's scripts run
// (page.evaluateOnNewDocument(mockWebMidi, setup)). Its one input and one output are the
// simulated device of the web module (/sim/q8sim.js), so that the device answers over the
// program's own Web MIDI path: what the program sends goes to device.receive, what the device
// sends arrives at the input's onmidimessage.
//   setup.access   'device' (the default): access granted with the device's two ports;
//                  'absent': no navigator.requestMIDIAccess; or the name of the DOMException
//                  that the request rejects with ('NotAllowedError', 'InvalidStateError', ...)
//   setup.profile  the device's fault profile
//   setup.name     the ports' name
//   setup.vanishAfter   the device is unplugged once it has received this many messages
// window.q8Mock holds what the tests read: the requests' options, the device, the access.
'use strict';

function mockWebMidi(setup) {
  const mock = (window.q8Mock = {requests: [], device: null, access: null, received: 0});
  if (setup.access === 'absent') {
    delete Navigator.prototype.requestMIDIAccess;
    return;
  }
  if (setup.access && setup.access !== 'device') {
    Navigator.prototype.requestMIDIAccess = function (options) {
      mock.requests.push(options);
      return Promise.reject(new DOMException('refused by the test', setup.access));
    };
    return;
  }

  class Port extends EventTarget {
    constructor(type, name) {
      super();
      this.id = type + '-0';
      this.name = name;
      this.manufacturer = 'Test';
      this.version = '1.0';
      this.type = type;
      this.state = 'connected';
      this.connection = 'closed';
    }
    open() {
      if (this.state === 'disconnected') {
        return Promise.reject(new DOMException('the port is gone', 'InvalidAccessError'));
      }
      this.connection = 'open';
      return Promise.resolve(this);
    }
    close() {
      this.connection = 'closed';
      return Promise.resolve(this);
    }
  }

  class Input extends Port {
    constructor(name) {
      super('input', name);
      this.handler = null;
    }
    get onmidimessage() {
      return this.handler;
    }
    // As in the browser, setting a handler opens the port.
    set onmidimessage(handler) {
      this.handler = handler;
      if (handler && this.state === 'connected') this.connection = 'open';
    }
    deliver(bytes) {
      if (this.state !== 'connected' || this.connection !== 'open' || !this.handler) return;
      this.handler({type: 'midimessage', data: bytes, timeStamp: performance.now()});
    }
  }

  class Output extends Port {
    constructor(name) {
      super('output', name);
    }
    send(data) {
      if (this.state === 'disconnected') {
        throw new DOMException('the port is gone', 'InvalidStateError');
      }
      this.connection = 'open';
      mock.device.receive(Uint8Array.from(data));
      mock.received += 1;
      // Unplugged right after this message: none after it reaches the device.
      if (setup.vanishAfter && mock.received === setup.vanishAfter) mock.unplug();
    }
  }

  class Access extends EventTarget {
    constructor(input, output) {
      super();
      this.inputs = new Map([[input.id, input]]);
      this.outputs = new Map([[output.id, output]]);
      this.sysexEnabled = true;
    }
  }

  // The device is unplugged: both ports disconnect and leave the maps, and each says so.
  mock.unplug = function () {
    const access = mock.access;
    for (const map of [access.inputs, access.outputs]) {
      for (const port of [...map.values()]) {
        port.state = 'disconnected';
        port.connection = 'closed';
        map.delete(port.id);
        const event = new Event('statechange');
        event.port = port;
        access.dispatchEvent(event);
      }
    }
    mock.unplugged = true;
  };

  function loadSimulator() {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'sim/q8sim.js';
      script.onload = () => window.Q8Sim().then(resolve, reject);
      script.onerror = () => reject(new Error('sim/q8sim.js did not load'));
      document.head.appendChild(script);
    });
  }

  Navigator.prototype.requestMIDIAccess = function (options) {
    mock.requests.push(options);
    return loadSimulator().then((simulator) => {
      mock.simulator = simulator;
      mock.device = simulator.create(setup.profile || '');
      const input = new Input(setup.name);
      const output = new Output(setup.name);
      mock.device.onsend = (bytes) => input.deliver(bytes);
      mock.access = new Access(input, output);
      return mock.access;
    });
  };
}

module.exports = {mockWebMidi};
