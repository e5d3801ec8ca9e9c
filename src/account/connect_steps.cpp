#include "account/connect_steps.h"

#include "account/backend_client.h"
#include "platform/system.h"

namespace lumora {
namespace {

// The link step, cut short at the first thing that does not work out; nothing is an error the
// user sees, the link simply stays pending.
std::optional<Account> claimAndSignIn(const HttpTransport& http, const PendingLink& link,
                                      const std::string& deviceId, const Clock& now) {
  Result<Reply> claim = readReply(http(withJsonBody(
      siteRequest("POST", "/api/devices/claim"),
      Json{{"code", link.code}, {"deviceId", deviceId}, {"platform", std::string(platformName())}})));
  if (!claim || claim->status != 200 || !claim->body.is_object()) return std::nullopt;
  if (stringMember(claim->body, "status") != "ok") return std::nullopt;
  std::optional<std::string> tokenHash = stringMember(claim->body, "tokenHash");
  std::optional<std::string> wrappedKey = stringMember(claim->body, "wrappedKey");
  if (!tokenHash || !wrappedKey) return std::nullopt;
  std::optional<std::string> key = unwrapDataKey(link.secret, link.code, *wrappedKey);
  if (!key) return std::nullopt;

  Result<Reply> config = readReply(http(siteRequest("GET", "/api/devices/config")));
  if (!config || !config->body.is_object()) return std::nullopt;
  std::optional<std::string> url = stringMember(config->body, "url");
  std::optional<std::string> anonKey = stringMember(config->body, "key");
  if (!url || !anonKey) return std::nullopt;
  while (url->ends_with('/')) url->pop_back();

  // Sites issue the one-time token under either name; a refusal of the first is no reason to
  // give up, a network failure is.
  std::optional<Reply> signedIn;
  for (const char* type : {"magiclink", "email"}) {
    Result<Reply> verify = readReply(http(withJsonBody(authRequest(*url, *anonKey, "verify"),
                                                       Json{{"token_hash", *tokenHash}, {"type", type}})));
    if (!verify) return std::nullopt;
    if (verify->status == 200 && stringMember(verify->body, "access_token")) {
      signedIn = std::move(*verify);
      break;
    }
  }
  if (!signedIn) return std::nullopt;

  const Json& body = signedIn->body;
  Account account;
  account.url = *url;
  account.anonKey = *anonKey;
  if (const Json* user = member(body, "user"); user != nullptr && user->is_object()) {
    account.userId = stringMember(*user, "id").value_or("");
    account.email = stringMember(*user, "email").value_or("");
  }
  account.accessToken = *stringMember(body, "access_token");
  account.refreshToken = stringMember(body, "refresh_token").value_or("");
  account.expiresAtMs = tokenExpiryMs(body, now());
  account.key = *key;
  return account;
}

}  // namespace

void startLink(SharedState& shared, int64_t nowMs, const std::string& localeName,
               const std::function<void(const std::string& url)>& openUrl) {
  PendingLink link = makeLink(nowMs);
  if (openUrl) openUrl(connectAddress(siteUrl(), connectLanguage(localeName), link, deviceName()));
  shared.link = std::move(link);
  shared.linkError.reset();
}

void reopenLink(const SharedState& shared, const std::string& localeName,
                const std::function<void(const std::string& url)>& openUrl) {
  if (!shared.link || !openUrl) return;
  openUrl(connectAddress(siteUrl(), connectLanguage(localeName), *shared.link, deviceName()));
}

void pollLink(const HttpTransport& http, SharedState& shared, const PendingLink& link,
              const std::string& deviceId, const Clock& now) {
  if (now() - link.createdAtMs > kLinkLifetimeMs) {
    MutexLock lock(shared.mutex);
    // Only this link expires; one made by a Connect pressed meanwhile has its own ten minutes.
    if (shared.link && shared.link->code == link.code) {
      shared.link.reset();
      shared.linkError = "expired";
    }
    return;
  }
  std::optional<Account> account = claimAndSignIn(http, link, deviceId, now);
  if (!account) return;
  std::optional<std::string> sealed = sealAccount(*account);
  MutexLock lock(shared.mutex);
  // A link cancelled or replaced meanwhile drops this sign-in: the user no longer asked for it.
  if (!shared.link || shared.link->code != link.code) return;
  if (sealed) writeSealedAccount(shared.accountPath, *sealed);
  shared.account = std::move(*account);
  shared.link.reset();
  shared.seenAtMs = 0;
}

}  // namespace lumora
