// The page's start: checks what the browser gives, turns the page's query into the program's
// options and loads the program (q8updater.js), whose main runs on a worker of its own.
'use strict';

(function () {
  const Q8 = (window.Q8 = window.Q8 || {});

  // The program's options from the page's address: only these, each as one argument, so that
  // the address can choose a simulated device but never anything else.
  //   ?simulate              the built-in simulated device
  //   ?simulate=PROFILE      the same with a fault profile
  //   &time-scale=N          its waits and pauses divided by N
  //   &sim-log               its message log kept too
  // The simulated device keeps its flash in the tab's own memory files (Module.FS) once the
  // program ends, and with &sim-log its message log as it works. The log is for whoever reads
  // those files (the page's tests): each of its lines is a call to the page's main thread, which
  // costs an update a few milliseconds per message.
  Q8.simFlash = '/sim-flash.bin';
  Q8.simLog = '/sim-log.txt';
  Q8.arguments = function (search) {
    const query = new URLSearchParams(search);
    const args = [];
    if (query.has('simulate')) {
      const profile = query.get('simulate');
      args.push(profile ? '--simulate=' + profile : '--simulate');
      if (query.has('time-scale')) args.push('--time-scale=' + query.get('time-scale'));
      args.push('--sim-flash=' + Q8.simFlash);
      if (query.has('sim-log')) args.push('--sim-log=' + Q8.simLog);
    }
    return args;
  };

  function start() {
    const args = Q8.arguments(window.location.search);
    Q8.simulated = args.length > 0;
    // Without shared memory the program's threads cannot run: the host must send two headers.
    if (!window.crossOriginIsolated || typeof SharedArrayBuffer === 'undefined') {
      Q8.screen.refuse(
          'This page was served without the headers that let it run: ' +
          '"Cross-Origin-Opener-Policy: same-origin" and ' +
          '"Cross-Origin-Embedder-Policy: require-corp". ' +
          'Whoever hosts the page must send both with every file of it.');
      return;
    }
    window.Module = {
      arguments: args,
      print: (text) => console.log(text),
      printErr: (text) => {
        console.error(text);
        Q8.screen.error(text);
      },
      onExit: (code) => Q8.screen.ended(code),
      onAbort: () => Q8.screen.ended(-1),
    };
    Q8.midi.open(Q8.simulated).then(() => {
      const script = document.createElement('script');
      script.src = 'q8updater.js';
      document.body.appendChild(script);
    });
  }

  start();
})();
