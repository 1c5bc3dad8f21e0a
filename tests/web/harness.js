// What the page's tests share: a server for the built page with the headers it needs (or
// without them), and headless Chromium through puppeteer-core, with a fresh profile per launch.
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

const project = path.resolve(__dirname, '..', '..');
const page = path.join(project, 'dist', 'web');
const build = path.join(project, 'build-web');

// Debian's browser itself: /usr/bin/chromium is a wrapper script that prints a warning.
const chromium = process.env.Q8_CHROMIUM || '/usr/lib/chromium/chromium';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.wasm': 'application/wasm',
  '.ico': 'image/x-icon',
};

// Serves the page's folder (dist/web, or `root`) at / and, for the tests, extra folders at
// /NAME/ (`mounts`: { NAME: folder }). `isolated` false leaves out the two cross-origin headers.
async function serve({isolated = true, mounts = {}, root = page} = {}) {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const parts = url.pathname.split('/').filter(Boolean);
    let folder = root;
    if (parts.length === 2 && mounts[parts[0]]) folder = mounts[parts.shift()];
    const name = parts.length === 0 ? 'index.html' : parts[0];
    const file = path.join(folder, path.basename(name));
    if (parts.length > 1 || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    const headers = {'Content-Type': types[path.extname(file)] || 'application/octet-stream'};
    if (isolated) {
      headers['Cross-Origin-Opener-Policy'] = 'same-origin';
      headers['Cross-Origin-Embedder-Policy'] = 'require-corp';
    }
    response.writeHead(200, headers);
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://localhost:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A browser of its own, with a profile folder that is removed when it closes: a reused profile
// remembers permissions that an earlier run was denied.
async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'q8web-profile-'));
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--no-first-run', '--no-default-browser-check'],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return browser;
}

// A new tab whose console errors and uncaught exceptions are collected in `tab.errors`.
async function open(browser) {
  const tab = await browser.newPage();
  tab.errors = [];
  tab.on('pageerror', (e) => tab.errors.push(e.message));
  tab.on('console', (m) => {
    if (m.type() === 'error') tab.errors.push(m.text());
  });
  return tab;
}

// The images the build embeds, and where an update puts each in the flash (update/images.cpp's
// plan at protocol/flash_map.h's addresses).
const images = path.join(build, 'res', 'test-images');
const regions = [
  ['boot.bin', 0x000000], ['preset.bin', 0x04b000], ['system.bin', 0x066000],
  ['system-version.bin', 0x170000], ['submcu.bin', 0x1c7000],
];

// Empty when every region of a whole flash holds its image; else the first difference.
function differenceFromImages(flash) {
  for (const [name, address] of regions) {
    const image = fs.readFileSync(path.join(images, name));
    if (address + image.length > flash.length)
      return `${name} lies outside a flash of ${flash.length} bytes`;
    const held = flash.subarray(address, address + image.length);
    if (!held.equals(image)) {
      let at = 0;
      while (held[at] === image[at]) ++at;
      return `${name} differs at byte ${at}`;
    }
  }
  return '';
}

module.exports = {project, page, build, serve, launch, open, images, regions, differenceFromImages};
