/*
 * Checks the password and session-cookie helpers. passwortHashen yields a 60-character bcrypt
 * string with cost 10 and refuses over-long input or an embedded NUL. passwortZuKurz counts
 * characters rather than bytes. tokenDigest hashes reset tokens, and resetGueltig compares expiry
 * seconds. linkBasis builds the scheme and host for reset links, and the cookie functions produce
 * exact Set-Cookie values.
 */
#include <gtest/gtest.h>

#include "auth/login.hpp"
#include "auth/passwort.hpp"
#include "auth/passwort_aendern.hpp"
#include "auth/passwort_reset.hpp"

using namespace orvana;

TEST(Passwort, HashRoundTripAndRefusals) {
  auto h = passwortHashen("tulpenfeld");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->size(), 60u);
  EXPECT_TRUE(h->starts_with("$2a$10$"));
  EXPECT_TRUE(passwortPruefen(*h, "tulpenfeld"));
  EXPECT_FALSE(passwortPruefen(*h, "tulpenfel"));
  // A stored value that is not a hash fails the check instead of matching.
  EXPECT_FALSE(passwortPruefen("kein-hash", "tulpenfeld"));

  std::string zweiundsiebzig(72, 'x');
  // 72 bytes is the largest accepted length; 73 bytes fails with the exact error text below.
  EXPECT_TRUE(passwortHashen(zweiundsiebzig).has_value());
  auto lang = passwortHashen(std::string(73, 'x'));
  ASSERT_FALSE(lang.has_value());
  EXPECT_EQ(lang.error().meldung, "bcrypt: password length exceeds 72 bytes");

  // A NUL would silently shorten the password to what stands before it.
  EXPECT_FALSE(passwortHashen(std::string("geheim\0anhang", 13)).has_value());
}

TEST(Passwort, MinimumLengthCountsCharactersNotBytes) {
  EXPECT_FALSE(passwortZuKurz("äöüßäö"));  // 6 characters, 12 bytes
  EXPECT_TRUE(passwortZuKurz("äöüßä"));    // 5 characters, 10 bytes
  EXPECT_TRUE(passwortZuKurz(""));
  EXPECT_FALSE(passwortZuKurz("abcdef"));
}

TEST(Reset, TokenDigestIsSha256Hex) {
  // The digest is written as 64 lowercase hex characters.
  EXPECT_EQ(tokenDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tokenDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Reset, ValidUpToAndIncludingItsEndSecond) {
  EXPECT_TRUE(resetGueltig(1000, 999));
  EXPECT_TRUE(resetGueltig(1000, 1000));
  EXPECT_FALSE(resetGueltig(1000, 1001));
}

TEST(Reset, LinkBase) {
  // Without forwarded values the scheme is http and the given host is used. A scheme other than
  // lowercase "https", such as "HTTPS", falls back to http. Of a comma list of forwarded hosts
  // only the first counts.
  EXPECT_EQ(linkBasis(true, "", "", "portal:8090"), "http://portal:8090");
  EXPECT_EQ(linkBasis(true, "https", "intranet.example", "127.0.0.1:8090"), "https://intranet.example");
  EXPECT_EQ(linkBasis(true, "HTTPS", "", "portal"), "http://portal");
  EXPECT_EQ(linkBasis(true, "http", "a.example, b.example", "portal"), "http://a.example");
  // Outside the trusted proxy the forwarded host is ignored.
  EXPECT_EQ(linkBasis(false, "https", "boese.example", "portal"), "https://portal");
}

TEST(Login, SessionCookieAttributes) {
  // Max-Age 43200 s is 12 hours. Secure appears only when the flag is set, and the deleting cookie
  // has an empty value with Max-Age=0.
  EXPECT_EQ(sessionCookie("abc", false), "ov_session=abc; Path=/; Max-Age=43200; HttpOnly; SameSite=Lax");
  EXPECT_EQ(sessionCookie("abc", true), "ov_session=abc; Path=/; Max-Age=43200; HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(sessionCookieLoeschen(), "ov_session=; Path=/; Max-Age=0");
}
