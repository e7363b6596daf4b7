// The mail page and the settings page in Chromium, on a desktop and a phone screen:
// they render without script errors, never scroll sideways, and their htmx forms show
// the server's result fragment; the test mail reaches a real SMTP server.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { anmelden, fehlerSammeln, startePortal, starteBrowser } from './portal.mjs';

const hier = path.dirname(fileURLToPath(import.meta.url));
const BILDER = process.env.SCREENSHOT_DIR;  // optional: keep screenshots for a look

const SCHIRME = [
  { name: 'desktop', viewport: { width: 1280, height: 900 } },
  { name: 'telefon', viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

// scripts/smtp-peer.py in plain mode; resolves once it prints its port.
function starteSmtpPeer() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'orvana-e2e-smtp-'));
  const proc = spawn('/usr/bin/python3', [path.join(hier, '../../scripts/smtp-peer.py'), '--mode', 'plain',
    '--out', out, '--user', 'portal', '--password', 'geheim'], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    let puffer = '';
    proc.on('exit', (code) => reject(new Error(`smtp-peer ended with ${code}`)));
    proc.stdout.on('data', (d) => {
      puffer += d;
      const m = /^PORT (\d+)$/m.exec(puffer);
      if (m) {
        resolve({
          port: Number(m[1]),
          nachrichten: () => fs.readdirSync(out).filter((n) => /^msg-\d+\.eml$/.test(n)).sort()
            .map((n) => fs.readFileSync(path.join(out, n), 'utf8')),
          stop: () => { proc.kill('SIGTERM'); fs.rmSync(out, { recursive: true, force: true }); },
        });
      }
    });
  });
}

let portal;
let browser;
let peer;

before(async () => {
  peer = await starteSmtpPeer();
  portal = await startePortal();
  browser = await starteBrowser();
});

after(async () => {
  await browser?.close();
  await portal?.stop();
  peer?.stop();
});

async function kannNichtSeitlichScrollen(page) {
  const breiten = await page.evaluate(() => ({
    inhalt: document.documentElement.scrollWidth,
    fenster: window.innerWidth,
  }));
  assert.ok(breiten.inhalt <= breiten.fenster, `page scrolls sideways: ${JSON.stringify(breiten)}`);
}

test('settings: save the SMTP account, then send the test mail', async () => {
  const ctx = await browser.newContext(SCHIRME[0]);
  const page = await ctx.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);
  await page.goto(portal.url('/admin/einstellungen'));
  assert.equal(await page.title(), 'Orvana-Portal – Einstellungen');
  await page.fill('input[name="serviceName"]', 'Firma Blau');
  await page.fill('input[name="smtpHost"]', '127.0.0.1');
  await page.fill('input[name="smtpPort"]', ` ${peer.port} `);
  await page.fill('input[name="smtpUser"]', 'portal');
  await page.fill('input[name="smtpPass"]', 'geheim');
  await page.fill('input[name="smtpFrom"]', 'portal@example.org');
  await Promise.all([page.waitForLoadState('load'), page.click('button:has-text("Speichern")')]);
  await page.waitForURL(portal.url('/admin/einstellungen'));
  assert.equal(await page.title(), 'Firma Blau – Einstellungen');
  assert.equal(await page.inputValue('input[name="smtpPort"]'), String(peer.port));
  assert.equal(await page.inputValue('input[name="smtpPass"]'), '');
  assert.match(await page.getAttribute('input[name="smtpPass"]', 'placeholder'), /^•+ – leer lassen = unverändert$/);

  await page.fill('input[name="testAn"]', 'chef@example.org');
  await page.click('button:has-text("Test-Mail senden")');
  await page.waitForSelector('#test-status .hinweis.ok');
  assert.equal(await page.textContent('#test-status'), 'Test-Mail an chef@example.org gesendet ✓');
  const mails = peer.nachrichten();
  assert.equal(mails.length, 1);
  assert.match(mails[0], /^Subject: Test-Mail von Firma Blau\r$/m);
  assert.deepEqual(fehler, []);
  await ctx.close();
});

for (const schirm of SCHIRME) {
  test(`mail page and settings page on ${schirm.name}`, async () => {
    const ctx = await browser.newContext(schirm);
    const page = await ctx.newPage();
    const fehler = await fehlerSammeln(page);
    await anmelden(page, portal);

    await page.goto(portal.url('/email'));
    await kannNichtSeitlichScrollen(page);
    await page.fill('input[name="an"]', 'kunde@example.org');
    await page.fill('input[name="betreff"]', 'Hallo');
    await page.fill('textarea[name="text"]', 'Zeile eins\nZeile zwei');
    await page.click('button:has-text("Senden")');
    await page.waitForSelector('#status .hinweis');
    assert.equal(await page.textContent('#status'), 'E-Mail an kunde@example.org gesendet ✓');
    await kannNichtSeitlichScrollen(page);
    if (BILDER) await page.screenshot({ path: path.join(BILDER, `email-${schirm.name}.png`), fullPage: true });

    await page.goto(portal.url('/admin/einstellungen'));
    await kannNichtSeitlichScrollen(page);
    await page.click('button:has-text("Test-Mail senden")');  // with the recipient left empty
    await page.waitForSelector('#test-status .hinweis.fehler');
    assert.equal(await page.textContent('#test-status'), 'Bitte eine Empfänger-Adresse eingeben.');
    await kannNichtSeitlichScrollen(page);
    if (BILDER) await page.screenshot({ path: path.join(BILDER, `einst-${schirm.name}.png`), fullPage: true });

    assert.deepEqual(fehler, []);
    await ctx.close();
  });
}
