// The sign-in page, the password pages and sign-out in Chromium, on a desktop and a
// phone screen: no script errors, no sideways scrolling, the htmx form shows the
// server's error fragment in place and follows the redirect on success.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { ADMIN, ADMIN_PW, fehlerSammeln, startePortal, starteBrowser } from './portal.mjs';

const SCHIRME = [
  { name: 'desktop', viewport: { width: 1280, height: 900 } },
  { name: 'telefon', viewport: { width: 375, height: 740 }, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

let portal;
let browser;
let naechsteAdresse = 1;

before(async () => {
  portal = await startePortal();
  browser = await starteBrowser();
});

after(async () => {
  await browser?.close();
  await portal?.stop();
});

// Each context is its own client for the failed-login backoff: loopback is the trusted
// proxy, so a forwarded address of its own keeps one test's lock from the next.
async function kontext(schirm) {
  const { name, ...optionen } = schirm;
  return browser.newContext({ ...optionen, extraHTTPHeaders: { 'X-Forwarded-For': `192.0.2.${naechsteAdresse++}` } });
}

async function pruefeLayout(page) {
  const m = await page.evaluate(() => {
    const form = document.querySelector('form').getBoundingClientRect();
    return {
      inhalt: document.documentElement.scrollWidth,
      fenster: window.innerWidth,
      links: form.left,
      rechts: form.right,
      hintergrund: getComputedStyle(document.body).backgroundImage,
      karte: getComputedStyle(document.querySelector('form')).backgroundColor,
    };
  });
  assert.ok(m.inhalt <= m.fenster, `page scrolls sideways: ${JSON.stringify(m)}`);
  assert.ok(m.links >= 0 && m.rechts <= m.fenster, `form leaves the screen: ${JSON.stringify(m)}`);
  assert.match(m.hintergrund, /\/static\/login-bg\.jpg/);
  assert.equal(m.karte, 'rgb(255, 255, 255)');
}

for (const schirm of SCHIRME) {
  test(`sign-in with htmx (${schirm.name})`, async () => {
    const ctx = await kontext(schirm);
    const page = await ctx.newPage();
    const fehler = await fehlerSammeln(page);
    const bild = page.waitForResponse((r) => r.url().endsWith('/static/login-bg.jpg'));
    await page.goto(portal.url('/login'));
    assert.equal((await bild).status(), 200);
    assert.equal(await page.title(), 'Orvana-Portal – Anmelden');
    await pruefeLayout(page);
    assert.ok(await page.evaluate(() => document.activeElement?.name === 'benutzer'));

    // A wrong password: the fragment lands in the error box, the page stays.
    await page.fill('input[name="benutzer"]', ADMIN);
    await page.fill('input[name="passwort"]', 'falsch');
    const antwort = page.waitForResponse((r) => r.url().endsWith('/api/auth/login'));
    await page.click('button[type="submit"]');
    assert.equal((await antwort).status(), 200);
    await page.waitForSelector('#fehler .fehler');
    assert.equal(await page.textContent('#fehler'), 'Falscher Benutzer oder Passwort.');
    assert.equal(new URL(page.url()).pathname, '/login');
    await pruefeLayout(page);

    // At once the right one: locked for 15 seconds, still shown in place.
    await page.fill('input[name="passwort"]', ADMIN_PW);
    await page.click('button[type="submit"]');
    await page.waitForFunction(() => document.querySelector('#fehler').textContent.includes('Sekunden'));
    assert.equal(await page.textContent('#fehler'), 'Zu viele Fehlversuche – bitte 15 Sekunden warten.');

    // From a fresh client the sign-in follows HX-Redirect to the board.
    const ctx2 = await kontext(schirm);
    const page2 = await ctx2.newPage();
    const fehler2 = await fehlerSammeln(page2);
    await page2.goto(portal.url('/login'));
    await page2.fill('input[name="benutzer"]', ` ${ADMIN} `);
    await page2.fill('input[name="passwort"]', ADMIN_PW);
    await Promise.all([
      page2.waitForURL((u) => new URL(u).pathname === '/', { timeout: 15000 }),
      page2.click('button[type="submit"]'),
    ]);
    const cookie = (await ctx2.cookies()).find((c) => c.name === 'ov_session');
    assert.ok(cookie && cookie.httpOnly && cookie.sameSite === 'Lax' && !cookie.secure, JSON.stringify(cookie));

    // The change page, then sign-out through its link.
    await page2.goto(portal.url('/passwort-aendern'));
    assert.equal(await page2.title(), 'Orvana-Portal – Passwort ändern');
    await pruefeLayout(page2);
    await Promise.all([
      page2.waitForURL((u) => new URL(u).pathname === '/login'),
      page2.click('a[href="/logout"]'),
    ]);
    assert.equal((await ctx2.cookies()).find((c) => c.name === 'ov_session'), undefined);

    assert.deepEqual(fehler, []);
    assert.deepEqual(fehler2, []);
    await ctx.close();
    await ctx2.close();
  });

  test(`reset pages (${schirm.name})`, async () => {
    const ctx = await kontext(schirm);
    const page = await ctx.newPage();
    const fehler = await fehlerSammeln(page);
    await page.goto(portal.url('/login'));
    await Promise.all([page.waitForURL(/\/passwort-vergessen$/), page.click('a[href="/passwort-vergessen"]')]);
    assert.equal(await page.title(), 'Orvana-Portal – Passwort vergessen');
    await pruefeLayout(page);
    await page.fill('input[name="email"]', 'niemand@example.org');
    await Promise.all([page.waitForLoadState('load'), page.click('button[type="submit"]')]);
    await page.waitForSelector('.ok');
    assert.equal(await page.textContent('.ok'),
      'Falls ein Konto mit dieser E-Mail existiert, wurde ein Link zum Zurücksetzen verschickt.');
    assert.equal(await page.locator('input[name="email"]').count(), 0);
    await pruefeLayout(page);

    await page.goto(portal.url('/passwort-neu?token=ungueltig'));
    assert.equal(await page.title(), 'Orvana-Portal – Neues Passwort');
    assert.equal(await page.textContent('.fehler'), 'Dieser Link ist ungültig oder abgelaufen.');
    await pruefeLayout(page);
    assert.deepEqual(fehler, []);
    await ctx.close();
  });
}
