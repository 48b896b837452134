#pragma once
// The plain HTML pages of the account stand-in: sign-in and account creation, the refusal
// page, terms of service, privacy policy and the account-deletion form.

#include <string>

#include "form_text.h"

namespace quillfen::devservices {

enum class AccountMode { SignIn, Register };

// `oauth` are the authorisation request's parameters, carried through the form as hidden
// fields; `error` (may be empty) is shown above the form. Every value is HTML-escaped.
std::string SignInPage(const std::string& authorizePath, const FormFields& oauth, AccountMode mode,
                       const std::string& email, const std::string& error);
std::string RefusalPage(const std::string& message);
std::string TermsPage();
std::string PrivacyPage();
std::string DeletionPage(const std::string& deletionPath, const std::string& notice);

}  // namespace quillfen::devservices
