// Shared helper of the browser tests: starts the real portal binary in a temporary
// folder on a free port, and launches Debian's Chromium through playwright-core.
//
//   import { startePortal, starteBrowser, fehlerSammeln, anmelden } from './portal.mjs';
//   const portal = await startePortal();            // { url(path), port, dir, log(), stop() }
//   const browser = await starteBrowser();
//   const page = await browser.newPage();
//   const fehler = await fehlerSammeln(page);       // script errors and console errors
//   await anmelden(page, portal);                    // ovadmin / tulpenfeld via /login
//   ...
//   assert.deepEqual(fehler, []);
//   await browser.close(); await portal.stop();
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const hier = path.dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.PORTAL_BIN || path.join(hier, '../../build/orvana-portal');
export const ADMIN = 'ovadmin';
export const ADMIN_PW = 'tulpenfeld';

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

function freierPort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const warte = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts one portal. config: extra config.json keys; env: extra environment.
export async function startePortal({ config = {}, env = {}, sekunden = 20 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvana-e2e-'));
  const port = await freierPort();
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ port: String(port), ...config }));
  const umgebung = { ...process.env };
  for (const k of ['ADMIN_BENUTZER', 'ADMIN_PASSWORT', 'DB_PASS', 'SMTP_PASS']) delete umgebung[k];
  Object.assign(umgebung, env);

  const logPfad = path.join(dir, 'stderr.log');
  const logFd = fs.openSync(logPfad, 'w');
  const proc = spawn(path.resolve(BIN), [], { cwd: dir, env: umgebung, stdio: ['ignore', 'ignore', logFd] });
  fs.closeSync(logFd);
  let beendet = null;
  const ende = new Promise((resolve) => proc.on('exit', (code, signal) => {
    beendet = { code, signal };
    resolve(beendet);
  }));

  const log = () => { try { return fs.readFileSync(logPfad, 'utf8'); } catch { return ''; } };
  const url = (p = '/') => `http://127.0.0.1:${port}${p}`;
  const stop = async () => {
    if (!beendet) {
      proc.kill('SIGKILL');
      await ende;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };

  const frist = Date.now() + sekunden * 1000;
  for (;;) {
    if (beendet) {
      const text = log();
      fs.rmSync(dir, { recursive: true, force: true });
      throw new Error(`portal ended with ${beendet.code ?? beendet.signal}: ${text}`);
    }
    try {
      const r = await fetch(url('/healthz'));
      if (r.ok && (await r.text()).trim() === 'ok') break;
    } catch { /* not listening yet */ }
    if (Date.now() > frist) {
      await stop();
      throw new Error('portal did not answer /healthz in time');
    }
    await warte(50);
  }
  return { dir, port, url, log, stop, proc };
}

// Debian's Chromium, headless.
export function starteBrowser(optionen = {}) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS, ...optionen });
}

// Collects uncaught script errors and console errors of a page (call before the first
// navigation); the test asserts the returned list is empty at the end.
export async function fehlerSammeln(page) {
  const fehler = [];
  // The browser asks for /favicon.ico on its own; the portal has none (404 or the
  // sign-in redirect), which is not an error of the page under test.
  await page.route('**/favicon.ico', (route) => route.fulfill({ status: 204, body: '' }));
  page.on('pageerror', (e) => fehler.push(`pageerror: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') fehler.push(`console: ${m.text()} (${m.location()?.url ?? ''})`);
  });
  return fehler;
}

// Signs in through the sign-in page and waits for the board.
export async function anmelden(page, portal, benutzer = ADMIN, passwort = ADMIN_PW) {
  await page.goto(portal.url('/login'));
  await page.fill('input[name="benutzer"]', benutzer);
  await page.fill('input[name="passwort"]', passwort);
  await Promise.all([
    page.waitForURL((u) => new URL(u).pathname !== '/login', { timeout: 15000 }),
    page.press('input[name="passwort"]', 'Enter'),
  ]);
}
