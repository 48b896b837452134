/*
 * Each page function here joins a body fragment as a string and hands it to one shared frame,
 * which adds the head, the inline style and the closing tags. Nothing is kept between calls, and
 * status codes and headers are left to the caller. The frame escapes only the title, so each
 * function escapes its parameters at the point where they meet markup. The sign-in page also
 * carries the authorisation request forward, once as hidden form fields and once as the query of a
 * link to the other mode.
 */
#include "account_pages.h"

#include "platform/html_text.h"

namespace quillfen::devservices {
namespace {

// `body` goes in as markup, unescaped, so a caller must already have escaped any outside text in
// it.
std::string Page(const std::string& title, const std::string& body) {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         EscapeHtml(title) +
         "</title><style>"
         "body{font-family:sans-serif;background:#f4f1ec;margin:0;padding:2em;color:#222}"
         "main{max-width:28em;margin:auto;background:#fff;padding:2em;border-radius:8px}"
         "label{display:block;margin:1em 0}input,textarea{width:100%;padding:.5em;"
         "box-sizing:border-box}button{padding:.6em 1.4em;margin-top:1em}"
         ".error{color:#b00020}.notice{color:#1b5e20}"
         "</style></head><body><main>" +
         body + "</main></body></html>\n";
}

}  // namespace

std::string SignInPage(const std::string& authorizePath, const FormFields& oauth, AccountMode mode,
                       const std::string& email, const std::string& error) {
  const bool registering = mode == AccountMode::Register;
  std::string hidden;
  FormFields otherMode;
  // `prompt` is dropped from both copies because the mode is restated below: as the field `mode`
  // in the form, and as a new `prompt` in the link. Copying it too could put `prompt` in the link
  // twice, and Authorize refuses repeated names.
  for (const auto& [name, value] : oauth) {
    if (name == "prompt") continue;
    hidden += "<input type=\"hidden\" name=\"" + EscapeHtml(name) + "\" value=\"" +
              EscapeHtml(value) + "\">";
    otherMode.emplace_back(name, value);
  }
  hidden += std::string("<input type=\"hidden\" name=\"mode\" value=\"") +
            (registering ? "register" : "signin") + "\">";
  // On the registering page the link gets no `prompt`, and Authorize then falls back to signing
  // in.
  if (!registering) otherMode.emplace_back("prompt", "register");

  std::string body = std::string("<h1 id=\"title\">") +
                     (registering ? "Create your Ostravel account" : "Sign in to Ostravel") +
                     "</h1>";
  if (!error.empty()) body += "<p class=\"error\" id=\"error\">" + EscapeHtml(error) + "</p>";
  // `hidden` is finished markup and is not escaped again. The address typed before is filled in
  // after an error; the password never is.
  body += "<form method=\"post\" action=\"" + EscapeHtml(authorizePath) +
          "\" id=\"account-form\">" + hidden +
          "<label>E-mail address <input type=\"email\" name=\"email\" id=\"email\" "
          "autocomplete=\"username\" required value=\"" +
          EscapeHtml(email) +
          "\"></label>"
          "<label>Password <input type=\"password\" name=\"password\" id=\"password\" "
          "autocomplete=\"" +
          (registering ? "new-password" : "current-password") +
          "\" required></label>"
          "<button type=\"submit\" id=\"submit\">" +
          (registering ? "Create account" : "Sign in") + "</button></form>";
  // The query is form-encoded first and HTML-escaped last, because the browser undoes the two in
  // the opposite order.
  body += "<p><a id=\"switch-mode\" href=\"" +
          EscapeHtml(authorizePath + "?" + EncodeForm(otherMode)) + "\">" +
          (registering ? "I have an account: sign in" : "New here? Create an account") + "</a></p>";
  return Page(registering ? "Ostravel - Create account" : "Ostravel - Sign in", body);
}

std::string RefusalPage(const std::string& message) {
  return Page(
      "Ostravel - Sign-in refused",
      "<h1>Sign-in refused</h1><p class=\"error\" id=\"error\">" + EscapeHtml(message) + "</p>");
}

std::string TermsPage() {
  return Page("Ostravel - Terms of service",
              "<h1 id=\"title\">Terms of service</h1><p>These are the terms of the local "
              "development stand-in of the Ostravel account service. Nothing here is binding; "
              "the accounts exist only on this machine.</p>");
}

std::string PrivacyPage() {
  return Page("Ostravel - Privacy policy",
              "<h1 id=\"title\">Privacy policy</h1><p>The development stand-in keeps e-mail "
              "addresses and salted password hashes in its data folder on this machine, and "
              "nothing else about you.</p>");
}

// An empty `notice` leaves its paragraph out. The `maxlength` binds only the browser's form, so
// the service cuts the reason to 1000 again on receipt.
std::string DeletionPage(const std::string& deletionPath, const std::string& notice) {
  std::string body = "<h1 id=\"title\">Delete your Ostravel account</h1>";
  if (!notice.empty()) body += "<p class=\"notice\" id=\"notice\">" + EscapeHtml(notice) + "</p>";
  body += "<form method=\"post\" action=\"" + EscapeHtml(deletionPath) +
          "\" id=\"deletion-form\"><label>E-mail address <input type=\"email\" name=\"email\" "
          "id=\"email\" required></label><label>Why are you leaving? (optional) <textarea "
          "name=\"reason\" id=\"reason\" maxlength=\"1000\"></textarea></label>"
          "<button type=\"submit\" id=\"submit\">Request deletion</button></form>";
  return Page("Ostravel - Delete account", body);
}

}  // namespace quillfen::devservices
