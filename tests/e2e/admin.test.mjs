// The user administration page and the profile page in Chromium: they render without
// script errors and never scroll sideways on a desktop or a phone; the edit button fills
// the form from its row; deleting asks first and only a confirmed delete removes the
// row; the CSV import swaps in the new table or shows why a file was refused.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { anmelden, fehlerSammeln, startePortal, starteBrowser } from './portal.mjs';

const BILDER = process.env.SCREENSHOT_DIR;  // optional: keep screenshots for a look

const SCHIRME = [
  { name: 'desktop', viewport: { width: 1280, height: 900 } },
  { name: 'telefon', viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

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

async function kannNichtSeitlichScrollen(page) {
  const breiten = await page.evaluate(() => ({
    inhalt: document.documentElement.scrollWidth,
    fenster: window.innerWidth,
  }));
  assert.ok(breiten.inhalt <= breiten.fenster, `page scrolls sideways: ${JSON.stringify(breiten)}`);
}

const zeile = (page, name) => page.locator('#userliste tbody tr', { has: page.locator('td.name', { hasText: name }) });

async function anlegen(page, { name, passwort = 'startpw1', email = '', rolle = 'user', erzwingen = false }) {
  await page.fill('#userform input[name="name"]', name);
  await page.fill('#userform input[name="passwort"]', passwort);
  await page.fill('#userform input[name="email"]', email);
  await page.selectOption('#userform select[name="rolle"]', rolle);
  await page.setChecked('#userform input[name="erzwingen"]', erzwingen);
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/admin/benutzer')),
    page.click('#userform button[type="submit"]'),
  ]);
  await zeile(page, name).waitFor();
}

test('edit fills the form, delete asks first', async () => {
  const ctx = await browser.newContext(SCHIRME[0]);
  const page = await ctx.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);
  await page.goto(portal.url('/admin/benutzer'));
  assert.equal(await page.title(), 'Orvana-Portal – Benutzerverwaltung');

  const sonder = `o'hara "<b>"`;
  await anlegen(page, { name: sonder, email: 'oh@example.org', rolle: 'admin', erzwingen: true });
  await anlegen(page, { name: 'schlicht', email: '' });
  assert.equal(await zeile(page, sonder).locator('.rolle-admin').textContent(), 'admin');
  assert.equal(await zeile(page, sonder).locator('.badge').textContent(), 'muss PW ändern');
  assert.equal(await page.inputValue('#userform input[name="passwort"]'), '');

  // Edit: the row's values go into the form, the password field is emptied, nothing is sent.
  await page.fill('#userform input[name="passwort"]', 'stehengeblieben');
  await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
  let anfragen = 0;
  page.on('request', () => { anfragen += 1; });
  await zeile(page, sonder).locator('button:has-text("Bearbeiten")').click();
  assert.equal(await page.inputValue('#userform input[name="name"]'), sonder);
  assert.equal(await page.inputValue('#userform input[name="email"]'), 'oh@example.org');
  assert.equal(await page.inputValue('#userform select[name="rolle"]'), 'admin');
  assert.equal(await page.inputValue('#userform input[name="passwort"]'), '');
  assert.equal(await page.isChecked('#userform input[name="erzwingen"]'), true);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('name')), 'name');
  await page.waitForFunction(() => window.scrollY === 0);

  await zeile(page, 'schlicht').locator('button:has-text("Bearbeiten")').click();
  assert.equal(await page.inputValue('#userform input[name="name"]'), 'schlicht');
  assert.equal(await page.inputValue('#userform input[name="email"]'), '');
  assert.equal(await page.inputValue('#userform select[name="rolle"]'), 'user');
  assert.equal(await page.isChecked('#userform input[name="erzwingen"]'), false);
  assert.equal(anfragen, 0);

  // Saving the filled form updates the row: the mark is gone.
  await page.selectOption('#userform select[name="rolle"]', 'admin');
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/admin/benutzer')),
    page.click('#userform button[type="submit"]'),
  ]);
  await zeile(page, 'schlicht').locator('.rolle-admin').waitFor();

  // Delete: a dismissed confirmation sends nothing; a confirmed one removes the row.
  const dialoge = [];
  page.once('dialog', (d) => { dialoge.push(d.message()); d.dismiss(); });
  await zeile(page, sonder).locator('button:has-text("Löschen")').click();
  await page.waitForTimeout(300);
  assert.deepEqual(dialoge, [`Benutzer ${sonder} wirklich löschen?`]);
  assert.equal(await zeile(page, sonder).count(), 1);
  assert.equal(anfragen, 1);

  page.once('dialog', (d) => { dialoge.push(d.message()); d.accept(); });
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/admin/benutzer/loeschen')),
    zeile(page, sonder).locator('button:has-text("Löschen")').click(),
  ]);
  await zeile(page, sonder).waitFor({ state: 'detached' });
  assert.equal(dialoge.length, 2);
  assert.equal(await zeile(page, 'schlicht').count(), 1);
  assert.deepEqual(fehler, []);
  await ctx.close();
});

test('CSV import swaps the table or shows the refusal', async () => {
  const ctx = await browser.newContext(SCHIRME[0]);
  const page = await ctx.newPage();
  const fehler = await fehlerSammeln(page);
  await anmelden(page, portal);
  await page.goto(portal.url('/admin/benutzer'));

  const datei = (text) => ({ name: 'benutzer.csv', mimeType: 'text/csv', buffer: Buffer.from(text) });
  const vorher = fehler.length;
  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/admin/benutzer/import')),
    page.setInputFiles('#importform input[name="datei"]', datei('kaputt,"x\n')),
  ]);
  await page.waitForFunction(() => document.getElementById('meldung').textContent === 'CSV nicht lesbar');
  assert.ok(await page.isVisible('#meldung'));
  // The browser and htmx report the refused request on the console; nothing else may.
  for (const f of fehler.splice(vorher)) assert.match(f, /400|responseError/);

  await Promise.all([
    page.waitForResponse((r) => r.url().endsWith('/api/admin/benutzer/import')),
    page.setInputFiles('#importform input[name="datei"]', datei('name,email,rolle,passwort\nimportiert,i@example.org,admin,importpw1\n')),
  ]);
  await zeile(page, 'importiert').waitFor();
  assert.equal(await page.textContent('#meldung'), '');
  assert.ok(!(await page.isVisible('#meldung')));
  assert.equal(await zeile(page, 'importiert').locator('.badge').textContent(), 'muss PW ändern');
  assert.deepEqual(fehler, []);
  await ctx.close();
});

for (const schirm of SCHIRME) {
  test(`user page and profile page on ${schirm.name}`, async () => {
    const ctx = await browser.newContext(schirm);
    const page = await ctx.newPage();
    const fehler = await fehlerSammeln(page);
    await anmelden(page, portal);

    await page.goto(portal.url('/admin/benutzer'));
    await anlegen(page, { name: `ein-recht-langer-benutzername-${schirm.name}`, email: 'sehr.lange.adresse@beispiel-firma.example.org' });
    await kannNichtSeitlichScrollen(page);
    if (BILDER) await page.screenshot({ path: path.join(BILDER, `admin-${schirm.name}.png`), fullPage: true });

    await page.goto(portal.url('/profil'));
    assert.equal(await page.title(), 'Orvana-Portal – Mein Konto');
    await page.fill('input[name="passwort"]', 'kurz');
    await Promise.all([page.waitForLoadState('load'), page.click('button:has-text("Speichern")')]);
    assert.equal(await page.textContent('.fehler'), 'Passwort zu kurz (mindestens 6 Zeichen).');
    await kannNichtSeitlichScrollen(page);
    if (BILDER) await page.screenshot({ path: path.join(BILDER, `profil-${schirm.name}.png`), fullPage: true });
    assert.deepEqual(fehler, []);
    await ctx.close();
  });
}
