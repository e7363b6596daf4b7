#pragma once
// "/profil" ("Mein Konto"): every user renames the own account and changes e-mail
// address and password.
#include <string>

#include "core/http.hpp"

namespace orvana {

void ProfilSeite(Request& req, Response& res);
// Saves the posted form for the account `aktuell`: rename, e-mail, password, each
// committed on its own in this order.
void profilSpeichern(Request& req, Response& res, const std::string& aktuell);
void renderProfil(Response& res, const std::string& name, const std::string& email, const std::string& fehler);

}  // namespace orvana
