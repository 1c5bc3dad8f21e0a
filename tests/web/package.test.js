// The page's zip as it ships (scripts/package-web): unpacked into a folder of its own, served from
// there with the two headers, and opened with ?simulate in headless Chromium, where the program
// must load, and an update must leave the simulated device's flash holding the images.
// Q8_WEB_ZIP names the zip; without it the test packs one from dist/web as scripts/package-web
// does.
'use strict';
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {after, before, test} = require('node:test');
const {project, page, build, serve, launch, open, differenceFromImages} = require('./harness.js');

// The first instance slot's name, which the program takes before it opens its window.
const kFirstSlot = 'KORU Q8 System v1.30 Updater';

let work;
let zip;

before(() => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'q8web-zip-'));
  zip = process.env.Q8_WEB_ZIP;
  if (!zip) {
    const out = path.join(work, 'out');
    fs.mkdirSync(out);
    execFileSync('cmake', [`-DBUILD=${build}`, `-DPAGE=${page}`, `-DSOURCE=${project}`,
      `-DOUT=${out}`, '-P', path.join(project, 'cmake', 'PackageWeb.cmake')], {stdio: 'pipe'});
    const written = fs.readdirSync(out).filter((f) => f.endsWith('.zip'));
    assert.equal(written.length, 1, `packing wrote ${written.join(', ') || 'no zip'}`);
    zip = path.join(out, written[0]);
  }
  zip = path.resolve(zip);
  const unpacked = path.join(work, 'unpacked');
  fs.mkdirSync(unpacked);
  execFileSync('cmake', ['-E', 'tar', 'xf', zip], {cwd: unpacked, stdio: 'pipe'});
});

after(() => {
  if (work) fs.rmSync(work, {recursive: true, force: true});
});

// The one folder that the zip holds, named as the zip is.
function shippedFolder() {
  const name = path.basename(zip, '.zip');
  assert.match(name, /^q8updater-[0-9.]+-web$/);
  const unpacked = path.join(work, 'unpacked');
  assert.deepEqual(fs.readdirSync(unpacked), [name]);
  return path.join(unpacked, name);
}

test('the zip holds one folder named after it, with the page and a README on hosting it', () => {
  const folder = shippedFolder();
  const version = path.basename(folder).replace(/^q8updater-|-web$/g, '');
  const readme = fs.readFileSync(path.join(folder, 'README.txt'), 'utf8');
  assert.match(readme, new RegExp(`updater ${version.replace(/\./g, '\\.')} for the web`));
  assert.match(readme, /Cross-Origin-Opener-Policy: same-origin/);
  assert.match(readme, /Cross-Origin-Embedder-Policy: require-corp/);
  assert.match(readme, /HTTPS/);
  assert.match(readme, /localhost/);
  assert.match(readme, /index\.html\?simulate/);
  // Nothing of the page left behind: every file of the built page is in the zip as it is.
  for (const file of fs.readdirSync(page)) {
    assert.ok(fs.readFileSync(path.join(folder, file)).equals(fs.readFileSync(path.join(page, file))),
        `${file} differs from the built page's or is missing`);
  }
});

test('the unpacked page updates the simulated device, judged by its flash', async () => {
  const server = await serve({root: shippedFolder()});
  const browser = await launch();
  try {
    const tab = await open(browser);
    // Every file the page or its workers ask for must be there.
    const missing = [];
    tab.on('response', (r) => {
      if (r.status() >= 400) missing.push(`${r.status()} ${r.url()}`);
    });
    tab.on('requestfailed', (r) => missing.push(`failed ${r.url()}`));
    await tab.goto(server.url + 'index.html?simulate');
    assert.equal(await tab.evaluate(() => window.crossOriginIsolated), true);
    // The browser's own record that the program's main, on its worker, took the first instance
    // slot as a Web Lock, as it does just before it opens its window: the program was loaded,
    // compiled and started. A missing file or an error ends the wait at once, with its name.
    const deadline = Date.now() + 30000;
    for (;;) {
      const held = await tab.evaluate(async () =>
        (await navigator.locks.query()).held.map((l) => l.name));
      if (held.includes(kFirstSlot)) break;
      assert.deepEqual(missing, []);
      assert.deepEqual(tab.errors, []);
      assert.ok(Date.now() < deadline, `no instance slot taken in 30 s; held: ${held}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // The icon is asked for on its own, after the page has loaded.
    await tab.waitForNetworkIdle({idleTime: 300});
    assert.deepEqual(missing, []);
    assert.deepEqual(tab.errors, []);

    // An update as a user makes it, judged by the simulated device's flash, which the program
    // writes to the tab's memory files as it ends (Exit).
    const button = (id) => `.window.dialog .client > [data-id="${id}"]`;
    await tab.click(button(1));  // Execute
    await tab.waitForFunction((selector) => {
      const e = document.querySelector(selector);
      return e && e.value === 'Version update completed.';
    }, {timeout: 60000}, button(1003));
    await tab.click(button(2));  // Exit
    await tab.waitForSelector('.notice', {timeout: 30000});
    const flash = await tab.evaluate(() => {
      const bytes = Module.FS.readFile(Q8.simFlash);
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000)
        text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(text);
    });
    assert.equal(differenceFromImages(Buffer.from(flash, 'base64')), '');
    assert.deepEqual(tab.errors, []);
  } finally {
    await browser.close();
    await server.close();
  }
});
