// The updater's page in headless Chromium, used as a person uses it: clicks and keys through the
// browser's own input, the window and its boxes read from what the page shows, and every update
// judged by the simulated device's flash and message log, which the program writes to the tab's
// memory files as it ends (main.js passes --sim-flash with ?simulate, and --sim-log with
// &sim-log, which every test here asks for).
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');
const h = require('./harness.js');

const IDOK = 1, IDCANCEL = 2;
const IDC_MIDI_IN = 1000, IDC_MIDI_OUT = 1001, IDC_PROGRESS = 1002, IDC_STATUS_TEXT = 1003;
const IDC_ABOUT_TITLE = 1003, IDC_RESCAN = 1004, IDC_STEP_TEXT = 1006, IDC_VERSION_CHECK = 1007;
const MAIN = 103, ABOUT = 100;
const TITLE = 'KORU Q8 System v1.30 Updater';
const ENDED = 'The updater has ended. Reload the page to start it again.';
const BEGIN_UPDATE = 'F0 52 00 6E 01 F7', END_UPDATE = 'F0 52 00 6E 04 F7';
const UPDATE = 60000;  // ms: an update of the simulated device takes a few seconds

const shots = path.join(h.build, 'screenshots');

const {differenceFromImages} = h;

// How many lines of the simulator's log say that the device received `hex`.
function timesReceived(log, hex) {
  return log.split('\n').filter((line) => line.endsWith(' rx ' + hex)).length;
}

const slotName = (slot) => (slot <= 1 ? TITLE : `${TITLE} (${slot})`);

// The controls of a dialog template of res/q8updater.rc that the page draws as form controls,
// with their dialog units, and the template's font.
function template(name) {
  const rc = fs.readFileSync(path.join(h.project, 'res', 'q8updater.rc'), 'utf8');
  const header = fs.readFileSync(path.join(h.project, 'res', 'resource.h'), 'utf8');
  const ids = {IDOK, IDCANCEL};
  for (const m of header.matchAll(/^#define (\w+) (\d+)$/gm)) ids[m[1]] = Number(m[2]);
  const text = rc.slice(rc.indexOf(name + ' DIALOGEX'));
  const font = /^FONT (\d+), "([^"]+)"/m.exec(text);
  const body = /^BEGIN\n([\s\S]*?)^END/m.exec(text)[1];
  const items = [];
  const statement = new RegExp('^\\s*(DEFPUSHBUTTON|PUSHBUTTON|EDITTEXT|COMBOBOX)\\s+' +
      '(?:"[^"]*",\\s*)?(\\w+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)', 'gm');
  for (const m of body.matchAll(statement))
    items.push({kind: m[1], id: ids[m[2]], units: m.slice(3, 7).map(Number)});
  return {points: Number(font[1]), face: font[2], items};
}

// ---- the page ---------------------------------------------------------------------------------
const windowOf = (t) => `.window.dialog[data-template="${t}"]`;
const control = (id, t = MAIN) => `${windowOf(t)} .client > [data-id="${id}"]`;

// Counts every box the page shows, from before its scripts run.
function countBoxes() {
  window.boxesShown = [];
  new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes)
        if (n.classList && n.classList.contains('messagebox'))
          window.boxesShown.push(n.querySelector('.caption').textContent);
  }).observe(document, {childList: true, subtree: true});
}

async function openProgram(context, query, {waitForWindow = true} = {}) {
  const tab = await h.open(context);
  await tab.evaluateOnNewDocument(countBoxes);
  await tab.goto(server.url + query + '&sim-log');
  if (waitForWindow) await tab.waitForSelector(windowOf(MAIN));
  return tab;
}

// A dialog as the page shows it: its title, whether it takes input, and its controls' texts,
// states and lists.
function shown(tab, t = MAIN) {
  return tab.evaluate((selector) => {
    const w = document.querySelector(selector);
    if (!w) return null;
    const controls = {};
    for (const e of w.querySelectorAll('.client > [data-id]')) {
      const id = Number(e.dataset.id);
      if (id < 0) continue;
      const select = e.querySelector('select');
      const input = select || e;
      controls[id] = {
        text: e.tagName === 'INPUT' ? e.value :
            select ? (select.selectedOptions[0] ? select.selectedOptions[0].text : '') :
            e.textContent,
        enabled: !input.disabled,
      };
      if (select) {
        controls[id].items = Array.from(select.options, (o) => o.text);
        controls[id].selected = select.selectedIndex;
      }
    }
    const progress = w.querySelector('.progress .fill');
    return {
      title: w.querySelector('.caption').textContent,
      enabled: !w.classList.contains('disabled'),
      progress: progress ? progress.style.width : null,
      controls,
    };
  }, windowOf(t));
}

// The control with the keyboard focus: its id; 0 while the window holds the focus for a
// disabled control (none shows it); -1 when the focus is elsewhere.
function focused(tab) {
  return tab.evaluate(() => {
    const a = document.activeElement;
    const c = a && a.closest('.client > [data-id]');
    if (c) return Number(c.dataset.id);
    return a && a.classList.contains('window') ? 0 : -1;
  });
}

// The box in front, once there is one: caption, picture, text (its columns joined by tabs, as
// the program wrote it) and buttons.
async function frontBox(tab) {
  await tab.waitForSelector('.messagebox');
  return tab.evaluate(() => {
    const boxes = document.querySelectorAll('.messagebox');
    const b = boxes[boxes.length - 1];
    return {
      caption: b.querySelector('.caption').textContent,
      kind: b.dataset.kind || '',
      text: Array.from(b.querySelector('.boxtext').rows,
          (row) => Array.from(row.cells, (cell) => cell.textContent).join('\t')).join('\n'),
      buttons: Array.from(b.querySelectorAll('.boxbuttons button'), (x) => x.textContent),
    };
  });
}

const noBox = (tab) => tab.waitForFunction(() => !document.querySelector('.messagebox'));

function waitText(tab, id, text) {
  return tab.waitForFunction((selector, t) => {
    const e = document.querySelector(selector);
    return e && e.value === t;
  }, {timeout: UPDATE}, control(id), text);
}

function waitEnabled(tab, id, enabled, t = MAIN) {
  return tab.waitForFunction((selector, on) => {
    const e = document.querySelector(selector);
    const input = e && (e.querySelector('select') || e);
    // Enabled: and its window takes input again (no box or dialog over it).
    return input && input.disabled === !on &&
        (!on || !e.closest('.window').classList.contains('disabled'));
  }, {timeout: UPDATE}, control(id, t), enabled);
}

async function press(tab, key, modifier) {
  if (modifier) await tab.keyboard.down(modifier);
  await tab.keyboard.press(key);
  if (modifier) await tab.keyboard.up(modifier);
}

async function shoot(target, name) {
  fs.mkdirSync(shots, {recursive: true});
  await target.screenshot({path: path.join(shots, name)});
}

// What the simulated device holds once the program has ended: its flash and its message log,
// and what the page said.
async function deviceAfterEnd(tab) {
  await tab.waitForSelector('.notice', {timeout: UPDATE});
  const files = await tab.evaluate(() => {
    const bytes = Module.FS.readFile(Q8.simFlash);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return {
      flash: btoa(text),
      log: Module.FS.readFile(Q8.simLog, {encoding: 'utf8'}),
      notice: document.querySelector('.notice p').textContent,
    };
  });
  return {flash: Buffer.from(files.flash, 'base64'), log: files.log, notice: files.notice};
}

const boxesShown = (tab) => tab.evaluate(() => window.boxesShown);

// ---- the tests --------------------------------------------------------------------------------
let server, browser, blank;

before(async () => {
  blank = fs.mkdtempSync(path.join(os.tmpdir(), 'q8web-blank-'));
  fs.writeFileSync(path.join(blank, 'hold.html'), '<!DOCTYPE html><title>hold</title>\n');
  server = await h.serve({mounts: {blank}});
  browser = await h.launch();
});

after(async () => {
  await browser.close();
  await server.close();
  fs.rmSync(blank, {recursive: true, force: true});
});

// Each test in a browser context of its own: its tabs share their instance slots only with each
// other.
async function inContext(run) {
  const context = await browser.createBrowserContext();
  try {
    await run(context);
  } finally {
    await context.close();
  }
}

test('the simulated device is preselected, and Execute, clicked, updates its flash to the images',
    () => inContext(async (context) => {
      const tab = await openProgram(context, '?simulate');
      const before = await shown(tab);
      assert.equal(before.title, TITLE);
      for (const id of [IDC_MIDI_IN, IDC_MIDI_OUT]) {
        assert.deepEqual(before.controls[id].items, ['KORU Q8']);
        assert.equal(before.controls[id].selected, 0);
      }
      assert.equal(before.controls[IDOK].text, 'Execute');

      // The controls stand where the template puts them in dialog units of its font, as the
      // page measures that font, and their text is drawn in it.
      const t = template('IDD_Q8UPDATER_DIALOG');
      assert.equal(t.items.length, 8);  // four buttons, two lists, two lines of text
      const placed = await tab.evaluate((face, points, selector) => {
        const m = Q8.screen.measure(face, points);
        const out = {width: m >> 16, height: m & 0xffff, controls: {}};
        for (const e of document.querySelectorAll(selector + ' .client > [data-id]')) {
          const style = getComputedStyle(e);
          out.controls[e.dataset.id] = {
            rect: [e.offsetLeft, e.offsetTop, e.offsetWidth, e.offsetHeight],
            font: style.fontSize + ' ' + style.fontFamily,
          };
        }
        return out;
      }, t.face, t.points, windowOf(MAIN));
      assert.ok(placed.width > 0 && placed.height > 0);
      const pixels = (units, n, d) => Math.floor((units * n + Math.floor(d / 2)) / d);
      const px = Math.floor((t.points * 96 + 36) / 72);
      for (const item of t.items) {
        const [x, y, cx, cy] = item.units;
        const want = [pixels(x, placed.width, 4), pixels(y, placed.height, 8),
          pixels(cx, placed.width, 4), pixels(cy, placed.height, 8)];
        const got = placed.controls[item.id];
        assert.ok(got, `control ${item.id} is not on the page`);
        // A drop-down list's height includes its list, which shows only when it is open.
        const compared = item.kind === 'COMBOBOX' ? 3 : 4;
        assert.deepEqual(got.rect.slice(0, compared), want.slice(0, compared), `${item.id}`);
        assert.ok(got.font.startsWith(`${px}px "${t.face}"`), got.font);
      }

      await tab.click(control(IDOK));
      await waitText(tab, IDC_STATUS_TEXT, 'Version update completed.');
      const done = await shown(tab);
      assert.equal(done.controls[IDC_STEP_TEXT].text, '10/10');
      assert.equal(parseFloat(done.progress), 100);
      assert.equal(done.controls[IDOK].enabled, false);
      assert.equal(done.controls[IDC_VERSION_CHECK].enabled, false);
      assert.equal(done.controls[IDC_RESCAN].enabled, true);
      const w = await tab.$(windowOf(MAIN));
      await shoot(w, 'main-window.png');
      await shoot(w, 'web-window.png');

      await tab.click(control(IDCANCEL));
      const device = await deviceAfterEnd(tab);
      assert.equal(differenceFromImages(device.flash), '');
      assert.equal(timesReceived(device.log, BEGIN_UPDATE), 1);
      assert.equal(timesReceived(device.log, END_UPDATE), 1);
      assert.equal(device.notice, ENDED);
      assert.deepEqual(await boxesShown(tab), []);
      assert.deepEqual(tab.errors, []);
    }));

test('Version Check shows the report in a box over the window; Enter and Escape close it',
    () => inContext(async (context) => {
      const tab = await openProgram(context, '?simulate');
      await tab.click(control(IDC_VERSION_CHECK));
      assert.deepEqual(await frontBox(tab), {
        caption: 'Version Information',
        kind: 'information',
        text: 'SYSTEM:\t\t1.20 -> 1.30\nPRESET:\t\t1.00\nBOOT:\t\t0.90 -> 1.00\n' +
            'SUBMCU:\t\t1.00 -> 1.01',
        buttons: ['OK'],
      });
      assert.equal((await shown(tab)).enabled, false);  // its owner, while the box is up
      await shoot(tab, 'version-report.png');
      await press(tab, 'Enter');
      await noBox(tab);
      await waitEnabled(tab, IDC_VERSION_CHECK, true);
      assert.equal(await focused(tab), IDC_VERSION_CHECK);  // back where the click left it

      await press(tab, 'Enter');  // the focused button: a second check
      assert.equal((await frontBox(tab)).caption, 'Version Information');
      await press(tab, 'Escape');
      await noBox(tab);
      await waitEnabled(tab, IDC_VERSION_CHECK, true);
      assert.equal((await shown(tab)).controls[IDC_STATUS_TEXT].text, '');

      await tab.click(control(IDCANCEL));
      const device = await deviceAfterEnd(tab);
      assert.equal(timesReceived(device.log, BEGIN_UPDATE), 0);
      assert.notEqual(differenceFromImages(device.flash), '');
      assert.deepEqual(await boxesShown(tab), ['Version Information', 'Version Information']);
      assert.deepEqual(tab.errors, []);
    }));

test('a device that never answers Begin Update gives the time-out box, and the window unlocks',
    () => inContext(async (context) => {
      // Its 30 s wait in 1.5 s. Every wait is divided, also the 5 s that a message may take to
      // go out: a larger scale leaves a busy machine too little time for that.
      const tab = await openProgram(context, '?simulate=begin=silent&time-scale=20');
      await tab.click(control(IDOK));
      assert.deepEqual(await frontBox(tab), {
        caption: 'Error', kind: 'error', text: 'Time out error(1)', buttons: ['OK'],
      });
      await shoot(tab, 'error-box.png');
      await press(tab, 'Escape');
      await noBox(tab);
      await waitEnabled(tab, IDOK, true);
      await tab.click(control(IDCANCEL));
      const device = await deviceAfterEnd(tab);
      assert.equal(timesReceived(device.log, BEGIN_UPDATE), 1);
      assert.equal(device.log.includes(' rx F0 52 00 6E 0A '), false);  // nothing erased
      assert.equal(device.log.includes(' rx F0 52 00 6E 02 '), false);  // nor written
      assert.deepEqual(await boxesShown(tab), ['Error']);
      assert.deepEqual(tab.errors, []);
    }));

test('a second Enter on Execute during the update does nothing, and the update completes',
    () => inContext(async (context) => {
      const tab = await openProgram(context, '?simulate');
      assert.equal(await focused(tab), IDOK);  // the first tab stop
      await press(tab, 'Enter');
      await waitEnabled(tab, IDOK, false);
      // The disabled Execute keeps the focus: no control shows it, and Exit never gets it.
      assert.equal(await focused(tab), 0);
      await press(tab, 'Enter');
      await press(tab, 'NumpadEnter');
      await waitText(tab, IDC_STATUS_TEXT, 'Version update completed.');
      assert.equal(await focused(tab), 0);
      // Tab goes on from the held Execute to the next enabled tab stop: Exit.
      await press(tab, 'Tab');
      assert.equal(await focused(tab), IDCANCEL);
      await press(tab, 'Enter');
      const device = await deviceAfterEnd(tab);
      assert.equal(differenceFromImages(device.flash), '');
      assert.equal(timesReceived(device.log, BEGIN_UPDATE), 1);
      assert.equal(timesReceived(device.log, END_UPDATE), 1);
      assert.deepEqual(await boxesShown(tab), []);
      assert.deepEqual(tab.errors, []);
    }));

test('Tab and Shift+Tab go round the tab stops in the template\'s order; Escape closes the window',
    () => inContext(async (context) => {
      const tab = await openProgram(context, '?simulate');
      assert.equal(await focused(tab), IDOK);
      // The buttons, the lists and the read-only lines in template order; the labels, the
      // progress bar and the picture are no tab stops.
      for (const id of [IDCANCEL, IDC_MIDI_IN, IDC_MIDI_OUT, IDC_STATUS_TEXT, IDC_RESCAN,
        IDC_STEP_TEXT, IDC_VERSION_CHECK, IDOK]) {
        await press(tab, 'Tab');
        assert.equal(await focused(tab), id);
      }
      await press(tab, 'Tab', 'Shift');
      assert.equal(await focused(tab), IDC_VERSION_CHECK);
      await press(tab, 'Tab', 'Shift');
      assert.equal(await focused(tab), IDC_STEP_TEXT);
      // Escape goes to the window, which closes as with Exit.
      await press(tab, 'Escape');
      const device = await deviceAfterEnd(tab);
      assert.equal(device.log, '');  // the device was never asked anything
      assert.deepEqual(await boxesShown(tab), []);
      assert.deepEqual(tab.errors, []);
    }));

test('the title\'s menu and Alt+A open the About box, a dialog over the window',
    () => inContext(async (context) => {
      const tab = await openProgram(context, '?simulate');
      await tab.click(`${windowOf(MAIN)} .titleicon`);
      const items = await tab.$$eval('.menu .item', (list) => list.map((i) => i.textContent));
      assert.deepEqual(items, ['Move', 'Close', 'About KORU Q9 Updater(A)...']);
      await tab.click('.menu .item:last-child');
      await tab.waitForSelector(windowOf(ABOUT));
      const about = await shown(tab, ABOUT);
      assert.equal(about.title, 'About KORU Q9 Updater');
      assert.equal(about.controls[IDC_ABOUT_TITLE].text, TITLE);
      assert.equal(about.controls[IDOK].text, 'OK');
      assert.equal((await shown(tab)).enabled, false);
      assert.equal(await focused(tab), IDOK);  // About's OK, its first tab stop
      assert.ok(await tab.$eval(`${windowOf(ABOUT)} .static.icon img`,
          (img) => img.complete && img.naturalWidth === 32));
      await shoot(tab, 'about-box.png');
      await press(tab, 'Escape');
      await tab.waitForFunction((s) => !document.querySelector(s), {}, windowOf(ABOUT));
      await waitEnabled(tab, IDOK, true);

      // A user drags the window by its title bar; the About box then opens centred over the
      // window where it stands now.
      const title = await tab.$eval(`${windowOf(MAIN)} .titlebar`, (e) => {
        const r = e.getBoundingClientRect();
        return {x: r.left + 100, y: r.top + r.height / 2};
      });
      await tab.mouse.move(title.x, title.y);
      await tab.mouse.down();
      await tab.mouse.move(title.x - 150, title.y - 100, {steps: 10});
      await tab.mouse.up();
      await press(tab, 'a', 'Alt');
      await tab.waitForSelector(windowOf(ABOUT));
      const [main, box] = await Promise.all([MAIN, ABOUT].map((t) => tab.$eval(windowOf(t),
          (e) => ({x: e.offsetLeft, y: e.offsetTop, w: e.offsetWidth, h: e.offsetHeight}))));
      assert.ok(main.y < 100, `the window stands at ${main.y}`);
      // Centred: the same margin on either side, give or take the odd pixel of a halved
      // difference.
      const off = [2 * box.x + box.w - (2 * main.x + main.w),
        2 * box.y + box.h - (2 * main.y + main.h)];
      assert.ok(Math.abs(off[0]) <= 1 && Math.abs(off[1]) <= 1, JSON.stringify([main, box]));
      await press(tab, 'Enter');  // its OK button
      await tab.waitForFunction((s) => !document.querySelector(s), {}, windowOf(ABOUT));
      await waitEnabled(tab, IDOK, true);
      assert.equal(await focused(tab), IDOK);
      assert.equal(await tab.$('.notice'), null);  // the window is still there
      assert.deepEqual(tab.errors, []);
    }));

test('two tabs take instance slots 1 and 2, each with a simulated device of its own',
    () => inContext(async (context) => {
      const first = await openProgram(context, '?simulate');
      const second = await openProgram(context, '?simulate');
      assert.equal((await shown(first)).title, TITLE);
      const two = await shown(second);
      assert.equal(two.title, `${TITLE} (2)`);
      for (const id of [IDC_MIDI_IN, IDC_MIDI_OUT]) {
        assert.deepEqual(two.controls[id].items, ['KORU Q8 (2)']);
        assert.equal(two.controls[id].selected, 0);
      }
      await second.click(control(IDOK));
      await waitText(second, IDC_STATUS_TEXT, 'Version update completed.');
      await second.click(control(IDCANCEL));
      const updated = await deviceAfterEnd(second);
      assert.equal(differenceFromImages(updated.flash), '');
      // A tab in the background draws no frames, which a click waits for.
      await first.bringToFront();
      await first.click(control(IDCANCEL));
      const untouched = await deviceAfterEnd(first);
      assert.equal(untouched.log, '');
      assert.notEqual(differenceFromImages(untouched.flash), '');
      assert.deepEqual(first.errors, []);
      assert.deepEqual(second.errors, []);
    }));

test('with all twenty slots held, a copy shows the twenty-instances box and ends',
    () => inContext(async (context) => {
      // Another tab of the site holds the twenty slots' locks, as twenty copies would.
      const holder = await context.newPage();
      await holder.goto(server.url + 'blank/hold.html');
      const names = Array.from({length: 20}, (_, i) => slotName(i + 1));
      await holder.evaluate((all) => {
        window.release = {};
        return Promise.all(all.map((name) => new Promise((held) => {
          navigator.locks.request(name, () => {
            held();
            return new Promise((done) => (window.release[name] = done));
          });
        })));
      }, names);

      const refused = await openProgram(context, '?simulate', {waitForWindow: false});
      assert.deepEqual(await frontBox(refused), {
        caption: 'q8updater',
        kind: 'exclamation',
        text: 'It is forbidden to launch more than 20 instance of this application.',
        buttons: ['OK'],
      });
      assert.equal(await refused.$('.window.dialog'), null);
      await press(refused, 'Enter');
      await refused.waitForSelector('.notice');
      assert.equal(await refused.$eval('.notice p', (p) => p.textContent), ENDED);
      assert.deepEqual(refused.errors, []);

      // A slot let go of is the next copy's.
      await holder.evaluate((name) => window.release[name](), slotName(7));
      const seventh = await openProgram(context, '?simulate');
      assert.equal((await shown(seventh)).title, `${TITLE} (7)`);
      assert.deepEqual(seventh.errors, []);
    }));

// A usage error in the address ends the program with its reason on the page: the profile's is
// the program's own check, the time scale's the option parser's, which throws.
for (const [query, reason, said] of [
  ['?simulate=bogus=1', /^--simulate: invalid profile item 'bogus=1': /,
    /^q8updater: --simulate: invalid profile item/],
  ['?simulate&time-scale=0', /^--time-scale: expected a number from 1 to 1000000, not "0"$/,
    /^--time-scale: expected a number/],
]) {
  test(`a usage error in the address (${query}) ends the program with its reason on the page`,
      () => inContext(async (context) => {
        const tab = await openProgram(context, query, {waitForWindow: false});
        await tab.waitForSelector('.notice');
        const lines = await tab.$$eval('.notice p', (list) => list.map((p) => p.textContent));
        assert.ok(lines[0].startsWith('The updater stopped: '), lines[0]);
        assert.match(lines[0].slice('The updater stopped: '.length), reason);
        assert.equal(lines[1], 'Reload the page to start it again.');
        assert.equal(await tab.$('.window'), null);
        // The program's own word went to the console as well, as its standard error.
        assert.match(tab.errors[0], said);
      }));
}

test('a page served without the isolation headers says why in a box that Escape closes',
    async () => {
      const bare = await h.serve({isolated: false});
      const context = await browser.createBrowserContext();
      try {
        const tab = await h.open(context);
        await tab.goto(bare.url + '?simulate');
        const box = await frontBox(tab);
        assert.equal(box.caption, 'Q8 Updater');
        assert.equal(box.kind, 'exclamation');
        assert.match(box.text, /^This page was served without the headers that let it run: /);
        assert.deepEqual(box.buttons, ['OK']);
        await shoot(tab, 'refusal.png');
        await press(tab, 'Escape');
        await noBox(tab);
        // A refusal shows its reason in plain words, also when it is given an error, and its
        // promise settles once the user has closed the box.
        const closed = tab.evaluate(() =>
          Q8.screen.refuse(new Error('This browser offers no MIDI devices.')).then(() => 'closed'));
        const again = await frontBox(tab);
        assert.equal(again.text, 'This browser offers no MIDI devices.');
        await tab.click('.messagebox .boxbuttons button');
        assert.equal(await closed, 'closed');
        await noBox(tab);
        assert.deepEqual(tab.errors, []);
      } finally {
        await context.close();
        await bare.close();
      }
    });
