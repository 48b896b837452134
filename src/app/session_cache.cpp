// The controller's session cache: the in-memory map, the encrypted entries of the preferences
// store and the install and update reports drawn from the stored version.

#include <memory>
#include <optional>
#include <utility>

#include "account/mistlark_api.h"
#include "app/aes_encryption.h"
#include "app/controller.h"
#include "app/demo_helpers.h"

namespace quillfen {

namespace {

constexpr const char* kBuild = "0.00.00.XXXXXXX";

std::string KeyOf(DataKeys key) { return std::string(DataKeyName(key)); }

constexpr DataKeys kSessionKeys[] = {DataKeys::IV, DataKeys::AccessToken, DataKeys::AccountId,
                                     DataKeys::KavId};

}  // namespace

void Controller::InitUserCache() {
  userData.emplace();
  CheckForApplicationUpdate();
  LoadPrevCachedData();
}

void Controller::ClearCache() {
  MistlarkAPI::ClearPrefs(preferences_);
  InitUserCache();
}

void Controller::CheckForApplicationUpdate() {
  SegmentAPI& analytics = Analytics();
  const std::string version = DemoHelpers::ProductVersion.value_or("");
  const std::string versionKey = KeyOf(DataKeys::AppVersion);
  std::optional<Actions> report;
  auto properties = std::make_shared<JsonObject>();
  if (preferences_.HasKey(versionKey)) {
    if (preferences_.GetString(versionKey) != version) {
      report = Actions::ApplicationUpdated;
      properties->Add(Key(MetaDataKeyNames::Build), kBuild);
    }
  } else {
    report = Actions::ApplicationInstalled;
    properties->Add(Key(MetaDataKeyNames::Version), version);
    properties->Add(Key(MetaDataKeyNames::Build), kBuild);
  }
  if (report) {
    properties->Add(Key(MetaDataKeyNames::UserName), AccountId());
    properties->Add(Key(MetaDataKeyNames::GameName), DemoHelpers::ProductName.value_or(""));
    // On the facade, which survives scene changes: a session restored in this same step
    // replaces the login scene before the next frame, and the report must still go out.
    analytics.StartRoutine(analytics.TrackDelayed(*report, properties));
  }
  preferences_.SetString(versionKey, version);
}

void Controller::LoadPrevCachedData() {
  for (const DataKeys key : kSessionKeys) {
    if (!preferences_.HasKey(KeyOf(key))) {
      log_.Info("No stored keys found.");
      StartRoutine(DisplayViewDelayed(ViewIds::Login));
      return;
    }
  }
  const std::string ivText = preferences_.GetString(KeyOf(DataKeys::IV));
  const std::string accessToken = preferences_.GetString(KeyOf(DataKeys::AccessToken));
  const std::string accountId = preferences_.GetString(KeyOf(DataKeys::AccountId));
  const std::string kavId = preferences_.GetString(KeyOf(DataKeys::KavId));
  log_.Info("Read in keys.");
  try {
    RestoreSession(ivText, accessToken, accountId, kavId);
  } catch (const std::exception&) {
    // Another cache key or a damaged store: no session, and the next launch need not try
    // again. The version entry is not part of the session and stays.
    log_.Warning("The stored session cannot be read; it is deleted and sign-in is needed.");
    for (const DataKeys key : kSessionKeys) preferences_.DeleteKey(KeyOf(key));
    userData.emplace();
    StartRoutine(DisplayViewDelayed(ViewIds::Login));
    return;
  }
  // Stored values came from a token's claims: outside text, cut like any other, the two of
  // them together to one value's length.
  constexpr std::size_t kHalf = kLogValueMaxBytes / 2;
  log_.Info("Fetched account ID:" + LogValue(userData->at(DataKeys::AccountId), kHalf) +
            ", Kav:" + LogValue(userData->at(DataKeys::KavId), kHalf));
  JsonObject traits;
  traits.Add(Key(MetaDataKeyNames::OstravelAccountId), userData->at(DataKeys::AccountId));
  Analytics().Identify(userData->at(DataKeys::KavId), traits);
  ProceedToGame();
}

void Controller::RestoreSession(const std::string& ivText, const std::string& accessToken,
                                const std::string& accountId, const std::string& kavId) {
  const Bytes iv = crypto_.Base64Decode(ivText);
  auto& map = *userData;
  map[DataKeys::AccessToken] = AesEncryption::Decrypt(crypto_, accessToken, iv);
  map[DataKeys::AccountId] = AesEncryption::Decrypt(crypto_, accountId, iv);
  map[DataKeys::KavId] = AesEncryption::Decrypt(crypto_, kavId, iv);
}

void Controller::KeepToken(const std::string& accessToken) {
  log_.Info("Bearer token: ");
  if (!userData) userData.emplace();
  (*userData)[DataKeys::AccessToken] = accessToken;
}

void Controller::KeepClaim(DataKeys key, std::optional<std::string> value) {
  // An absent claim leaves no entry; encrypting it then fails before anything is stored.
  if (value) {
    (*userData)[key] = std::move(*value);
  } else {
    userData->erase(key);
  }
}

void Controller::StoreSession() {
  log_.Info("Caching account ID:" + LogValue(AccountId()));
  const auto entry = [this](DataKeys key) -> std::optional<std::string> {
    const auto found = userData->find(key);
    return found != userData->end() ? std::optional(found->second) : std::nullopt;
  };
  const Bytes iv = AesEncryption::GenerateNewIV(crypto_);
  const std::string ivText = crypto_.Base64Encode(iv);
  const std::string c1 = AesEncryption::Encrypt(crypto_, entry(DataKeys::AccessToken), iv);
  const std::string c2 = AesEncryption::Encrypt(crypto_, entry(DataKeys::AccountId), iv);
  const std::string c3 = AesEncryption::Encrypt(crypto_, entry(DataKeys::KavId), iv);
  preferences_.SetString(KeyOf(DataKeys::IV), ivText);
  preferences_.SetString(KeyOf(DataKeys::AccessToken), c1);
  preferences_.SetString(KeyOf(DataKeys::AccountId), c2);
  preferences_.SetString(KeyOf(DataKeys::KavId), c3);
}

void Controller::SignedIn() {
  SegmentAPI& analytics = Analytics();
  JsonObject traits;
  traits.Add(Key(MetaDataKeyNames::OstravelAccountId), AccountId());
  analytics.Identify(KavAccountId(), traits);
  analytics.Track(Actions::LoginSucceeded);
  ProceedToGame();
}

}  // namespace quillfen
