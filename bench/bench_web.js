// The page against the native program, in one run, as Google Benchmark's JSON on standard
// output (scripts/bench gathers it into its table):
// - BM_WebUpdateSimulate: a full update in the page with ?simulate (the built-in device, in
//   the page's own threads) beside `q8updater-cli --simulate execute --json` on this machine.
//   Both times run from the click on Execute to the update's end: the CLI's `seconds`, and in
//   the page from the mouse click to the status line's "Version update completed."; neither
//   keeps the simulator's log. The requests are those the simulator's log of a second native
//   run received (the same profile sends the same requests). Overhead per request = (page - native) / requests. Budget: 2 ms.
// - BM_WebUpdateWebMidi: the same update over the program's Web MIDI path, with the tests'
//   mocked Web MIDI whose ports are the web-built simulator (tests/web/webmidi_mock.js).
// - BM_WebPageLoad: from the start of the page's navigation to a ready window (Execute
//   enabled, both lists preselected), median of 5 fresh loads. Budget: 1 s.
// - BM_WebSize: the bytes of dist/web/, as they are and with each file gzipped.
//   node bench/bench_web.js CLI   CLI: the native q8updater-cli to compare with
'use strict';
const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const harness = require('../tests/web/harness.js');
const {mockWebMidi} = require('../tests/web/webmidi_mock.js');

const cli = process.argv[2];
const kStatus = 1003;  // the status line's control id
const kDone = 'Version update completed.';

function row(name, seconds, counters) {
  return {name, run_name: name, run_type: 'iteration', iterations: 1, real_time: seconds * 1e3,
          cpu_time: seconds * 1e3, time_unit: 'ms', ...counters};
}

// One native update without a log, as the page's runs are, for its seconds; and one with the
// simulator's log, for the requests it received.
function nativeUpdate() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'q8bench-web-'));
  try {
    const run = (extra) => JSON.parse(String(execFileSync(
        cli, ['--simulate', ...extra, 'execute', '--json'],
        {env: {...process.env, Q8UPDATER_LOCK_DIR: dir}, stdio: ['ignore', 'pipe', 'ignore']})));
    const log = path.join(dir, 'sim.log');
    run(['--sim-log', log]);
    const requests = fs.readFileSync(log, 'utf8').split('\n').filter((l) => / rx /.test(l)).length;
    return {seconds: run([]).seconds, requests};
  } finally {
    fs.rmSync(dir, {recursive: true, force: true});
  }
}

function waitForReady(tab) {
  return tab.waitForFunction(() => {
    const execute = [...document.querySelectorAll('button')].find(
        (b) => b.textContent.trim() === 'Execute' && !b.closest('[role=alertdialog]'));
    const lists = [...document.querySelectorAll('select')];
    return execute && !execute.disabled && lists.length === 2 &&
           lists.every((s) => s.selectedIndex >= 0 && s.value !== '');
  }, {timeout: 60000, polling: 'mutation'});
}

// One update in a fresh tab of its own browser: seconds from the click to the done text.
async function pageUpdate(server, query, setup) {
  const browser = await harness.launch();
  try {
    const tab = await harness.open(browser);
    if (setup) await tab.evaluateOnNewDocument(mockWebMidi, setup);
    await tab.goto(server.url + query);
    await waitForReady(tab);
    const execute = await tab.evaluateHandle(() => [...document.querySelectorAll('button')].find(
        (b) => b.textContent.trim() === 'Execute'));
    const started = Date.now();
    await execute.asElement().click();
    await tab.waitForFunction(
        (id, done) => {
          const e = document.querySelector(`[data-id="${id}"]`);
          return e && e.value === done;
        },
        {timeout: 300000, polling: 'mutation'}, kStatus, kDone);
    return (Date.now() - started) / 1e3;
  } finally {
    await browser.close();
  }
}

async function pageLoad(server) {
  const times = [];
  for (let i = 0; i < 5; ++i) {
    const browser = await harness.launch();
    try {
      const tab = await harness.open(browser);
      await tab.goto(server.url + '?simulate');
      await waitForReady(tab);
      times.push(await tab.evaluate(() => performance.now()) / 1e3);
    } finally {
      await browser.close();
    }
  }
  times.sort((a, b) => a - b);
  return times;
}

function sizes() {
  let raw = 0, gzipped = 0;
  for (const name of fs.readdirSync(harness.page)) {
    const bytes = fs.readFileSync(path.join(harness.page, name));
    raw += bytes.length;
    gzipped += zlib.gzipSync(bytes, {level: 9}).length;
  }
  return {raw, gzipped};
}

async function main() {
  if (!cli) {
    console.error('usage: node bench/bench_web.js CLI');
    process.exit(2);
  }
  const benchmarks = [];
  const native = nativeUpdate();
  const server = await harness.serve({mounts: {sim: path.join(harness.build, 'sim')}});
  try {
    const simulate = await pageUpdate(server, '?simulate', null);
    benchmarks.push(row('BM_WebUpdateSimulate', simulate, {
      native_s: native.seconds, page_s: simulate, requests: native.requests,
      overhead_ms_per_request: ((simulate - native.seconds) * 1e3) / native.requests,
      budget_ms_per_request: 2}));
    const webmidi = await pageUpdate(server, '', {name: 'KORU Q8'});
    benchmarks.push(row('BM_WebUpdateWebMidi', webmidi, {
      native_s: native.seconds, page_s: webmidi, requests: native.requests,
      overhead_ms_per_request: ((webmidi - native.seconds) * 1e3) / native.requests,
      budget_ms_per_request: 2}));
    const loads = await pageLoad(server);
    const median = loads[Math.floor(loads.length / 2)];
    benchmarks.push(row('BM_WebPageLoad', median, {
      median_s: median, fastest_s: loads[0], slowest_s: loads[loads.length - 1], budget_s: 1}));
  } finally {
    await server.close();
  }
  const {raw, gzipped} = sizes();
  benchmarks.push(row('BM_WebSize', 0, {bytes: raw, gzip_bytes: gzipped}));
  process.stdout.write(JSON.stringify({benchmarks}) + '\n');
}

main().catch((e) => {
  console.error(`bench_web: ${e.message}`);
  process.exit(1);
});
