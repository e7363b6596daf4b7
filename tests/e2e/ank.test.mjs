// The announcements slideshow in Chromium: the administrator uploads an image and a PDF,
// steps through the slides with the buttons and the arrow keys (wrapping at both ends),
// and deletes one after the confirmation; on a desktop and a phone screen the page
// renders without script errors and never scrolls sideways.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';
import { anmelden, fehlerSammeln, startePortal, starteBrowser } from './portal.mjs';

const BILDER = process.env.SCREENSHOT_DIR;  // optional: keep screenshots for a look

// A real PNG (a colour gradient), so the browser has something to decode and draw.
function png(breite, hoehe) {
  const crcTabelle = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTabelle[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const block = (typ, daten) => {
    const laenge = Buffer.alloc(4);
    laenge.writeUInt32BE(daten.length);
    const td = Buffer.concat([Buffer.from(typ, 'ascii'), daten]);
    const pruef = Buffer.alloc(4);
    pruef.writeUInt32BE(crc(td));
    return Buffer.concat([laenge, td, pruef]);
  };
  const kopf = Buffer.alloc(13);
  kopf.writeUInt32BE(breite, 0);
  kopf.writeUInt32BE(hoehe, 4);
  kopf[8] = 8;  // bit depth
  kopf[9] = 2;  // RGB
  const zeilen = [];
  for (let y = 0; y < hoehe; y++) {
    const z = Buffer.alloc(1 + breite * 3);
    for (let x = 0; x < breite; x++) {
      z[1 + x * 3] = Math.round((x / breite) * 255);
      z[2 + x * 3] = Math.round((y / hoehe) * 180);
      z[3 + x * 3] = 200;
    }
    zeilen.push(z);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    block('IHDR', kopf),
    block('IDAT', zlib.deflateSync(Buffer.concat(zeilen))),
    block('IEND', Buffer.alloc(0)),
  ]);
}

// A small valid one-page PDF with a line of text.
function pdf() {
  const objekte = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  const text = 'BT /F1 28 Tf 72 760 Td (Betriebsversammlung am Freitag) Tj ET';
  objekte[3] = `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
  let aus = '%PDF-1.4\n';
  const versatz = [];
  objekte.forEach((o, i) => {
    versatz.push(aus.length);
    aus += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = aus.length;
  aus += `xref\n0 ${objekte.length + 1}\n0000000000 65535 f \n`;
  for (const v of versatz) aus += `${String(v).padStart(10, '0')} 00000 n \n`;
  aus += `trailer\n<< /Size ${objekte.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(aus, 'latin1');
}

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

// Index of the one visible slide; fails when not exactly one is shown.
async function sichtbar(page) {
  const indizes = await page.$$eval('.slide', (s) => s.filter((e) => e.offsetParent !== null || e.getClientRects().length)
    .map((e) => Number(e.dataset.index)));
  assert.equal(indizes.length, 1, `visible slides: ${indizes}`);
  return indizes[0];
}

async function hochladen(page, name, mimeType, buffer) {
  await page.setInputFiles('input[name="datei"]', { name, mimeType, buffer });
  await Promise.all([
    page.waitForURL((u) => new URL(u).pathname === '/ankuendigungen', { waitUntil: 'load' }),
    page.click('button:has-text("Hochladen")'),
  ]);
}

// The slideshow fits the screen: no scrolling needed to reach the slide and its buttons.
async function passtInsFenster(page) {
  const { hoch, fenster } = await page.evaluate(() => ({
    hoch: document.documentElement.scrollHeight, fenster: window.innerHeight,
  }));
  assert.ok(hoch <= fenster, `page taller than the screen: ${hoch} > ${fenster}`);
}

async function keinSeitwaertsScrollen(page) {
  const { weit, sicht } = await page.evaluate(() => ({
    weit: document.documentElement.scrollWidth, sicht: document.documentElement.clientWidth,
  }));
  assert.ok(weit <= sicht, `page scrolls sideways: ${weit} > ${sicht}`);
}

test('administrator uploads, steps through and deletes announcements', async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);

  await page.goto(portal.url('/ankuendigungen'));
  assert.equal(await page.title(), 'Orvana-Portal – Ankündigungen');
  await page.getByText('Noch keine Ankündigungen.').waitFor();
  await page.getByText('Oben rechts ein Bild/PDF hochladen.').waitFor();
  if (BILDER) await page.screenshot({ path: path.join(BILDER, 'ank-leer-desktop.png') });

  await hochladen(page, 'Sommerfest 2024.png', 'image/png', png(640, 400));
  await hochladen(page, 'Plan.pdf', 'application/pdf', pdf());
  await hochladen(page, 'Übersicht.png', 'image/png', png(300, 500));
  assert.deepEqual(fs.readdirSync(path.join(portal.dir, 'ankuendigungen')).sort(),
    ['Plan.pdf', 'Sommerfest 2024.png', '_bersicht.png']);

  // slides in name order: the PDF in a frame, then the two images
  const folien = await page.$$eval('.slide', (s) => s.map((e) => ({
    index: Number(e.dataset.index),
    name: e.querySelector('.name').textContent,
    bild: e.querySelector('img')?.getAttribute('src') ?? null,
    rahmen: e.querySelector('iframe')?.getAttribute('src') ?? null,
  })));
  assert.deepEqual(folien, [
    { index: 0, name: 'Plan.pdf', bild: null, rahmen: '/ank/Plan.pdf' },
    { index: 1, name: 'Sommerfest 2024.png', bild: '/ank/Sommerfest%202024.png', rahmen: null },
    { index: 2, name: '_bersicht.png', bild: '/ank/_bersicht.png', rahmen: null },
  ]);
  assert.equal(await sichtbar(page), 0);

  // buttons and arrow keys, wrapping at both ends
  const schritte = [
    ['#next', 1], ['#next', 2], ['#next', 0], ['#prev', 2], ['#prev', 1],
    ['ArrowRight', 2], ['ArrowRight', 0], ['ArrowLeft', 2], ['ArrowLeft', 1],
  ];
  for (const [aktion, erwartet] of schritte) {
    if (aktion.startsWith('#')) await page.click(aktion);
    else await page.keyboard.press(aktion);
    assert.equal(await sichtbar(page), erwartet, `after ${aktion}`);
  }
  // the image on the visible slide was loaded and drawn
  const bild = page.locator('.slide[data-index="1"] img');
  await bild.waitFor({ state: 'visible' });
  assert.ok(await bild.evaluate((e) => e.complete && e.naturalWidth === 640), 'image not decoded');
  await keinSeitwaertsScrollen(page);
  await passtInsFenster(page);
  if (BILDER) await page.screenshot({ path: path.join(BILDER, 'ank-bild-desktop.png') });
  await page.click('#prev');
  if (BILDER) await page.screenshot({ path: path.join(BILDER, 'ank-pdf-desktop.png') });
  await page.click('#next');

  // deleting asks first; declining keeps the file
  const loeschen = page.locator('.slide[data-index="1"] button:has-text("löschen")');
  const meldungen = [];
  page.once('dialog', (d) => { meldungen.push(d.message()); d.dismiss(); });
  await loeschen.click();
  assert.deepEqual(meldungen, ['Ankündigung löschen?']);
  assert.equal(await page.locator('.slide').count(), 3);

  page.once('dialog', (d) => { meldungen.push(d.message()); d.accept(); });
  await Promise.all([
    page.waitForURL((u) => new URL(u).pathname === '/ankuendigungen', { waitUntil: 'load' }),
    loeschen.click(),
  ]);
  assert.deepEqual(meldungen, ['Ankündigung löschen?', 'Ankündigung löschen?']);
  assert.deepEqual(await page.$$eval('.slide .name', (s) => s.map((e) => e.textContent)), ['Plan.pdf', '_bersicht.png']);
  assert.deepEqual(fs.readdirSync(path.join(portal.dir, 'ankuendigungen')).sort(), ['Plan.pdf', '_bersicht.png']);
  assert.equal(await sichtbar(page), 0);

  assert.deepEqual(fehler, []);
  await context.close();
});

test('the slideshow fits a phone screen', async () => {
  const context = await browser.newContext({
    viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2,
  });
  const page = await context.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);
  await page.goto(portal.url('/ankuendigungen'));
  assert.equal(await page.locator('.slide').count(), 2);
  await keinSeitwaertsScrollen(page);
  await passtInsFenster(page);
  if (BILDER) await page.screenshot({ path: path.join(BILDER, 'ank-pdf-telefon.png') });
  await page.tap('#next');
  assert.equal(await sichtbar(page), 1);
  // the visible slide, its caption and both navigation buttons lie within the screen
  for (const sel of ['.slide[data-index="1"] img', '.slide[data-index="1"] figcaption', '#prev', '#next']) {
    const box = await page.locator(sel).boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= 375 && box.y + box.height <= 740, `${sel} off screen: ${JSON.stringify(box)}`);
  }
  await keinSeitwaertsScrollen(page);
  await passtInsFenster(page);
  if (BILDER) await page.screenshot({ path: path.join(BILDER, 'ank-bild-telefon.png') });
  assert.deepEqual(fehler, []);
  await context.close();
});
