// How a test program under node ends: with its status, once node has let go of the workers that
// carried its threads. The runtime's own way terminates those workers and calls process.exit in
// the same moment, and node has been seen to crash in its own exit so (about once in 4,300
// runs, after the test had passed). Here node ends by itself once the workers are gone, and a
// worker that never lets go does not keep it for more than 5 s.
Module['quit'] = (status, toThrow) => {
  process.exitCode = status;
  setTimeout(() => process.exit(status), 5000).unref();
  throw toThrow;
};
