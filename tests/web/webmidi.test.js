// The program over Web MIDI: a Web MIDI of the tests' own (webmidi_mock.js) whose one input and
// one output are the simulated device of the web module, so that every message goes through the
// program's own Web MIDI services (webmidi.cpp, midi.js) and the page is opened without
// ?simulate. The window is driven as a person drives it, with the mouse; an outcome is judged by
// the device: its flash against the embedded images and its record of messages. Then the boxes
// that say why there is no MIDI where the browser cannot help.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const {serve, launch, open, build, images, regions} = require('./harness');
const {mockWebMidi} = require('./webmidi_mock');

// The name the window preselects in the first instance slot (sim::SlotPortName(1)).
const portName = 'KORU Q8';
const endUpdate = 'F0 52 00 6E 04 F7';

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
  headers:
    'This page was served without the headers that let it run: ' +
    '"Cross-Origin-Opener-Policy: same-origin" and ' +
    '"Cross-Origin-Embedder-Policy: require-corp". ' +
    'Whoever hosts the page must send both with every file of it.',
};

// A browser of its own for each test: a fresh profile, and no other tab holding an instance
// slot, so that the window preselects portName. A page whose screen draws no window and no box
// (Q8.screen without receive) shows nothing to drive: the test is skipped.
async function withPage(t, {setup, query = '', isolated = true}, body) {
  const server = await serve({isolated, mounts: {sim: path.join(build, 'sim')}});
  const browser = await launch();
  try {
    const tab = await open(browser);
    tab.requested = [];
    tab.on('request', (r) => tab.requested.push(new URL(r.url()).pathname));
    await tab.evaluateOnNewDocument(mockWebMidi, {name: portName, ...setup});
    await tab.goto(server.url + query);
    if (!(await tab.evaluate(() => typeof Q8.screen.receive === 'function'))) {
      t.skip('the page draws no window (screen.js)');
      return;
    }
    await body(tab);
  } finally {
    await browser.close();
    await server.close();
  }
}

// ---- what the page shows ---------------------------------------------------------------------

// The page's boxes, in front last: the program's and the page's own, each as its text reads.
function boxes(tab) {
  return tab.evaluate(() =>
    [...document.querySelectorAll('[role=alertdialog]')].map((box) => {
      const text = box.querySelector('table');
      return {text: (text || box).innerText, page: box.classList.contains('pagebox')};
    }));
}

async function waitForBox(tab, timeout) {
  await tab.waitForFunction(() => document.querySelector('[role=alertdialog]'), {timeout});
  return boxes(tab);
}

// Presses the box's OK button with the mouse.
async function answerBox(tab) {
  const ok = await tab.waitForFunction(() => {
    const box = document.querySelector('[role=alertdialog]');
    return box && [...box.querySelectorAll('button')].find((b) => b.textContent.trim() === 'OK');
  });
  await ok.asElement().click();
  await tab.waitForFunction(() => !document.querySelector('[role=alertdialog]'));
}

function windowButton(tab, label) {
  return tab.waitForFunction(
    (label) =>
      [...document.querySelectorAll('button')].find(
        (b) => b.textContent.trim() === label && !b.disabled && !b.closest('[role=alertdialog]')),
    {timeout: 30000},
    label);
}

// The updater's window is there once its Execute button is; it needs the page's screen.
async function waitForWindow(tab) {
  await windowButton(tab, 'Execute');
}

async function press(tab, label) {
  const button = await windowButton(tab, label);
  await button.asElement().click();
}

// The texts of the window's fields (the status line and the step counter are read-only edits).
function fields(tab) {
  return tab.evaluate(() => [...document.querySelectorAll('input')].map((e) => e.value));
}

// The items of the port lists.
function portLists(tab) {
  return tab.evaluate(() =>
    [...document.querySelectorAll('select')].map((s) => [...s.options].map((o) => o.text)));
}

// ---- what the device holds -------------------------------------------------------------------

async function deviceFlash(tab, address, length) {
  const base64 = await tab.evaluate((address, length) => {
    const bytes = window.q8Mock.device.flash(address, length);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }, address, length);
  return Buffer.from(base64, 'base64');
}

async function expectFlashIsTheImages(tab) {
  for (const [file, address] of regions) {
    const image = fs.readFileSync(path.join(images, file));
    const flash = await deviceFlash(tab, address, image.length);
    assert.ok(flash.equals(image), `the flash at 0x${address.toString(16)} differs from ${file}`);
  }
  assert.equal(await tab.evaluate(() => window.q8Mock.device.unerasedBytesWritten()), 0);
}

// The device's record: [{sent, hex}], sent meaning sent by the device.
async function record(tab) {
  const log = await tab.evaluate(() => window.q8Mock.device.log());
  return log
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [, direction, ...bytes] = line.split(' ');
      return {sent: direction === 'tx', hex: bytes.join(' ')};
    });
}

async function waitForStatus(tab, text, timeout) {
  await tab.waitForFunction(
    (text) => [...document.querySelectorAll('input')].some((e) => e.value === text),
    {timeout},
    text);
}

// ---- the device over Web MIDI ----------------------------------------------------------------

test('an update over Web MIDI writes the images into the device', {timeout: 120000}, async (t) => {
  await withPage(t, {setup: {}}, async (tab) => {
    await waitForWindow(tab);
    assert.deepEqual(await tab.evaluate(() => window.q8Mock.requests), [{sysex: true}]);
    assert.deepEqual(await portLists(tab), [[portName], [portName]]);
    await press(tab, 'Execute');
    await waitForStatus(tab, 'Version update completed.', 60000);
    assert.deepEqual(await boxes(tab), []);
    await expectFlashIsTheImages(tab);
    const messages = await record(tab);
    assert.equal(messages.filter((m) => !m.sent).at(-1).hex, endUpdate);
    assert.deepEqual(tab.errors, []);
  });
});

test('a version check over Web MIDI shows the device versions', {timeout: 60000}, async (t) => {
  const setup = {profile: 'system=2.05,preset=0.77,boot=0.91,submcu=1.01'};
  await withPage(t, {setup}, async (tab) => {
    await press(tab, 'Version Check');
    const shown = await waitForBox(tab, 30000);
    assert.deepEqual(shown, [
      {
        text:
          'SYSTEM:\t\t2.05 -> 1.30\nPRESET:\t\t0.77 -> 1.00\nBOOT:\t\t0.91 -> 1.00\n' +
          'SUBMCU:\t\t1.01',
        page: false,
      },
    ]);
    // It read and wrote nothing else.
    const requests = (await record(tab)).filter((m) => !m.sent).map((m) => m.hex.slice(0, 14));
    assert.ok(requests.every((r) => r.startsWith('F0 7E') || r === 'F0 52 00 6E 60'), requests);
    await answerBox(tab);
    await windowButton(tab, 'Execute');
  });
});

test('a block the device refuses ends in the transfer error box', {timeout: 120000}, async (t) => {
  await withPage(t, {setup: {profile: 'write@4B000=32R'}}, async (tab) => {
    await press(tab, 'Execute');
    const shown = await waitForBox(tab, 60000);
    assert.deepEqual(shown, [{text: 'Transfer error occurred.', page: false}]);
    const writes = (await record(tab)).filter((m) => !m.sent && m.hex.startsWith('F0 52 00 6E 02'));
    // Thirty-two tries of the first PRESET block, and no block after it.
    assert.equal(writes.length, 32);
    assert.ok(writes.every((m) => m.hex.startsWith('F0 52 00 6E 02 00 60 12 00')), writes[0].hex);
    assert.ok(!(await record(tab)).some((m) => !m.sent && m.hex === endUpdate));
    await answerBox(tab);
    assert.ok(!(await fields(tab)).includes('Version update completed.'));
  });
});

// The program waits a block's time for each of its tries before it gives up, as on every host:
// over Web MIDI there is no time scale (it comes only with the built-in simulated device).
test('a device unplugged during an update ends in the time-out box', {timeout: 150000}, async (t) => {
  const vanishAfter = 120;
  await withPage(t, {setup: {vanishAfter}}, async (tab) => {
    await press(tab, 'Execute');
    const shown = await waitForBox(tab, 120000);
    assert.equal(await tab.evaluate(() => window.q8Mock.unplugged), true);
    assert.deepEqual(shown, [{text: 'Time out error(2)', page: false}]);
    const messages = await record(tab);
    // Nothing reached the device once it was gone, and the update never ended.
    assert.equal(messages.filter((m) => !m.sent).length, vanishAfter);
    assert.ok(!messages.some((m) => m.hex === endUpdate));
    assert.equal(await tab.evaluate(() => window.q8Mock.device.updating()), true);
    await answerBox(tab);
    assert.ok(!(await fields(tab)).includes('Version update completed.'));
    // The lists no longer hold the device.
    await press(tab, 'Rescan Device');
    await tab.waitForFunction(() =>
      [...document.querySelectorAll('select')].every((s) => s.options.length === 0));
  });
});

test('stray answers of the device leave the update right', {timeout: 120000}, async (t) => {
  const strays = 4;
  await withPage(t, {setup: {profile: `stray=${strays},seed=3`}}, async (tab) => {
    await press(tab, 'Execute');
    await waitForStatus(tab, 'Version update completed.', 60000);
    assert.deepEqual(await boxes(tab), []);
    await expectFlashIsTheImages(tab);
    const messages = await record(tab);
    // Every request answered once, and the strays besides.
    assert.equal(messages.filter((m) => m.sent).length - messages.filter((m) => !m.sent).length,
      strays);
    assert.equal(messages.filter((m) => !m.sent).at(-1).hex, endUpdate);
  });
});

// ---- where the browser cannot help ------------------------------------------------------------

// The page's box says why; once it is closed the program starts without system ports.
async function expectRefusal(tab, text) {
  const shown = await waitForBox(tab, 30000);
  assert.deepEqual(shown, [{text, page: true}]);
  assert.ok(!tab.requested.includes('/q8updater.js'), 'the program started under the box');
  await answerBox(tab);
  await waitForWindow(tab);
  assert.deepEqual(await portLists(tab), [[], []]);
}

test('a browser without Web MIDI is named, and ?simulate offered', {timeout: 60000}, async (t) => {
  await withPage(t, {setup: {access: 'absent'}}, async (tab) => {
    await expectRefusal(tab, texts.unsupported);
  });
});

test('refused SysEx access says how to allow it', {timeout: 60000}, async (t) => {
  await withPage(t, {setup: {access: 'NotAllowedError'}}, async (tab) => {
    await expectRefusal(tab, texts.refused);
    assert.deepEqual(await tab.evaluate(() => window.q8Mock.requests), [{sysex: true}]);
  });
});

test('a system without MIDI says so', {timeout: 60000}, async (t) => {
  await withPage(t, {setup: {access: 'InvalidStateError'}}, async (tab) => {
    await expectRefusal(tab, texts.unavailable);
  });
});

test('?simulate asks for no MIDI access', {timeout: 60000}, async (t) => {
  await withPage(t, {setup: {}, query: '?simulate'}, async (tab) => {
    await waitForWindow(tab);
    assert.deepEqual(await tab.evaluate(() => window.q8Mock.requests), []);
    assert.deepEqual(await boxes(tab), []);
    assert.deepEqual(await portLists(tab), [[portName], [portName]]);
  });
});

test('a page served without the two headers says which', {timeout: 60000}, async (t) => {
  await withPage(t, {setup: {}, isolated: false}, async (tab) => {
    const shown = await waitForBox(tab, 30000);
    assert.deepEqual(shown, [{text: texts.headers, page: true}]);
    assert.ok(!tab.requested.includes('/q8updater.js'));
  });
});
