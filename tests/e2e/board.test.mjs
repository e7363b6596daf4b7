// The board page in Chromium: sign in as the initial administrator, unlock through the
// dialog, add, edit, move and delete tiles, export and import the board, and check the
// layout numbers of the grid; on a desktop and a phone screen the page renders without
// script errors and never scrolls sideways.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ADMIN, ADMIN_PW, anmelden, fehlerSammeln, startePortal, starteBrowser } from './portal.mjs';

const BILDER = process.env.SCREENSHOT_DIR;  // optional: keep screenshots for a look

let portal;
let browser;

before(async () => {
  portal = await startePortal();
  browser = await starteBrowser();
});

after(async () => {
  await browser?.close();
  await portal?.stop();
});

async function bild(page, name) {
  if (BILDER) await page.screenshot({ path: path.join(BILDER, `board-${name}.png`), fullPage: true });
}

// Each page gets its own client address (the loopback peer is a trusted proxy), so the
// failed-login backoff of one test does not lock out another.
let naechsteAdresse = 1;
const adresse = () => ({ 'X-Forwarded-For': `10.77.0.${naechsteAdresse++}` });

const kachel = (page, text) => page.locator('.kachel-wrap', { hasText: text });
const namen = (page) => page.locator('#board .name').allTextContents();

async function keinQuerScrollen(page) {
  const { breite, sichtbar } = await page.evaluate(() => ({
    breite: document.documentElement.scrollWidth, sichtbar: document.documentElement.clientWidth }));
  assert.ok(breite <= sichtbar, `page scrolls sideways: ${breite} > ${sichtbar}`);
}

async function freischalten(page) {
  await page.click('#editToggle');
  await page.waitForSelector('#sudo[open]');
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'benutzer');
  await page.fill('#sudoForm input[name="benutzer"]', ADMIN);
  await page.fill('#sudoForm input[name="passwort"]', ADMIN_PW);
  await page.click('#sudoForm button[type="submit"]');
  await page.waitForSelector('body.edit');
  assert.equal(await page.isVisible('#sudo'), false);
}

async function hinzufuegen(page, felder) {
  for (const [name, wert] of Object.entries(felder)) {
    if (name === 'groesse') await page.selectOption('.neu select[name="groesse"]', wert);
    else await page.fill(`.neu input[name="${name}"]`, wert);
  }
  const antwort = page.waitForResponse((r) => r.url().endsWith('/api/kachel') && r.request().method() === 'POST');
  await page.click('.neu button[type="submit"]');
  assert.equal((await antwort).status(), 200);
  await kachel(page, felder.label).first().waitFor();
}

test('desktop: unlock, add, edit, move, delete, export, import', async () => {
  const ctx = await browser.newContext({ viewport: { width: 1600, height: 900 }, acceptDownloads: true,
                                         extraHTTPHeaders: adresse() });
  const page = await ctx.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.title(), `Orvana-Portal – ${ADMIN}`);
  assert.equal(await page.textContent('h1'), 'Orvana-Portal');
  assert.match(await page.textContent('#uhr'), /^\S+\., \d{2}\.\d{2}\.\d{4} · \d{2}:\d{2}:\d{2}$/);
  const uhr = await page.textContent('#uhr');
  await page.waitForFunction((alt) => document.getElementById('uhr').textContent !== alt, uhr, { timeout: 5000 });
  assert.equal(await page.getAttribute('a[href="/profil"]', 'title'), 'Mein Konto');

  // View mode: no add form, no tools even under the pointer.
  assert.equal(await page.isVisible('.neu'), false);
  await kachel(page, 'E-Mail').hover();
  assert.equal(await kachel(page, 'E-Mail').locator('.werkzeug').isVisible(), false);

  // Layout of the administrator's default board: 100 px cells, 10 px gaps, 46 px between blocks.
  const box = async (text) => kachel(page, text).boundingBox();
  const ank = await box('Ankündigungen');
  assert.deepEqual([ank.width, ank.height], [650, 650]);                     // sehr-gross: 6 × 6
  const bv = await box('Benutzerverwaltung');
  assert.deepEqual([bv.width, bv.height], [210, 210]);                        // mittel: 2 × 2
  assert.equal(bv.x - (ank.x + ank.width), 46);
  const nc = await box('Nextcloud');
  assert.deepEqual([nc.width, nc.height, nc.y - (bv.y + bv.height)], [430, 430, 10]);  // gross: 4 × 4
  const nb = await box('NetBird');
  assert.deepEqual([nb.width, nb.height], [100, 100]);                        // klein: 1 × 1
  const bloecke = await page.$$eval('#board .gruppe', (els) => els.map((e) => {
    const s = getComputedStyle(e);
    return [e.className, s.gridTemplateColumns, s.gridAutoRows, s.rowGap, s.columnGap, s.gridAutoFlow];
  }));
  assert.deepEqual(bloecke, [
    ['gruppe c6', '100px 100px 100px 100px 100px 100px', '100px', '10px', '10px', 'dense'],
    ['gruppe c4', '100px 100px 100px 100px', '100px', '10px', '10px', 'dense'],
    ['gruppe c2', '100px 100px', '100px', '10px', '10px', 'dense'],
  ]);
  assert.equal(await page.$eval('#board .board', (e) => getComputedStyle(e).padding), '25.6px');

  // A wrong password keeps the dialog open with the server's answer; Abbrechen closes it.
  await page.click('#editToggle');
  await page.fill('#sudoForm input[name="benutzer"]', ADMIN);
  await page.fill('#sudoForm input[name="passwort"]', 'falsch');
  await page.click('#sudoForm button[type="submit"]');
  await page.waitForSelector('#sudoFehler .fehler');
  assert.equal(await page.textContent('#sudoFehler .fehler'), 'Keine Admin-Berechtigung.');
  // The failure locks this client for a while; the dialog shows the server's reason.
  await page.fill('#sudoForm input[name="passwort"]', ADMIN_PW);
  await page.click('#sudoForm button[type="submit"]');
  await page.waitForFunction(() => /Zu viele/.test(document.querySelector('#sudoFehler').textContent));
  assert.match(await page.textContent('#sudoFehler .fehler'), /^Zu viele Versuche – bitte \d+ Sekunden warten\.$/);
  await bild(page, 'desktop-dialog');
  await page.click('#sudoAbbrechen');
  assert.equal(await page.isVisible('#sudo'), false);
  assert.equal(await page.$eval('body', (b) => b.classList.contains('edit')), false);
  await page.setExtraHTTPHeaders(adresse());  // from another address: not locked

  await freischalten(page);
  assert.equal(await page.isVisible('.neu'), true);
  assert.equal(await page.textContent('a[href="/api/board/export"]'), '⤓ Export orva-user.conf');

  // Add: the caption shows literally, the login goes into the link, the form empties.
  await hinzufuegen(page, { label: 'Wiki <b>x</b>', url: 'https://wiki.example.org/{login}', login: 'max m',
                            groesse: 'klein', gruppe: '1.9' });
  assert.equal(await kachel(page, 'Wiki <b>x</b>').locator('a.kachel').getAttribute('href'),
               'https://wiki.example.org/max+m');
  assert.equal(await page.$$eval('#board b', (els) => els.length), 0);
  assert.equal(await page.inputValue('.neu input[name="label"]'), '');
  await hinzufuegen(page, { label: 'Alpha', url: 'https://alpha.example.org', gruppe: '2.9' });
  await hinzufuegen(page, { label: 'Beta', url: 'javascript:alert(1)', gruppe: '2.9' });
  assert.equal(await kachel(page, 'Beta').locator('a.kachel').getAttribute('href'), '#ZgotmplZ');
  assert.deepEqual((await namen(page)).slice(-3), ['Wiki <b>x</b>', 'Alpha', 'Beta']);
  await bild(page, 'desktop-edit');

  // Move: Beta up swaps it with Alpha (same code, so the screen follows the stored order).
  await kachel(page, 'Beta').hover();
  assert.equal(await kachel(page, 'Beta').locator('.werkzeug').isVisible(), true);
  await kachel(page, 'Beta').locator('button[title="Nach oben"]').click();
  await page.waitForFunction(() => [...document.querySelectorAll('#board .name')].slice(-2)
    .map((e) => e.textContent).join() === 'Beta,Alpha');

  // Edit Alpha: new caption and size; the editor replaces the board area while open.
  await kachel(page, 'Alpha').hover();
  await kachel(page, 'Alpha').locator('button[title="Bearbeiten"]').click();
  await page.waitForSelector('.editor');
  assert.equal(await page.textContent('.editor h2'), 'Kachel bearbeiten');
  assert.equal(await page.inputValue('.editor input[name="label"]'), 'Alpha');
  assert.equal(await page.inputValue('.editor select[name="groesse"]'), 'mittel');
  await bild(page, 'desktop-editor');
  await page.fill('.editor input[name="label"]', 'Alpha 2');
  await page.selectOption('.editor select[name="groesse"]', 'breit');
  await page.click('.editor button[type="submit"]');
  await kachel(page, 'Alpha 2').waitFor();
  assert.match(await kachel(page, 'Alpha 2').getAttribute('class'), /\bk-breit\b/);
  assert.equal(await page.isVisible('.editor'), false);

  // Cancel leaves everything as it was.
  await kachel(page, 'Beta').hover();
  await kachel(page, 'Beta').locator('button[title="Bearbeiten"]').click();
  await page.waitForSelector('.editor');
  await page.click('.editor button:has-text("Abbrechen")');
  await kachel(page, 'Beta').waitFor();
  assert.equal(await page.isVisible('.editor'), false);

  // Delete after the confirmation prompt.
  await kachel(page, 'Wiki').hover();
  await kachel(page, 'Wiki').locator('button[title="Bearbeiten"]').click();
  await page.waitForSelector('.editor');
  const frage = new Promise((resolve) => page.once('dialog', async (d) => {
    resolve(d.message());
    await d.accept();
  }));
  await page.click('.editor button.del');
  assert.equal(await frage, 'Kachel löschen?');
  await page.waitForSelector('.editor', { state: 'detached' });
  assert.equal(await kachel(page, 'Wiki').count(), 0);
  assert.deepEqual((await namen(page)).slice(-2), ['Beta', 'Alpha 2']);

  // Export: the download carries the board as stored.
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('a[href="/api/board/export"]')]);
  assert.equal(download.suggestedFilename(), 'orva-user.conf');
  const exportiert = JSON.parse(fs.readFileSync(await download.path(), 'utf8'));
  assert.deepEqual(exportiert.slice(-2).map((k) => k.label), ['Beta', 'Alpha 2']);
  assert.equal(exportiert.at(-1).groesse, 'breit');

  // Import of a broken file: an alert with the server's reason, the board unchanged.
  const meldung = new Promise((resolve) => page.once('dialog', async (d) => {
    resolve(d.message());
    await d.dismiss();
  }));
  await page.setInputFiles('#confImport', { name: 'kaputt.conf', mimeType: 'application/json', buffer: Buffer.from('{"label": "x"}') });
  assert.equal(await meldung, 'Import fehlgeschlagen: Ungültige Datei – ein JSON-Array von Kacheln wird erwartet.');
  assert.equal(await kachel(page, 'Beta').count(), 1);

  // Import of a good file replaces the board; the swapped-in grid's tools work.
  const neu = [{ label: 'Eins', url: '/eins' }, { label: 'Zwei', url: '/zwei' }];
  await page.setInputFiles('#confImport', { name: 'neu.conf', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(neu)) });
  await page.waitForFunction(() => [...document.querySelectorAll('#board .name')].map((e) => e.textContent).join() === 'Eins,Zwei');
  assert.equal(await page.inputValue('#confImport'), '');
  await kachel(page, 'Zwei').hover();
  await kachel(page, 'Zwei').locator('button[title="Nach oben"]').click();
  await page.waitForFunction(() => [...document.querySelectorAll('#board .name')].map((e) => e.textContent).join() === 'Zwei,Eins');

  // The unlock ends on the server while the page still shows edit mode: the change is
  // refused, the board stays, and the page says why.
  await page.evaluate(() => fetch('/api/sudo/ende', { method: 'POST' }));
  await kachel(page, 'Eins').hover();
  await kachel(page, 'Eins').locator('button[title="Nach oben"]').click();
  await page.waitForSelector('#meldung:not([hidden])');
  assert.equal(await page.textContent('#meldung'), 'Bearbeiten gesperrt – als Admin über das Zahnrad freischalten.');
  assert.deepEqual(await namen(page), ['Zwei', 'Eins']);

  // The toggle leaves edit mode at once.
  await page.click('#editToggle');
  assert.equal(await page.$eval('body', (b) => b.classList.contains('edit')), false);
  assert.equal(await page.isVisible('.neu'), false);
  await keinQuerScrollen(page);

  // The failed and the locked unlock, the broken import and the refused change were
  // answered 401, 429, 400 and 403 on purpose; nothing else may show up.
  const erwartet = /status of (400|401|403|429) |Response Status Error Code 403 from \/api\/kachel\/move/;
  assert.deepEqual(fehler.filter((f) => !erwartet.test(f)), []);
  assert.equal(fehler.length, 5, fehler.join('\n'));
  await ctx.close();
});

test('phone: the page fits the screen and edit mode works by touch', async () => {
  const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true,
                                         deviceScaleFactor: 2, extraHTTPHeaders: adresse() });
  const page = await ctx.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);
  // A board with wide blocks: an 8-column block must still fit the narrow screen.
  await freischalten(page);
  await hinzufuegen(page, { label: 'Breit', url: '/breit', groesse: 'sehr-breit', gruppe: '1.8' });
  await hinzufuegen(page, { label: 'Klein', url: '/klein', groesse: 'klein', gruppe: '2.8' });
  await keinQuerScrollen(page);
  const breit = await kachel(page, 'Breit').boundingBox();
  assert.ok(breit.x >= 0 && breit.x + breit.width <= 390, JSON.stringify(breit));
  // Blocks keep their proportions: the 8 × 2 tile stays four times as wide as high (within rounding).
  assert.ok(Math.abs(breit.width / breit.height - (8 * 1 + 7 * 0.1) / (2 + 0.1)) < 0.6, JSON.stringify(breit));

  // Header: the name, the gear, the account link and sign-out are on screen.
  for (const sel of ['h1', '#editToggle', 'a[href="/profil"]', 'a[href="/logout"]', '#uhr']) {
    const b = await page.locator(sel).boundingBox();
    assert.ok(b && b.x >= 0 && b.x + b.width <= 390, `${sel} off screen: ${JSON.stringify(b)}`);
  }
  await bild(page, 'phone-edit');

  // A touch screen has no pointer to hover with: in edit mode the tools are shown.
  assert.equal(await page.evaluate(() => matchMedia('(hover: none)').matches), true);
  assert.equal(await kachel(page, 'Breit').locator('.werkzeug').isVisible(), true);
  await kachel(page, 'Breit').locator('button[title="Bearbeiten"]').tap();
  await page.waitForSelector('.editor');
  await keinQuerScrollen(page);
  await bild(page, 'phone-editor');
  await page.fill('.editor input[name="label"]', 'Breiter');
  await page.tap('.editor button[type="submit"]');
  await kachel(page, 'Breiter').waitFor();

  await page.tap('#editToggle');
  assert.equal(await page.isVisible('.neu'), false);
  await keinQuerScrollen(page);
  await bild(page, 'phone');
  assert.deepEqual(fehler, []);
  await ctx.close();
});
